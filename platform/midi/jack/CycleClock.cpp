#include "platform/midi/jack/CycleClock.h"

#include <cmath>

namespace MidiServices::Jack {

CycleClock MakeCycleClock(uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                          uint32_t sampleRate) {
    CycleClock clock{frame, currentUsecs, 0.0};
    const double nominal = sampleRate > 0 ? 1e6 / double(sampleRate) : 0.0;
    if (frames > 0 && nextUsecs > currentUsecs) {
        const double estimated = double(nextUsecs - currentUsecs) / double(frames);
        // The filter's period stays close to the nominal one while the cycles run steadily.
        if (nominal == 0.0 || (estimated > nominal * 0.5 && estimated < nominal * 2.0)) {
            clock.usecsPerFrame = estimated;
            return clock;
        }
    }
    clock.usecsPerFrame = nominal;
    return clock;
}

int64_t FramesFromCycleStart(const CycleClock& clock, uint64_t usecs) {
    if (clock.usecsPerFrame <= 0.0) return 0;
    const double apart = usecs >= clock.usecs ? double(usecs - clock.usecs) : -double(clock.usecs - usecs);
    return int64_t(std::llround(apart / clock.usecsPerFrame));
}

uint64_t TimeOfCycleFrame(const CycleClock& clock, uint32_t offset) {
    return clock.usecs + uint64_t(std::llround(double(offset) * clock.usecsPerFrame));
}

}  // namespace MidiServices::Jack
