#include "ui/CoveredWindows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imgui_internal.h"

namespace {

constexpr ImGuiWindowFlags kTransient = ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;

// Where a shown, opaque top-level window paints its background for sure: its rectangle less its
// rounded corners and the anti-aliased edge pixel (with the pixels a scissor box may gain by
// rounding to spare). Empty when it paints nothing solid.
ImRect SolidArea(const ImGuiWindow& window) {
    if (!window.Active || window.Hidden || window.Collapsed) return {};
    if (window.Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoBackground | kTransient)) return {};
    const ImGuiStyle& style = ImGui::GetStyle();
    if (style.Alpha < 1.0f || style.Colors[ImGuiCol_WindowBg].w < 1.0f) return {};
    ImRect area = window.Rect();
    // The background starts below the title bar, which paints its own colour instead.
    if (!(window.Flags & ImGuiWindowFlags_NoTitleBar) &&
        (style.Colors[ImGuiCol_TitleBg].w < 1.0f || style.Colors[ImGuiCol_TitleBgActive].w < 1.0f))
        area.Min.y += window.TitleBarHeight;
    area.Expand(-(std::max(window.WindowRounding, 0.0f) + 2.0f));
    area.Min = ImVec2(std::ceil(area.Min.x), std::ceil(area.Min.y));  // whole pixels, to cut clip rectangles at
    area.Max = ImVec2(std::floor(area.Max.x), std::floor(area.Max.y));
    return area;
}

struct SolidWindow {
    int order = 0;  // in ImGui's display order, back to front
    ImRect area;
};

// Kept from frame to frame so that a steady frame allocates nothing. UI thread.
struct Scratch {
    ImVector<SolidWindow> solid;  // every opaque window, back to front
    ImVector<ImRect> overList;    // those in front of one list's window and over its drawing
    ImVector<ImRect> overCommand;
    ImVector<unsigned int> vertexMap;
    ImVector<ImDrawIdx> indices;  // a list's culled indices and commands, before they go back
    ImVector<ImDrawCmd> commands;
    ImVector<ImDrawIdx> bandIndices[4];  // a cut command's kept indices, band by band
};

Scratch& FrameScratch() {
    static Scratch scratch;
    return scratch;
}

bool Inside(const ImRect& area, float x0, float y0, float x1, float y1) {
    return area.Min.x <= x0 && area.Min.y <= y0 && x1 <= area.Max.x && y1 <= area.Max.y;
}

bool SameState(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
           a.ClipRect.w == b.ClipRect.w && a.TexRef._TexData == b.TexRef._TexData &&
           a.TexRef._TexID == b.TexRef._TexID && a.VtxOffset == b.VtxOffset && a.UserCallback == b.UserCallback &&
           a.UserCallbackData == b.UserCallbackData;
}

// Whether the scissor box of a clip rectangle with whole-pixel sides is exactly its pixels: the
// display's origin and scale keep whole pixels whole.
bool WholePixelScissors(const ImDrawData& drawData) {
    const auto whole = [](float v) { return v == std::floor(v); };
    return whole(drawData.DisplayPos.x) && whole(drawData.DisplayPos.y) && whole(drawData.FramebufferScale.x) &&
           whole(drawData.FramebufferScale.y) && drawData.FramebufferScale.x >= 1.0f &&
           drawData.FramebufferScale.y >= 1.0f;
}

bool WholePixels(const ImRect& r) {
    return r.Min.x == std::floor(r.Min.x) && r.Min.y == std::floor(r.Min.y) && r.Max.x == std::floor(r.Max.x) &&
           r.Max.y == std::floor(r.Max.y);
}

// clip less front as up to four disjoint rectangles (above, below, left, right of it); their
// count.
int CutAway(const ImRect& clip, const ImRect& front, ImRect bands[4]) {
    int count = 0;
    const float top = std::max(clip.Min.y, front.Min.y), bottom = std::min(clip.Max.y, front.Max.y);
    if (front.Min.y > clip.Min.y) bands[count++] = ImRect(clip.Min.x, clip.Min.y, clip.Max.x, front.Min.y);
    if (front.Max.y < clip.Max.y) bands[count++] = ImRect(clip.Min.x, front.Max.y, clip.Max.x, clip.Max.y);
    if (front.Min.x > clip.Min.x) bands[count++] = ImRect(clip.Min.x, top, front.Min.x, bottom);
    if (front.Max.x < clip.Max.x) bands[count++] = ImRect(front.Max.x, top, clip.Max.x, bottom);
    return count;
}

