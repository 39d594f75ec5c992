#include "app/UiFonts.h"

std::vector<UiFontFile> UiFontFiles(const std::filesystem::path& besideExecutable) {
    const std::filesystem::path cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    return {
        {UiFontRole::Text, "/usr/share/fonts/opentype/inter/Inter-Regular.otf", 0},
        // The collection's faces map the same code points (only glyph forms differ), so after the
        // Japanese face the Korean and Chinese ones would add no glyph, only three copies of 20 MB
        // for the atlas to take at every creation of the UI.
        {UiFontRole::Japanese, cjk, 0},
        {UiFontRole::Icons, besideExecutable / "fonts" / "fa-solid-900.ttf", 0},
        {UiFontRole::Music, besideExecutable / "fonts" / "BravuraTextSC.otf", 0},
        {UiFontRole::Monospace, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0},
    };
}
