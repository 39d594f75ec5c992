#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/ui/DrawRaster.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"

namespace {

// The knobs as they are drawn today, one per 96 x 96 tile of one sheet, compared with the sheet
// kept beside this test (tests/ui/fixtures/knob-look.png). Drawing them with fewer triangles
// (coarser circles, cached faces) must leave the sheet as a user sees it. KORVANE_WRITE_LOOK_FIXTURE=1
// writes the sheet anew instead (only when the look is meant to change).
constexpr int kTile = 96;
const char* const kFixture = KORVANE_SOURCE_DIR "/tests/ui/fixtures/knob-look.png";

struct Knob {
    const char* name;
    std::function<void(ImDrawList*, ImVec2 center)> draw;
};

const std::vector<Knob>& Knobs() {
    static const std::vector<Knob> knobs = {
        {"regular knob at rest",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2 - 2, false, false, false);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.0f, 0.37f, 0.37f, true, 0.0f, false, false, 0.0f);
         }},
        {"regular knob hovered, highlighted, a range with two dots",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2 - 2, true, false, true);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.2f, 0.85f, 0.2f, true, 0.85f, true, false, 0.0f);
         }},
        {"pair knob dragged, with its inner arc",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2 - 2, true, true, false);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.0f, 0.6f, 0.6f, true, 0.0f, false, true, 0.4f);
         }},
        {"small knob at full",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Small);
             DrawKnobBody(l, c, d / 2 - 2, false, false, false);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.0f, 1.0f, 1.0f, true, 0.0f, false, false, 0.0f);
         }},
        {"inline knob",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Inline);
             DrawKnobBody(l, c, d / 2 - 1.5f, false, false, false);
         }},
        {"inline toggle on",
         [](ImDrawList* l, ImVec2 c) {
             const float d = KnobDiameter(KnobSize::Inline);
             DrawKnobBody(l, c, d / 2 - 1.5f, true, false, true);
         }},
    };
    return knobs;
}

// The sheet of every knob, each centred at a fractional place in its tile (as layouts put them).
RasterImage DrawSheet(const std::function<void(int tile, ImDrawList*, ImVec2)>& draw) {
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int tiles = static_cast<int>(Knobs().size());
    for (int i = 0; i < tiles; ++i) draw(i, list, ImVec2(kTile * i + kTile / 2 + 0.37f, kTile / 2 + 0.61f));
    RasterImage image = RasteriseDrawList(*list, kTile * tiles, kTile, ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    ImGui::EndFrame();
    return image;
}

RasterImage DrawKnobs() {
    return DrawSheet([](int tile, ImDrawList* list, ImVec2 c) { Knobs()[tile].draw(list, c); });
}

bool WritePng(const RasterImage& image, const char* path) {
    std::vector<unsigned char> bytes;
    for (const auto& pixel : image.pixels)
        for (float channel : pixel) bytes.push_back(static_cast<unsigned char>(std::lround(channel * 255.0f)));
    return stbi_write_png(path, image.width, image.height, 3, bytes.data(), image.width * 3) != 0;
}

bool ReadPng(const char* path, RasterImage& image) {
    int width = 0, height = 0, channels = 0;
    unsigned char* bytes = stbi_load(path, &width, &height, &channels, 3);
    if (bytes == nullptr) return false;
    image = {width, height, {}};
    for (int i = 0; i < width * height; ++i)
        image.pixels.push_back({bytes[3 * i] / 255.0f, bytes[3 * i + 1] / 255.0f, bytes[3 * i + 2] / 255.0f});
    stbi_image_free(bytes);
    return true;
}

// What a user cannot tell apart at a knob's size. Coarser or finer circles move single pixels
// along the anti-aliased edges, some far (ImGui's own 48-segment circles already differ from exact
// ones by more than 24 levels in 8 to 64 pixels of a knob, single pixels at stroke ends by over
// 200), while what a user sees is a change over an area: a longer arc, another colour, a shifted
// edge. So each tile is compared as the eye does at this scale, averaged over 3 x 3 pixels: no
// such average may move by more than 96 levels (exact circles move them by up to 60; a value arc
// 0.03 longer by 191), nor the whole tile by more than 2 levels on average (exact circles: up to
// 1.03; the next hover state: 14.6).
struct TileDifference {
    int largest = 0;        // the largest 3 x 3 average difference of a channel, in levels
    double meanLevels = 0;  // mean of each pixel's largest channel difference
};

std::vector<TileDifference> CompareTiles(const RasterImage& a, const RasterImage& b) {
    std::vector<TileDifference> tiles(static_cast<size_t>(a.width / kTile));
    auto at = [&](const RasterImage& image, int x, int y, int c) {
        return image.pixels[static_cast<size_t>(y * image.width + x)][static_cast<size_t>(c)];
    };
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            TileDifference& tile = tiles[static_cast<size_t>(x / kTile)];
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                worst =
                    std::max(worst, static_cast<int>(std::lround(std::abs(at(a, x, y, c) - at(b, x, y, c)) * 255.0f)));
                float sum = 0.0f;
                int count = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height || nx / kTile != x / kTile) continue;
                        sum += at(a, nx, ny, c) - at(b, nx, ny, c);
                        ++count;
                    }
                }
                tile.largest = std::max(tile.largest, static_cast<int>(std::lround(std::abs(sum) / count * 255.0f)));
            }
            tile.meanLevels += worst / static_cast<double>(kTile * kTile);
        }
    }
    return tiles;
}

