/*
 * Draws a knob that edits a lower and an upper integer together, lays out groups of knobs in a
 * centred grid, and draws a row-wrapped editor for a 16-bit channel mask. The knob and the mask
 * editor write straight into the caller's variables and return whether anything changed; what they
 * must remember between frames of a drag lives in ImGui's state storage. For the grid,
 * ComputeKnobGridLayout measures from the current cursor position, the label and cursor methods
 * then place each group, and End moves the cursor below it all.
 */
#include "ui/RangeKnob.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "imgui_internal.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Knobs.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "ui/UiScale.h"

namespace {

ImU32 StyleColor(ImGuiCol slot) { return WithStyleAlpha(ImGui::GetStyle().Colors[slot]); }

ImU32 PaletteColor(ThemeColor slot) { return WithStyleAlpha(ThemePalette[slot]); }

// Null or empty text counts as zero width, so a missing caption does not widen a knob group.
float MeasuredWidth(const char* text) {
    if (text == nullptr || *text == '\0') return 0.0f;
    return std::ceil(ImGui::CalcTextSize(text).x);
}

}  // namespace

// Computes a new pair from the pair at the start of a drag: widen moves the ends apart by delta
// each, otherwise both move by delta together. The result is ordered and lies within lo..hi, which
// requires lo <= hi.
IntRange AdjustIntRange(int startLower, int startUpper, int lo, int hi, float delta, bool widen) {
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    const float a = std::clamp(static_cast<float>(startLower), flo, fhi);
    const float b = std::clamp(static_cast<float>(startUpper), flo, fhi);
    float na = a, nb = b;
    if (widen) {
        // The end nearer to its limit stops both, so the centre stays put. With limits -64..64, a
        // start of -10..20 has room min(54, 44) = 44, and a delta of 100 gives -54..64.
        const float room = std::max(0.0f, std::min(a - flo, fhi - b));
        // A negative delta narrows until the ends meet: -10..20 stops at -15, where both are 5.
        // The inner min keeps the lower bound at or below room, as std::clamp requires, even when
        // the start pair is reversed.
        const float d = std::clamp(delta, std::min(-(b - a) / 2.0f, room), room);
        na = a - d;
        nb = b + d;
    } else {
        // The bounds keep the width of an ordered pair: with limits -64..64, -10..20 can move by
        // -54 to 44, so a delta of 100 gives 34..64.
        const float d = std::clamp(delta, std::min(flo - a, fhi - b), fhi - b);
        na = a + d;
        nb = b + d;
    }
    IntRange result{std::clamp(static_cast<int>(std::lround(na)), lo, hi),
                    std::clamp(static_cast<int>(std::lround(nb)), lo, hi)};
    // Only a reversed start pair can still be out of order here.
    if (result.lower > result.upper) std::swap(result.lower, result.upper);
    return result;
}

