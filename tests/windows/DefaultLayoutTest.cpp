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

}  // namespace
