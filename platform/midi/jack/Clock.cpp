// The MIDI clock of the JACK back end: JACK's own time (jack_get_time), whatever clock the JACK
// library runs on (jackd2: CLOCK_MONOTONIC_RAW; PipeWire: CLOCK_MONOTONIC), so the engine's
// timestamps, received frame times and scheduled sends share one base.
#include <jack/jack.h>

#include <ctime>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

uint64_t ClockNow() {
    Backend& b = State();
    if (!b.clockReady.load(std::memory_order_acquire)) {
        // jackd2's libjack sets its clock up in the first client open; before that nothing is
        // sent, and the raw monotonic clock stands in.
        if (!b.client.load(std::memory_order_acquire)) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC_RAW, &now);
            return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
        }
        b.clockReady.store(true, std::memory_order_release);
    }
    return jack_get_time();
}

}  // namespace MidiServices::Jack
