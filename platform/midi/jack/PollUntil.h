// Waits for a condition that no one signals (libjack's and the server's doings, our own callbacks'
// counts): looks again every `step` until it holds or `limit` has passed.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace MidiServices::Jack {

// Whether the condition held at the last look.
template <typename Condition>
bool PollUntil(Condition&& condition, std::chrono::steady_clock::duration limit,
               std::chrono::steady_clock::duration step = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Whether a thread of this process (its kernel id) still runs: libjack may end its threads, even
// inside our callbacks, without telling us.
inline bool ThreadAlive(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0; }

}  // namespace MidiServices::Jack
