// Every code point the UI draws from the icon and music fonts has a glyph in the font that serves it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

TEST(GlyphCoverage, EveryIconTheUiUsesIsInTheIconFont) {
    FontFace icons(std::filesystem::path(KORVANE_BUILT_FONTS_DIR) / "fa-solid-900.ttf");
    ASSERT_TRUE(icons.Loaded());
    std::set<uint32_t> used(kUiIconCodePoints.begin(), kUiIconCodePoints.end());
    for (const PresetIcon& icon : PresetIconTable) used.insert(icon.codePoint);
    for (const Korvane::Menu& menu : MainMenuModel()) {
        used.merge(CodePointsOf(menu.icon));
        for (const Korvane::MenuItem& item : menu.items) used.merge(CodePointsOf(item.icon));
    }
    for (uint32_t extra : {0xF35Bu, 0xF023u, 0xF3C1u, 0xF135u, 0xF015u, 0xF518u, 0xF0ACu, 0xF02Bu, 0xF204u, 0xF205u})
        used.insert(extra);
    for (uint32_t codePoint : used) EXPECT_TRUE(icons.HasGlyph(codePoint)) << std::hex << "U+" << codePoint;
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
    for (long face : {1L, 2L}) {  // Korean, simplified Chinese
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
