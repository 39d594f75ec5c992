#include "platform/midi/jack/CycleClock.h"

#include <algorithm>
#include <cmath>

namespace MidiServices::Jack {

namespace {

double NominalUsecsPerFrame(uint32_t sampleRate) { return sampleRate > 0 ? 1e6 / double(sampleRate) : 0.0; }

// A cycle with nothing before it: times before it lie on its own rate.
CycleClock Alone(CycleClock clock) {
    clock.previousUsecs = clock.usecs;
    clock.previousUsecsPerFrame = clock.usecsPerFrame;
    clock.previousSpan = 0;
    clock.previousEnd = clock.usecs;
    return clock;
}

}  // namespace

CycleEstimate NoLaterThan(uint64_t nowUsecs, uint64_t currentUsecs, uint64_t nextUsecs) {
    if (currentUsecs <= nowUsecs) return {currentUsecs, nextUsecs};
    const uint64_t back = currentUsecs - nowUsecs;
    return {nowUsecs, nextUsecs > back ? nextUsecs - back : 0};
}

CycleClock MakeCycleClock(uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                          uint32_t sampleRate) {
    CycleClock clock{frame, currentUsecs, 0.0, frames};
    const double nominal = NominalUsecsPerFrame(sampleRate);
    if (frames > 0 && nextUsecs > currentUsecs) {
        const double estimated = double(nextUsecs - currentUsecs) / double(frames);
        // The filter's period stays close to the nominal one while the cycles run steadily.
        if (nominal == 0.0 || (estimated > nominal * 0.5 && estimated < nominal * 2.0)) {
            clock.usecsPerFrame = estimated;
            return Alone(clock);
        }
    }
    clock.usecsPerFrame = nominal;
    return Alone(clock);
}

CycleClock FollowCycleClock(const CycleClock& last, uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs,
                            uint32_t frames, uint32_t sampleRate) {
    const CycleClock estimate = MakeCycleClock(frame, currentUsecs, nextUsecs, frames, sampleRate);
    if (last.usecsPerFrame <= 0.0) return estimate;  // nothing to follow
    // Frames from the last cycle's first to this one's (the frame time wraps); a frame that did not
    // move on by the last cycle's frames (stated again, or gone back) continues after them.
    uint32_t span = frame - last.frame;
    if (span < last.frames || span >= 0x80000000u) span = last.frames;
    const uint64_t end = last.usecs + uint64_t(std::llround(double(span) * last.usecsPerFrame));
    CycleClock clock = estimate;
    clock.previousUsecs = last.usecs;
    clock.previousUsecsPerFrame = last.usecsPerFrame;
    clock.previousSpan = span;
    clock.previousEnd = end;
    if (end > estimate.usecs && frames > 0) {
        // Ahead of the estimate: from where the last cycle's frames end, slower, towards the
        // estimated end of this cycle (at half the nominal rate at the slowest, so each frame
        // keeps a time of its own).
        clock.usecs = end;
        const double towards =
            (double(estimate.usecs) + double(frames) * estimate.usecsPerFrame - double(end)) / double(frames);
        const double nominal = NominalUsecsPerFrame(sampleRate);
        clock.usecsPerFrame = std::max(towards, (nominal > 0.0 ? nominal : estimate.usecsPerFrame) * 0.5);
    }
    return clock;
}

CycleClock StartCycleClock(uint64_t floor, uint32_t frame, uint64_t currentUsecs, uint64_t nextUsecs, uint32_t frames,
                           uint32_t sampleRate) {
    return MakeCycleClock(frame, std::max(currentUsecs, floor), nextUsecs, frames, sampleRate);
}

int64_t FramesFromCycleStart(const CycleClock& clock, uint64_t usecs) {
    if (clock.usecsPerFrame <= 0.0) return 0;
    if (usecs >= clock.usecs) return int64_t(std::llround(double(usecs - clock.usecs) / clock.usecsPerFrame));
    if (usecs >= clock.previousEnd) return 0;  // past the frames of the cycle before, not yet this one's
    const double rate = clock.previousUsecsPerFrame > 0.0 ? clock.previousUsecsPerFrame : clock.usecsPerFrame;
    const double apart =
        usecs >= clock.previousUsecs ? double(usecs - clock.previousUsecs) : -double(clock.previousUsecs - usecs);
    return int64_t(std::llround(apart / rate)) - int64_t(clock.previousSpan);
}

uint64_t TimeOfCycleFrame(const CycleClock& clock, uint32_t offset) {
    return clock.usecs + uint64_t(std::llround(double(offset) * clock.usecsPerFrame));
}

}  // namespace MidiServices::Jack
