// The steady clock as plain numbers, for the windows' fades, ages and timings. Any thread.
#pragma once

#include <cstdint>

uint64_t SteadyClockMs();
int64_t SteadyClockNs();
