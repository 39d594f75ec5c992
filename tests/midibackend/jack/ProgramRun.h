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
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Ports.h"
#include "services/Log.h"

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
