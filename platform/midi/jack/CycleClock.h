// Where a cycle's frames lie in time. JACK estimates each cycle's wake-up time and the next one
// with a filter; after the process thread stalls that estimate can run backwards (next wake-up
// before this one), and jack_time_to_frames then maps a time due later to a frame already past,
// so a message stamped half a second ahead leaves at once. A cycle whose estimate is not a
// plausible period uses the nominal sample rate from its wake-up time instead.
//
// Threads: any; pure functions (the process callback fills the record once per cycle).
#pragma once

#include <cstdint>

namespace MidiServices::Jack {

struct CycleClock {
    uint32_t frame = 0;        // frame time of the cycle's first frame
    uint64_t usecs = 0;        // its wake-up time
    double usecsPerFrame = 0;  // the estimated period divided by its frames, or the nominal one
};

// From jack_get_cycle_times' frame, current and next wake-up, the cycle's frames and the rate.
CycleClock MakeCycleClock(uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                          uint32_t sampleRate);

// Frames from the cycle's first frame to the time (negative when it lies before the cycle).
int64_t FramesFromCycleStart(const CycleClock& clock, uint64_t usecs);

// The time of a frame of the cycle.
uint64_t TimeOfCycleFrame(const CycleClock& clock, uint32_t offset);

}  // namespace MidiServices::Jack
