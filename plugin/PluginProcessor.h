// The plug-in's audio processor component: a MIDI effect with a silent stereo output. It keeps the
// modifier chain and the arpeggiators as one immutable snapshot that the host's main thread
// (setState) and the bridge thread (commands of the desktop program) replace and the audio thread
// (process) reads without a lock (SnapshotHandOff.h), and it learns its host track's name and
// colour from the controller.
//
// Threads: process on the host's audio thread; the bridge thread runs BridgeThreadLoop; every other
// member on the host's main thread (setProcessing and setActive may also come from the audio
// thread). Replaced snapshots are freed by the main or bridge thread, never on the audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "plugin/NoteMappings.h"
#include "plugin/PluginArpeggiator.h"
#include "plugin/PluginState.h"
#include "plugin/PluginTransport.h"
#include "plugin/SnapshotHandOff.h"
#include "plugin/vst/AudioEffect.h"

namespace Korvane::Vst3 {

// Output events one block can hold.
inline constexpr size_t kMaxOutputEvents = 8192;

// 32 lower-case hexadecimal digits from a non-deterministic source.
std::string MakeInstanceId();

class PluginProcessor : public Vst3Sdk::AudioEffect {
public:
    PluginProcessor();
    ~PluginProcessor() override;

    static Steinberg::FUnknown* createInstance(void* context);

    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;

    // Snapshot access for the main and bridge threads (never the audio thread).
    PluginListsPtr LoadLists() const { return lists.Load(); }
    // Main or bridge thread: prepares next's modifiers (compiling its scripts), publishes it and
    // frees retired snapshots the audio thread no longer reads.
    void StoreLists(std::shared_ptr<PluginLists> next);
    // Bridge thread (and the destructor): says once per instance that a block's output overflowed.
    void LogDroppedOutputOnce();
    std::shared_ptr<const std::string> LoadTrackName() const { return std::atomic_load(&trackName); }
    std::shared_ptr<const std::optional<uint32_t>> LoadTrackColor() const { return std::atomic_load(&trackColor); }

    const std::string& InstanceId() const { return instanceId; }
    const std::string& HostName() const { return hostName; }
    uint64_t appliedRevision = 0;  // bridge thread only

private:
    void StartBridgeThread();
    void StopBridgeThread();

    std::mutex storeMutex;  // main and bridge thread: one store at a time
    SnapshotHandOff<PluginLists> lists;
    // Host rate from setupProcessing (0 when none was given), for blocks without a context rate.
    std::atomic<double> setupSampleRate{0.0};
    // Set when processing stops or the component deactivates: the next block ends every note the
    // plug-in left sounding and forgets the keys the arpeggiators held.
    std::atomic<bool> endSoundingNotes{false};
    std::atomic<bool> outputDropped{false};  // set by the audio thread
    bool droppedOutputLogged = false;        // bridge thread, then the destructor

    // Audio thread only.
    // Ends every note the chain and the arpeggiators left sounding (note-offs at offset 0).
    void EndProcessedNotes();
    // Ends every note that went through unchanged while bypassed.
    void EndPassedNotes();
    bool bypassed = false;
    // Per channel and pitch: note-ons passed through while bypassed and not yet ended (at most 255).
    std::array<uint8_t, 16 * 128> passedNotes{};
    NoteMappings noteMappings;
    PluginArpeggiators arpeggiators;
    OutputEvents output;
    TransportMemory transportMemory;

    std::shared_ptr<const std::string> trackName;
    std::shared_ptr<const std::optional<uint32_t>> trackColor;
    const std::string instanceId;
    std::string hostName = "DAW";
    std::jthread bridgeThread;
};

// The bridge thread's body (BridgeThread.cpp): applies the desktop program's newer commands and
// rewrites the instance's own file four times a second until stopped.
void BridgeThreadLoop(PluginProcessor& processor, std::stop_token stop);

}  // namespace Korvane::Vst3
