// One loaded bundle for the whole test binary (bridge root in a temporary folder, set before any
// instance exists), and a plug-in instance as a host sets it up: processor and controller created
// through the factory, initialised with the host application, connected both ways, set up for
// 32-bit processing at 44100 Hz and activated.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/plugin/HeapCalls.h"
#include "tests/plugin/LockCalls.h"
#include "tests/plugin/TestHost.h"

namespace TestHost {

LoadedModule& Module();
const std::filesystem::path& BridgeRoot();

// Output events a test block may produce without the host's list growing.
inline constexpr size_t kMaxBlockOutputs = 4096;

struct Block {
    std::vector<Steinberg::Vst::Event> inputs;
    ParameterChanges parameters;
    bool withContext = true;
    Steinberg::Vst::ProcessContext context{};
    Steinberg::int32 numSamples = 512;
};

struct Instance : HostedInstance {
    HostApplication host;
    double samplePosition = 0;  // of the next block on a running transport

    Instance();
    ~Instance();

    // Stops processing, deactivates, sets up processing at this sample rate, activates and starts
    // processing again, as a host does when its rate changes.
    void Restart(double sampleRate);

    // Sets the component state from JSON text; returns the processor's result.
    Steinberg::tresult SetStateText(const std::string& text);
    std::string StateText();

    // One block; returns the output events, and the call's result through result.
    std::vector<Steinberg::Vst::Event> Process(Block& block, Steinberg::tresult* result = nullptr);
    // Heap calls the last Process made on this thread inside the plug-in's process (HeapCalls.h).
    uint64_t processHeapCalls = 0;
    // Lock calls the last Process made on this thread inside the plug-in's process (LockCalls.h).
    uint64_t processLockCalls = 0;
    // A block on a playing transport at the given tempo, starting at samplePosition.
    Block PlayingBlock(double tempo = 120.0, Steinberg::int32 numSamples = 512);
};

// Polls the instance files (bridge threads rewrite them four times a second) until one satisfies
// accept, for up to 20 s; returns that file's JSON, or null.
nlohmann::json WaitForInstanceFile(const std::function<bool(const nlohmann::json&)>& accept);

Steinberg::Vst::Event NoteOn(Steinberg::int32 offset, int pitch, float velocity, int channel = 0, int noteId = -1);
Steinberg::Vst::Event NoteOff(Steinberg::int32 offset, int pitch, int channel = 0, int noteId = -1);
Steinberg::Vst::Event ControlChange(Steinberg::int32 offset, int controller, int value, int channel = 0);

}  // namespace TestHost
