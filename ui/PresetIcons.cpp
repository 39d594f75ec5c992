/*
 * Maps the icon name stored in a preset to a glyph the UI can draw. A lookup scans the table for
 * the name and uses the row found as an index into a second array, which holds the glyphs as UTF-8
 * in the same row order. Names that match no row end at row 0, so callers get a drawable string
 * for whatever text a preset holds.
 */
#include "ui/PresetIcons.h"

#include <string>

#include "ui/Icons.h"

// Renaming a row makes presets that store the old name fall back to row 0, and moving another row
// to the front changes that fallback. The size must match the number of rows: a spare row would
// hold a null name, which PresetIconIndex cannot compare.
const std::array<PresetIcon, 38> PresetIconTable = {{
    {"star", "preset.icon.star", 0xF005},
    {"heart", "preset.icon.heart", 0xF004},
    {"fire", "preset.icon.fire", 0xF06D},
    {"leaf", "preset.icon.leaf", 0xF06C},
    {"cloud", "preset.icon.cloud", 0xF0C2},
    {"sun", "preset.icon.sun", 0xF185},
    {"moon", "preset.icon.moon", 0xF186},
    {"bolt", "preset.icon.bolt", 0xF0E7},
    {"gem", "preset.icon.gem", 0xF3A5},
    {"crown", "preset.icon.crown", 0xF521},
    {"rocket", "preset.icon.rocket", 0xF135},
    {"compass", "preset.icon.compass", 0xF14E},
    {"lightbulb", "preset.icon.lightbulb", 0xF0EB},
    {"bookmark", "preset.icon.bookmark", 0xF02E},
    {"flag", "preset.icon.flag", 0xF024},
    {"tag", "preset.icon.tag", 0xF02B},
    {"trophy", "preset.icon.trophy", 0xF091},
    {"puzzle", "preset.icon.puzzle", 0xF12E},
    {"bullseye", "preset.icon.bullseye", 0xF140},
    {"eye", "preset.icon.eye", 0xF06E},
    {"ghost", "preset.icon.ghost", 0xF6E2},
    {"dragon", "preset.icon.dragon", 0xF6D5},
    {"feather", "preset.icon.feather", 0xF52D},
    {"snowflake", "preset.icon.snowflake", 0xF2DC},
    {"infinity", "preset.icon.infinity", 0xF534},
    {"atom", "preset.icon.atom", 0xF5D2},
    {"brain", "preset.icon.brain", 0xF5DC},
    {"fingerprint", "preset.icon.fingerprint", 0xF577},
    {"paw", "preset.icon.paw", 0xF1B0},
    {"mask", "preset.icon.mask", 0xF6FA},
    {"chess_knight", "preset.icon.chess_knight", 0xF441},
    {"mug_hot", "preset.icon.mug_hot", 0xF7B6},
    {"camera", "preset.icon.camera", 0xF030},
    {"globe", "preset.icon.globe", 0xF0AC},
    {"paper_plane", "preset.icon.paper_plane", 0xF1D8},
    {"anchor", "preset.icon.anchor", 0xF13D},
    {"diamond", "preset.icon.diamond", 0xF219},
    {"bell", "preset.icon.bell", 0xF0F3},
}};

namespace {

// Every row's glyph as UTF-8, built once.
const std::array<std::string, 38>& Glyphs() {
    // Filled on the first call, not at program start, and kept until exit.
    static const std::array<std::string, 38> glyphs = [] {
        std::array<std::string, 38> result;
        for (size_t i = 0; i < PresetIconTable.size(); ++i) result[i] = IconText(PresetIconTable[i].codePoint);
        return result;
    }();
    return glyphs;
}

}  // namespace

size_t PresetIconIndex(std::string_view name) {
    for (size_t i = 0; i < PresetIconTable.size(); ++i)
        if (name == PresetIconTable[i].name) return i;
    // An unknown or empty name gives the same result as "star", so the index cannot tell whether
    // the name was found.
    return 0;
}

// The pointer refers to a string in the static array, so callers may keep it and must not free it.
const char* PresetIconGlyph(std::string_view name) { return Glyphs()[PresetIconIndex(name)].c_str(); }
