// A note the keyboards light up: sounding on a route, or recently released. The event intake
// keeps the list; the piano keyboard reads it. UI thread only.
#pragma once

#include <cstdint>

struct KeyboardHeldNote {
    uint8_t note = 0;
    double velocity = 0.0;  // as sent
    uint64_t routeId = 0;
    uint64_t releasedAtMs = 0;  // last note-off; 0 until the first release
    bool held = false;
};
