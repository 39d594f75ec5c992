// Where a JACK cycle's frames lie in time, also when the server's estimate of its wake-ups has
// run backwards after a stall (seen under load: the next wake-up 9 ms before the current one).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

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

// Cycle after cycle as the process callback follows them: each frame's stamp, read back in the
// next cycle, is the same frame (so a received message leaves exactly one period after it came
// in), stamps only grow from frame to frame, and every cycle maps the stamps made so far in
// their order (so what came in earlier never leaves later) - also when the server's estimate of
// its wake-ups jumps. Then the map is back on the estimate.
TEST(JackCycleClock, StampsMapBackToTheirFramesInOrderAcrossEstimateJumps) {
    constexpr uint32_t kFrames = 256, kRate = 48000, kCycles = 14;
    constexpr int64_t kPeriod = 5333;  // microseconds
    struct Estimate {
        int64_t current, next;  // from the steady wake-up of the cycle
        uint32_t framesPassed = kFrames;
    };
    struct Case {
        const char* what;
        Estimate at[kCycles];  // the cycles not listed run steadily
    };
    const Estimate steady{0, kPeriod};
    const auto run = [&](std::initializer_list<std::pair<uint32_t, Estimate>> changed) {
        Case c{};
        for (auto& e : c.at) e = steady;
        for (const auto& [cycle, estimate] : changed) c.at[cycle] = estimate;
        return c;
    };
    Case cases[] = {
        run({}),
        // jackd's default server after an xrun: the late wake-up becomes the current one, the next
        // stays where the filter had it, and the cycle after starts there again.
        run({{4, {4200, kPeriod}}}),
        run({{4, {4200, 300}}, {5, {0, kPeriod}}}),
        // The estimate runs backwards by more than half a period, and stays there.
        run({{4, {-3000, kPeriod - 3000}},
             {5, {-3000, kPeriod - 3000}},
             {6, {-3000, kPeriod - 3000}},
             {7, {-3000, kPeriod - 3000}},
             {8, {-3000, kPeriod - 3000}},
             {9, {-3000, kPeriod - 3000}},
             {10, {-3000, kPeriod - 3000}},
             {11, {-3000, kPeriod - 3000}},
             {12, {-3000, kPeriod - 3000}},
             {13, {-3000, kPeriod - 3000}}}),
        // A server that states each wake-up as it happened (late by up to a third of a period).
        run({{2, {1700, kPeriod + 1700}},
             {3, {90, kPeriod + 90}},
             {4, {1200, kPeriod + 1200}},
             {5, {-40, kPeriod - 40}}}),
        // Skipped cycles: the frames jump by three periods.
        run({{5, {0, kPeriod, 3 * kFrames}}}),
        // A callback that ran late, and the next one in the same server cycle: the same frame again.
        run({{5, {0, kPeriod, 0}}}),
        run({{5, {0, kPeriod, 0}}, {6, {0, kPeriod, 0}}, {7, {0, kPeriod, 2 * kFrames}}}),
    };
    cases[0].what = "steady";
    cases[1].what = "late wake-up, next where the filter had it";
    cases[2].what = "late wake-up, next before it";
    cases[3].what = "estimate back by 3 ms";
    cases[4].what = "wake-ups as they happened";
    cases[5].what = "skipped cycles";
    cases[6].what = "the same frame twice";
    cases[7].what = "the same frame three times, then two periods on";
    const uint32_t offsets[] = {0, 1, 100, kFrames - 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> stamps;  // in frame order
        CycleClock clock{};
        uint32_t frame = 0xFFFFF000u;  // the frame time wraps on the way
        uint64_t steadyWakeUp = 11'594'752'186;
        for (uint32_t k = 0; k < kCycles; ++k) {
            const Estimate& e = c.at[k];
            const uint32_t passed = k == 0 ? 0 : e.framesPassed;
            frame += passed;
            steadyWakeUp += uint64_t(passed / kFrames * kPeriod);
            const uint64_t current = uint64_t(int64_t(steadyWakeUp) + e.current);
            const uint64_t next = uint64_t(int64_t(steadyWakeUp) + e.next);
            const CycleClock last = clock;
            clock = k == 0 ? StartCycleClock(0, frame, current, next, kFrames, kRate)
                           : FollowCycleClock(last, frame, current, next, kFrames, kRate);
            ASSERT_EQ(clock.frame, frame);
            if (k > 0) {
                for (const uint32_t offset : offsets) {
                    // A frame that did not move on counts as the one after the last cycle's frames.
                    EXPECT_EQ(FramesFromCycleStart(clock, TimeOfCycleFrame(last, offset)),
                              int64_t(offset) - int64_t(std::max(passed, kFrames)))
                        << "cycle " << k << ", offset " << offset;
                }
            }
            for (const uint32_t offset : offsets) {
                const uint64_t stamp = TimeOfCycleFrame(clock, offset);
                if (!stamps.empty()) {
                    EXPECT_GT(stamp, stamps.back()) << "cycle " << k << ", offset " << offset;
                }
                stamps.push_back(stamp);
            }
            for (size_t i = 1; i < stamps.size(); ++i) {
                EXPECT_LE(FramesFromCycleStart(clock, stamps[i - 1]), FramesFromCycleStart(clock, stamps[i]))
                    << "cycle " << k << ", stamp " << i;
            }
        }
        // Back on the server's estimate by the end (the last cycles ran steadily).
        const Estimate& e = c.at[kCycles - 1];
        EXPECT_NEAR(double(clock.usecs), double(int64_t(steadyWakeUp) + e.current), 1.0);
    }
}

