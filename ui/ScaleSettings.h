// The scale settings of a scale modifier or an arpeggiator: rows of the caller's property table
// (source, root, type, snapping), each an inline knob opening a searchable picker with the
// current choice beside it. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/SelectionPopup.h"

// The pickers' items; the texts follow the current language.
std::vector<FilteredPopupItem> BuildScaleSourceItems();
std::vector<FilteredPopupItem> BuildScaleRootItems();
std::vector<FilteredPopupItem> BuildScaleSnappingItems();

// Index of the current item of each picker; stored values out of range show the last item.
size_t ScaleSourceIndex(bool useGlobal);
size_t ScaleRootIndex(uint8_t root);
size_t ScaleTypeIndex(uint8_t scaleType);
size_t ScaleSnappingIndex(uint8_t snapping);

// Must be called inside a table of at least two columns, before the caller begins a row. Choices
// are written to the fields at once; idPrefix tells several editors in one window apart.
void DrawScaleSettings(bool* useGlobal, uint8_t* root, uint8_t* scaleType, uint8_t* snapping, bool showSource,
                       std::string_view idPrefix);
