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

// A shape of one opaque colour drawn somewhere in the frame (a child window's background, a frame,
// a window's own background): what was drawn before it, under its area, does not show.
struct OpaqueFill {
    int list = 0;            // its list's place in the draw data
    unsigned int index = 0;  // its first index in that list: what comes before it lies beneath
    ImRect area;             // whole pixels it paints for sure
};

// Fills smaller than this either way are not worth testing every triangle against.
constexpr float kLeastFillSide = 24.0f;

// Kept from frame to frame so that a steady frame allocates nothing. UI thread.
struct Scratch {
    ImVector<SolidWindow> solid;  // every opaque window, back to front
    ImVector<OpaqueFill> fills;   // every large opaque fill, in drawing order
    ImVector<ImRect> overList;    // those in front of one list's window and over its drawing
    ImVector<OpaqueFill> inList;  // fills of the list itself, over what it drew before them
    ImVector<ImRect> overCommand;
    ImVector<OpaqueFill> inCommand;  // fills of the list within one command, over what precedes them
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

bool SameTexture(const ImTextureRef& a, const ImTextureRef& b) {
    return a._TexData == b._TexData && a._TexID == b._TexID;
}

bool SameState(const ImDrawCmd& a, const ImDrawCmd& b) {
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z &&
           a.ClipRect.w == b.ClipRect.w && SameTexture(a.TexRef, b.TexRef) && a.VtxOffset == b.VtxOffset &&
           a.UserCallback == b.UserCallback && a.UserCallbackData == b.UserCallbackData;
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

// The whole pixels a command's scissor box holds for sure: its clip rectangle's, less a pixel on
// each side where the sides are not whole (the back end truncates them). Whole-pixel scissors
// only.
ImRect ScissoredPixels(const ImVec4& clip) {
    const ImRect rect(clip.x, clip.y, clip.z, clip.w);
    if (WholePixels(rect)) return rect;
    return ImRect(std::ceil(rect.Min.x) + 1.0f, std::ceil(rect.Min.y) + 1.0f, std::floor(rect.Max.x) - 1.0f,
                  std::floor(rect.Max.y) - 1.0f);
}

// Whether the triangles at read[0] are a fan of one opaque colour on the atlas's white pixel, and
// where it paints for sure. ImGui fills a convex shape (a child window's background, a frame, a
// window's) as a fan from its first vertex, the polygon's vertices one apart, or two apart with an
// anti-aliased fringe (whose outer vertices lie between them and whose triangles follow the fan).
// Returns the indices the fan takes (0: no fan here) and sets area to the whole pixels inside the
// polygon, or empty when the fan is not one opaque colour, not convex or too small. Pixels whose
// centres lie inside a convex polygon are painted by exactly one of its fan's triangles.
unsigned int FanAt(const ImDrawIdx* read, unsigned int count, const ImDrawVert* base, unsigned int vertexCount,
                   ImVec2 white, ImRect& area) {
    area = ImRect();
    if (count < 6) return 0;
    const unsigned int first = read[0];
    const unsigned int step = static_cast<unsigned int>(read[1]) - first;
    if ((step != 1 && step != 2) || read[2] != read[1] + step) return 0;
    unsigned int triangles = 1;
    while (3 * (triangles + 1) <= count && read[3 * triangles] == first &&
           read[3 * triangles + 1] == first + (triangles + 1) * step &&
           read[3 * triangles + 2] == first + (triangles + 2) * step)
        ++triangles;
    if (triangles < 2) return 0;
    const unsigned int taken = 3 * triangles, corners = triangles + 2;
    if (first + (corners - 1) * step >= vertexCount) return taken;
    const auto vertex = [&](unsigned int k) -> const ImDrawVert& { return base[first + (k % corners) * step]; };
    const ImU32 colour = vertex(0).col;
    if (((colour >> IM_COL32_A_SHIFT) & 0xFF) != 0xFF) return taken;
    ImRect box(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    float turn = 0.0f;      // the polygon's sense of rotation, once an edge pair shows it
    float lastStep = 0.0f;  // the last edge's way along x that was not upright
    int reversals = 0;      // a convex polygon goes right once and left once; a star winds more
    for (unsigned int k = 0; k < corners; ++k) {
        const ImDrawVert& v = vertex(k);
        if (v.col != colour || v.uv.x != white.x || v.uv.y != white.y) return taken;
        const ImVec2 a = v.pos, b = vertex(k + 1).pos, c = vertex(k + 2).pos;
        const float cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (cross != 0.0f) {
            if (turn != 0.0f && (cross > 0.0f) != (turn > 0.0f)) return taken;
            turn = cross;
        }
        const float stepX = b.x - a.x;
        if (stepX != 0.0f) {
            if (lastStep != 0.0f && (stepX > 0.0f) != (lastStep > 0.0f)) ++reversals;
            lastStep = stepX;
        }
        box.Add(a);
    }
    if (turn == 0.0f || reversals > 2) return taken;
    const auto inside = [&](ImVec2 p) {
        for (unsigned int k = 0; k < corners; ++k) {
            const ImVec2 a = vertex(k).pos, b = vertex(k + 1).pos;
            const float side = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            if (side != 0.0f && (side > 0.0f) != (turn > 0.0f)) return false;
        }
        return true;
    };
    // The box shrunk until its corners lie in the polygon (a rectangle's at once, a rounded one's
    // by about a third of its rounding).
    for (const float inset : {0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f}) {
        const ImRect rect(std::ceil(box.Min.x + inset), std::ceil(box.Min.y + inset), std::floor(box.Max.x - inset),
                          std::floor(box.Max.y - inset));
        if (rect.GetWidth() < kLeastFillSide || rect.GetHeight() < kLeastFillSide) break;
        if (inside(rect.Min) && inside(rect.Max) && inside(rect.GetTR()) && inside(rect.GetBL())) {
            area = rect;
            break;
        }
    }
    return taken;
}

// Every large opaque fill of the frame on the atlas's white pixel, in drawing order, cut to its
// command's scissor box. None when a list holds a callback (it may change how later lists blend).
void FindOpaqueFills(const ImDrawData& drawData, const ImTextureRef& atlas, ImVector<OpaqueFill>& fills) {
    fills.resize(0);
    for (int at = 0; at < drawData.CmdLists.Size; ++at) {
        const ImDrawList& list = *drawData.CmdLists[at];
        const ImVec2 white = list._Data->TexUvWhitePixel;
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.UserCallback != nullptr) {
                fills.resize(0);
                return;
            }
            if (!SameTexture(command.TexRef, atlas) || command.ElemCount % 3 != 0 ||
                command.IdxOffset + command.ElemCount > static_cast<unsigned int>(list.IdxBuffer.Size) ||
                command.VtxOffset >= static_cast<unsigned int>(list.VtxBuffer.Size))
                continue;
            const ImRect scissor = ScissoredPixels(command.ClipRect);
            const ImDrawIdx* read = list.IdxBuffer.Data + command.IdxOffset;
            const ImDrawVert* base = list.VtxBuffer.Data + command.VtxOffset;
            const unsigned int vertexCount = static_cast<unsigned int>(list.VtxBuffer.Size) - command.VtxOffset;
            for (unsigned int i = 0; i < command.ElemCount;) {
                ImRect area;
                const unsigned int taken = FanAt(read + i, command.ElemCount - i, base, vertexCount, white, area);
                if (taken == 0) {
                    i += 3;
                    continue;
                }
                area.ClipWithFull(scissor);
                if (area.GetWidth() >= kLeastFillSide && area.GetHeight() >= kLeastFillSide)
                    fills.push_back({at, command.IdxOffset + i, area});
                i += taken;
            }
        }
    }
}

// Rebuilds the list's commands and indices without what the rectangles of over hide: a command
// such a rectangle covers goes; one it partly covers is, where its clip rectangle and the
// rectangle's sides lie on whole pixels, cut into the visible bands around the rectangle (each
// drawing only the triangles that reach it, so large fills behind the front window are not
// rasterised), and a triangle whose box within its band another rectangle of over holds goes.
// The list's own fills (inList) hide what the list drew before them: commands that end before a
// fill are treated as under a rectangle of over, and within the command that holds it the
// triangles before it are tested against it. Commands left empty go. False when nothing changed
// (the list is as it was).
bool CullCommands(ImDrawList& list, const ImVector<ImRect>& over, const ImVector<OpaqueFill>& inList,
                  bool wholePixelScissors, Scratch& scratch) {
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
        // Where the command can paint: its triangles' box within its clip rectangle.
        ImRect reach(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (unsigned int i = 0; i < command.ElemCount; ++i) reach.Add(vertices[command.VtxOffset + read[i]].pos);
        reach.ClipWithFull(clip);
        scratch.overCommand.resize(0);
        scratch.inCommand.resize(0);
        bool wholly = false;
        const unsigned int end = command.IdxOffset + command.ElemCount;
        const auto cover = [&](const ImRect& area) {
            if (!area.Overlaps(reach)) return;
            if (area.Contains(reach)) wholly = true;
            scratch.overCommand.push_back(area);
        };
        for (const ImRect& area : over) cover(area);
        for (const OpaqueFill& fill : inList) {
            if (fill.index >= end)
                cover(fill.area);
            else if (fill.index > command.IdxOffset && fill.area.Overlaps(reach))
                scratch.inCommand.push_back(fill);
        }
        if (wholly) {
            changed = changed || command.ElemCount > 0;
            continue;
        }
        ImDrawCmd shown = command;
        shown.IdxOffset = static_cast<unsigned int>(out.Size);
        if (scratch.overCommand.empty() && scratch.inCommand.empty()) {
            const int at = out.Size;
            out.resize(at + static_cast<int>(command.ElemCount));
            std::memcpy(out.Data + at, read, command.ElemCount * sizeof(ImDrawIdx));
            append(shown);
            continue;
        }
        ImRect bands[4] = {clip};
        int bandCount = 1;
        if (wholePixelScissors && WholePixels(clip)) {
            const ImRect* widest = nullptr;  // what hides most of the command's reach
            float widestArea = 0.0f;
            for (const ImRect& area : scratch.overCommand) {
                ImRect overlap = reach;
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
                const float bx0 = std::min(x0, x1), by0 = std::min(y0, y1), bx1 = std::max(x0, x1),
                            by1 = std::max(y0, y1);
                bool hidden = false;
                for (const ImRect& area : scratch.overCommand)
                    if (Inside(area, bx0, by0, bx1, by1)) {
                        hidden = true;
                        break;
                    }
                for (const OpaqueFill& fill : scratch.inCommand)
                    if (!hidden && command.IdxOffset + i < fill.index && Inside(fill.area, bx0, by0, bx1, by1))
                        hidden = true;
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

// Leaves out of list (the draw data's at-th) what opaque windows in front of its window and
// opaque fills drawn after it hide; true when it changed.
bool DropHiddenPart(const ImGuiContext& g, ImDrawList& list, int at, bool wholePixelScissors, Scratch& scratch) {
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
    ImRect shapes(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& vertex : list.VtxBuffer) shapes.Add(vertex.pos);
    drawn.ClipWithFull(shapes);
    scratch.overList.resize(0);
    scratch.inList.resize(0);
    for (const SolidWindow& solid : scratch.solid)
        if (solid.order > rootOrder && solid.area.Overlaps(drawn)) scratch.overList.push_back(solid.area);
    const int windows = scratch.overList.Size;
    for (const OpaqueFill& fill : scratch.fills) {
        if (fill.list < at || !fill.area.Overlaps(drawn)) continue;
        if (fill.list == at) {
            if (fill.index > 0) scratch.inList.push_back(fill);
            continue;
        }
        // A window in front usually draws its background as one of the fills.
        bool known = false;
        for (int w = 0; w < windows && !known; ++w) known = scratch.overList[w].Contains(fill.area);
        if (!known) scratch.overList.push_back(fill.area);
    }
    if (scratch.overList.empty() && scratch.inList.empty()) return false;
    if (!CullCommands(list, scratch.overList, scratch.inList, wholePixelScissors, scratch)) return false;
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
    const bool wholePixelScissors = WholePixelScissors(drawData);
    scratch.fills.resize(0);
    if (wholePixelScissors) FindOpaqueFills(drawData, context->IO.Fonts->TexRef, scratch.fills);
    if (scratch.solid.empty() && scratch.fills.empty()) return;
    int kept = 0;
    for (int at = 0; at < drawData.CmdLists.Size; ++at) {
        ImDrawList* list = drawData.CmdLists[at];
        const int vertices = list->VtxBuffer.Size, indices = list->IdxBuffer.Size;
        if (DropHiddenPart(*context, *list, at, wholePixelScissors, scratch)) {
            drawData.TotalVtxCount -= vertices - list->VtxBuffer.Size;
            drawData.TotalIdxCount -= indices - list->IdxBuffer.Size;
            if (list->IdxBuffer.Size == 0) continue;
        }
        drawData.CmdLists[kept++] = list;
    }
    drawData.CmdLists.resize(kept);
    drawData.CmdListsCount = kept;
}
