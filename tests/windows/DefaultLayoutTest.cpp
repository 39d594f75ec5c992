#include "windows/DefaultLayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The three parts tile the main area: left and right on top, the bottom across the whole width.
TEST(DefaultLayout, PartsTileTheMainArea) {
    struct Case {
        LayoutPart place;
        float x, y, w, h;
    };
    const std::vector<Case> cases = {
        {LayoutPart::Main, 0, 20, 600, 300},
        {LayoutPart::Side, 600, 20, 400, 300},
        {LayoutPart::Bottom, 0, 320, 1000, 200},
    };
    for (const Case& c : cases) {
        const LayoutRect rect = DefaultLayoutRect(c.place, ImVec2(0, 20), ImVec2(1000, 500));
        EXPECT_FLOAT_EQ(rect.pos.x, c.x);
        EXPECT_FLOAT_EQ(rect.pos.y, c.y);
        EXPECT_FLOAT_EQ(rect.size.x, c.w);
        EXPECT_FLOAT_EQ(rect.size.y, c.h);
    }
}

// A cascaded window moves and shrinks by the step, so its right and bottom edges stay on the
// part's; a step beyond half the part moves it by half at most.
TEST(DefaultLayout, CascadedWindowsStayInsideTheirPart) {
    const LayoutRect main = DefaultLayoutRect(LayoutPart::Main, ImVec2(0, 20), ImVec2(1000, 500));
    struct Case {
        float offset, x, y, w, h;
    };
    const std::vector<Case> cases = {
        {0, 0, 20, 600, 300},
        {24, 24, 44, 576, 276},
        {200, 200, 170, 400, 150},
    };
    for (const Case& c : cases) {
        const LayoutRect rect = CascadeLayoutRect(main, c.offset);
        EXPECT_FLOAT_EQ(rect.pos.x, c.x) << c.offset;
        EXPECT_FLOAT_EQ(rect.pos.y, c.y) << c.offset;
        EXPECT_FLOAT_EQ(rect.size.x, c.w) << c.offset;
        EXPECT_FLOAT_EQ(rect.size.y, c.h) << c.offset;
        EXPECT_FLOAT_EQ(rect.pos.x + rect.size.x, main.pos.x + main.size.x);
        EXPECT_FLOAT_EQ(rect.pos.y + rect.size.y, main.pos.y + main.size.y);
    }
}

}  // namespace
