/*
 * Builds the choice lists for scale source, root, type and snapping, and draws a table row for
 * each setting that applies. Every row follows the same path: an index function clamps the stored
 * value to its list, the row is begun and its value cell measured, the picker is drawn, and the
 * current label fills the remaining width.
 */
#include "ui/ScaleSettings.h"

#include <algorithm>

#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/NoteNames.h"
#include "ui/PickerItems.h"
#include "ui/Pickers.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"

namespace {

FilteredPopupItem Item(std::string label, uint64_t value) {
    FilteredPopupItem item;
    item.label = std::move(label);
    item.value = value;
    return item;
}

// The label cell; returns the width the value cell offers.
float BeginScaleRow(const char* labelKey) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    DrawPropertyLabel(labelKey);
    ImGui::TableNextColumn();
    // Measured before the picker is drawn, so this is the whole cell; DrawCurrentLabel takes the
    // knob's share off.
    return ImGui::GetContentRegionAvail().x;
}

// The current choice beside the knob, shortened to what is left of the cell.
void DrawCurrentLabel(const std::string& label, float available) {
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // Leaves out one frame height for the knob and one item spacing: 200 available with a frame of
    // 24 and spacing of 8 gives 168. A very narrow cell gives 0 rather than a negative width.
    const float width = std::max(0.0f, available - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
    const std::string shown = ElideText(label, width);
    ImGui::TextUnformatted(shown.c_str());
    // Shown only for a shortened label. Passing the label as an argument keeps a percent sign in
    // it from being read as a format.
    if (shown != label) ImGui::SetItemTooltip("%.*s", static_cast<int>(label.size()), label.data());
}

}  // namespace

std::vector<FilteredPopupItem> BuildScaleSourceItems() {
    std::vector<FilteredPopupItem> items;
    items.push_back(Item(Tr("modifier.scale_source.custom"), 0));
    items.push_back(Item(Tr("modifier.scale_source.global"), 1));
    return items;
}

std::vector<FilteredPopupItem> BuildScaleRootItems() {
    std::vector<FilteredPopupItem> items;
    // Each item's value equals its position, which lets the stored root serve as an index.
    for (uint64_t i = 0; i < 12; ++i) items.push_back(Item(kPitchClassNames[i], i));
    return items;
}

std::vector<FilteredPopupItem> BuildScaleSnappingItems() {
    std::vector<FilteredPopupItem> items;
    items.push_back(Item(Tr("modifier.scale_snapping.nearest_up"), 0));
    items.push_back(Item(Tr("modifier.scale_snapping.nearest_down"), 1));
    items.push_back(Item(Tr("modifier.scale_snapping.white_keys"), 2));
    return items;
}

size_t ScaleSourceIndex(bool useGlobal) { return useGlobal ? 1 : 0; }
// Only the displayed index is clamped: a stored 14 shows item 11, and the field keeps 14.
size_t ScaleRootIndex(uint8_t root) { return std::min<size_t>(root, 11); }
size_t ScaleTypeIndex(uint8_t scaleType) {
    const size_t count = BuildScaleTypeItems().size();
    // The zero test keeps count - 1 from wrapping round. Index 0 is not valid for an empty list,
    // so callers must check for that first.
    return count == 0 ? 0 : std::min<size_t>(scaleType, count - 1);
}
// The 2 is the last position in BuildScaleSnappingItems and has to change with that list.
size_t ScaleSnappingIndex(uint8_t snapping) { return std::min<size_t>(snapping, 2); }

void DrawScaleSettings(bool* useGlobal, uint8_t* root, uint8_t* scaleType, uint8_t* snapping, bool showSource,
                       std::string_view idPrefix) {
    // useGlobal is required even when the source row is hidden, because it still decides whether
    // root and type are drawn.
    if (useGlobal == nullptr || root == nullptr || scaleType == nullptr || snapping == nullptr) return;
    const std::string prefix(idPrefix);
    if (showSource) {
        const std::vector<FilteredPopupItem> items = BuildScaleSourceItems();
        // Copied before the picker runs, so a new choice appears beside the knob from the next
        // frame.
        const std::string current = items[ScaleSourceIndex(*useGlobal)].label;
        const float available = BeginScaleRow("modifier.scale_source");
        DrawScaleSourcePicker(prefix, *useGlobal, items, current);
        DrawCurrentLabel(current, available);
    }
    // Read after the source picker, so a source it has just changed already decides which rows
    // follow.
    if (!*useGlobal) {
        {
            const std::vector<FilteredPopupItem> items = BuildScaleRootItems();
            const std::string current = items[ScaleRootIndex(*root)].label;
            const float available = BeginScaleRow("modifier.scale_root");
            DrawScaleFieldPicker(prefix, "root", *root, items, current);
            DrawCurrentLabel(current, available);
        }
        const std::vector<FilteredPopupItem>& items = BuildScaleTypeItems();
        if (!items.empty()) {
            const std::string current = items[ScaleTypeIndex(*scaleType)].label;
            const float available = BeginScaleRow("modifier.scale_type");
            DrawScaleFieldPicker(prefix, "type", *scaleType, items, current);
            DrawCurrentLabel(current, available);
        }
    }
    // Outside the condition above, so snapping stays editable with the global scale too.
    const std::vector<FilteredPopupItem> items = BuildScaleSnappingItems();
    const std::string current = items[ScaleSnappingIndex(*snapping)].label;
    const float available = BeginScaleRow("modifier.scale_snapping");
    DrawScaleFieldPicker(prefix, "snapping", *snapping, items, current);
    DrawCurrentLabel(current, available);
}
