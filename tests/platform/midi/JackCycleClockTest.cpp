// Where a JACK cycle's frames lie in time, also when the server's estimate of its wake-ups has
// run backwards after a stall (seen under load: the next wake-up 9 ms before the current one).
#include <gtest/gtest.h>

#include "platform/midi/jack/CycleClock.h"

using namespace MidiServices::Jack;

TEST(JackCycleClock, MapsTimesToFramesThroughAPlausibleEstimateOrTheNominalRate) {
    struct Case {
        const char* what;
        uint64_t current, next;
        uint32_t rate;
        int64_t usecsAhead;  // from the current wake-up
        int64_t frames;      // expected, give or take one
    };
    const Case cases[] = {
        {"steady estimate", 1'000'000, 1'005'333, 48000, 300'000, 14400},
        {"estimate a little slow", 1'000'000, 1'005'400, 48000, 100'000, 4741},
        {"next before current", 11594752186, 11594742899, 48000, 250'000, 12000},
        {"next equal to current", 5'000'000, 5'000'000, 48000, 10'000, 480},
        {"estimate far too short", 5'000'000, 5'000'100, 48000, 10'000, 480},
        {"estimate far too long", 5'000'000, 5'100'000, 44100, 10'000, 441},
        {"time before the cycle", 1'000'000, 1'005'333, 48000, -5'333, -256},
        {"no rate, no estimate", 1'000'000, 0, 0, 10'000, 0},
    };
    for (const Case& c : cases) {
        const CycleClock clock = MakeCycleClock(7000, c.current, c.next, 256, c.rate);
        EXPECT_EQ(clock.frame, 7000u) << c.what;
        EXPECT_NEAR(double(FramesFromCycleStart(clock, uint64_t(int64_t(c.current) + c.usecsAhead))), double(c.frames),
                    1.0)
            << c.what;
    }
}

TEST(JackCycleClock, FrameTimesFollowTheSameMapping) {
    const CycleClock backwards = MakeCycleClock(0, 2'000'000, 1'990'000, 256, 48000);
    EXPECT_EQ(TimeOfCycleFrame(backwards, 0), 2'000'000u);
    EXPECT_EQ(TimeOfCycleFrame(backwards, 240), 2'005'000u);  // never before the wake-up
    const CycleClock steady = MakeCycleClock(0, 2'000'000, 2'005'120, 256, 48000);
    EXPECT_EQ(TimeOfCycleFrame(steady, 128), 2'002'560u);
    EXPECT_EQ(FramesFromCycleStart(steady, TimeOfCycleFrame(steady, 200)), 200);
}
