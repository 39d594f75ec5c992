// The housekeeper's look at the published client (ClientWatch.h).
#include "platform/midi/jack/ClientWatch.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/shaping/Seams.h"
#include "platform/midi/jack/CallbackFence.h"
#include "platform/midi/jack/HeldClient.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kWatchInterval = std::chrono::milliseconds(200);
constexpr auto kStallLimit = std::chrono::milliseconds(800);

// The real-time priority the process thread runs at, 0 at normal scheduling: read from the
// thread itself, since PipeWire's JACK may state one (jack_client_real_time_priority) for a thread
// that did not get it, and our helpers must never run above it. PipeWire's threads carry
// SCHED_RESET_ON_FORK in their policy.
int ProcessThreadPriority(jack_client_t* client) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(jack_client_thread_id(client), &policy, &param) != 0) return 0;
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : 0;
}

}  // namespace

void FollowProcessThread(jack_client_t* client) {
    const int priority = ProcessThreadPriority(client);
    State().helperPriority.store(priority > 1 ? priority - 1 : 0, std::memory_order_release);
}

namespace {

// The published client's cycles, as the housekeeper last saw them move, and how long since then
// it has seen the server run cycles.
struct CycleWatch {
    jack_client_t* client = nullptr;
    uint64_t cycles = 0;
    jack_nframes_t frame = 0;  // the server's cycle frame at the last look
    std::chrono::steady_clock::time_point looked{};
    std::chrono::steady_clock::duration unrun{};  // looks apart in which the server ran cycles, ours not
    bool heldSaid = false;                        // the thread is held outside any system call, and the log says so
    pid_t thread = 0;                             // the published client's process thread at the last look
    uint64_t switches = 0;                        // its context switches then
};
CycleWatch watch;  // under mutex

// The first frame of the server's current cycle, which moves only when the server runs a cycle
// (jack_frame_time is an estimate from the clock and moves whether or not cycles run). A server
// that resumes after a stop may move it by many periods in its first cycle.
bool ServerCycleFrame(jack_client_t* client, jack_nframes_t& frame) {
    jack_time_t current = 0, next = 0;
    float periodUsecs = 0;
    return jack_get_cycle_times(client, &frame, &current, &next, &periodUsecs) == 0;
}

// Where the published client's process thread is while its cycles do not run.
enum class ThreadStop {
    // In its library's wait for the server to start its next cycle (jackd's libjack in a futex,
    // PipeWire's in its data loop's poll): a client feeding ours has stalled, and the server starts
    // ours only once those feeding it are done; another client in its place would wait the same.
    WaitsForItsCycle,
    // Blocked in another system call: a deactivation or close cancels it there, and another client
    // can take its place.
    Blocked,
    // Outside any system call: stopped (a debugger, a stop signal) or runnable but not given the
    // processor. No cancel reaches it and neither server lets go of its client until it runs
    // again, nor does another client of ours run while it holds the graph; it comes back by itself
    // once it runs.
    Held,
};

ThreadStop ThreadStopNow(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(thread));
    FILE* file = std::fopen(path, "re");
    if (!file) return ThreadStop::Blocked;  // the thread has ended
    long call = -1;
    // "running" (runnable), -1 (blocked outside a system call), or the number of the call it is
    // blocked in; then its arguments.
    const bool blocked = std::fscanf(file, "%ld", &call) == 1;
    std::fclose(file);
    if (!blocked || call < 0) return ThreadStop::Held;
    if (CallbackInside(thread)) return ThreadStop::Blocked;  // our callback's own wait
    switch (call) {
        case SYS_futex:
        case SYS_epoll_wait:
        case SYS_epoll_pwait:
        case SYS_poll:
        case SYS_ppoll:
            return ThreadStop::WaitsForItsCycle;
        default:
            return ThreadStop::Blocked;
    }
}

// Whether the thread is stopped (a debugger's or a stop signal's stop: 't' or 'T' in its stat).
bool ThreadStopped(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(thread));
    FILE* file = std::fopen(path, "re");
    if (!file) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    const char* end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold anything
    return end && end[1] == ' ' && (end[2] == 't' || end[2] == 'T');
}

