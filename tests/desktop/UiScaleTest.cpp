#include "ui/UiScale.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(UiScale, ScalesAreClampedAsStored) {
    EXPECT_EQ(ClampUiScale(3.0f), 2.0f);
    EXPECT_EQ(ClampUiScale(0.1f), 0.5f);
    EXPECT_EQ(ClampUiScale(1.25f), 1.25f);
    EXPECT_EQ(ClampUiScale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(ClampUiScale(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(ClampDpiScale(1.5f), 1.5f);
    EXPECT_EQ(ClampDpiScale(5.0f), 4.0f);
    EXPECT_EQ(ClampDpiScale(0.0f), 1.0f);
    EXPECT_EQ(ClampDpiScale(-2.0f), 1.0f);
}

// The display scale may change while the window is hidden and the UI released: nothing to scale.
TEST(UiScale, ApplyingWithoutAContextDoesNothing) {
    OnDisplayScaleChanged(1.5f);
    EXPECT_EQ(DpiScale, 1.5f);
    ApplyUiScale(true);
    OnDisplayScaleChanged(1.0f);
}

}  // namespace
