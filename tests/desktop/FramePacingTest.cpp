#include "platform/window/FramePacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int64_t kMs = 1'000'000;

// Frames presented at the given times (ms) wait so that the next starts on the period's grid.
TEST(FramePacing, HoldsFramesToTheRefreshPeriod) {
    struct Case {
        const char* name;
        std::vector<int64_t> presentedMs;
        std::vector<int64_t> waitsMs;
    };
    const Case cases[] = {
        {"quick frames wait out the period", {100, 125, 145}, {20, 15, 15}},
        {"a longer frame gets a shorter wait", {100, 135, 150}, {20, 5, 10}},
        {"a late frame starts the next at once, on the grid", {100, 150, 155}, {20, 0, 5}},
        {"frames slower than the period never wait", {100, 160, 200}, {20, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::FramePacer pacer{20 * kMs, 0};
        for (size_t i = 0; i < c.presentedMs.size(); ++i) {
            const int64_t now = c.presentedMs[i] * kMs;
            EXPECT_EQ(Platform::FramePacerWait(pacer, now), c.waitsMs[i] * kMs) << "frame " << i;
        }
    }
}

TEST(FramePacing, RefreshPeriodAndVsyncDetection) {
    EXPECT_EQ(Platform::RefreshPeriodNs(60), 16'666'666);
    EXPECT_EQ(Platform::RefreshPeriodNs(144), 6'944'444);
    EXPECT_EQ(Platform::RefreshPeriodNs(0), 16'666'666);  // Xvfb and others report no rate
    EXPECT_EQ(Platform::RefreshPeriodNs(100000), 16'666'666);
    EXPECT_TRUE(Platform::SwapsArePaced(0, 30));
    EXPECT_TRUE(Platform::SwapsArePaced(14, 30));  // a few quick ones with a real vsync queue
    EXPECT_FALSE(Platform::SwapsArePaced(15, 30));
    EXPECT_FALSE(Platform::SwapsArePaced(30, 30));
}

}  // namespace