// Handles one frame of the knob in a fixed order: tidy the pair, apply a drag or reset, run the
// popup for typed values, then draw. Dragging moves both ends, dragging with Shift widens or
// narrows them, a Shift-click without movement resets, and a double-click opens the popup.
bool DrawBipolarKnob(const char* label, int* lower, int* upper, int lo, int hi, const char* valueFormat,
                     std::string_view helpKey, std::string_view minimumLabel, std::string_view maximumLabel,
                     KnobSize size, float captionWidth) {
    // Besides skipping unusable input, lo < hi keeps the division by span below away from zero.
    if (lower == nullptr || upper == nullptr || lo >= hi) return false;
    bool changed = false;
    {
        // A reversed or out-of-range pair is corrected in the caller's variables and reported as a
        // change even without user input. With limits 0..10, a pair of 12 and 3 becomes 3..10.
        int a = std::clamp(*lower, lo, hi), b = std::clamp(*upper, lo, hi);
        if (a > b) std::swap(a, b);
        changed = a != *lower || b != *upper;
        *lower = a;
        *upper = b;
    }
    const float diameter = KnobDiameter(size);
    const std::string caption(CaptionOf(label));
    const float measured = caption.empty() ? 0.0f : std::ceil(ImGui::CalcTextSize(caption.c_str()).x);
    // A positive captionWidth replaces the measured width, but the item is never narrower than the
    // disc.
    const float itemWidth = std::max(diameter, captionWidth > 0.0f ? captionWidth : measured);
    ImGui::PushID(label);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const ImVec2 center(cursor.x + itemWidth / 2.0f, cursor.y + diameter / 2.0f);
    float height = diameter;
    if (!caption.empty()) height += ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    // The button covers the caption as well as the disc, which is why the disc has its own hover
    // test: a press on the caption must not start a drag.
    ImGui::InvisibleButton("##bipolar_knob", ImVec2(itemWidth, height));
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID startMinId = ImGui::GetID("##range_minimum_start");
    const ImGuiID startMaxId = ImGui::GetID("##range_maximum_start");
    const ImGuiID resetId = ImGui::GetID("##reset_pending");
    const ImGuiID dragEnabledId = ImGui::GetID("##drag_enabled");
    const ImGuiID popupId = ImGui::GetID("##bipolar_knob_values");

    const ImVec2 discMin(center.x - diameter / 2.0f, cursor.y);
    const bool discHovered =
        ImGui::IsMouseHoveringRect(discMin, ImVec2(discMin.x + diameter, discMin.y + diameter), true);
    const bool clicked = ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool doubleClick = clicked && discHovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    const bool shift = ImGui::GetIO().KeyShift;
    // A press on the disc records the starting pair. Shift also arms the reset, which takes effect
    // on release unless the pointer has moved. The press that completes a double-click opens the
    // popup and leaves dragging off.
    if (clicked) {
        storage->SetBool(dragEnabledId, discHovered && !doubleClick);
        storage->SetBool(resetId, discHovered && shift);
        if (doubleClick) ImGui::OpenPopup(popupId);
        if (discHovered && !doubleClick) {
            storage->SetFloat(startMinId, static_cast<float>(*lower));
            storage->SetFloat(startMaxId, static_cast<float>(*upper));
        }
    }
    const bool active = ImGui::IsItemActive();
    // On the release frame the button is no longer active, so this flag lets the last movement
    // still count.
    const bool released = ImGui::IsItemDeactivated();
    const bool dragEnabled = storage->GetBool(dragEnabledId);
    if ((active || released) && dragEnabled && !doubleClick && !ImGui::IsPopupOpen(popupId, 0)) {
        const float dy = PointerDragTravel().y;
        if (dy != 0.0f) {
            // Movement means the Shift press was a widening drag, so the release must not reset
            // the pair.
            storage->SetBool(resetId, false);
            // Works from the pair at the press, not the current one, so rounding does not build up
            // and Shift can be changed during the drag. Screen y grows downwards, hence the minus.
            // A travel of 200 covers the whole span: with -64..64, 25 upwards gives a delta of 16.
            const IntRange next = AdjustIntRange(static_cast<int>(std::lround(storage->GetFloat(startMinId))),
                                                 static_cast<int>(std::lround(storage->GetFloat(startMaxId))), lo, hi,
                                                 -dy * static_cast<float>(hi - lo) / 200.0f, shift);
            if (next.lower != *lower || next.upper != *upper) changed = true;
            *lower = next.lower;
            *upper = next.upper;
        }
    }
    if (released) {
        if (storage->GetBool(resetId)) {
            // Zero may lie outside the limits; a range of 1..10 resets to 1.
            const int zero = std::clamp(0, lo, hi);
            if (*lower != zero || *upper != zero) changed = true;
            *lower = zero;
            *upper = zero;
            storage->SetBool(resetId, false);
        }
        storage->SetBool(dragEnabledId, false);
    }
    const bool dragging = active && storage->GetBool(dragEnabledId);

    char valueText[128];
    // valueFormat must take exactly two ints, lower first. Text beyond 127 characters is cut.
    // Values entered in the popup below appear in this text from the next frame.
    std::snprintf(valueText, sizeof valueText, valueFormat, *lower, *upper);
    // The plain tooltip stays up when the pointer leaves the item during a drag; the item tooltip
    // needs the item to be hovered.
    if (dragging && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        ImGui::SetTooltip("%s", valueText);
    else if (discHovered)
        ImGui::SetItemTooltip("%s", valueText);

    if (ImGui::BeginPopupEx(popupId, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings)) {
        const bool appearing = ImGui::IsWindowAppearing();
        const float fieldWidth = 160.0f * ImGui::GetFontSize() / 16.0f;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(minimumLabel.data(), minimumLabel.data() + minimumLabel.size());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(fieldWidth);
        int minimum = *lower;
        // Focus is taken only on the first frame, otherwise the maximum field could not keep it.
        if (appearing) ImGui::SetKeyboardFocusHere();
        if (InputIntOnEnter("##minimum", minimum)) {
            // Entries are pulled into range instead of refused, and neither end can pass the
            // other. With 20..60, entering 90 as the minimum stores 60, and entering 5 as the
            // maximum stores 20.
            const int next = std::min(std::max(minimum, lo), *upper);
            if (next != *lower) changed = true;
            *lower = next;
            ImGui::CloseCurrentPopup();
        }
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(maximumLabel.data(), maximumLabel.data() + maximumLabel.size());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(fieldWidth);
        int maximum = *upper;
        if (InputIntOnEnter("##maximum", maximum)) {
            const int next = std::max(std::min(maximum, hi), *lower);
            if (next != *upper) changed = true;
            *upper = next;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // An invisible button does not count as edited by itself; this marks it for ImGui's item
    // queries.
    if (changed) ImGui::MarkItemEdited(ImGui::GetItemID());

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float r = diameter / 2.0f - 2.0f;
    DrawKnobBody(draw, center, r, discHovered, dragging, false);
    const float span = static_cast<float>(hi - lo);
    const float fa = static_cast<float>(*lower - lo) / span, fb = static_cast<float>(*upper - lo) / span;
    DrawKnobArcs(draw, center, r, diameter, fa, fb, fa, true, fb, true, false, 0.0f);
    float fontSize = 0.8f * ImGui::GetFontSize();
    ImVec2 textSize = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, valueText);
    // Shrinks text that is too wide for the disc: with r = 20 the limit is 30, so text 40 wide is
    // drawn at three quarters of the size.
    if (textSize.x > 1.5f * r) {
        fontSize *= 1.5f * r / textSize.x;
        textSize = ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, valueText);
    }
    DrawCenteredText(draw, center, ImGui::GetFont(), fontSize, valueText, textSize,
                     StyleColor(discHovered || dragging ? ImGuiCol_Text : ImGuiCol_TextDisabled));
    if (!caption.empty()) {
        const ImVec2 pos(cursor.x + (itemWidth - measured) / 2.0f,
                         cursor.y + diameter + ImGui::GetStyle().ItemSpacing.y);
        std::string tooltip = Tr("common.bipolar_knob_tooltip");
        if (!helpKey.empty()) tooltip += std::string("\n") + Tr(helpKey);
        DrawKnobCaption(caption, pos, ImVec2(measured, ImGui::GetFontSize()), tooltip);
    }
    ImGui::PopID();
    return changed;
}

// Call with the cursor at the top left of the space for the grid. The narrowest possible group
// width decides the number of columns, spare room then widens the slots, and row heights come last
// because they depend on the columns.
KnobGridLayout ComputeKnobGridLayout(int groupCount, int wantedKnobsPerRow, const std::vector<const char*>& captions,
                                     const std::vector<int>& knobCounts) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float u = UnitScale();
    const float fontSize = ImGui::GetFontSize();
    KnobGridLayout layout;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    layout.originX = origin.x;
    layout.originY = origin.y;
    layout.groupCount = std::max(0, groupCount);
    layout.knobsPerRow = std::clamp(wantedKnobsPerRow, 1, 2);
    layout.diameter = KnobDiameter(KnobSize::Regular);
    layout.slotWidth = layout.diameter + 24.0f * u;
    layout.knobSpacing = style.ItemSpacing.x;
    layout.groupSpacing = style.ItemSpacing.x;
    const int k = layout.knobsPerRow;
    layout.knobCounts.resize(static_cast<size_t>(layout.groupCount));
    for (int g = 0; g < layout.groupCount; ++g) {
        const size_t i = static_cast<size_t>(g);
        // Groups without a given count use wantedKnobsPerRow before its clamp to 2, so a wish for
        // 3 yields three knobs on two knob rows.
        layout.knobCounts[i] = i < knobCounts.size() ? std::max(0, knobCounts[i]) : std::max(1, wantedKnobsPerRow);
    }
    layout.groupWidth = static_cast<float>(k - 1) * style.ItemSpacing.x + static_cast<float>(k) * layout.slotWidth;
    for (size_t i = 0; i < captions.size() && i < static_cast<size_t>(layout.groupCount); ++i)
        layout.groupWidth = std::max(layout.groupWidth, MeasuredWidth(captions[i]));
    const float available = ImGui::GetContentRegionAvail().x;
    // Adding one spacing to both sides accounts for n columns having only n - 1 gaps: 408
    // available with groups of 200 and spacing 8 gives 416 / 208 = 2.
    const int fit = static_cast<int>((available + style.ItemSpacing.x) / (layout.groupWidth + style.ItemSpacing.x));
    layout.columns = std::min({2, std::max(1, layout.groupCount), std::max(1, fit)});
    // Room beyond the columns widens the slots (up to twice), so knob captions are not cut short
    // where the window has space for them.
    const float columnWidth =
        (available - static_cast<float>(layout.columns - 1) * layout.groupSpacing) / static_cast<float>(layout.columns);
    // With two knobs per row, a column of 300 and spacing 8, each slot could be 146; a slot that
    // started at 70 stops at 140.
    const float roomySlot = (columnWidth - static_cast<float>(k - 1) * layout.knobSpacing) / static_cast<float>(k);
    if (roomySlot > layout.slotWidth) {
        layout.slotWidth = std::min(roomySlot, layout.slotWidth * 2.0f);
        layout.groupWidth = std::max(layout.groupWidth, static_cast<float>(k - 1) * layout.knobSpacing +
                                                            static_cast<float>(k) * layout.slotWidth);
    }
    const int rows = (layout.groupCount + layout.columns - 1) / layout.columns;
    // Holds one entry more than there are rows; the last is the height of the whole grid, which
    // End uses.
    layout.rowOffsets.assign(1, 0.0f);
    for (int row = 0; row < rows; ++row) {
        int n = 0;
        for (int c = 0; c < layout.columns; ++c) {
            const int g = row * layout.columns + c;
            // The group with the most knob rows sets the height of the grid row, rounding up:
            // three knobs at two per row need two.
            if (g < layout.groupCount) n = std::max(n, (layout.knobCounts[static_cast<size_t>(g)] + k - 1) / k);
        }
        // The height per knob row must stay in step with the one in SetKnobCursor, or knobs would
        // run into the next row's labels.
        const float next = layout.rowOffsets.back() +
                           (style.ItemSpacing.y + layout.diameter + fontSize) * static_cast<float>(n) +
                           (fontSize + style.ItemSpacing.y) +
                           static_cast<float>(std::max(n - 1, 0)) * style.ItemSpacing.y + style.ItemSpacing.y;
        layout.rowOffsets.push_back(next);
    }
    const float gridWidth = static_cast<float>(layout.columns - 1) * style.ItemSpacing.x +
                            static_cast<float>(layout.columns) * layout.groupWidth;
    layout.xOffset = std::max(0.0f, (available - gridWidth) / 2.0f);
    return layout;
}

