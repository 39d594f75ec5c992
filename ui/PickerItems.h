// Item lists the selection popups of several windows share (scale types, presets, preset icons),
// and the picker over items whose value is an identifier. UI thread only, except
// BuildScaleTypeItems, which any thread may call.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "formats/Presets.h"
#include "ui/SelectionPopup.h"

// The 120 scale types as "group / name", value = the type; built once and kept for the run.
const std::vector<FilteredPopupItem>& BuildScaleTypeItems();
// One item per entry, same order: the preset's icon (the first icon when unknown) in its colour,
// group "Default" when empty.
std::vector<FilteredPopupItem> BuildPresetItems(const std::vector<PresetListEntry>& entries);
// The 38 preset icons in table order, value = row, in the theme's text colour.
std::vector<FilteredPopupItem> BuildPresetIconItems();

// A small-knob picker over items whose value is an identifier. A current identifier no item
// carries falls back to fallbackId at once. True when currentId changed during the call. Its
// caption, the current item, is whole up to captionRoom wide and elided to it beyond (never to
// less than 96 px at scale 1).
bool DrawIdPicker(const char* id, std::string_view labelKey, char (&filterBuffer)[128],
                  const std::vector<FilteredPopupItem>& items, std::string_view emptyKey, uint64_t& currentId,
                  uint64_t fallbackId, std::string_view noItemKey, float captionRoom = 0.0f);

// The room a picker's caption may take at the start of a row of items: the picker's own width and
// what the row left free at its right end, both on the last frame, so the caption is whole
// wherever the row has room for it.
struct CaptionRowRoom {
    float picker = 0.0f;
    float free = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
};
// At the row's start, before the picker: the room its caption may take (its captionRoom).
float BeginCaptionRow(CaptionRowRoom& room);
// Right after the picker: notes its width.
void NoteCaptionPicker(CaptionRowRoom& room);
// After the row's last item: notes the room left at its right end.
void EndCaptionRow(CaptionRowRoom& room);
