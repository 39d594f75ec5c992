// The fixture of the MIDI back-end tests: the in-process services layer with no devices, a fresh
// app data folder (so the port configuration starts absent), default settings, an empty
// processing queue and log. Logged lines are read back as "LEVEL text".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Records.h"
#include "formats/Settings.h"
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Legacy.h"
#include "midibackend/Loopbacks.h"
#include "midibackend/Ports.h"
#include "platform/midi/inprocess/InProcessDevices.h"
#include "services/Log.h"
#include "tests/ProgramState.h"
#include "tests/formats/TempFolder.h"

namespace MidiTest {

namespace Devices = MidiServices::InProcess;
using MidiServices::Direction;

// An endpoint with one block per (name, direction, first group, group count).
inline MidiServices::EndpointInfo Endpoint(std::string id, std::string name,
                                           std::vector<MidiServices::GroupTerminalBlock> blocks) {
    return MidiServices::EndpointInfo{std::move(id), std::move(name), std::move(blocks)};
}

inline MidiServices::GroupTerminalBlock Block(std::string name, Direction direction, uint8_t first = 0,
                                              uint8_t count = 1) {
    return MidiServices::GroupTerminalBlock{std::move(name), direction, first, count};
}

class MidiBackendTest : public ProgramStateTest {
protected:
    void SetUp() override {
        MidiServices::UseBackend(MidiServices::Backend::InProcess);
        Devices::Reset();
        PublishPortsSnapshot();
        Midi::ResetUnavailableEnabledPorts();
        InitMidiProcessingQueue();
        TakeLog();
    }

    void TearDown() override {
        Midi::Shutdown();
        Devices::Reset();
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        while (TakeEvent()) {}
        TakeLog();
    }

    // Init, then what the UI frame does with the raised flag.
    int Start() {
        const int result = Midi::Init();
        Frame();
        return result;
    }

    // One UI frame: refresh and update when the devices changed.
    void Frame() { Midi::FollowDeviceChanges(); }

    std::vector<std::string> TakeLog() {
        DrainLogQueue();
        std::vector<std::string> lines;
        for (const auto& entry : LogHistory) lines.push_back(std::string(LogLevelWord(entry.level)) + " " + entry.text);
        LogHistory.clear();
        LogToasts.clear();
        return lines;
    }

    static bool Contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    static size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with(prefix); }));
    }

    // The next queued event, if any (no MIDI thread runs in these tests).
    std::optional<MidiEvent> TakeEvent() {
        MidiEvent event;
        if (!TakeMidiEvent(event, false)) return std::nullopt;
        return event;
    }

    const Port* FindPort(const std::string& endpointId, PortDirection direction, uint8_t group = 0) {
        for (const Port& port : Ports) {
            if (port.endpointId == endpointId && port.direction == direction && port.group == group) return &port;
        }
        return nullptr;
    }

    TempFolder folder_;
    ScopedEnv appData_{"LOCALAPPDATA", folder_.path().c_str()};
};

}  // namespace MidiTest
