// What the JACK tests and benchmarks do in the program's place around its MIDI back end: one UI
// frame's handling of device changes, finding a port, and the shut-down.
//
// Threads: the calling thread plays the UI thread.
#pragma once

#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Records.h"
#include "formats/PortConfig.h"
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Ports.h"
#include "services/Log.h"
#include "services/Services.h"

namespace JackTest {

// The thread id of the MIDI thread, as its name setter reports it.
inline std::atomic<pid_t> MidiThreadId{0};
inline void RecordMidiThread(std::string_view) { MidiThreadId.store(pid_t(gettid())); }

inline void UiFrame() {
    Midi::FollowDeviceChanges();
    ReleaseRetiredSnapshots();
}

inline Port* FindPort(const std::string& endpointId, PortDirection direction) {
    for (Port& port : Ports) {
        if (port.endpointId == endpointId && port.direction == direction) return &port;
    }
    return nullptr;
}

// The user enables the port and the setting is saved, as the ports window does; false when the
// port is not listed or the setting could not be saved.
inline bool EnablePort(const std::string& endpointId, PortDirection direction) {
    Port* port = FindPort(endpointId, direction);
    if (port == nullptr) return false;
    port->enabled = true;
    const bool saved = SavePortConfig(GetAppDataFolder());
    Midi::UpdateConnections();
    return saved;
}

inline Korvane::Modifier Transpose(int8_t semitones) {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Transpose;
    modifier.transpose = semitones;
    return modifier;
}

// The only route: from input to output, an octave up.
inline void RouteAnOctaveUp(uint64_t input, uint64_t output) {
    ::Route route;
    route.inputs = {input};
    route.outputs = {output};
    route.modifiers = {Transpose(12)};
    Routes = {route};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
}

// Stops the MIDI thread and the back end, forgets the routes and the log.
inline void StopProgram() {
    StopMidiThread();
    Midi::Shutdown();
    Routes.clear();
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    ReleaseRetiredSnapshots();
    DrainLogQueue();
    LogHistory.clear();
    LogToasts.clear();
}

}  // namespace JackTest
