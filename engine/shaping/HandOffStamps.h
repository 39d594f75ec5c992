// Where a received message is seen on its way through the program, for a benchmark that times
// each hand-off between threads. Nothing is stamped unless a stamper is installed: each point then
// costs one relaxed load. The stamper runs on the thread of the hand-off (JACK's process thread
// among them), so it must not allocate, lock or wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace Korvane {

enum class HandOff : uint8_t {
    Read = 0,               // the process callback read it from our port
    TakenByDelivery = 1,    // the delivery thread took it from the callback's ring
    TakenByMidiThread = 2,  // the MIDI thread took it from the processing queue
    QueuedForOutput = 3,    // the MIDI thread queued it on the output connection's ring
    Written = 4,            // the process callback wrote it to our output port
};
inline constexpr int kHandOffs = 5;

// `message`: a MIDI 1.0 message's status and data bytes in the low 24 bits.
using HandOffStamper = void (*)(HandOff point, uint32_t message);

inline std::atomic<HandOffStamper> InstalledHandOffStamper{nullptr};

// Any thread; nullptr stops the stamping (a call already under way may still finish).
inline void SetHandOffStamper(HandOffStamper stamper) {
    InstalledHandOffStamper.store(stamper, std::memory_order_release);
}

// A packet by its first word: system and MIDI 1.0 channel messages (types 1 and 2) only.
inline void StampHandOff(HandOff point, uint32_t firstWord) {
    if (const HandOffStamper stamper = InstalledHandOffStamper.load(std::memory_order_relaxed)) {
        if (const uint32_t type = firstWord >> 28; type == 1 || type == 2) stamper(point, firstWord & 0xFFFFFF);
    }
}

// A MIDI 1.0 message given as bytes.
inline void StampHandOff(HandOff point, const uint8_t* bytes, uint32_t size) {
    if (const HandOffStamper stamper = InstalledHandOffStamper.load(std::memory_order_relaxed)) {
        uint32_t message = 0;
        for (uint32_t i = 0; i < 3; ++i) message = message << 8 | (i < size ? bytes[i] : 0u);
        stamper(point, message);
    }
}

}  // namespace Korvane
