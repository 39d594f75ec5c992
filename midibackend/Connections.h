// Connections, input and sending: one services-layer connection per endpoint that has an
// enabled, available port; received packets become MidiEvents for the MIDI thread; the engine's
// output packets go to the endpoints. The MIDI thread sees the live outputs as an immutable
// snapshot that the UI thread republishes after every change.
//
// Threads:
//   UI thread     - UpdateConnections, PublishOutputSnapshot, PostOnScreenKeyboardNote, MidiConnections.
//   layer threads - OnMessageReceived (the services layer's delivery thread).
//   MIDI thread   - BackendSendUmp and BackendToMidiClockTimestamp, reached through the engine's
//                   Midi::SendUmp and Midi::ToMidiClockTimestamp once InstallOutputBackend ran.
//                   A connection whose last holder is a snapshot on the MIDI thread is
//                   disconnected there; that only queues the disconnect and never blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/shaping/Records.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Ump.h"
#include "platform/midi/MidiServices.h"

struct RouteRuntimeState;

namespace Midi {

struct LegacyConnection;

// One open endpoint connection; held by shared pointers, never copied. The last holder
// disconnects it.
struct Connection {
    uint64_t endpointHash = ~0ull;
    std::string endpointId;
    std::string name;
    bool session = false;  // made in the session (the layer has one session at a time)
    MidiServices::ConnectionId connection = 0;
    bool connected = false;
    // The SysEx being sent (MIDI thread only): its data bytes so far and whether a part of it
    // could not be queued.
    uint32_t sysExBytes = 0;
    bool sysExDropped = false;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();
};

extern std::vector<std::shared_ptr<Connection>> MidiConnections;

struct WinMidiOutputSnapshot {
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::shared_ptr<LegacyConnection>> legacyOutputs;
    bool legacy = false;
};

// Replaced whole by the UI thread; starts empty.
extern SnapshotSlot<WinMidiOutputSnapshot> OutputSnapshot;

void UpdateConnections();
void PublishOutputSnapshot();
// The handler of every connection; tag = the endpoint's hash.
void OnMessageReceived(uint64_t endpointHash, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);
void PostOnScreenKeyboardNote(uint8_t note, uint8_t velocity, uint8_t channel, bool on);

// MIDI thread: the back end's send and clock, installed into the engine's output seam.
void BackendSendUmp(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
                    const UmpWords& words, uint64_t wordCount, uint64_t timestamp);
uint64_t BackendToMidiClockTimestamp(double targetMs);
// Whether the output snapshot holds a connection that sends to the port's endpoint.
bool BackendReaches(const Port& output);
// UI thread, while no MIDI thread runs: makes the engine send through this back end (nullptr
// back to the engine's defaults with `install` false).
void InstallOutputBackend(bool install);

}  // namespace Midi
