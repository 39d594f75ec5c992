// The plug-in side of the instance bridge: a thread per instance that applies newer command files
// the desktop program writes for this instance and rewrites the instance's own file (heartbeat,
// host and track, lists) four times a second, and reports an overflowed output block (once). Files
// live under GetBridgeRoot(); with no root the bridge writes nothing.
//
// Threads: any thread (RemoveBridgeFiles on the main thread after the processor's bridge thread,
// BridgeThreadLoop in PluginProcessor.h, has been joined).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Korvane::Vst3 {

struct BridgeCommand {
    uint64_t revision = 0;
    nlohmann::json modifiers;   // array
    nlohmann::json processors;  // array
};

std::optional<BridgeCommand> ReadCommandFile(const std::string& instanceId);

bool WriteInstanceFile(const std::string& instanceId, const std::string& hostName, const std::string& trackName,
                       uint64_t appliedRevision, const nlohmann::json& modifiers, const nlohmann::json& processors,
                       const std::optional<uint32_t>& trackColor);

void RemoveBridgeFiles(const std::string& instanceId);

}  // namespace Korvane::Vst3
