// The fence between the published client and the process callback (CallbackFence.h).
#include "platform/midi/jack/CallbackFence.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/midi/jack/PollUntil.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

// The thread whose callback is inside the process callback; 0 none. One word for every client,
// so no callback can enter beside another, of this client or of one let go.
std::atomic<pid_t> inside{0};
// The thread of the published client's last callback.
std::atomic<pid_t> lastCallback{0};

// A thread may end inside (libjack cancels a client's thread when the client is deactivated or
// closed): it holds the fence no more.
bool NoneInside() {
    pid_t holder = inside.load(std::memory_order_seq_cst);
    if (holder == 0) return true;
    if (ThreadAlive(holder)) return false;
    inside.compare_exchange_strong(holder, 0, std::memory_order_seq_cst);
    return true;
}

}  // namespace

// Clients let go may run their cycles until they are released: only the published client's
// cycles go on into Process. The client is looked at again once inside, so a callback that
// entered just as its client was unpublished leaves at once (WaitForCallbacks reads the fence
// after the unpublishing, so it sees this one inside or this one sees the client gone).
int ProcessOfPublishedClient(jack_nframes_t frames, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    Backend& b = State();
    if (b.client.load(std::memory_order_acquire) != client) return 0;
    const auto self = pid_t(syscall(SYS_gettid));
    lastCallback.store(self, std::memory_order_relaxed);
    pid_t holder = 0;
    if (!inside.compare_exchange_strong(holder, self, std::memory_order_seq_cst)) {
        // Another callback is inside (one of a client let go, that came in just before it was
        // unpublished): this cycle waits for nothing and does nothing, unless that one's thread ended.
        if (ThreadAlive(holder) || !inside.compare_exchange_strong(holder, self, std::memory_order_seq_cst)) return 0;
    }
    if (b.client.load(std::memory_order_seq_cst) == client) Process(frames, &b);
    inside.store(0, std::memory_order_release);
    return 0;
}

void WaitForCallbacks(std::unique_lock<std::mutex>& lock) {
    if (NoneInside()) return;
    lock.unlock();
    while (!PollUntil(&NoneInside, std::chrono::seconds(1))) {}
    lock.lock();
}

bool NoCallbackInside() { return NoneInside(); }

pid_t PublishedCallbackThread() { return lastCallback.load(std::memory_order_relaxed); }

bool CallbackInside(pid_t thread) { return thread != 0 && inside.load(std::memory_order_seq_cst) == thread; }

void ForgetPublishedCallbackThread() { lastCallback.store(0, std::memory_order_relaxed); }

}  // namespace MidiServices::Jack
