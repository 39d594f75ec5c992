// Every character the language documents use has a glyph in a font the UI loads: Inter for Latin
// text, Noto Sans CJK for Chinese, Japanese and Korean (Debian's fonts-inter and fonts-noto-cjk).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "tests/services/locale/LocaleTestSupport.h"

namespace {

constexpr const char* kFontFiles[] = {
    "/usr/share/fonts/opentype/inter/Inter-Regular.otf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// The code points of valid UTF-8 text (the documents parsed as JSON, so they are valid).
std::vector<char32_t> CodePoints(const std::string& text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
        points.push_back(point);
        i += length;
    }
    return points;
}

class Fonts {
public:
    Fonts() {
        if (FT_Init_FreeType(&library_) != 0) return;
        for (const char* file : kFontFiles) {
            FT_Face face = nullptr;
            if (FT_New_Face(library_, file, 0, &face) == 0) {
                faces_.push_back(face);
            } else {
                missing_.push_back(file);
            }
        }
    }
    ~Fonts() {
        for (FT_Face face : faces_) FT_Done_Face(face);
        if (library_) FT_Done_FreeType(library_);
    }
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    const std::vector<std::string>& Missing() const { return missing_; }
    bool HasGlyph(char32_t point) const {
        for (FT_Face face : faces_) {
            if (FT_Get_Char_Index(face, point) != 0) return true;
        }
        return false;
    }

private:
    FT_Library library_ = nullptr;
    std::vector<FT_Face> faces_;
    std::vector<std::string> missing_;
};

TEST(GlyphCoverage, EveryCharacterOfEveryDocumentHasAGlyph) {
    const Fonts fonts;
    for (const std::string& file : fonts.Missing()) {
        FAIL() << "cannot open " << file << " (scripts/setup-deps installs fonts-inter and fonts-noto-cjk)";
    }
    for (const SupportedLanguage& language : SupportedLanguages) {
        SCOPED_TRACE(std::string(language.code));
        const nlohmann::json strings = StringsOf(language.code);
        std::map<char32_t, std::string> uncovered;  // code point -> first key using it
        for (const auto& [key, text] : strings.items()) {
            for (const char32_t point : CodePoints(text.get<std::string>())) {
                if (point == U'\n') continue;  // a line break, never drawn as a glyph
                if (!fonts.HasGlyph(point)) uncovered.emplace(point, key);
            }
        }
        for (const auto& [point, key] : uncovered) {
            ADD_FAILURE() << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(point) << " in " << key;
        }
    }
}

}  // namespace
