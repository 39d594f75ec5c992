// Counts heap allocations in the benchmark binary (global operator new is replaced).
#pragma once

#include <cstdint>

uint64_t HeapAllocationCount();

// Allocations made on one thread only, from the call on (JACK's process thread, for example).
void WatchAllocationsOfThread(unsigned long thread);
uint64_t WatchedThreadAllocationCount();
