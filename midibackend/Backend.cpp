/*
 * Starts and stops the MIDI back end and turns device events into port and connection updates.
 * Init tries the packet services first and falls back to MIDI 1.0 mode; both paths record an open
 * session and a running watcher in the same two flags, which the fallback and Shutdown consult.
 * Watcher events only raise DevicesChangedFlag, and the refresh itself happens when
 * FollowDeviceChanges takes that flag.
 */
#include "midibackend/Backend.h"

#include <algorithm>

#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "formats/Settings.h"
#include "midibackend/Connections.h"
#include "midibackend/Legacy.h"
#include "midibackend/Loopbacks.h"
#include "midibackend/Ports.h"
#include "platform/midi/MidiServices.h"
#include "services/Log.h"

namespace Midi {

namespace {

constexpr const char* kSessionName = "Korvane";

// The kind of event is dropped, because each one leads to the same full refresh.
void WatcherEvent(MidiServices::WatcherEvent) { OnDevicesChanged(); }

// A server that answers but has not taken our client yet (a loaded machine) is waited for quietly.
void WarnWhenNoServer() {
    if (MidiServices::ServerRunning() || MidiServices::ServerAnswers()) return;
    PostLogEntry(LogLevel::Warning,
                 "No JACK server is running, so there are no MIDI ports. Start jackd (with a2jmidid for hardware "
                 "devices) or PipeWire's JACK (pipewire-jack); Korvane connects as soon as one runs.");
}

// Clearing the flag with the session matters to InitializeLegacyMidi, which would otherwise take
// the closed session for an open one and skip opening its own.
void CloseSession() {
    MidiServices::CloseSession();
    MidiServicesSession = false;
}

}  // namespace

void OnDevicesChanged() { DevicesChangedFlag.exchange(true); }

bool FollowDeviceChanges() {
    // Reads and clears the flag in one step, before the refresh. A change that arrives during the
    // refresh raises it again and is handled by the next call; clearing afterwards would lose it.
    // Several events before one call cost a single refresh.
    if (!DevicesChangedFlag.exchange(false)) return false;
    RefreshPorts();
    UpdateConnections();
    return true;
}

std::string GetMidiServicesVersion() { return MidiServices::Version(); }

// Opens only what the flags show as not running. If the watcher cannot start, the session is
// closed again, so a false return leaves none open.
bool InitializeLegacyMidi() {
    MidiServices::Error error;
    if (!MidiServicesSession) {
        if (!MidiServices::OpenSession(kSessionName, &error)) {
            LogError("The MIDI 1.0 interface is unavailable: " + error.text);
            return false;
        }
        MidiServicesSession = true;
    }
    if (!EndpointWatcher) {
        if (!MidiServices::StartWatcher(&WatcherEvent, &error)) {
            CloseSession();
            LogError("The MIDI 1.0 interface is unavailable: " + error.text);
            return false;
        }
        EndpointWatcher = true;
    }
    PostLogEntry(LogLevel::Warning,
                 std::string("Using the MIDI 1.0 interface. MIDI 2.0 and managed loopback endpoints are unavailable "
                             "in this mode. See the documentation: ") +
                     kMidiDocumentationAddress);
    return true;
}

// Each failed step of the packet path falls through to MIDI 1.0 mode instead of returning. For
// example, if the session opens but the watcher fails, the session is closed and
// InitializeLegacyMidi opens a new one.
int Init() {
    PostLogEntry(LogLevel::Debug, "Initializing MIDI session...");
    InstallOutputBackend(true);
    SetRealtimePriorityQuery(&MidiServices::HelperRealtimePriority);
    if (!CurrentSettings.forceLegacyMidi) {
        MidiServices::Error error;
        bool usable = MidiServices::IsUsable(&error);
        if (!usable && error) PostLogEntry(LogLevel::Debug, "MIDI services startup failed: " + error.text);
        if (usable) {
            const std::string version = GetMidiServicesVersion();
            PostLogEntry(LogLevel::Debug, "Using the system-provided MIDI services (version " +
                                              (version.empty() ? std::string("unavailable") : version) + ").");
            if (MidiServices::OpenSession(kSessionName, &error)) {
                MidiServicesSession = true;
                PostLogEntry(LogLevel::Debug, "MIDI session created successfully.");
            } else {
                PostLogEntry(LogLevel::Warning, "MIDI services could not create a session.");
                PostLogEntry(LogLevel::Debug, "  " + error.text);
                PostLogEntry(LogLevel::Warning, "Failed to create a MIDI services session.");
                usable = false;
            }
        }
        if (usable) {
            if (MidiServices::StartWatcher(&WatcherEvent, &error)) {
                EndpointWatcher = true;
                PostLogEntry(LogLevel::Debug, "MIDI endpoint watcher created successfully.");
                // A missing server only warns: the watcher is already running, and Init still
                // reports success.
                WarnWhenNoServer();
                SyncLoopbackEndpoints();
                return 0;
            }
            PostLogEntry(LogLevel::Warning, "MIDI services could not create an endpoint watcher.");
            PostLogEntry(LogLevel::Debug, "  " + error.text);
            PostLogEntry(LogLevel::Warning, "Failed to create a MIDI services endpoint watcher.");
            CloseSession();
        }
    }
    if (InitializeLegacyMidi()) {
        LegacyMidiActive = true;
        WarnWhenNoServer();
        PublishOutputSnapshot();
        // Makes the first FollowDeviceChanges call build ports and connections without waiting for
        // a watcher event.
        DevicesChangedFlag.store(true);
        return 0;
    }
    // Neither mode started, so the output back end installed at the top is withdrawn.
    InstallOutputBackend(false);
    return 1;
}

void Shutdown() {
    PostLogEntry(LogLevel::Debug, "Shutting down...");
    // The mode flag chooses which connections to drop, so it must be read here, before it is
    // cleared further down.
    if (LegacyMidiActive) {
        LegacyConnections.clear();
    } else {
        // The clamp keeps the count usable whatever the setting holds: 0 still removes the
        // endpoint with index 0, and a value above kMaxLoopbacks stops at that limit.
        const int count = std::clamp<int>(CurrentSettings.numEndpoints, 1, kMaxLoopbacks);
        for (int i = 0; i < count; ++i) RemoveLoopbackEndpoint(LoopbackUniqueId(i));
        MidiConnections.clear();
    }
    if (EndpointWatcher) MidiServices::StopWatcher();
    EndpointWatcher = false;
    Ports = {MakeOnScreenKeyboardPort()};
    PublishPortsSnapshot();
    // Comes after the watcher is stopped, so a change raised earlier does not trigger a refresh
    // once the session is closed.
    DevicesChangedFlag.store(false);
    LegacyMidiActive = false;
    PublishOutputSnapshot();
    ResetUnavailableEnabledPorts();
    CloseSession();
    InstallOutputBackend(false);
    SetRealtimePriorityQuery(nullptr);
}

}  // namespace Midi
