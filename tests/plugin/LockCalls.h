// Lock calls (pthread mutex, read-write lock and spin lock acquisitions) made by one thread while a
// counter is open. This test binary interposes those functions for the whole process, the loaded
// plug-in and the C++ runtime included, and hands every call on to the real one. Other threads'
// calls are not counted.
#pragma once

#include <cstdint>

namespace TestHost {

// Counts the calling thread's lock calls from construction until Stop (or destruction).
// Counters do not nest.
class LockCallCounter {
public:
    LockCallCounter();
    ~LockCallCounter();
    LockCallCounter(const LockCallCounter&) = delete;
    LockCallCounter& operator=(const LockCallCounter&) = delete;
    uint64_t Stop();
};

}  // namespace TestHost