// Rebuilds the list's commands and indices without what the rectangles of over hide: a command
// such a rectangle covers goes; one it partly covers is, where its clip rectangle and the
// rectangle's sides lie on whole pixels, cut into the visible bands around the rectangle (each
// drawing only the triangles that reach it, so large fills behind the front window are not
// rasterised), and a triangle whose box within its band another rectangle of over holds goes.
// Commands left empty go. False when nothing changed (the list is as it was).
bool CullCommands(ImDrawList& list, const ImVector<ImRect>& over, bool wholePixelScissors, Scratch& scratch) {
    ImVector<ImDrawIdx>& out = scratch.indices;
    ImVector<ImDrawCmd>& commands = scratch.commands;
    out.resize(0);
    commands.resize(0);
    const ImDrawIdx* indices = list.IdxBuffer.Data;
    const ImDrawVert* vertices = list.VtxBuffer.Data;
    bool changed = false;
    const auto append = [&](ImDrawCmd command) {
        command.ElemCount = static_cast<unsigned int>(out.Size) - command.IdxOffset;
        if (command.ElemCount == 0) return;
        if (!commands.empty() && SameState(commands.back(), command))
            commands.back().ElemCount += command.ElemCount;
        else
            commands.push_back(command);
    };
    for (const ImDrawCmd& command : list.CmdBuffer) {
        const ImRect clip(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w);
        const ImDrawIdx* read = indices + command.IdxOffset;
        scratch.overCommand.resize(0);
        bool wholly = false;
        for (const ImRect& area : over) {
            if (!area.Overlaps(clip)) continue;
            if (area.Contains(clip)) {
                wholly = true;
                break;
            }
            scratch.overCommand.push_back(area);
        }
        if (wholly) {
            changed = changed || command.ElemCount > 0;
            continue;
        }
        ImDrawCmd shown = command;
        shown.IdxOffset = static_cast<unsigned int>(out.Size);
        if (scratch.overCommand.empty()) {
            const int at = out.Size;
            out.resize(at + static_cast<int>(command.ElemCount));
            std::memcpy(out.Data + at, read, command.ElemCount * sizeof(ImDrawIdx));
            append(shown);
            continue;
        }
        ImRect bands[4] = {clip};
        int bandCount = 1;
        if (wholePixelScissors && WholePixels(clip)) {
            const ImRect* widest = nullptr;  // the front window over most of the command
            float widestArea = 0.0f;
            for (const ImRect& area : scratch.overCommand) {
                ImRect overlap = clip;
                overlap.ClipWithFull(area);
                if (overlap.GetArea() > widestArea) {
                    widestArea = overlap.GetArea();
                    widest = &area;
                }
            }
            if (widest != nullptr) {
                bandCount = CutAway(clip, *widest, bands);
                changed = true;
            }
        }
        // One pass over the triangles, each band's kept ones gathered apart (the bands are
        // disjoint, so drawing them one band after another paints every pixel as before).
        ImVector<ImDrawIdx>* kept[4] = {&out};
        for (int b = 1; b < bandCount; ++b) {
            kept[b] = &scratch.bandIndices[b];
            kept[b]->resize(0);
        }
        if (bandCount > 1) {
            kept[0] = &scratch.bandIndices[0];
            kept[0]->resize(0);
        }
        const ImDrawVert* base = vertices + command.VtxOffset;
        for (unsigned int i = 0; i < command.ElemCount; i += 3) {
            const ImDrawIdx ia = read[i], ib = read[i + 1], ic = read[i + 2];
            const ImVec2 pa = base[ia].pos, pb = base[ib].pos, pc = base[ic].pos;
            const float left = std::min({pa.x, pb.x, pc.x}), right = std::max({pa.x, pb.x, pc.x});
            const float top = std::min({pa.y, pb.y, pc.y}), bottom = std::max({pa.y, pb.y, pc.y});
            for (int b = 0; b < bandCount; ++b) {
                const ImRect& band = bands[b];
                // A scissor box may reach a pixel past a side that is not whole: a pixel's margin.
                if (right < band.Min.x - 1.0f || left > band.Max.x + 1.0f || bottom < band.Min.y - 1.0f ||
                    top > band.Max.y + 1.0f) {
                    changed = true;
                    continue;
                }
                // The box cut to the band (both corners are tested, so a box the cut leaves empty
                // still lies where the scissor box may draw).
                const float x0 = std::max(left, band.Min.x), x1 = std::min(right, band.Max.x);
                const float y0 = std::max(top, band.Min.y), y1 = std::min(bottom, band.Max.y);
                bool hidden = false;
                for (const ImRect& area : scratch.overCommand)
                    if (Inside(area, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1))) {
                        hidden = true;
                        break;
                    }
                if (hidden) {
                    changed = true;
                    continue;
                }
                kept[b]->push_back(ia);
                kept[b]->push_back(ib);
                kept[b]->push_back(ic);
            }
        }
        if (bandCount == 1) {  // the clip rectangle, or what one cut leaves of it
            shown.ClipRect = ImVec4(bands[0].Min.x, bands[0].Min.y, bands[0].Max.x, bands[0].Max.y);
            append(shown);
            continue;
        }
        for (int b = 0; b < bandCount; ++b) {
            shown.ClipRect = ImVec4(bands[b].Min.x, bands[b].Min.y, bands[b].Max.x, bands[b].Max.y);
            shown.IdxOffset = static_cast<unsigned int>(out.Size);
            const int at = out.Size;
            out.resize(at + kept[b]->Size);
            if (kept[b]->Size > 0)
                std::memcpy(out.Data + at, kept[b]->Data, static_cast<size_t>(kept[b]->Size) * sizeof(ImDrawIdx));
            append(shown);
        }
    }
    if (!changed) return false;
    list.IdxBuffer.resize(out.Size);
    if (out.Size > 0) std::memcpy(list.IdxBuffer.Data, out.Data, static_cast<size_t>(out.Size) * sizeof(ImDrawIdx));
    list.CmdBuffer.resize(commands.Size);
    if (commands.Size > 0)
        std::memcpy(list.CmdBuffer.Data, commands.Data, static_cast<size_t>(commands.Size) * sizeof(ImDrawCmd));
    return true;
}

