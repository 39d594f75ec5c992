// What the MIDI thread keeps between events and passes, gathered in one record reached through
// one accessor: the runtime state of every route it has met, its readers of the port and route
// snapshots, the internal clock's position, what the stuck-note release has seen, and whether
// the route status changed since its last publication. Also the calls that read or extend that
// state for the routing, the output stage, the clocks and the rings.
//
// Threads: MIDI thread only (or one test thread driving the MIDI thread's passes while no MIDI
// thread runs).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/runtime/RouteRuntime.h"
#include "engine/runtime/Snapshots.h"

// Whether a route's port list holds the port.
inline bool ContainsId(const std::vector<uint64_t>& ids, uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

struct MidiThreadState {
    // Runtime state of every route id the thread has met; entries are never removed.
    std::unordered_map<uint64_t, RouteRuntimeState> routeRuntimes;
    std::optional<SnapshotReader<RouteList>> routesReader;
    std::optional<SnapshotReader<PortList>> portsReader;

    // Internal clock (reset by start-up).
    uint16_t clockLastBpm = 0;       // tempo of the clock's last pass; 0 before the first
    double clockNextPulseMs = -1.0;  // steady-clock ms of the next pulse
    uint8_t clockPulseCounter = 0;   // pulses since the last quarter note, 0..23
    // No route took steps at the last clock pass: the thread sleeps until the next quarter note
    // and applies the pulses in between late (CatchUpDeferredPulses).
    bool clockPulsesDeferred = false;

    // The route and port lists the stuck-note release last looked at (ReleaseNotesOfChangedPaths).
    uint64_t releaseSeenGeneration = ~0ull;
    const RouteList* releaseSeenRoutes = nullptr;
    uint64_t releaseSeenPortsGeneration = ~0ull;
    const PortList* releaseSeenPorts = nullptr;
    uint64_t releaseSeenReachGeneration = ~0ull;

    // Something the route status shows may have changed since the last publication.
    bool routeStatusChanged = false;
};

// The one MIDI thread state of the process.
MidiThreadState& TheMidiThreadState();

// The entry of a route id, created with the defaults when missing (which changes the status).
RouteRuntimeState& FindOrCreateRouteRuntime(uint64_t routeId);

// Picks up newer port and route snapshots (a single word read when nothing changed); the ones
// replaced go back to the UI thread to be freed. Called before each event and clock pass.
void RefreshMidiThreadSnapshots();
// The lists as of the last refresh; valid until the next refresh.
const RouteList& MidiThreadRoutes();
const PortList& MidiThreadPorts();
// Hands everything held back to the UI thread (at the end of the loop).
void ReleaseMidiThreadSnapshots();

// Whether any chain of the routes (route, input port or output port chain) holds the modifier.
bool ModifierInRoutes(uint64_t modifierId, const RouteList& routes);

// Something the status shows may have changed (a send, a new route entry, a beat length or
// quarter note); cleared by the next publication (PublishRouteEntryUiStates). While it is clear
// the published map already shows the current status, so the thread does not wake to publish it
// again.
void MarkRouteStatusChanged();
bool RouteStatusChangedSincePublication();
