#include "windows/DefaultLayout.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/TextHelpers.h"

LayoutRect DefaultLayoutRect(LayoutPart part, ImVec2 areaPos, ImVec2 areaSize, LayoutSplit split) {
    const float topHeight = areaSize.y * (1.0f - split.bottom);
    const float leftWidth = areaSize.x * (1.0f - split.side);
    switch (part) {
        case LayoutPart::Main:
            return {areaPos, ImVec2(leftWidth, topHeight)};
        case LayoutPart::Side:
            return {ImVec2(areaPos.x + leftWidth, areaPos.y), ImVec2(areaSize.x - leftWidth, topHeight)};
        case LayoutPart::Bottom:
            return {ImVec2(areaPos.x, areaPos.y + topHeight), ImVec2(areaSize.x, areaSize.y - topHeight)};
    }
    return {areaPos, areaSize};
}

namespace {

// A share of extent with at least least pixels on either side of the line, or half without room.
float HeldShare(float share, float extent, float least) {
    if (extent <= 0.0f || 2.0f * least > extent) return 0.5f;
    const float bound = least / extent;
    return std::clamp(share, bound, 1.0f - bound);
}

}  // namespace

LayoutSplit HeldSplit(LayoutSplit split, ImVec2 areaSize, float least) {
    return {HeldShare(split.bottom, areaSize.y, least), HeldShare(split.side, areaSize.x, least)};
}

namespace {

// The UI library marks a pointer it has no position for with -FLT_MAX; it takes any coordinate
// below -256000 for that mark.
bool ValidPointer(ImVec2 point) {
    constexpr float kNoPointer = -256000.0f;
    return std::isfinite(point.x) && std::isfinite(point.y) && point.x >= kNoPointer && point.y >= kNoPointer;
}

}  // namespace

LayoutSplit SplitMovedTo(LayoutSplit split, LayoutLine line, ImVec2 point, ImVec2 areaPos, ImVec2 areaSize,
                         float least) {
    if (!ValidPointer(point)) return HeldSplit(split, areaSize, least);
    if (line == LayoutLine::Bottom && areaSize.y > 0.0f) split.bottom = (areaPos.y + areaSize.y - point.y) / areaSize.y;
    if (line == LayoutLine::Side && areaSize.x > 0.0f) split.side = (areaPos.x + areaSize.x - point.x) / areaSize.x;
    return HeldSplit(split, areaSize, least);
}

LayoutRect CascadeLayoutRect(LayoutRect rect, float offset) {
    const float x = std::min(offset, rect.size.x / 2.0f);
    const float y = std::min(offset, rect.size.y / 2.0f);
    return {ImVec2(rect.pos.x + x, rect.pos.y + y), ImVec2(rect.size.x - x, rect.size.y - y)};
}

LayoutRect PartWindowRect(LayoutPart part, const LayoutGeometry& geometry) {
    LayoutRect rect = DefaultLayoutRect(part, geometry.areaPos, geometry.areaSize, geometry.split);
    const float strip = std::min(geometry.tabStrip, rect.size.y);
    rect.pos.y += strip;
    rect.size.y -= strip;
    return CascadeLayoutRect(rect, geometry.cascade);
}

LayoutRect ReachablePlace(LayoutRect relative, const LayoutGeometry& geometry) {
    const ImVec2 min = geometry.areaPos;
    const ImVec2 max(min.x + geometry.areaSize.x, min.y + geometry.areaSize.y);
    const ImVec2 size(std::min(relative.size.x, geometry.areaSize.x), std::min(relative.size.y, geometry.areaSize.y));
    ImVec2 pos(min.x + relative.pos.x, min.y + relative.pos.y);
    pos.x = std::max(std::min(pos.x, max.x - size.x), min.x);
    pos.y = std::max(std::min(pos.y, max.y - size.y), min.y);
    return {pos, size};
}

LayoutRect BelowTabStrips(LayoutRect place, const LayoutGeometry& geometry, const std::array<float, 3>& strips) {
    for (const LayoutPart part : {LayoutPart::Main, LayoutPart::Side, LayoutPart::Bottom}) {
        const float strip = strips[static_cast<size_t>(part)];
        if (strip <= 0.0f) continue;
        const LayoutRect rect = DefaultLayoutRect(part, geometry.areaPos, geometry.areaSize, geometry.split);
        const float bottom = rect.pos.y + std::min(strip, rect.size.y);
        const bool across = place.pos.x < rect.pos.x + rect.size.x && place.pos.x + place.size.x > rect.pos.x;
        if (across && place.pos.y < bottom && place.pos.y + geometry.reach.y > rect.pos.y) place.pos.y = bottom;
    }
    return place;
}

