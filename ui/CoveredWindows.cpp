#include "ui/CoveredWindows.h"

#include <algorithm>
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

// Packs the triangles no rectangle of over hides to the front of the index buffer, command by
// command; commands left empty go, and a command left next to one of the same state joins it.
// False when nothing was hidden (the indices are as they were).
bool PackShownTriangles(ImDrawList& list, const ImVector<ImRect>& over, ImVector<ImRect>& overCommand) {
    ImDrawIdx* indices = list.IdxBuffer.Data;
    const ImDrawVert* vertices = list.VtxBuffer.Data;
    unsigned int write = 0;
    int commands = 0;
    bool hiddenAny = false;
    for (int c = 0; c < list.CmdBuffer.Size; ++c) {
        ImDrawCmd command = list.CmdBuffer[c];  // its slot may be written below
        const ImRect clip(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w);
        const ImDrawIdx* read = indices + command.IdxOffset;
        const unsigned int start = write;
        overCommand.resize(0);
        bool wholly = false;
        for (const ImRect& area : over) {
            if (!area.Overlaps(clip)) continue;
            if (area.Contains(clip)) {
                wholly = true;
                break;
            }
            overCommand.push_back(area);
        }
        if (wholly) {
            hiddenAny = hiddenAny || command.ElemCount > 0;
        } else if (overCommand.empty()) {
            if (read != indices + write) std::memmove(indices + write, read, command.ElemCount * sizeof(ImDrawIdx));
            write += command.ElemCount;
        } else {
            const ImDrawVert* base = vertices + command.VtxOffset;
            unsigned int i = 0;
            for (; i + 3 <= command.ElemCount; i += 3) {
                const ImDrawIdx a = read[i], b = read[i + 1], d = read[i + 2];
                const ImVec2 pa = base[a].pos, pb = base[b].pos, pd = base[d].pos;
                // The triangle's bounding box cut to the clip rectangle (both corners are tested,
                // so a box the cut leaves empty still lies where the scissor box may draw).
                const float x0 = std::max(std::min({pa.x, pb.x, pd.x}), clip.Min.x);
                const float y0 = std::max(std::min({pa.y, pb.y, pd.y}), clip.Min.y);
                const float x1 = std::min(std::max({pa.x, pb.x, pd.x}), clip.Max.x);
                const float y1 = std::min(std::max({pa.y, pb.y, pd.y}), clip.Max.y);
                bool hidden = false;
                for (const ImRect& area : overCommand)
                    if (Inside(area, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1))) {
                        hidden = true;
                        break;
                    }
                if (hidden) {
                    hiddenAny = true;
                    continue;
                }
                indices[write] = a;
                indices[write + 1] = b;
                indices[write + 2] = d;
                write += 3;
            }
            for (; i < command.ElemCount; ++i) indices[write++] = read[i];
        }
        command.IdxOffset = start;
        command.ElemCount = write - start;
        if (command.ElemCount == 0) continue;
        if (commands > 0 && SameState(list.CmdBuffer[commands - 1], command))
            list.CmdBuffer[commands - 1].ElemCount += command.ElemCount;
        else
            list.CmdBuffer[commands++] = command;
    }
    list.CmdBuffer.resize(commands);
    list.IdxBuffer.resize(static_cast<int>(write));
    return hiddenAny;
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
bool DropHiddenPart(const ImGuiContext& g, ImDrawList& list, Scratch& scratch) {
    const ImGuiWindow* owner = nullptr;
    for (const ImGuiWindow* window : g.Windows)
        if (window->DrawList == &list) {
            owner = window;
            break;
        }
    if (owner == nullptr || owner->RootWindow == nullptr || (owner->RootWindow->Flags & kTransient)) return false;
    const int rootOrder = g.Windows.find_index(owner->RootWindow);
    ImRect drawn(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    unsigned int next = 0;  // commands that are not in index order are left alone
    for (const ImDrawCmd& command : list.CmdBuffer) {
        if (command.UserCallback != nullptr || command.IdxOffset != next) return false;
        next += command.ElemCount;
        if (command.ElemCount > 0)
            drawn.Add(ImRect(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w));
    }
    if (next != static_cast<unsigned int>(list.IdxBuffer.Size) || drawn.Min.x > drawn.Max.x) return false;
    scratch.overList.resize(0);
    for (const SolidWindow& solid : scratch.solid)
        if (solid.order > rootOrder && solid.area.Overlaps(drawn)) scratch.overList.push_back(solid.area);
    if (scratch.overList.empty()) return false;
    if (!PackShownTriangles(list, scratch.overList, scratch.overCommand)) return false;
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
    int kept = 0;
    for (ImDrawList* list : drawData.CmdLists) {
        const int vertices = list->VtxBuffer.Size, indices = list->IdxBuffer.Size;
        if (DropHiddenPart(*context, *list, scratch)) {
            drawData.TotalVtxCount -= vertices - list->VtxBuffer.Size;
            drawData.TotalIdxCount -= indices - list->IdxBuffer.Size;
            if (list->IdxBuffer.Size == 0) continue;
        }
        drawData.CmdLists[kept++] = list;
    }
    drawData.CmdLists.resize(kept);
    drawData.CmdListsCount = kept;
}
