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

// An unchanged frame waits for the next period or an event, whichever comes first; input cuts
// the wait short and its frame starts at once. However often that happens, the next frame's start
// stays within one period: a wait never grows, so neither an engine event nor the frame after a
// present is held back by earlier input.
TEST(FramePacing, FramesWokenEarlyNeverPushTheScheduleAhead) {
    struct Case {
        const char* name;
        std::vector<int64_t> framesEndMs;  // each frame ends here and asks for its wait
        std::vector<int64_t> waitsMs;
    };
    const Case cases[] = {
        // Motion every 4 ms over a still area: every wait is cut short by the next event.
        {"input every 4 ms", {100, 104, 108, 112, 116, 120, 124}, {20, 16, 12, 8, 4, 20, 16}},
        // A changed frame presented right after an early wake waits out the same period only.
        {"an early frame's present", {100, 103, 106}, {20, 17, 14}},
        {"early, a full wait, then a long frame", {100, 105, 120, 165}, {20, 15, 20, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::FramePacer pacer{20 * kMs, 0};
        for (size_t i = 0; i < c.framesEndMs.size(); ++i) {
            const int64_t now = c.framesEndMs[i] * kMs;
            const int64_t wait = Platform::FramePacerWait(pacer, now);
            EXPECT_EQ(wait, c.waitsMs[i] * kMs) << "frame " << i;
            EXPECT_LE(wait, pacer.periodNs) << "frame " << i;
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
