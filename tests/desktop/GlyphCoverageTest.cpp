// Every code point the UI draws from the icon and music fonts has a glyph in the font that serves it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/UiFonts.h"
#include "ui/Icons.h"
#include "ui/PresetIcons.h"
#include "windows/MainMenu.h"

namespace {

std::set<uint32_t> CodePointsOf(const std::string& text) {
    std::set<uint32_t> points;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size() + 0) {
            points.insert(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F));
            i += 3;
        } else {
            ++i;
        }
    }
    return points;
}

class FontFace {
public:
    explicit FontFace(const std::filesystem::path& path, long faceIndex = 0) {
        FT_Init_FreeType(&library_);
        if (FT_New_Face(library_, path.c_str(), faceIndex, &face_) != 0) face_ = nullptr;
    }
    ~FontFace() {
        if (face_ != nullptr) FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    bool Loaded() const { return face_ != nullptr; }
    bool HasGlyph(uint32_t codePoint) const { return FT_Get_Char_Index(face_, codePoint) != 0; }
    std::set<uint32_t> CodePoints() const {
        std::set<uint32_t> points;
        FT_UInt glyph = 0;
        for (FT_ULong c = FT_Get_First_Char(face_, &glyph); glyph != 0; c = FT_Get_Next_Char(face_, c, &glyph))
            points.insert(static_cast<uint32_t>(c));
        return points;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

bool IsPrivateUse(uint32_t codePoint) { return codePoint >= 0xE000 && codePoint <= 0xF8FF; }

bool IsMusicGlyph(uint32_t codePoint) {
    for (size_t i = 0; kMusicGlyphRanges[i] != 0; i += 2)
        if (codePoint >= kMusicGlyphRanges[i] && codePoint <= kMusicGlyphRanges[i + 1]) return true;
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsIdentifierChar(char c) { return HexDigit(c) >= 0 || c == '_' || std::isalnum(static_cast<unsigned char>(c)); }

// The value of `digits` hexadecimal digits at text[at], or -1.
long HexAt(const std::string& text, size_t at, size_t digits) {
    if (at + digits > text.size()) return -1;
    long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int digit = HexDigit(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// Every private-use code point the sources of the drawing layers name, with a file naming it: as a
// four-digit hexadecimal literal (what IconText and the icon tables take), as escaped UTF-8 in a
// string ("\xef\x80\x99") or as the character itself. Reading the sources catches an icon drawn
// anywhere, whatever helper draws it.
std::map<uint32_t, std::string> CodePointsInSources() {
    std::map<uint32_t, std::string> found;
    const std::filesystem::path root(KORVANE_SOURCE_DIR);
    for (const char* folder : {"ui", "windows", "app"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream buffer;
            buffer << in.rdbuf();
            const std::string text = buffer.str();
            const std::string name = std::filesystem::relative(entry.path(), root).string();
            auto note = [&](long codePoint) {
                // The area's own bounds name the range the text fonts leave out, no icon.
                if (codePoint == kPrivateUseGlyphRanges[0] || codePoint == kPrivateUseGlyphRanges[1]) return;
                if (codePoint >= 0 && IsPrivateUse(static_cast<uint32_t>(codePoint)))
                    found.emplace(static_cast<uint32_t>(codePoint), name);
            };
            for (size_t i = 0; i + 1 < text.size(); ++i) {
                if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
                    (i == 0 || !IsIdentifierChar(text[i - 1]))) {
                    size_t after = i + 6;
                    if (after < text.size() && (text[after] == 'u' || text[after] == 'U')) ++after;
                    if (after >= text.size() || !IsIdentifierChar(text[after])) note(HexAt(text, i + 2, 4));
                } else if (text[i] == '\\' && text[i + 1] == 'x') {
                    std::string bytes;
                    for (size_t at = i;
                         bytes.size() < 3 && at + 3 < text.size() && text[at] == '\\' && text[at + 1] == 'x'; at += 4) {
                        const long byte = HexAt(text, at + 2, 2);
                        if (byte < 0) break;
                        bytes.push_back(static_cast<char>(byte));
                    }
                    if (bytes.size() == 3) {
                        for (uint32_t codePoint : CodePointsOf(bytes)) note(codePoint);
                    }
                }
            }
            for (uint32_t codePoint : CodePointsOf(text)) note(codePoint);
        }
    }
    return found;
}

TEST(GlyphCoverage, EveryIconTheUiDrawsIsInTheFontThatServesIt) {
    FontFace icons(std::filesystem::path(KORVANE_BUILT_FONTS_DIR) / "fa-solid-900.ttf");
    FontFace music(std::filesystem::path(KORVANE_BUILT_FONTS_DIR) / "BravuraTextSC.otf");
    ASSERT_TRUE(icons.Loaded());
    ASSERT_TRUE(music.Loaded());
    const std::map<uint32_t, std::string> drawn = CodePointsInSources();

    // What the icon tables and the menu model hand out is found in the sources too, so the reading
    // above sees the forms the code writes icons in.
    std::set<uint32_t> fromModels(kUiIconCodePoints.begin(), kUiIconCodePoints.end());
    for (const PresetIcon& icon : PresetIconTable) fromModels.insert(icon.codePoint);
    for (const Korvane::Menu& menu : MainMenuModel()) {
        fromModels.merge(CodePointsOf(menu.icon));
        for (const Korvane::MenuItem& item : menu.items) fromModels.merge(CodePointsOf(item.icon));
    }
    for (uint32_t codePoint : fromModels) EXPECT_TRUE(drawn.count(codePoint) == 1) << std::hex << "U+" << codePoint;

    for (const auto& [codePoint, file] : drawn) {
        const bool musical = IsMusicGlyph(codePoint);
        EXPECT_TRUE((musical ? music : icons).HasGlyph(codePoint))
            << std::hex << "U+" << codePoint << " (" << file << ") is missing from the " << (musical ? "music" : "icon")
            << " font";
    }
}

TEST(GlyphCoverage, MusicFontHasTheDynamicsSigns) {
    FontFace music(std::filesystem::path(KORVANE_BUILT_FONTS_DIR) / "BravuraTextSC.otf");
    ASSERT_TRUE(music.Loaded());
    for (size_t i = 0; kMusicGlyphRanges[i] != 0; i += 2)
        for (uint32_t c = kMusicGlyphRanges[i]; c <= kMusicGlyphRanges[i + 1]; ++c)
            EXPECT_TRUE(music.HasGlyph(c)) << std::hex << "U+" << c;
}

// Only the Japanese face of the CJK collection is merged: the Korean and Chinese faces must add no
// code point it lacks, or Korean and Chinese text would lose glyphs.
TEST(GlyphCoverage, TheMergedCjkFaceCoversTheCollectionsOtherFaces) {
    std::filesystem::path collection;
    for (const UiFontFile& file : UiFontFiles(KORVANE_BUILT_FONTS_DIR "/.."))
        if (file.role == UiFontRole::Japanese) collection = file.path;
    ASSERT_FALSE(collection.empty());
    const FontFace japanese(collection, 0);
    ASSERT_TRUE(japanese.Loaded());
    const std::set<uint32_t> merged = japanese.CodePoints();
    EXPECT_TRUE(merged.count(0xAC00) == 1 && merged.count(0x4E2D) == 1);  // a Hangul syllable, a Han character
    for (long face : {1L, 2L}) {                                          // Korean, simplified Chinese
        const FontFace other(collection, face);
        ASSERT_TRUE(other.Loaded()) << face;
        size_t missing = 0;
        for (uint32_t c : other.CodePoints()) missing += merged.count(c) == 0 ? 1 : 0;
        EXPECT_EQ(missing, 0u) << "face " << face;
    }
}

TEST(GlyphCoverage, SystemTextFontsAreFound) {
    for (const UiFontFile& file : UiFontFiles(KORVANE_BUILT_FONTS_DIR "/..")) {
        FontFace face(file.path);
        EXPECT_TRUE(face.Loaded()) << file.path;
    }
}

}  // namespace
