#include "engine/shaping/LuaCallClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Korvane;

namespace {

constexpr int64_t kClockLimit = 2000000;
constexpr int64_t kClockStart = 1000000000;  // any wall-clock reading
constexpr int64_t kClockCheckEvery = 10000;  // a check every 10 µs of work

// One stretch of a call: `wallNs` passes, of which the thread is charged `cpuNs`, in steps of
// kClockCheckEvery (one check after each); a stretch of `checks == false` ends with a single check.
struct ClockStretch {
    int64_t wallNs;
    int64_t cpuNs;
    bool checks = true;
};

// Runs the stretches until the clock says the time is up; the processor time charged by then, or
// -1 when the call ran to its end.
int64_t ChargedWhenTimeUp(const std::vector<ClockStretch>& stretches) {
    LuaCallClock clock;
    int64_t wall = kClockStart;
    int64_t cpu = 5000000;  // the thread's earlier work
    const int64_t cpuAtStart = cpu;
    const auto readCpu = [&] { return cpu; };
    if (LuaCallTimeUp(clock, wall, kClockLimit, readCpu)) return 0;
    for (const ClockStretch& s : stretches) {
        const int64_t steps = s.checks ? s.wallNs / kClockCheckEvery : 1;
        for (int64_t i = 0; i < steps; ++i) {
            wall += s.wallNs / steps;
            cpu += s.cpuNs / steps;
            if (LuaCallTimeUp(clock, wall, kClockLimit, readCpu)) return cpu - cpuAtStart;
        }
    }
    return -1;
}

TEST(LuaCallClock, CountsTheCallsOwnProcessorTimeOnly) {
    struct Case {
        const char* name;
        std::vector<ClockStretch> stretches;
        int64_t atLeast;  // processor time charged when the time is up; -1: never up
        int64_t atMost;
    };
    const int64_t ms = 1000000;
    const Case cases[] = {
        {"steady work stops at the limit", {{10 * ms, 10 * ms}}, kClockLimit, kClockLimit + kClockCheckEvery},
        {"short work runs to its end", {{kClockLimit - 100000, kClockLimit - 100000}}, -1, -1},
        {"preemption does not count",
         {{ms, ms}, {50 * ms, 0, false}, {10 * ms, 10 * ms}},
         kClockLimit,
         kClockLimit + kClockCheckEvery},
        // The host of a virtual machine took the processor: charged, but not the call's own.
        {"a host's stall does not count",
         {{ms / 2, ms / 2}, {15 * ms, 15 * ms, false}, {ms, ms}},
         -1,
         -1},
        {"a host's stall does not count before the work that reaches the limit",
         {{ms / 2, ms / 2}, {3 * ms, 3 * ms, false}, {10 * ms, 10 * ms}},
         3 * ms + kClockLimit,
         3 * ms + kClockLimit + kClockCheckEvery},
        // Half preempted, half taken by the host: only the charged half is let off.
        {"only the charged part of a gap is let off",
         {{ms, ms}, {8 * ms, 4 * ms, false}, {10 * ms, 10 * ms}},
         4 * ms + kClockLimit,
         4 * ms + kClockLimit + kClockCheckEvery},
        // Gaps under half the limit are ordinary steps: they count.
        {"a short gap counts", {{ms / 2, ms / 2}, {kClockLimit / 2 - 1, kClockLimit / 2 - 1, false}, {ms, ms}}, kClockLimit,
         kClockLimit + kClockCheckEvery},
        // Ten limits let off (20 ms), then 10 ms counted: the call is over at once.
        {"stalls are let off up to ten limits",
         {{ms / 2, ms / 2}, {15 * ms, 15 * ms, false}, {15 * ms, 15 * ms, false}, {ms, ms}},
         ms / 2 + 30 * ms,
         ms / 2 + 30 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t charged = ChargedWhenTimeUp(c.stretches);
        EXPECT_GE(charged, c.atLeast);
        EXPECT_LE(charged, c.atMost);
    }
}

TEST(LuaCallClock, ReadsProcessorTimeOnlyWhenTheTimeMayBeUp) {
    LuaCallClock clock;
    int reads = 0;
    int64_t cpu = 0;
    const auto readCpu = [&] {
        ++reads;
        return cpu;
    };
    // 1,000 checks over 1 ms of work: one reading to begin, none until the limit could be reached.
    for (int64_t t = 0; t <= 1000; ++t) {
        cpu = t * 1000;
        EXPECT_FALSE(LuaCallTimeUp(clock, kClockStart + t * 1000, kClockLimit, readCpu));
    }
    EXPECT_EQ(reads, 1);
}

}  // namespace
