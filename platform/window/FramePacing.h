// Frame pacing where the display gives no vertical sync (Xvfb, many virtual machines, some
// drivers): the swap then returns at once and nothing else would hold the frame rate to the
// display's refresh. Pure time arithmetic on a monotonic clock in nanoseconds; any thread.
#pragma once

#include <cstdint>

namespace Platform {

struct FramePacer {
    int64_t periodNs = 16'666'667;  // the display's refresh period
    int64_t nextNs = 0;             // when the next frame may start; 0 until the first frame
};

// After a frame ended at nowNs: how long to wait before the next one starts. Starts lie on a grid
// of whole periods, so a frame that ran long is followed by a shorter wait (or none); a whole
// period behind, the grid restarts at now instead of rushing to catch up. A frame that ended
// before its start (input ended the wait early) leaves the start where it was, so no wait is
// ever longer than one period.
int64_t FramePacerWait(FramePacer& pacer, int64_t nowNs);

// The refresh period for a refresh rate in Hz; 60 Hz when the rate is unknown (0) or implausible.
int64_t RefreshPeriodNs(int refreshRateHz);

// Whether swaps that ran `fastIntervals` of `intervals` times well under a refresh period apart
// (under half of it) are paced by the display: not when most of them are.
bool SwapsArePaced(int fastIntervals, int intervals);

}  // namespace Platform
