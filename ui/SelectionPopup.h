// The searchable selection popup: an opener (a knob button or a full-width combo header) showing
// the current choice, and a popup with a filter field over a scrolling, optionally grouped list.
// Clicking an item runs the caller's onSelect and closes the popup. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "ui/Knobs.h"

struct FilteredPopupItem {
    std::string label;
    uint64_t value = 0;
    std::string icon;
    ImVec4 iconColor{0, 0, 0, 0};
    bool iconColored = false;
    std::string group;
};

struct FilteredPopupArgs {
    const char* id = "";
    const char* iconGlyph = "";
    std::string_view labelKey;
    float headerWidth = 0.0f;  // combo header: 0 or less = the available width
    char* filterBuffer = nullptr;
    size_t filterBufferSize = 0;
    std::string_view emptyKey;
    std::string_view currentLabel;
    const char* headerText = nullptr;
    const ImVec4* textColor = nullptr;
    std::string_view tooltipValue;
    std::string_view iconOverride;
    const ImVec4* iconColor = nullptr;
    bool knobOpener = true;
    std::string_view caption;
    KnobSize knobSize = KnobSize::Regular;
    bool showCaption = true;
    std::string_view tooltipOverride;
    float knobWidth = 0.0f;
};

// The arguments of a knob opener; icon must outlive the call that uses them. emptyKey is
// "common.no_matches" until the caller changes it.
FilteredPopupArgs KnobOpenerArgs(const char* id, const std::string& icon, std::string_view labelKey, KnobSize size,
                                 bool showCaption, char (&filterBuffer)[128]);

void DrawFilteredPopup(const FilteredPopupArgs& args, const std::vector<FilteredPopupItem>& items,
                       const std::function<void()>& onOpen,
                       const std::function<void(const FilteredPopupItem&)>& onSelect);

// Whether the popup of that id (in the current id scope) may show its items this frame: it is open,
// or a click this frame may open it. Callers with long item lists build them only then.
bool FilteredPopupMayShow(const char* id);

// Where a list popup opens, in screen coordinates, within bounds (the main window's work area):
// below its opener when there is room there for all of it (wanted high, its unfiltered rows), else
// above it, else on the side with more room when that side holds at least minimum; its height is
// held to that room. pos is always its top-left corner: a list above its opener ends at the
// opener's top while it shows every row and keeps that top edge, and with it the filter field,
// while filtering shortens it. Not placed (ImGui places it) when neither side holds minimum. x
// starts at the opener, moved left as far as needed (never past the left bound) for minWidth to
// fit.
struct ListPopupPlace {
    bool placed = false;
    ImVec2 pos;
    float maxHeight = 0.0f;
};
ListPopupPlace PlaceListPopup(ImVec2 openerMin, ImVec2 openerMax, ImVec2 boundsMin, ImVec2 boundsMax, float wanted,
                              float minimum, float minWidth);

// Whether an item passes the filter: empty filter, or label or group containing it (ASCII case folded).
bool FilteredPopupItemMatches(const FilteredPopupItem& item, const char* filter);

// Copies at most 127 bytes and a NUL, cut before a character that does not fit whole.
void CopyToNameBuffer(char (&buffer)[128], std::string_view text);