bool Unseen(const TileDifference& d) { return d.largest <= 96 && d.meanLevels <= 2.0; }

class KnobLook : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::EndFrame();
        ApplyTheme();
    }
    ImGuiFrame frame;
};

TEST_F(KnobLook, KnobsLookAsTheyDidWhenTheSheetWasKept) {
    const RasterImage drawn = DrawKnobs();
    if (const char* write = std::getenv("KORVANE_WRITE_LOOK_FIXTURE"); write != nullptr && std::string(write) == "1") {
        ASSERT_TRUE(WritePng(drawn, kFixture));
        GTEST_SKIP() << "wrote " << kFixture;
    }
    RasterImage kept;
    ASSERT_TRUE(ReadPng(kFixture, kept)) << kFixture;
    ASSERT_EQ(kept.width, drawn.width);
    ASSERT_EQ(kept.height, drawn.height);
    const std::vector<TileDifference> tiles = CompareTiles(kept, drawn);
    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(Knobs()[i].name);
        EXPECT_TRUE(Unseen(tiles[i])) << tiles[i].largest << " levels at most over 3 x 3 pixels, mean "
                                      << tiles[i].meanLevels;
    }
    ImGui::NewFrame();
}

// The comparison passes what nobody sees and catches what anybody would: near-exact circles (a
// twentieth of a pixel of error) pass; circles of 1.5 px error, a knob at a value 0.03 higher, in
// the next hover state or a pixel smaller fail.
TEST_F(KnobLook, TheToleranceTellsUnseenChangesFromSeenOnes) {
    const RasterImage today = DrawKnobs();
    ImGui::GetStyle().CircleTessellationMaxError = 0.05f;
    const RasterImage exact = DrawKnobs();
    ImGui::GetStyle().CircleTessellationMaxError = 1.5f;
    const std::vector<TileDifference> coarse = CompareTiles(today, DrawKnobs());
    EXPECT_FALSE(std::all_of(coarse.begin(), coarse.end(), Unseen)) << "circles of 1.5 px error";
    ImGui::GetStyle().CircleTessellationMaxError = 0.30f;
    for (const TileDifference& d : CompareTiles(today, exact))
        EXPECT_TRUE(Unseen(d)) << d.largest << " " << d.meanLevels;

    struct Seen {
        const char* name;
        std::function<void(ImDrawList*, ImVec2)> draw;
    };
    const float d = KnobDiameter(KnobSize::Regular);
    const Seen seen[] = {
        {"the value 0.40 instead of 0.37",
         [&](ImDrawList* l, ImVec2 c) {
             DrawKnobBody(l, c, d / 2 - 2, false, false, false);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.0f, 0.40f, 0.40f, true, 0.0f, false, false, 0.0f);
         }},
        {"hovered",
         [&](ImDrawList* l, ImVec2 c) {
             DrawKnobBody(l, c, d / 2 - 2, true, false, false);
             DrawKnobArcs(l, c, d / 2 - 2, d, 0.0f, 0.37f, 0.37f, true, 0.0f, false, false, 0.0f);
         }},
        {"one pixel smaller",
         [&](ImDrawList* l, ImVec2 c) {
             DrawKnobBody(l, c, d / 2 - 3, false, false, false);
             DrawKnobArcs(l, c, d / 2 - 3, d, 0.0f, 0.37f, 0.37f, true, 0.0f, false, false, 0.0f);
         }},
    };
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.name);
        const RasterImage changed = DrawSheet([&](int tile, ImDrawList* l, ImVec2 c) {
            if (tile == 0)
                s.draw(l, c);
            else
                Knobs()[tile].draw(l, c);
        });
        const TileDifference diff = CompareTiles(today, changed)[0];
        EXPECT_FALSE(Unseen(diff)) << diff.largest << " " << diff.meanLevels;
    }
    ImGui::NewFrame();
}

}  // namespace