// Keeps only the vertices the indices use, in their order, and renumbers the indices (each
// command's vertex offset moves to where its first kept vertex lands, so they still fit).
void PackUsedVertices(ImDrawList& list, ImVector<unsigned int>& map) {
    const int count = list.VtxBuffer.Size;
    map.resize(count + 1);
    std::memset(map.Data, 0, static_cast<size_t>(map.Size) * sizeof(unsigned int));
    ImDrawIdx* indices = list.IdxBuffer.Data;
    for (const ImDrawCmd& command : list.CmdBuffer)
        for (unsigned int i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i)
            map[static_cast<int>(command.VtxOffset + indices[i])] = 1;
    unsigned int kept = 0;  // map[v] becomes the kept vertices before v, so v's new place
    for (int v = 0; v <= count; ++v) {
        const unsigned int used = map[v];
        map[v] = kept;
        kept += used;
    }
    ImDrawVert* vertices = list.VtxBuffer.Data;
    for (int v = 0; v < count; ++v)
        if (map[v + 1] != map[v]) vertices[map[v]] = vertices[v];
    for (ImDrawCmd& command : list.CmdBuffer) {
        const unsigned int first = map[static_cast<int>(command.VtxOffset)];
        for (unsigned int i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i)
            indices[i] = static_cast<ImDrawIdx>(map[static_cast<int>(command.VtxOffset + indices[i])] - first);
        command.VtxOffset = first;
    }
    list.VtxBuffer.resize(static_cast<int>(kept));
}

// Leaves out of list what opaque windows in front of its window hide; true when it changed.
bool DropHiddenPart(const ImGuiContext& g, ImDrawList& list, bool wholePixelScissors, Scratch& scratch) {
    const ImGuiWindow* owner = nullptr;
    for (const ImGuiWindow* window : g.Windows)
        if (window->DrawList == &list) {
            owner = window;
            break;
        }
    if (owner == nullptr || owner->RootWindow == nullptr || (owner->RootWindow->Flags & kTransient)) return false;
    const int rootOrder = g.Windows.find_index(owner->RootWindow);
    ImRect drawn(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    unsigned int next = 0;  // commands out of index order or not of whole triangles are left alone
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.UserCallback != nullptr || command.IdxOffset != next || command.ElemCount % 3 != 0) return false;
        next += command.ElemCount;
        if (command.ElemCount > 0)
            drawn.Add(ImRect(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w));
    }
    if (next != static_cast<unsigned int>(list.IdxBuffer.Size) || drawn.Min.x > drawn.Max.x) return false;
    scratch.overList.resize(0);
    for (const SolidWindow& solid : scratch.solid)
        if (solid.order > rootOrder && solid.area.Overlaps(drawn)) scratch.overList.push_back(solid.area);
    if (scratch.overList.empty()) return false;
    if (!CullCommands(list, scratch.overList, wholePixelScissors, scratch)) return false;
    PackUsedVertices(list, scratch.vertexMap);
    return true;
}

}  // namespace

void DropCoveredDrawing(ImDrawData& drawData) {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return;
    Scratch& scratch = FrameScratch();
    scratch.solid.resize(0);
    for (int order = 0; order < context->Windows.Size; ++order) {
        const ImRect area = SolidArea(*context->Windows[order]);
        if (area.Min.x < area.Max.x && area.Min.y < area.Max.y) scratch.solid.push_back({order, area});
    }
    if (scratch.solid.empty()) return;
    const bool wholePixelScissors = WholePixelScissors(drawData);
    int kept = 0;
    for (ImDrawList* list : drawData.CmdLists) {
        const int vertices = list->VtxBuffer.Size, indices = list->IdxBuffer.Size;
        if (DropHiddenPart(*context, *list, wholePixelScissors, scratch)) {
            drawData.TotalVtxCount -= vertices - list->VtxBuffer.Size;
            drawData.TotalIdxCount -= indices - list->IdxBuffer.Size;
            if (list->IdxBuffer.Size == 0) continue;
        }
        drawData.CmdLists[kept++] = list;
    }
    drawData.CmdLists.resize(kept);
    drawData.CmdListsCount = kept;
}