// Centres a last row that is not full by shifting it half the width of the empty columns. With
// three groups in two columns, width 200 and spacing 8, the third moves right by 104. The group
// index must be valid; the two methods below check it first.
ImVec2 KnobGridLayout::CellOrigin(int group) const {
    const int column = group % columns, row = group / columns;
    const int inRow = std::min(columns, groupCount - row * columns);
    const float margin = static_cast<float>(columns - inRow) * (groupWidth + groupSpacing) / 2.0f;
    const size_t r = std::min(static_cast<size_t>(row), rowOffsets.empty() ? 0 : rowOffsets.size() - 1);
    return ImVec2(originX + xOffset + margin + static_cast<float>(column) * (groupWidth + groupSpacing),
                  originY + (rowOffsets.empty() ? 0.0f : rowOffsets[r]));
}

void KnobGridLayout::DrawGroupLabel(int group, const char* caption) const {
    if (group < 0 || group >= groupCount || caption == nullptr) return;
    const ImVec2 cell = CellOrigin(group);
    const float width = MeasuredWidth(caption);
    ImGui::GetWindowDrawList()->AddText(ImVec2(cell.x + (groupWidth - width) / 2.0f, cell.y), StyleColor(ImGuiCol_Text),
                                        caption);
}

// Puts the cursor at the left edge of a knob's slot, below the group label. A positive knobCount
// overrides the count stored in the layout.
void KnobGridLayout::SetKnobCursor(int group, int knob, int knobCount) const {
    if (group < 0 || group >= groupCount) return;
    const int n = knobCount > 0 ? knobCount : knobCounts[static_cast<size_t>(group)];
    const int k = knobsPerRow;
    const ImVec2 cell = CellOrigin(group);
    // Counts the knobs sharing this knob's row so that a short row is centred: with three knobs at
    // two per row, knob 2 gets 3 - 2 = 1.
    const int m = std::clamp(n - (knob - knob % k), 0, k);
    const float rowWidth = static_cast<float>(m - 1) * knobSpacing + static_cast<float>(m) * slotWidth;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = ImGui::GetFontSize();
    const float x = cell.x + std::max(0.0f, (groupWidth - rowWidth) / 2.0f) +
                    (knobSpacing + slotWidth) * static_cast<float>(knob % k);
    const float y = cell.y + fontSize + style.ItemSpacing.y +
                    (style.ItemSpacing.y + diameter + fontSize) * static_cast<float>(knob / k);
    ImGui::SetCursorScreenPos(ImVec2(x, y));
}

