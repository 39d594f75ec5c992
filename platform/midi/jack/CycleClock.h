// Where a cycle's frames lie in time. JACK estimates each cycle's wake-up time and the next one
// with a filter; after the process thread stalls that estimate can run backwards (next wake-up
// before this one), and jack_time_to_frames then maps a time due later to a frame already past,
// so a message stamped half a second ahead leaves at once. A cycle whose estimate is not a
// plausible period uses the nominal sample rate from its wake-up time instead.
//
// Received messages are stamped with the time of their frame and leave one period after that
// frame, so the stamps of one cycle must map back to the same frames in the next, and never
// overtake an earlier cycle's: the process callback follows the server's estimate with a map of
// its own that only moves forward. Each cycle starts where the last one's frames end on it, or
// later where the estimate says so (never earlier: it slows down towards an estimate behind it);
// the cycle before stays on the record, so its stamps map back exactly whatever the estimate did.
//
// Threads: any; pure functions (the process callback keeps the record from cycle to cycle).
#pragma once

#include <cstdint>

namespace MidiServices::Jack {

struct CycleClock {
    uint32_t frame = 0;        // frame time of the cycle's first frame
    uint64_t usecs = 0;        // its wake-up time
    double usecsPerFrame = 0;  // the estimated period divided by its frames, or the nominal one
    uint32_t frames = 0;       // the cycle's frames
    // The cycle before on the same map: its time and rate, its frames up to this cycle's first
    // (at least its own frames: a server that states the same frame again, or an earlier one,
    // began no new cycle for the map) and the time they end at (this cycle starts there or later).
    uint64_t previousUsecs = 0;
    double previousUsecsPerFrame = 0;
    uint32_t previousSpan = 0;
    uint64_t previousEnd = 0;
};

// The server's estimate of a cycle's current and next wake-up.
struct CycleEstimate {
    uint64_t currentUsecs = 0;
    uint64_t nextUsecs = 0;
};

// The estimate moved back, as a whole, to no later than `nowUsecs`, the time the cycle's callback
// runs: a cycle cannot begin after its own callback. After the server's cycles stop for a while
// (a machine that held it back), JACK's filter first lags the clock, then overshoots and runs
// ahead of it by tens of milliseconds for seconds; stamps made a few milliseconds ahead of the
// clock would all map to frames already gone and leave at the first frame of a later cycle.
CycleEstimate NoLaterThan(uint64_t nowUsecs, uint64_t currentUsecs, uint64_t nextUsecs);

// From jack_get_cycle_times' frame, current and next wake-up, the cycle's frames and the rate: the
// server's estimate alone (a first cycle, with nothing before it).
CycleClock MakeCycleClock(uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                          uint32_t sampleRate);

// The next cycle on the map of `last` (the cycle before, of the same server), following the
// server's estimate as above.
CycleClock FollowCycleClock(const CycleClock& last, uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs,
                            uint32_t frames, uint32_t sampleRate);

// A first cycle that starts no earlier than `floor` (where an earlier server's map ended).
CycleClock StartCycleClock(uint64_t floor, uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                           uint32_t sampleRate);

// Frames from the cycle's first frame to the time (negative when it lies before the cycle): a
// time of the cycle before maps to its frame on that cycle's rate, a time between the end of
// that cycle's frames and this cycle's start to the first frame.
int64_t FramesFromCycleStart(const CycleClock& clock, uint64_t usecs);

// The time of a frame of the cycle.
uint64_t TimeOfCycleFrame(const CycleClock& clock, uint32_t offset);

}  // namespace MidiServices::Jack
