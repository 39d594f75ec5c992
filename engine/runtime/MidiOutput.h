// The calls the engine makes into the MIDI back end (sending a packet, the MIDI clock) and the
// steady clock the engine schedules by. The back end installs its functions at start-up; tests
// install a recording fake and a virtual clock, so timing is tested in virtual time.
//
// Threads: the Set* functions from the UI thread (or a test) while no MIDI thread runs; the
// calls from the MIDI thread (SteadyClockMs from any thread).
#pragma once

#include <cstdint>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"

struct RouteRuntimeState;

namespace Midi {

// Entries left null fall back to the defaults below.
struct OutputBackend {
    // Sends words[0..wordCount) to the output port's endpoint at the timestamp (0 = at once) and
    // records the route's activity in state.
    void (*sendUmp)(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
                    const UmpWords& words, uint64_t wordCount, uint64_t timestamp) = nullptr;
    // The MIDI clock timestamp of a steady-clock time in milliseconds; a time in the past gives
    // the current timestamp.
    uint64_t (*toMidiClockTimestamp)(double targetMs) = nullptr;
    // Ticks of the MIDI clock per second.
    uint64_t (*clockFrequency)() = nullptr;
    // Whether what is sent to the output port leaves now: the port may be listed as able to send
    // before the back end's connection to it is made, and what is sent meanwhile goes nowhere.
    bool (*reaches)(const Port& output) = nullptr;
    // Changes whenever the outputs reached may have changed.
    uint64_t (*reachGeneration)() = nullptr;
};

// The record must live as long as it is installed; nullptr restores the defaults.
void SetOutputBackend(const OutputBackend* backend);

// Default: sends nothing.
void SendUmp(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
             const UmpWords& words, uint64_t wordCount, uint64_t timestamp);
// Default: a MIDI clock in microseconds of the steady clock.
uint64_t ToMidiClockTimestamp(double targetMs);
uint64_t MidiClockFrequency();
// Defaults: every output is reached, and that never changes.
bool Reaches(const Port& output);
uint64_t ReachGeneration();

}  // namespace Midi

// Called for every message the engine sends to an output port: output port, route, the route's
// runtime state, source id (input port uniqueId, or the route's clockInputPortId for forwarded
// clock messages), output port id, packet, word count, timestamp (0 = at once).
using OutputSink = void (*)(const Port& output, const Route& route, RouteRuntimeState& state, uint64_t sourceId,
                            uint64_t outputPortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp);

// MIDI thread. The default sink: hands the message to Midi::SendUmp; the route is not used.
void SendToEndpoint(const Port& output, const Route& route, RouteRuntimeState& state, uint64_t sourceId,
                    uint64_t outputPortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp);

namespace Korvane {

// Steady-clock milliseconds; the default reads std::chrono::steady_clock.
using SteadyClockSource = double (*)();
void SetSteadyClock(SteadyClockSource source);  // nullptr restores the default
double SteadyClockMs();
// The same clock in whole milliseconds, as the user interface's timers count.
inline uint64_t SteadyClockWholeMs() { return static_cast<uint64_t>(SteadyClockMs()); }

}  // namespace Korvane