// The times the thread has left the processor (voluntary and not); 0 when it has ended.
uint64_t ContextSwitches(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/status", int(thread));
    FILE* file = std::fopen(path, "re");
    if (!file) return 0;
    uint64_t switches = 0;
    char line[128];
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long count = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &count) == 1 ||
            std::sscanf(line, "nonvoluntary_ctxt_switches: %llu", &count) == 1) {
            switches += count;
        }
    }
    std::fclose(file);
    return switches;
}

}  // namespace

std::chrono::milliseconds WatchClient() {
    Backend& b = State();
    jack_client_t* client = b.client.load(std::memory_order_acquire);
    if (!client || b.clientDead.load(std::memory_order_acquire)) {
        watch = {};
        return std::chrono::milliseconds(0);
    }
    FollowProcessThread(client);  // PipeWire's JACK makes the thread real-time a moment after activation
    const auto now = std::chrono::steady_clock::now();
    const uint64_t cycles = b.cycles.load(std::memory_order_acquire);
    jack_nframes_t frame = 0;
    const bool frameKnown = ServerCycleFrame(client, frame);
    // Measured only while watched: a look long after the last (this thread was held up, or the
    // whole process stopped) starts over.
    if (watch.client != client || watch.cycles != cycles || now - watch.looked > 2 * kWatchInterval) {
        // Said once for each time its cycles stop.
        const bool heldSaid = watch.client == client && watch.cycles == cycles && watch.heldSaid;
        const pid_t thread = PublishedCallbackThread();
        watch = CycleWatch{client, cycles, frame, now, {}, heldSaid, thread, thread ? ContextSwitches(thread) : 0};
        return kWatchInterval;
    }
    // Only the time between looks in which the server ran a cycle counts: a server that stops
    // (its driver stalled, its process stopped) runs nobody's, and the look that sees its first
    // cycle after such a stop, perhaps before ours of that cycle, adds one interval at most. Nor
    // does a time in which our thread waits to be started: a client feeding ours has stalled.
    // Held only when it has not run since the last look either: one that sleeps in short steps is
    // outside its system calls now and then.
    const pid_t thread = PublishedCallbackThread();
    const uint64_t switches = thread ? ContextSwitches(thread) : 0;
    ThreadStop stop = thread ? ThreadStopNow(thread) : ThreadStop::Blocked;
    if (stop == ThreadStop::Held && (thread != watch.thread || switches != watch.switches) && !ThreadStopped(thread))
        stop = ThreadStop::Blocked;
    watch.thread = thread;
    watch.switches = switches;
    if (frameKnown && frame != watch.frame && stop != ThreadStop::WaitsForItsCycle) watch.unrun += now - watch.looked;
    watch.frame = frame;
    watch.looked = now;
    if (watch.unrun < kStallLimit) return kWatchInterval;
    const auto unrun = std::chrono::duration_cast<std::chrono::milliseconds>(watch.unrun);
    if (stop == ThreadStop::Held) {
        // A replacement would wait for this thread (jackd's deactivation joins it, PipeWire's
        // close and its graph wait for it) and bring nothing sooner: the client, its name and
        // every link stay, and its cycles go on where they stopped once it runs.
        if (!watch.heldSaid) {
            Korvane::EngineLog(Korvane::LogLevel::Warning,
                               "The JACK server has run its cycles for " + std::to_string(unrun.count()) +
                                   " ms without Korvane's client: its process thread is stopped or gets no "
                                   "processor time. MIDI through Korvane waits until that thread runs again.");
        }
        watch.heldSaid = true;
        // Once let go it may be seen running before its next cycle: only a stall after the hold counts.
        watch.unrun = {};
        return kWatchInterval;
    }
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The JACK server has run its cycles for " +
                                                       std::to_string(unrun.count()) +
                                                       " ms without Korvane's client: the client starts again.");
    ReplaceStalledClient();
    watch = {};
    return std::chrono::milliseconds(0);
}

}  // namespace MidiServices::Jack
