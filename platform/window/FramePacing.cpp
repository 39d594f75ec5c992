#include "platform/window/FramePacing.h"

namespace Platform {

int64_t FramePacerWait(FramePacer& pacer, int64_t nowNs) {
    if (pacer.nextNs == 0) pacer.nextNs = nowNs;
    // A frame that ends before its own start was woken early by input: the next one keeps that
    // start. Moving it on would let every early wake push the schedule a period further ahead.
    if (pacer.nextNs > nowNs) return pacer.nextNs - nowNs;
    pacer.nextNs += pacer.periodNs;
    if (pacer.nextNs > nowNs) return pacer.nextNs - nowNs;
    // Late: start at once; a whole period behind, the schedule restarts here (no burst to catch up).
    if (nowNs - pacer.nextNs >= pacer.periodNs) pacer.nextNs = nowNs;
    return 0;
}

int64_t RefreshPeriodNs(int refreshRateHz) {
    if (refreshRateHz < 20 || refreshRateHz > 1000) refreshRateHz = 60;
    return 1'000'000'000LL / refreshRateHz;
}

bool SwapsArePaced(int fastIntervals, int intervals) { return intervals <= 0 || 2 * fastIntervals < intervals; }

}  // namespace Platform
