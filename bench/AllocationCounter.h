// Counts heap allocations in the benchmark binary (global operator new is replaced).
#pragma once

#include <cstdint>

uint64_t HeapAllocationCount();
