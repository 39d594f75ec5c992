// Figures of the JACK back end for benchmarks and tests: process cycles run, messages read and
// events written, packets dropped on the way in (delivery ring full) and out (connection ring
// or JACK buffer full), the thread JACK runs our process callback on and the delivery thread. Not part of the services interface.
//
// Threads: any thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

namespace MidiServices::Jack {

struct Diagnostics {
    bool running = false;
    uint64_t cycles = 0;
    uint64_t inboundDropped = 0;
    uint64_t outboundDropped = 0;
    uint64_t messagesRead = 0;
    uint64_t eventsWritten = 0;
    uint64_t sysExCut = 0;  // SysEx cut short (never finished) after a late or skipped cycle
    // Cycles our callback missed (a gap in the frames) or finished after the server began the
    // next: what they sent went out late or not at all.
    uint64_t skippedCycles = 0;
    uint64_t lateCycles = 0;
    // Input buffers the feeding client rewrote while our late cycle read them: the events it
    // overwrote were lost, those it wrote again come in the next cycle.
    uint64_t inputsRewritten = 0;
    // The server's frames in which those skipped, late or rewritten cycles may have lost
    // messages, [begin, end) in the order they arose (the last kDisturbedRanges of them): a
    // skipped run of cycles and the cycle after it, a late cycle and the next (which its output
    // was for), a cycle whose input was rewritten.
    struct FrameRange {
        uint32_t begin = 0, end = 0;
    };
    std::vector<FrameRange> disturbedFrames;
    pthread_t processThread{};
    pthread_t deliveryThread{};  // while a session is open
    uint32_t periodFrames = 0;
    // Clients let go (the server's or their cycles' end) and not yet closed by the housekeeper,
    // or on jackd not yet freed by libjack (at our next open): their threads and descriptors are
    // still ours.
    uint32_t clientsLetGo = 0;
};

Diagnostics ReadDiagnostics();

// One below the real-time priority of our process thread; 0 when it has none or no server is
// connected.
int HelperRealtimePriority();

// For tests: a call the process callback makes at the start of each of its cycles, on JACK's
// thread (it may hold the cycle there); null for none.
void SetCycleProbe(void (*probe)());

// Tests: run on the thread that opens the links client (PipeWire's JACK) just before it opens
// one; null for none.
void SetBeforeLinksClientOpens(void (*hook)());

}  // namespace MidiServices::Jack