std::optional<LayoutPart> PartHolding(LayoutRect rect, const LayoutGeometry& geometry) {
    const float area = rect.size.x * rect.size.y;
    if (area <= 0.0f) return std::nullopt;
    for (const LayoutPart part : {LayoutPart::Main, LayoutPart::Side, LayoutPart::Bottom}) {
        const LayoutRect p = DefaultLayoutRect(part, geometry.areaPos, geometry.areaSize, geometry.split);
        const float w = std::min(rect.pos.x + rect.size.x, p.pos.x + p.size.x) - std::max(rect.pos.x, p.pos.x);
        const float h = std::min(rect.pos.y + rect.size.y, p.pos.y + p.size.y) - std::max(rect.pos.y, p.pos.y);
        if (w > 0.0f && h > 0.0f && 2.0f * w * h >= area) return part;
    }
    return std::nullopt;
}

namespace {

bool Same(ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) < 0.5f && std::fabs(a.y - b.y) < 0.5f; }
bool Same(const LayoutRect& a, const LayoutRect& b) { return Same(a.pos, b.pos) && Same(a.size, b.size); }

// A place as the UI library shows it: it cuts positions and sizes to whole pixels, so a request
// that moves by less than a pixel can still show one pixel apart.
LayoutRect AsShown(const LayoutRect& rect) {
    return {ImVec2(std::trunc(rect.pos.x), std::trunc(rect.pos.y)),
            ImVec2(std::trunc(rect.size.x), std::trunc(rect.size.y))};
}

LayoutRect Relative(const LayoutRect& rect, ImVec2 areaPos) {
    return {ImVec2(rect.pos.x - areaPos.x, rect.pos.y - areaPos.y), rect.size};
}

}  // namespace

LayoutRect NextLayoutPlace(LayoutWindowTrack& track, LayoutPart part, const LayoutGeometry& geometry,
                           bool drawnLastFrame, ImVec2 currentPos, const std::array<float, 3>& strips) {
    if (drawnLastFrame && !Same(currentPos, track.shown.pos)) {
        track.userPlaced = true;
        track.relative = Relative(ReachablePlace(Relative({currentPos, track.shown.size}, geometry.areaPos), geometry),
                                  geometry.areaPos);
    }
    const LayoutRect place = track.userPlaced
                                 ? BelowTabStrips(ReachablePlace(track.relative, geometry), geometry, strips)
                                 : PartWindowRect(part, geometry);
    track.requestedBefore = track.requested;
    track.requested = place;
    track.continuing = drawnLastFrame;
    return place;
}

LayoutSizeLimits LayoutSizeLimitsAt(ImVec2 minimum, LayoutRect place, bool following) {
    if (!following) return {minimum, ImVec2(FLT_MAX, FLT_MAX)};
    return {ImVec2(std::min(minimum.x, place.size.x), std::min(minimum.y, place.size.y)), place.size};
}

bool RecordLayoutPlace(LayoutWindowTrack& track, LayoutRect shown, ImVec2 areaPos) {
    const bool resized =
        track.continuing && Same(AsShown(track.requested), AsShown(track.requestedBefore)) && !Same(shown, track.shown);
    track.shown = shown;
    if (!resized) return false;
    track.userPlaced = true;
    track.relative = Relative(shown, areaPos);
    return true;
}

