/*
 * Builds popup item lists from tables and preset entries, and runs a picker that keeps an
 * identifier valid against its list. An item's value is what a selection callback stores, so the
 * table-based lists put the row there. The caption row functions measure one frame to size the
 * next: BeginCaptionRow, the picker, NoteCaptionPicker, the other items, EndCaptionRow, in that
 * order on the same room.
 */
#include "ui/PickerItems.h"

#include <algorithm>
#include <string>

#include "engine/shaping/Scales.h"
#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/PresetIcons.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"

const std::vector<FilteredPopupItem>& BuildScaleTypeItems() {
    // The language initialises a local static once, even when threads race here. Later calls only
    // read the list.
    static const std::vector<FilteredPopupItem> items = [] {
        std::vector<FilteredPopupItem> list;
        list.reserve(Korvane::ScaleTable.size());
        for (size_t i = 0; i < Korvane::ScaleTable.size(); ++i) {
            FilteredPopupItem item;
            item.label = std::string(Korvane::ScaleTable[i].group) + " / " + Korvane::ScaleTable[i].name;
            item.value = i;
            list.push_back(std::move(item));
        }
        return list;
    }();
    return items;
}

std::vector<FilteredPopupItem> BuildPresetItems(const std::vector<PresetListEntry>& entries) {
    std::vector<FilteredPopupItem> items;
    items.reserve(entries.size());
    for (const PresetListEntry& entry : entries) {
        // The value keeps its default, as the label holds the preset's exact name.
        FilteredPopupItem item;
        item.label = entry.name;
        item.icon = PresetIconGlyph(entry.icon);
        item.iconColor = ImVec4(entry.color[0], entry.color[1], entry.color[2], 1.0f);
        item.iconColored = true;
        item.group = entry.group.empty() ? "Default" : entry.group;
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<FilteredPopupItem> BuildPresetIconItems() {
    std::vector<FilteredPopupItem> items;
    items.reserve(PresetIconTable.size());
    for (size_t i = 0; i < PresetIconTable.size(); ++i) {
        FilteredPopupItem item;
        item.label = Tr(PresetIconTable[i].key);
        item.value = i;
        item.icon = IconText(PresetIconTable[i].codePoint);
        item.iconColor = ThemePalette[Text];
        item.iconColored = true;
        items.push_back(std::move(item));
    }
    return items;
}

bool DrawIdPicker(const char* id, std::string_view labelKey, char (&filterBuffer)[128],
                  const std::vector<FilteredPopupItem>& items, std::string_view emptyKey, uint64_t& currentId,
                  uint64_t fallbackId, std::string_view noItemKey, float captionRoom) {
    auto find = [&items](uint64_t value) -> const FilteredPopupItem* {
        for (const FilteredPopupItem& item : items)
            if (item.value == value) return &item;
        return nullptr;
    };
    bool changed = false;
    const FilteredPopupItem* current = find(currentId);
    if (current == nullptr) {
        // A fallback equal to currentId is no change, so an id missing from the list does not
        // report true on every frame.
        changed = fallbackId != currentId;
        currentId = fallbackId;
        current = find(fallbackId);
    }
    // Empty when even the fallback is not listed; the caption then shows the noItemKey text.
    const std::string label = current != nullptr ? current->label : std::string();
    // The floor scales with the font: 96 at size 16, 144 at size 24.
    const float room = std::max(captionRoom, 96.0f * ImGui::GetFontSize() / 16.0f);
    const std::string caption = label.empty() ? std::string(Tr(noItemKey)) : ElideText(label, room);
    const std::string icon = IconText(0xF4D7);
    FilteredPopupArgs args = KnobOpenerArgs(id, icon, labelKey, KnobSize::Small, true, filterBuffer);
    args.emptyKey = emptyKey;
    args.currentLabel = label;
    args.tooltipValue = label;
    args.caption = caption;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        if (item.value == currentId) return;
        currentId = item.value;
        changed = true;
    });
    return changed;
}

float BeginCaptionRow(CaptionRowRoom& room) {
    room.left = ImGui::GetCursorScreenPos().x;
    room.right = room.left + ImGui::GetContentRegionAvail().x;
    // Both terms are from the last frame and 0 on the first: a picker 80 wide with 50 left free
    // gives 130.
    return room.picker + room.free;
}

void NoteCaptionPicker(CaptionRowRoom& room) {
    // CursorPosPrevLine.x is the right edge of the item just drawn, so another item in between
    // would be counted too.
    room.picker = ImGui::GetCurrentWindow()->DC.CursorPosPrevLine.x - room.left;
}

// Goes negative when the content ran past the right edge, which shrinks the caption on the next
// frame.
void EndCaptionRow(CaptionRowRoom& room) { room.free = room.right - ImGui::GetCurrentWindow()->DC.CursorMaxPos.x; }
