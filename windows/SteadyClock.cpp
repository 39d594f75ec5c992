/*
 * Reads the steady clock as a count since its epoch, in whole milliseconds or nanoseconds; only
 * differences between readings have meaning.
 */
#include "windows/SteadyClock.h"

#include <chrono>

uint64_t SteadyClockMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int64_t SteadyClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