// A cycle cannot begin after its own callback runs. After jackd's cycles stopped for 100 ms its
// filter overshot and put the wake-ups up to 33 ms after the callbacks for seconds: a stamp due
// 10 ms ahead then mapped to a frame already gone. Moved back to the callback's time, as a whole.
TEST(JackCycleClock, AWakeUpEstimatedAfterTheCallbackIsMovedBackToIt) {
    struct Case {
        const char* what;
        uint64_t now, current, next;
        uint64_t expectedCurrent, expectedNext;
    };
    const Case cases[] = {
        {"before the callback", 2'000'400, 2'000'000, 2'005'333, 2'000'000, 2'005'333},
        {"at the callback", 2'000'000, 2'000'000, 2'005'333, 2'000'000, 2'005'333},
        {"33 ms after it", 2'000'000, 2'033'000, 2'038'290, 2'000'000, 2'005'290},
        {"after it, next before current", 2'000'000, 2'033'000, 2'030'000, 2'000'000, 1'997'000},
        {"after it by more than the next", 10, 5'000, 4'000, 10, 0},
    };
    for (const Case& c : cases) {
        const CycleEstimate bounded = NoLaterThan(c.now, c.current, c.next);
        EXPECT_EQ(bounded.currentUsecs, c.expectedCurrent) << c.what;
        EXPECT_EQ(bounded.nextUsecs, c.expectedNext) << c.what;
    }
    // A message stamped 10 ms after the callback is due 480 frames on, not long gone.
    const CycleEstimate ahead = NoLaterThan(2'000'000, 2'033'000, 2'038'333);
    const CycleClock clock = MakeCycleClock(0, ahead.currentUsecs, ahead.nextUsecs, 256, 48000);
    EXPECT_NEAR(double(FramesFromCycleStart(clock, 2'010'000)), 480.0, 1.0);
}

// A new server's map never starts before the last one's end, so stamps do not go back across a
// restart.
TEST(JackCycleClock, ANewMapStartsNoEarlierThanTheLastOneEnded) {
    const CycleClock started = StartCycleClock(3'000'000, 10, 2'000'000, 2'005'333, 256, 48000);
    EXPECT_EQ(started.usecs, 3'000'000u);
    EXPECT_GT(TimeOfCycleFrame(started, 1), 3'000'000u);
    EXPECT_EQ(StartCycleClock(1'000'000, 10, 2'000'000, 2'005'333, 256, 48000).usecs, 2'000'000u);
}
