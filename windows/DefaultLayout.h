// The windows' places. Windows do not dock in this build, so each window lies in the part of the
// main area that the default layout gives it: the main part (top left, 60 % wide and 60 % high),
// the side part (top right, the other 40 % of the width) or the bottom part (the lower 40 %). The
// user drags the lines between the parts to share the area otherwise.
// Until the user moves or resizes it, a window keeps its part as the main window's size changes;
// a part holding two or more windows shows a tab for each above them, so none hides the others for
// good. A window the user placed keeps its place relative to the main area's top-left corner and
// is shown inside the area (moved in, and shrunk only where it is larger); it keeps its tab in the
// part holding most of it. One that no part holds so, or that reaches into other parts, stays in
// front of the parts' windows that follow their part, but never of one brought to the front after
// it (a click on its title or tab), and the lines' grips leave its clicks where it crosses them. The parts keep their least size however the split
// was left. The places the user chose and the parts' shares are kept in the UI library's settings
// file. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "imgui.h"

enum class LayoutPart { Main, Side, Bottom };

struct LayoutRect {
    ImVec2 pos;
    ImVec2 size;
};

// Where the lines between the parts lie: the bottom part's share of the area's height and the
// side part's share of the top's width.
struct LayoutSplit {
    float bottom = 0.4f;
    float side = 0.4f;
};

// The part's rectangle in an area at areaPos of areaSize (the main area above the status bar).
LayoutRect DefaultLayoutRect(LayoutPart part, ImVec2 areaPos, ImVec2 areaSize, LayoutSplit split = {});

// The split held to the area: each part at least least pixels across the line where the area has
// room for two such parts (halves otherwise).
LayoutSplit HeldSplit(LayoutSplit split, ImVec2 areaSize, float least);

// The two lines the user drags.
enum class LayoutLine { Bottom, Side };

// The split with line moved to lie at point (the pointer), held as HeldSplit holds it. A point that
// is no pointer position (not finite, or the UI library's mark for none) leaves the line where it is.
LayoutSplit SplitMovedTo(LayoutSplit split, LayoutLine line, ImVec2 point, ImVec2 areaPos, ImVec2 areaSize,
                         float least);

// The rectangle moved by offset down and right and shrunk by as much, so a cascaded window stays
// inside its part and does not cover the next part's title bar.
LayoutRect CascadeLayoutRect(LayoutRect rect, float offset);

// What a window's place is computed from on one frame.
struct LayoutGeometry {
    ImVec2 areaPos;
    ImVec2 areaSize;
    LayoutSplit split;
    float tabStrip = 0.0f;  // height of the part's tab strip above its windows; 0 without one
    float cascade = 0.0f;   // the window's cascade offset within its part
    ImVec2 reach;           // a placed window's title bar, kept off the tab strips
};

// The part's windows lie below its tab strip, cascaded within what is left.
LayoutRect PartWindowRect(LayoutPart part, const LayoutGeometry& geometry);

// A window the user placed at relative (to the area's top-left) as shown in the area: where it
// was while it lies inside the area; otherwise moved just far enough to bring it in, and shrunk to
// the area where it is larger (a place from a larger main window, or far outside any). The stored
// place is not changed, so the window returns there when the area grows back.
LayoutRect ReachablePlace(LayoutRect relative, const LayoutGeometry& geometry);

// A placed window's place with its title bar (reach high) kept off the parts' tab strips: one that
// would lie on a strip is moved down below it. strips: each part's strip height, 0 without one.
LayoutRect BelowTabStrips(LayoutRect place, const LayoutGeometry& geometry, const std::array<float, 3>& strips);

// The part holding at least half of rect, if one does.
std::optional<LayoutPart> PartHolding(LayoutRect rect, const LayoutGeometry& geometry);

// One window's place over the frames: following its part, or where the user put it.
struct LayoutWindowTrack {
    bool userPlaced = false;
    LayoutRect relative;         // the user's place, relative to the area's top-left
    LayoutRect requested;        // asked for on the last frame the window was drawn
    LayoutRect requestedBefore;  // asked for on the frame before that
    LayoutRect shown;            // what the window was after the last frame it was drawn
    bool continuing = false;     // drawn on the previous frame too
};

// Before the window begins: the place to ask for. currentPos is where the window is now; a window
// drawn on the previous frame (drawnLastFrame) that is no longer where it was shown was dragged by
// the user, who has placed it from then on.
LayoutRect NextLayoutPlace(LayoutWindowTrack& track, LayoutPart part, const LayoutGeometry& geometry,
                           bool drawnLastFrame, ImVec2 currentPos, const std::array<float, 3>& strips = {});

// After the frame: what the window became. When the same place was asked for as on the frame
// before (in the whole pixels the UI library shows) and the window still differs from then, the
// user resized it: placed from then on. True when the user's place changed (it is worth saving).
bool RecordLayoutPlace(LayoutWindowTrack& track, LayoutRect shown, ImVec2 areaPos);

// The next window's place, for the window named name (the title given to Begin): its part of the
// main area (cascade steps of one title bar height down and right, wrapping after eight), or the
// place the user gave it. Call right before Begin.
void SetNextWindowDefaultPlacement(LayoutPart part, std::string_view name, int cascade = 0);

// What a window may measure at place: a window that follows its part (following) never grows past
// its place, so a larger minimum gives way to the part; one the user placed keeps its minimum.
struct LayoutSizeLimits {
    ImVec2 minimum;
    ImVec2 largest;
};
LayoutSizeLimits LayoutSizeLimitsAt(ImVec2 minimum, LayoutRect place, bool following);

// The next window's size constraints, right after SetNextWindowDefaultPlacement: minimum and, when
// given, callback, held to LayoutSizeLimitsAt of the window's place. The callback finds the largest
// size it may ask for in its data's UserData (an ImVec2*); what it asks for is held to that too.
void SetNextWindowLayoutConstraints(ImVec2 minimum, ImGuiSizeCallback callback = nullptr);

// After every window of the frame: notes where each window ended up, draws the lines between the
// parts in front of the parts' windows (left out where a window the user moved crosses them) and
// the parts' tabs in front of every window but pop-ups, so a window the user placed over a strip
// never hides it; keeps the windows no part holds, and a moved window that reaches into other
// parts, in front of the parts' windows that did not move and were not brought to the front since.
void FinishLayoutFrame();

// The split the parts are drawn with, as the user last left it.
LayoutSplit CurrentLayoutSplit();

// Keeps the user's places and the split in the UI library's settings file, and the windows' order
// after the library's own end of frame; call once after creating the UI library's context, before
// its first frame. A settings file without places (an older one) places every window it knows
// where that file has it; one without the split keeps the default split. A place that is not a
// finite one within the library's range of window places is left out, the file's other lines kept.
void RegisterLayoutSettings();

// A window of the main part, drawn while visible (its close button clears the flag): the icon and
// the title key's text in its title bar, id as its identity whatever the language, and contents
// while it is not collapsed.
void DrawMainPartWindow(bool& visible, uint32_t icon, std::string_view titleKey, std::string_view id,
                        void (*contents)());
