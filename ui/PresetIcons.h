// The fixed set of icons a preset can carry: name (stored in the preset), localisation key and
// glyph of the icon font. Row 0 is the fallback.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct PresetIcon {
    const char* name;
    const char* key;
    uint32_t codePoint;
};

extern const std::array<PresetIcon, 38> PresetIconTable;

// The row whose name equals `name` exactly (case-sensitive), else 0.
size_t PresetIconIndex(std::string_view name);
// The UTF-8 glyph of the row whose name equals `name` exactly, else row 0's.
const char* PresetIconGlyph(std::string_view name);
