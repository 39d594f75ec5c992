// The housekeeper's look at the published client (ClientWatch.h).
#include "platform/midi/jack/ClientWatch.h"

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <string>

#include "engine/shaping/Seams.h"
#include "platform/midi/jack/ClientLife.h"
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

// The published client's cycles, as the housekeeper last saw them move.
struct CycleWatch {
    jack_client_t* client = nullptr;
    uint64_t cycles = 0;
    jack_nframes_t frame = 0;  // the server's frame time then
    std::chrono::steady_clock::time_point moved{}, looked{};
};
CycleWatch watch;  // under mutex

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
    const jack_nframes_t frame = jack_frame_time(client);
    // Measured only while watched: a look long after the last (this thread was held up, or the
    // whole process stopped) starts over.
    if (watch.client != client || watch.cycles != cycles || now - watch.looked > 2 * kWatchInterval) {
        watch = CycleWatch{client, cycles, frame, now, now};
        return kWatchInterval;
    }
    watch.looked = now;
    const bool serverGoesOn = frame - watch.frame >= 4 * jack_get_buffer_size(client);
    if (now - watch.moved < kStallLimit || !serverGoesOn) return kWatchInterval;
    const auto stopped = std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.moved);
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The JACK server has not run Korvane's client for " +
                                                       std::to_string(stopped.count()) +
                                                       " ms while its other clients ran: a new client replaces it.");
    ReplaceStalledClient();
    watch = {};
    return std::chrono::milliseconds(0);
}

}  // namespace MidiServices::Jack
