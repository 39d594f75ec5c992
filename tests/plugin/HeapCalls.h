// Heap calls (allocations and frees) made by one thread while a counter is open, seen through the
// sanitizer allocator's hooks: available in the AddressSanitizer and ThreadSanitizer builds only
// (HeapCallsCountable says). Other threads' heap calls are not counted.
#pragma once

#include <cstdint>

namespace TestHost {

bool HeapCallsCountable();

// Counts the calling thread's heap calls from construction until Stop (or destruction).
// Counters do not nest.
class HeapCallCounter {
public:
    HeapCallCounter();
    ~HeapCallCounter();
    HeapCallCounter(const HeapCallCounter&) = delete;
    HeapCallCounter& operator=(const HeapCallCounter&) = delete;
    uint64_t Stop();
};

}  // namespace TestHost