namespace {

constexpr size_t kPartCount = 3;

struct DrawnWindow {
    ImGuiID id;
    LayoutPart part;
    std::string name;
};

std::unordered_map<ImGuiID, LayoutWindowTrack> Tracks;
std::vector<DrawnWindow> DrawnThisFrame;
std::array<int, kPartCount> WindowsInPartLastFrame{};
std::unordered_map<ImGuiID, int> LastDrawnFrame;
bool UserPlacesRead = false;  // the settings file held the user's places (not an older file)
LayoutSplit Split;            // as the user left it

// The windows the layout keeps above the others, in the order they are kept (the lines between the
// parts, the windows no part holds, the tab strips), with the frame they were drawn in.
std::vector<ImGuiID> Layered;
int LayeredFrame = -1;

// A window the user moved that reaches into other parts, and the windows of those parts that
// follow their part: it is kept in front of them, so no window that stayed put hides it. In its
// own part it keeps the order the user gave (its part's tabs still bring any window to the front).
struct KeptAbove {
    ImGuiID window;
    std::vector<ImGuiID> below;
};
std::vector<KeptAbove> MovedAboveUnmoved;

// When each window was last brought to the front (the UI library focused it: a click on it or on
// its tab, or it opened); a window is kept above only the windows brought to the front no later
// than it, so keeping it in front never takes the front from a window clicked after it.
std::unordered_map<ImGuiID, uint64_t> FrontStamps;
uint64_t FrontClock = 0;
ImGuiID LastFocused = 0;

void NoteFocusedWindow() {
    const ImGuiWindow* focused = GImGui->NavWindow != nullptr ? GImGui->NavWindow->RootWindow : nullptr;
    const ImGuiID id = focused != nullptr ? focused->ID : 0;
    if (id != 0 && id != LastFocused && Tracks.count(id) != 0) FrontStamps[id] = ++FrontClock;
    LastFocused = id;
}

uint64_t FrontStamp(ImGuiID id) {
    const auto found = FrontStamps.find(id);
    return found == FrontStamps.end() ? 0 : found->second;
}

// A stretch along a line, in the coordinate that runs along it.
struct LineSpan {
    float from;
    float to;
};

// A line's grip is left out where a window the user moved crosses the line, so that window takes
// its own clicks there. While the line is dragged its stretches stay as they were when the drag
// began: the grip's pieces keep their identity (and the drag) as the line passes windows.
struct LineGrip {
    bool dragged = false;
    std::vector<LineSpan> holes;
};
std::array<LineGrip, 2> LineGrips;

// The place the last SetNextWindowDefaultPlacement asked for, for the constraints that follow it.
struct NextPlacement {
    LayoutRect place;
    bool following = false;
};
NextPlacement LastPlacement;

// What the constraints' callback hands on: the window's own callback and the largest size.
struct HeldCallback {
    ImGuiSizeCallback callback = nullptr;
    ImVec2 largest;
};
HeldCallback NextCallback;

void HoldToLargest(ImGuiSizeCallbackData* data) {
    const auto* held = static_cast<const HeldCallback*>(data->UserData);
    if (held->callback != nullptr) {
        ImVec2 largest = held->largest;
        data->UserData = &largest;
        held->callback(data);
    }
    data->DesiredSize =
        ImVec2(std::min(data->DesiredSize.x, held->largest.x), std::min(data->DesiredSize.y, held->largest.y));
}

size_t PartIndex(LayoutPart part) { return static_cast<size_t>(part); }

float TabStripHeight() { return ImGui::GetFrameHeight() + ImGui::GetStyle().WindowPadding.y; }

// The least a part measures across a line the user drags: a title bar, a tab strip and two rows.
float LeastPartExtent() { return ImGui::GetFrameHeight() * 4.0f; }

// The main area of this frame: its work rectangle (it already leaves out the menu bar drawn
// before the windows, which the public work area does only from the next frame on) less the
// status bar's strip at the bottom.
LayoutGeometry AreaGeometry() {
    const auto* viewport = static_cast<const ImGuiViewportP*>(ImGui::GetMainViewport());
    const ImRect work = viewport->GetBuildWorkRect();
    const float strip = ImGui::GetStyle().FramePadding.y * 2.0f + ImGui::GetFontSize();
    LayoutGeometry geometry;
    geometry.areaPos = work.Min;
    geometry.areaSize = ImVec2(std::max(0.0f, work.GetWidth()), std::max(0.0f, work.GetHeight() - strip));
    // A split from the settings file, or one left in a larger area, may leave a part less than its
    // least extent here; the stored split stays, so the parts return to it when the area grows.
    geometry.split = HeldSplit(Split, geometry.areaSize, LeastPartExtent());
    geometry.reach = ImVec2(ImGui::GetFontSize() * 8.0f, ImGui::GetFrameHeight());
    return geometry;
}

// A window this settings file does not place yet: an older settings file's place is the user's.
LayoutWindowTrack NewTrack(ImGuiID id, ImVec2 areaPos) {
    LayoutWindowTrack track;
    if (UserPlacesRead) return track;
    const ImGuiWindowSettings* settings = ImGui::FindWindowSettingsByID(id);
    if (settings == nullptr || settings->Size.x <= 0 || settings->Size.y <= 0) return track;
    track.userPlaced = true;
    track.relative =
        Relative({ImVec2(settings->Pos.x, settings->Pos.y), ImVec2(settings->Size.x, settings->Size.y)}, areaPos);
    return track;
}

std::string_view VisibleTitle(std::string_view name) {
    const size_t hidden = name.find("###");
    return hidden == std::string_view::npos ? name : name.substr(0, hidden);
}

// The frame DrawnThisFrame belongs to: a frame that ended without FinishLayoutFrame (a window
// drawn alone, a context made anew) must not keep later frames from placing their windows.
const ImGuiContext* DrawnContext = nullptr;
int DrawnFrame = -1;

void ForgetDrawnOfEarlierFrames() {
    if (DrawnContext == ImGui::GetCurrentContext() && DrawnFrame == ImGui::GetFrameCount()) return;
    DrawnThisFrame.clear();
    DrawnContext = ImGui::GetCurrentContext();
    DrawnFrame = ImGui::GetFrameCount();
}

bool IsDrawnThisFrame(ImGuiID id) {
    return std::any_of(DrawnThisFrame.begin(), DrawnThisFrame.end(), [id](const DrawnWindow& w) { return w.id == id; });
}

// The window drawn in front of every other one but pop-ups (menus, lists, dialogs, tooltips),
// which still open over it. Its child windows move with it: the UI library finds the window under
// the pointer from the back of its list, and sorts children after their parent only once a frame.
bool InBlockOf(const ImGuiWindow* window, const ImGuiWindow* root) {
    return window == root || ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0 && window->RootWindow == root);
}

