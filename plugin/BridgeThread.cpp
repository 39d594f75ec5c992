// The body of the processor's bridge thread: the bridge's files read and written for one instance.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "formats/RecordJson.h"
#include "plugin/PluginBridge.h"
#include "plugin/PluginProcessor.h"

namespace Korvane::Vst3 {

void BridgeThreadLoop(PluginProcessor& processor, std::stop_token stop) {
    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    while (!stop.stop_requested()) {
        processor.LogDroppedOutputOnce();
        if (std::optional<BridgeCommand> command = ReadCommandFile(processor.InstanceId());
            command && command->revision > processor.appliedRevision) {
            auto next = std::make_shared<PluginLists>();
            if (ReadModifierList(command->modifiers, next->modifiers) &&
                ReadProcessorList(command->processors, next->processors)) {
                processor.StoreLists(std::move(next));
                processor.appliedRevision = command->revision;
            }
        }
        const PluginListsPtr lists = processor.LoadLists();
        const auto trackName = processor.LoadTrackName();
        const auto trackColor = processor.LoadTrackColor();
        (void)WriteInstanceFile(processor.InstanceId(), processor.HostName(), *trackName, processor.appliedRevision,
                                ModifierListToJson(lists->modifiers), ProcessorListToJson(lists->processors),
                                *trackColor);
        // A stop request ends the wait early, so closing an instance does not wait out the pass.
        std::unique_lock lock(sleepMutex);
        sleeper.wait_for(lock, stop, std::chrono::milliseconds(250), [] { return false; });
    }
}

}  // namespace Korvane::Vst3
