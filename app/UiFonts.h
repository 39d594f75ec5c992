// The UI's font files: where each font of the atlas comes from. Text, CJK and code fonts are
// read from the installed system fonts; the icon and music fonts from "fonts" beside the
// executable, where the build puts them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum class UiFontRole { Text, Japanese, Icons, Music, Monospace };

struct UiFontFile {
    UiFontRole role = UiFontRole::Text;
    std::filesystem::path path;
    int faceIndex = 0;  // the face inside a collection
};

// In loading order: Inter, Noto Sans CJK JP (whose code points include every Korean and Chinese
// one of the collection), Font Awesome 7 Free Solid, Bravura Text, DejaVu Sans Mono. `besideExecutable` is the folder holding the build's own font files.
std::vector<UiFontFile> UiFontFiles(const std::filesystem::path& besideExecutable);

// The icon font's code points that the music font supplies instead (the dynamics signs).
// The private use area, where the icon and music fonts keep their glyphs: the text fonts, which come
// first in the merged font, must not answer for it (a text font's own U+E13B would hide the icon's).
inline constexpr unsigned short kPrivateUseGlyphRanges[] = {0xE000, 0xF8FF, 0};
inline constexpr unsigned short kMusicGlyphRanges[] = {0xE520, 0xE520, 0xE522, 0xE522, 0xE52A,
                                                       0xE52D, 0xE52F, 0xE530, 0};