void KnobGridLayout::End() const {
    ImGui::SetCursorScreenPos(ImVec2(originX, originY + (rowOffsets.empty() ? 0.0f : rowOffsets.back())));
    // Moving the cursor alone does not extend the window's content; the empty item makes the
    // grid's height count for scrolling and auto-sizing.
    if (!ImGui::GetCurrentWindow()->SkipItems) ImGui::ItemSize(ImVec2(0.0f, 0.0f));
}

// Bit i stands for channel i + 1. A press picks the opposite of the pressed channel's state, and
// holding the button paints that state onto the channels the pointer crosses.
bool DrawChannelMaskEditor(uint16_t& mask) {
    const float u = UnitScale();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Both ids are made outside the per-channel PushID, so all the buttons share one drag.
    const ImGuiID dragId = ImGui::GetID("##channel_drag");
    const ImGuiID targetId = ImGui::GetID("##channel_drag_target");
    const bool buttonDown = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (!buttonDown) storage->SetBool(dragId, false);
    bool changed = false;
    const float fontSize = 0.9f * ImGui::GetFontSize();
    for (int i = 0; i < 16; ++i) {
        if (i % 8 != 0) ImGui::SameLine(0.0f, 6.0f * u);
        ImGui::PushID(i);
        ImGui::InvisibleButton("##channel", ImVec2(32.0f * u, 32.0f * u));
        // The pressed button stays active during the drag and would otherwise keep the others from
        // reporting hover.
        const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        const uint16_t bit = static_cast<uint16_t>(1u << i);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            storage->SetBool(dragId, true);
            storage->SetBool(targetId, (mask & bit) == 0);
        }
        // Runs after the click test so the pressed channel changes in the same frame. Setting a
        // state instead of toggling means crossing a channel again leaves it alone.
        if (buttonDown && storage->GetBool(dragId) && hovered) {
            const bool target = storage->GetBool(targetId);
            if (((mask & bit) != 0) != target) {
                mask = static_cast<uint16_t>(target ? (mask | bit) : (mask & ~bit));
                changed = true;
            }
        }
        ImGui::SetItemTooltip("%s", TrFormat("modifier.active_channels_tooltip", i + 1).c_str());
        const bool on = (mask & bit) != 0;
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 center(min.x + 16.0f * u, min.y + 16.0f * u);
        ImDrawList* draw = ImGui::GetWindowDrawList();
        draw->AddCircleFilled(center, 14.5f * u, StyleColor(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
        draw->AddCircle(center, 14.5f * u, PaletteColor(on ? Accent : Line), 0, u);
        char number[4];
        std::snprintf(number, sizeof number, "%d", i + 1);
        DrawCenteredText(draw, center, ImGui::GetFont(), fontSize, number,
                         ImGui::GetFont()->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, number),
                         StyleColor(hovered || on ? ImGuiCol_Text : ImGuiCol_TextDisabled));
        ImGui::PopID();
    }
    return changed;
}

// Edits the mask in place and does not tell the caller whether it changed.
void DrawActiveChannelsRow(uint16_t& mask, const char* tableId) {
    if (!BeginPropertyTable(tableId, 0)) return;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    DrawElidedText(Tr("modifier.active_channels"), nullptr, ImGui::GetContentRegionAvail().x);
    ImGui::TableNextColumn();
    (void)DrawChannelMaskEditor(mask);
    ImGui::EndTable();
    // Balances a style variable still pushed after BeginPropertyTable succeeds; the early return
    // skips this together with EndTable.
    ImGui::PopStyleVar(1);
}
