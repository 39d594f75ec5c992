// The plug-in's audio processor component: a MIDI effect with a silent stereo output. It keeps the
// modifier chain and the arpeggiators as one immutable snapshot that the host's main thread
// (setState), the bridge thread (commands of the desktop program) and the audio thread (process)
// share through atomic shared-pointer loads and stores, and it learns its host track's name and
// colour from the controller.
//
// Threads: process on the host's audio thread; the bridge thread runs BridgeThreadLoop; every other
// member on the host's main thread. Snapshots replaced by the main or bridge thread are kept in a
// retired list and freed there, never on the audio thread.
#pragma once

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

    // Snapshot access for the bridge (any thread).
    PluginListsPtr LoadLists() const { return std::atomic_load_explicit(&lists, std::memory_order_acquire); }
    // Main or bridge thread: prepares next's modifiers (compiling its scripts), publishes it and
    // frees retired snapshots nobody reads any more.
    void StoreLists(std::shared_ptr<PluginLists> next);
    std::shared_ptr<const std::string> LoadTrackName() const { return std::atomic_load(&trackName); }
    std::shared_ptr<const std::optional<uint32_t>> LoadTrackColor() const { return std::atomic_load(&trackColor); }

    const std::string& InstanceId() const { return instanceId; }
    const std::string& HostName() const { return hostName; }
    uint64_t appliedRevision = 0;  // bridge thread only

private:
    void StartBridgeThread();
    void StopBridgeThread();

    PluginListsPtr lists;
    std::mutex retiredMutex;  // main and bridge thread only
    std::vector<PluginListsPtr> retired;

    // Audio thread only.
    NoteMappings noteMappings;
    PluginArpeggiators arpeggiators;
    OutputEvents output;
    double lastBlockEndBeat = 0.0;
    double expectedBeat = 0.0;
    bool expectedBeatValid = false;
    bool wasPlaying = false;
    bool hadProcessContext = false;

    std::shared_ptr<const std::string> trackName;
    std::shared_ptr<const std::optional<uint32_t>> trackColor;
    const std::string instanceId;
    std::string hostName = "DAW";
    std::jthread bridgeThread;
};

}  // namespace Korvane::Vst3
