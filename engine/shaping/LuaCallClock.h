// The clock of one limited script call: counts the calling thread's processor time against the
// call's time limit. Internal to the script modifier (LuaModifier.cpp).
#pragma once

#include <algorithm>
#include <cstdint>

namespace Korvane {

// Reading the thread's processor time is a system call (microseconds): the cheap wall clock is
// watched instead, and processor time is read only once a call has run this long by the wall
// clock, then whenever the wall clock reaches the point where the processor time left would be
// used up.
inline constexpr int64_t kLuaCpuProbeNs = 250000;

// The checks come every few microseconds while a call runs; no step between two of them takes
// half the limit. A gap that long means the thread stood still. Time the scheduler took from it
// is not processor time, but time the host of a virtual machine took from its processor is: the
// guest charges it to whatever ran (seen here: 1.4 to 2.3 ms, and past 20 ms on a loaded host).
// Such time is not counted, up to ten limits' worth per call: were a step of the call itself that
// slow, the call would still end.
inline constexpr int64_t LuaStallNs(int64_t limitNs) { return limitNs / 2; }
inline constexpr int64_t LuaStallAllowanceNs(int64_t limitNs) { return 10 * limitNs; }

struct LuaCallClock {
    int64_t startNs = 0;        // wall clock at the call's first check; 0 before
    int64_t lastCheckNs = 0;    // wall clock at the latest check
    int64_t nextReadNs = 0;     // wall clock at which processor time is read next
    int64_t cpuDeadlineNs = 0;  // processor time at which the call is over; 0 until first read
    int64_t lastCpuNs = 0;      // processor time at the latest reading
    int64_t lastCpuWallNs = 0;  // wall clock at that reading
    int64_t forgivenNs = 0;     // processor time charged while the thread stood still, not counted
};

// One check of a running call at wall-clock time `now`: whether its time is up. `readCpu()` gives
// the thread's processor time and is called only when needed.
template <typename ReadCpu>
bool LuaCallTimeUp(LuaCallClock& clock, int64_t now, int64_t limitNs, ReadCpu&& readCpu) {
    if (clock.startNs == 0) {
        clock.startNs = clock.lastCheckNs = now;
        clock.nextReadNs = now + kLuaCpuProbeNs;
        return false;
    }
    const int64_t previousCheckNs = clock.lastCheckNs;
    clock.lastCheckNs = now;
    const bool stoodStill = clock.cpuDeadlineNs != 0 && now - previousCheckNs >= LuaStallNs(limitNs);
    if (now < clock.nextReadNs && !stoodStill) return false;
    const int64_t cpu = readCpu();
    if (clock.cpuDeadlineNs == 0) {
        // What ran before this first reading is taken as processor time, up to twice the probe
        // interval (the checks come far more often than that while the thread runs).
        const int64_t before = std::min(now - clock.startNs, 2 * kLuaCpuProbeNs);
        clock.cpuDeadlineNs = cpu + limitNs - before;
    } else if (stoodStill) {
        // Until the previous check the thread used at most the wall time since the last reading;
        // what it was charged beyond that came in the gap.
        const int64_t atPreviousCheck = clock.lastCpuNs + (previousCheckNs - clock.lastCpuWallNs);
        const int64_t forgiven = std::clamp<int64_t>(cpu - atPreviousCheck, 0, LuaStallAllowanceNs(limitNs) - clock.forgivenNs);
        clock.forgivenNs += forgiven;
        clock.cpuDeadlineNs += forgiven;
    }
    clock.lastCpuNs = cpu;
    clock.lastCpuWallNs = now;
    if (cpu >= clock.cpuDeadlineNs) return true;
    clock.nextReadNs = now + (clock.cpuDeadlineNs - cpu);
    return false;
}

}  // namespace Korvane