// Moves window and its child windows to where at picks in the list of the other windows.
template <typename Where>
void MoveWithChildren(ImGuiWindow* window, Where at) {
    ImVector<ImGuiWindow*>& windows = GImGui->Windows;
    std::vector<ImGuiWindow*> block;
    std::vector<ImGuiWindow*> rest;
    rest.reserve(static_cast<size_t>(windows.Size));
    for (ImGuiWindow* other : windows) (InBlockOf(other, window) ? block : rest).push_back(other);
    rest.insert(at(rest), block.begin(), block.end());
    for (size_t i = 0; i < rest.size(); ++i) windows[static_cast<int>(i)] = rest[i];
}

void KeepInFrontOfWindows(ImGuiWindow* window) {
    MoveWithChildren(window, [](std::vector<ImGuiWindow*>& rest) {
        return std::find_if(rest.begin(), rest.end(), [](const ImGuiWindow* other) {
            return other->Active && (other->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0 &&
                   (other->Flags & ImGuiWindowFlags_ChildWindow) == 0;
        });
    });
}

// Whether window (or a child of it) is one kept is kept above: one of its list not brought to the
// front after it.
bool IsBelowOf(const ImGuiWindow* window, const KeptAbove& kept) {
    const uint64_t stamp = FrontStamp(kept.window);
    return std::any_of(kept.below.begin(), kept.below.end(), [window, stamp](ImGuiID id) {
        return FrontStamp(id) <= stamp && InBlockOf(window, ImGui::FindWindowByID(id));
    });
}

// Lifts the moved window (with its children) just above the last of the windows it is kept above,
// when it lies below one of them; otherwise the order stays as the user left it.
void KeepAboveUnmoved(const KeptAbove& kept) {
    ImGuiWindow* window = ImGui::FindWindowByID(kept.window);
    if (window == nullptr || !window->Active) return;
    const ImVector<ImGuiWindow*>& windows = GImGui->Windows;
    int last = -1;
    for (int i = 0; i < windows.Size; ++i)
        if (IsBelowOf(windows[i], kept)) last = i;
    if (last < ImGui::FindWindowDisplayIndex(window)) return;
    MoveWithChildren(window, [&kept](std::vector<ImGuiWindow*>& rest) {
        auto at = rest.end();
        for (auto it = rest.begin(); it != rest.end(); ++it)
            if (IsBelowOf(*it, kept)) at = it + 1;
        return at;
    });
}

// Again after the UI library's end of frame, which brings a clicked window to the front: the
// layered windows stay above the parts' windows in the frame that is rendered.
void KeepLayeredInFront() {
    if (LayeredFrame != ImGui::GetFrameCount()) return;
    NoteFocusedWindow();
    // Lowest first, so moved windows lifted past the same windows keep their order among themselves.
    std::vector<std::pair<int, const KeptAbove*>> lifted;
    for (const KeptAbove& kept : MovedAboveUnmoved)
        if (ImGuiWindow* window = ImGui::FindWindowByID(kept.window); window != nullptr)
            lifted.emplace_back(ImGui::FindWindowDisplayIndex(window), &kept);
    std::sort(lifted.begin(), lifted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : lifted) KeepAboveUnmoved(*entry.second);
    for (const ImGuiID id : Layered)
        if (ImGuiWindow* window = ImGui::FindWindowByID(id); window != nullptr && window->Active)
            KeepInFrontOfWindows(window);
}

constexpr ImGuiWindowFlags kLayoutChromeFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;

// The stretches of along that no hole covers, in order.
std::vector<LineSpan> Uncovered(LineSpan along, std::vector<LineSpan> holes) {
    std::sort(holes.begin(), holes.end(), [](const LineSpan& a, const LineSpan& b) { return a.from < b.from; });
    std::vector<LineSpan> open;
    float from = along.from;
    for (const LineSpan& hole : holes) {
        if (hole.from > from) open.push_back({from, std::min(hole.from, along.to)});
        from = std::max(from, hole.to);
        if (from >= along.to) break;
    }
    if (from < along.to) open.push_back({from, along.to});
    return open;
}

// One piece of a line's grip: a thin window over the parts' windows' edges that the user drags.
// True while it is dragged.
bool DrawLineGripPiece(LayoutLine line, size_t piece, ImVec2 pos, ImVec2 size, float half,
                       const LayoutGeometry& geometry) {
    const bool across = line == LayoutLine::Bottom;
    char name[40];
    std::snprintf(name, sizeof name, piece == 0 ? "##layout_line_%s" : "##layout_line_%s_%zu",
                  across ? "bottom" : "side", piece);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::Begin(name, nullptr,
                 kLayoutChromeFlags | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(3);
    Layered.push_back(ImGui::GetCurrentWindow()->ID);
    ImGui::InvisibleButton("##line", size);
    const bool active = ImGui::IsItemActive();
    if (active || ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(across ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
        const ImVec2 a = across ? ImVec2(pos.x, pos.y + half) : ImVec2(pos.x + half, pos.y);
        const ImVec2 b = across ? ImVec2(pos.x + size.x, a.y) : ImVec2(a.x, pos.y + size.y);
        ImGui::GetWindowDrawList()->AddLine(
            a, b, ImGui::GetColorU32(active ? ImGuiCol_SeparatorActive : ImGuiCol_SeparatorHovered),
            std::max(2.0f, half / 2.0f));
    }
    if (active) {
        const LayoutSplit moved =
            SplitMovedTo(Split, line, ImGui::GetIO().MousePos, geometry.areaPos, geometry.areaSize, LeastPartExtent());
        if (moved.bottom != Split.bottom || moved.side != Split.side) {
            Split = moved;
            ImGui::MarkIniSettingsDirty();
        }
    }
    ImGui::End();
    return active;
}

// The line between two parts, in pieces around the stretches (holes) where a window the user moved
// crosses it.
void DrawPartLine(LayoutLine line, const LayoutGeometry& geometry, const std::vector<LineSpan>& holes) {
    const LayoutRect main = DefaultLayoutRect(LayoutPart::Main, geometry.areaPos, geometry.areaSize, geometry.split);
    const float half = std::max(2.0f, GImGui->WindowsBorderHoverPadding);
    const bool across = line == LayoutLine::Bottom;
    LineGrip& grip = LineGrips[static_cast<size_t>(line)];
    if (!grip.dragged) grip.holes = holes;
    const LineSpan along = across ? LineSpan{geometry.areaPos.x, geometry.areaPos.x + geometry.areaSize.x}
                                  : LineSpan{geometry.areaPos.y, main.pos.y + main.size.y};
    const float at = across ? main.pos.y + main.size.y : main.pos.x + main.size.x;
    bool dragged = false;
    size_t piece = 0;
    for (const LineSpan& open : Uncovered(along, grip.holes)) {
        const float length = open.to - open.from;
        if (length < 1.0f) continue;
        const ImVec2 pos = across ? ImVec2(open.from, at - half) : ImVec2(at - half, open.from);
        const ImVec2 size = across ? ImVec2(length, 2.0f * half) : ImVec2(2.0f * half, length);
        dragged = DrawLineGripPiece(line, piece++, pos, size, half, geometry) || dragged;
    }
    grip.dragged = dragged;
}

// Where rect crosses the line at lies (from one side to the other), the stretch along the line it
// covers.
std::optional<LineSpan> Crossing(LayoutLine line, const LayoutRect& rect, float at) {
    const bool across = line == LayoutLine::Bottom;
    const float low = across ? rect.pos.y : rect.pos.x;
    const float high = low + (across ? rect.size.y : rect.size.x);
    if (low >= at || high <= at) return std::nullopt;
    const float from = across ? rect.pos.x : rect.pos.y;
    return LineSpan{from, from + (across ? rect.size.x : rect.size.y)};
}

bool Overlap(const LayoutRect& a, const LayoutRect& b) {
    return a.pos.x < b.pos.x + b.size.x && b.pos.x < a.pos.x + a.size.x && a.pos.y < b.pos.y + b.size.y &&
           b.pos.y < a.pos.y + a.size.y;
}

// One tab per window of the part, the front one drawn selected; a click brings its window to the
// front. The strip lies above the part's windows, so it is never under them. Titles that do not
// all fit are cut to what tells them apart, the whole title shown as the tab's tooltip.
void DrawPartTabs(LayoutPart part, const std::vector<ImGuiWindow*>& windows, const LayoutGeometry& geometry) {
    const LayoutRect partRect = DefaultLayoutRect(part, geometry.areaPos, geometry.areaSize, geometry.split);
    const float height = std::min(TabStripHeight(), partRect.size.y);
    if (height <= 0.0f || partRect.size.x <= 0.0f) return;
    ImGuiWindow* front = windows.front();
    for (ImGuiWindow* window : windows)
        if (ImGui::FindWindowDisplayIndex(window) > ImGui::FindWindowDisplayIndex(front)) front = window;

    ImGui::SetNextWindowPos(partRect.pos);
    ImGui::SetNextWindowSize(ImVec2(partRect.size.x, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                        ImVec2(ImGui::GetStyle().WindowPadding.x, ImGui::GetStyle().WindowPadding.y * 0.5f));
    char stripName[32];
    std::snprintf(stripName, sizeof stripName, "##layout_tabs_%zu", PartIndex(part));
    ImGui::Begin(stripName, nullptr, kLayoutChromeFlags);
    ImGui::PopStyleVar(3);
    Layered.push_back(ImGui::GetCurrentWindow()->ID);
    const ImGuiStyle& style = ImGui::GetStyle();
    std::vector<std::string_view> titles;
    titles.reserve(windows.size());
    for (ImGuiWindow* window : windows) titles.push_back(VisibleTitle(window->Name));
    const std::vector<FittedTab> tabs =
        FitTabs(titles, ImGui::GetContentRegionAvail().x, style.FramePadding.x, style.ItemInnerSpacing.x);
    if (ImGui::BeginTabBar("##tabs", ImGuiTabBarFlags_FittingPolicyShrink | ImGuiTabBarFlags_NoTooltip)) {
        for (size_t i = 0; i < windows.size(); ++i) {
            ImGuiWindow* window = windows[i];
            const bool isFront = window == front;
            if (isFront) {
                ImGui::PushStyleColor(ImGuiCol_Tab, style.Colors[ImGuiCol_TabSelected]);
                ImGui::PushStyleColor(ImGuiCol_TabHovered, style.Colors[ImGuiCol_TabSelected]);
            }
            char id[32];
            std::snprintf(id, sizeof id, "###tab_%08X", window->ID);
            const std::string label = tabs[i].label + id;
            ImGui::SetNextItemWidth(tabs[i].width);
            if (ImGui::TabItemButton(label.c_str())) ImGui::FocusWindow(window);
            if (tabs[i].cut && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip))
                ImGui::SetTooltip("%.*s", static_cast<int>(titles[i].size()), titles[i].data());
            if (isFront) ImGui::PopStyleColor(2);
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

// "[KorvaneLayout][Placed]": one line per window the user placed, "ID=x,y,w,h"; "[KorvaneLayout][Parts]":
// "Bottom=share" and "Side=share" (a file without them, or an older program's, keeps the default).
constexpr std::string_view kPlacedSection = "Placed";
constexpr std::string_view kPartsSection = "Parts";

void* ReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name) {
    if (name == kPartsSection) return &Split;
    if (name != kPlacedSection) return nullptr;
    UserPlacesRead = true;
    return &Tracks;
}

// A place the UI library can hold: finite, within the range of its own saved window places, and
// with a size. Any other line is left out, and is not written back.
bool PlaceInRange(float x, float y, float w, float h) {
    constexpr float kFarthest = 32767.0f;
    const auto within = [](float value, float low) {
        return std::isfinite(value) && value >= low && value <= kFarthest;
    };
    return within(x, -kFarthest) && within(y, -kFarthest) && within(w, 1.0f) && within(h, 1.0f);
}

void ReadLine(ImGuiContext*, ImGuiSettingsHandler*, void* entry, const char* line) {
    if (entry == &Split) {
        float share = 0.0f;
        // A share outside 0..1 is no split of this area; HeldSplit keeps the parts' least size.
        if (std::sscanf(line, "Bottom=%f", &share) == 1 && share > 0.0f && share < 1.0f) Split.bottom = share;
        if (std::sscanf(line, "Side=%f", &share) == 1 && share > 0.0f && share < 1.0f) Split.side = share;
        return;
    }
    unsigned id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(line, "%8X=%f,%f,%f,%f", &id, &x, &y, &w, &h) != 5 || !PlaceInRange(x, y, w, h)) return;
    LayoutWindowTrack& track = Tracks[id];
    track.userPlaced = true;
    track.relative = {ImVec2(x, y), ImVec2(w, h)};
}

void WriteAll(ImGuiContext*, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out) {
    out->appendf("[%s][%s]\n", handler->TypeName, kPlacedSection.data());
    for (const auto& [id, track] : Tracks)
        if (track.userPlaced)
            out->appendf("%08X=%.0f,%.0f,%.0f,%.0f\n", id, track.relative.pos.x, track.relative.pos.y,
                         track.relative.size.x, track.relative.size.y);
    out->append("\n");
    out->appendf("[%s][%s]\nBottom=%.4f\nSide=%.4f\n\n", handler->TypeName, kPartsSection.data(), Split.bottom,
                 Split.side);
}

void ClearAll(ImGuiContext*, ImGuiSettingsHandler*) {
    Tracks.clear();
    UserPlacesRead = false;
    Split = {};
}

}  // namespace

void SetNextWindowDefaultPlacement(LayoutPart part, std::string_view name, int cascade) {
    const ImGuiID id = ImHashStr(name.data(), name.size());
    ForgetDrawnOfEarlierFrames();
    // A window begun twice in one frame is placed by its first Begin.
    if (IsDrawnThisFrame(id)) {
        const LayoutWindowTrack& track = Tracks[id];
        LastPlacement = {track.requested, !track.userPlaced};
        return;
    }
    LayoutGeometry geometry = AreaGeometry();
    if (WindowsInPartLastFrame[PartIndex(part)] >= 2) geometry.tabStrip = TabStripHeight();
    geometry.cascade = ImGui::GetFrameHeight() * static_cast<float>(cascade % 8);

    auto found = Tracks.find(id);
    if (found == Tracks.end()) found = Tracks.emplace(id, NewTrack(id, geometry.areaPos)).first;
    LayoutWindowTrack& track = found->second;
    const ImGuiWindow* window = ImGui::FindWindowByID(id);
    const auto last = LastDrawnFrame.find(id);
    const bool drawnLastFrame =
        window != nullptr && last != LastDrawnFrame.end() && last->second == ImGui::GetFrameCount() - 1;
    const bool wasPlaced = track.userPlaced;
    std::array<float, kPartCount> strips{};
    for (size_t index = 0; index < kPartCount; ++index)
        if (WindowsInPartLastFrame[index] >= 2) strips[index] = TabStripHeight();
    const LayoutRect place =
        NextLayoutPlace(track, part, geometry, drawnLastFrame, window != nullptr ? window->Pos : ImVec2(), strips);
    if (track.userPlaced != wasPlaced) ImGui::MarkIniSettingsDirty();
    ImGui::SetNextWindowPos(place.pos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(place.size, ImGuiCond_Always);
    LastPlacement = {place, !track.userPlaced};
    DrawnThisFrame.push_back({id, part, std::string(name)});
}

void SetNextWindowLayoutConstraints(ImVec2 minimum, ImGuiSizeCallback callback) {
    const LayoutSizeLimits limits = LayoutSizeLimitsAt(minimum, LastPlacement.place, LastPlacement.following);
    NextCallback = {callback, limits.largest};
    ImGui::SetNextWindowSizeConstraints(limits.minimum, limits.largest, &HoldToLargest, &NextCallback);
}

void FinishLayoutFrame() {
    const LayoutGeometry geometry = AreaGeometry();
    struct Held {
        ImGuiWindow* window;
        bool moved;
    };
    std::array<std::vector<Held>, kPartCount> inPart;
    std::vector<ImGuiWindow*> inNoPart;  // placed where no part holds them
    const int frame = ImGui::GetFrameCount();
    ForgetDrawnOfEarlierFrames();
    for (const DrawnWindow& drawn : DrawnThisFrame) {
        ImGuiWindow* window = ImGui::FindWindowByID(drawn.id);
        if (window == nullptr) continue;
        LayoutWindowTrack& track = Tracks[drawn.id];
        if (RecordLayoutPlace(track, {window->Pos, window->SizeFull}, geometry.areaPos)) ImGui::MarkIniSettingsDirty();
        LastDrawnFrame[drawn.id] = frame;
        const std::optional<LayoutPart> part =
            track.userPlaced ? PartHolding({window->Pos, window->Size}, geometry) : drawn.part;
        if (part.has_value())
            inPart[PartIndex(*part)].push_back({window, track.userPlaced});
        else
            inNoPart.push_back(window);
    }
    DrawnThisFrame.clear();

    // The moved windows that reach out of their part, or lie in none: in front of the other parts'
    // windows that stayed put, and a hole in each line's grip where they cross it.
    const LayoutRect main = DefaultLayoutRect(LayoutPart::Main, geometry.areaPos, geometry.areaSize, geometry.split);
    const std::array<float, 2> lineAt{main.pos.y + main.size.y, main.pos.x + main.size.x};
    std::array<std::vector<LineSpan>, 2> holes;
    MovedAboveUnmoved.clear();
    const auto keepAbove = [&](ImGuiWindow* window, std::optional<size_t> ownPart) {
        const LayoutRect rect{window->Pos, window->Size};
        KeptAbove kept{window->ID, {}};
        for (size_t other = 0; other < kPartCount; ++other) {
            const LayoutRect otherRect =
                DefaultLayoutRect(static_cast<LayoutPart>(other), geometry.areaPos, geometry.areaSize, geometry.split);
            if (other == ownPart || !Overlap(rect, otherRect)) continue;
            for (const Held& below : inPart[other])
                if (!below.moved) kept.below.push_back(below.window->ID);
        }
        if (!kept.below.empty()) MovedAboveUnmoved.push_back(std::move(kept));
        for (const LayoutLine line : {LayoutLine::Bottom, LayoutLine::Side})
            if (const std::optional<LineSpan> crossing = Crossing(line, rect, lineAt[static_cast<size_t>(line)]))
                holes[static_cast<size_t>(line)].push_back(*crossing);
    };
    for (ImGuiWindow* window : inNoPart) keepAbove(window, std::nullopt);
    for (size_t part = 0; part < kPartCount; ++part)
        for (const Held& held : inPart[part])
            if (held.moved) keepAbove(held.window, part);

    Layered.clear();
    LayeredFrame = frame;
    DrawPartLine(LayoutLine::Bottom, geometry, holes[static_cast<size_t>(LayoutLine::Bottom)]);
    DrawPartLine(LayoutLine::Side, geometry, holes[static_cast<size_t>(LayoutLine::Side)]);
    for (size_t part = 0; part < kPartCount; ++part) {
        WindowsInPartLastFrame[part] = static_cast<int>(inPart[part].size());
        if (inPart[part].size() < 2) continue;
        std::vector<ImGuiWindow*> windows;
        for (const Held& held : inPart[part]) windows.push_back(held.window);
        DrawPartTabs(static_cast<LayoutPart>(part), windows, geometry);
    }
    KeepLayeredInFront();
}

LayoutSplit CurrentLayoutSplit() { return Split; }

void RegisterLayoutSettings() {
    Tracks.clear();
    LastDrawnFrame.clear();
    DrawnThisFrame.clear();
    WindowsInPartLastFrame = {};
    UserPlacesRead = false;
    Split = {};
    Layered.clear();
    LayeredFrame = -1;
    MovedAboveUnmoved.clear();
    FrontStamps.clear();
    FrontClock = 0;
    LastFocused = 0;
    LineGrips = {};
    ImGuiSettingsHandler handler;
    handler.TypeName = "KorvaneLayout";
    handler.TypeHash = ImHashStr(handler.TypeName);
    handler.ClearAllFn = &ClearAll;
    handler.ReadOpenFn = &ReadOpen;
    handler.ReadLineFn = &ReadLine;
    handler.WriteAllFn = &WriteAll;
    ImGui::AddSettingsHandler(&handler);
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_EndFramePost;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook*) { KeepLayeredInFront(); };
    ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
}

void DrawMainPartWindow(bool& visible, uint32_t icon, std::string_view titleKey, std::string_view id,
                        void (*contents)()) {
    if (!visible) return;
    const std::string title = FitTitleBeforeHelpIcon(IconText(icon) + "  " + Tr(titleKey), id);
    SetNextWindowDefaultPlacement(LayoutPart::Main, title);
    if (ImGui::Begin(title.c_str(), &visible)) contents();
    ImGui::End();
}
