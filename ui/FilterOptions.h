// The filter button of the list windows: a small knob button that opens a popup of on/off
// options and turns its glyph to the accent colour while any option differs from its default.
// UI thread only.
#pragma once

#include <span>
#include <string_view>

struct FilterOption {
    std::string_view labelKey;
    bool* value = nullptr;
    bool defaultValue = false;
};

// True when some option's value differs from its default.
bool AnyFilterOptionChanged(std::span<const FilterOption> options);
// Option values are edited in place.
void DrawFilterOptions(const char* id, std::span<const FilterOption> options);
