#include "engine/shaping/LuaCallClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Korvane;

namespace {

constexpr int64_t kLimit = 2000000;
constexpr int64_t kStart = 1000000000;  // any wall-clock reading
constexpr int64_t kCheckEvery = 10000;  // a check every 10 µs of work

// One stretch of a call: `wallNs` passes, of which the thread is charged `cpuNs`, in steps of
// kCheckEvery (one check after each); a stretch of `checks == false` ends with a single check.
struct Stretch {
    int64_t wallNs;
    int64_t cpuNs;
    bool checks = true;
};

// Runs the stretches until the clock says the time is up; the processor time charged by then, or
// -1 when the call ran to its end.
int64_t ChargedWhenTimeUp(const std::vector<Stretch>& stretches) {
    LuaCallClock clock;
    int64_t wall = kStart;
    int64_t cpu = 5000000;  // the thread's earlier work
    const int64_t cpuAtStart = cpu;
    const auto readCpu = [&] { return cpu; };
    if (LuaCallTimeUp(clock, wall, kLimit, readCpu)) return 0;
    for (const Stretch& s : stretches) {
        const int64_t steps = s.checks ? s.wallNs / kCheckEvery : 1;
        for (int64_t i = 0; i < steps; ++i) {
            wall += s.wallNs / steps;
            cpu += s.cpuNs / steps;
            if (LuaCallTimeUp(clock, wall, kLimit, readCpu)) return cpu - cpuAtStart;
        }
    }
    return -1;
}

TEST(LuaCallClock, CountsTheCallsOwnProcessorTimeOnly) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        int64_t atLeast;  // processor time charged when the time is up; -1: never up
        int64_t atMost;
    };
    const int64_t ms = 1000000;
    const Case cases[] = {
        {"steady work stops at the limit", {{10 * ms, 10 * ms}}, kLimit, kLimit + kCheckEvery},
        {"short work runs to its end", {{kLimit - 100000, kLimit - 100000}}, -1, -1},
        {"preemption does not count",
         {{ms, ms}, {50 * ms, 0, false}, {10 * ms, 10 * ms}},
         kLimit,
         kLimit + kCheckEvery},
        // The host of a virtual machine took the processor: charged, but not the call's own.
        {"a host's stall does not count",
         {{ms / 2, ms / 2}, {15 * ms, 15 * ms, false}, {ms, ms}},
         -1,
         -1},
        {"a host's stall does not count before the work that reaches the limit",
         {{ms / 2, ms / 2}, {3 * ms, 3 * ms, false}, {10 * ms, 10 * ms}},
         3 * ms + kLimit,
         3 * ms + kLimit + kCheckEvery},
        // Half preempted, half taken by the host: only the charged half is let off.
        {"only the charged part of a gap is let off",
         {{ms, ms}, {8 * ms, 4 * ms, false}, {10 * ms, 10 * ms}},
         4 * ms + kLimit,
         4 * ms + kLimit + kCheckEvery},
        // Gaps under half the limit are ordinary steps: they count.
        {"a short gap counts", {{ms / 2, ms / 2}, {kLimit / 2 - 1, kLimit / 2 - 1, false}, {ms, ms}}, kLimit,
         kLimit + kCheckEvery},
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
        EXPECT_FALSE(LuaCallTimeUp(clock, kStart + t * 1000, kLimit, readCpu));
    }
    EXPECT_EQ(reads, 1);
}

}  // namespace
