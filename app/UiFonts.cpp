#include "app/UiFonts.h"

std::vector<UiFontFile> UiFontFiles(const std::filesystem::path& besideExecutable) {
    const std::filesystem::path cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    return {
        {UiFontRole::Text, "/usr/share/fonts/opentype/inter/Inter-Regular.otf", 0},
        {UiFontRole::Japanese, cjk, 0},
        {UiFontRole::Korean, cjk, 1},
        {UiFontRole::ChineseSimplified, cjk, 2},
        {UiFontRole::Icons, besideExecutable / "fonts" / "fa-solid-900.ttf", 0},
        {UiFontRole::Music, besideExecutable / "fonts" / "BravuraTextSC.otf", 0},
        {UiFontRole::Monospace, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0},
    };
}
