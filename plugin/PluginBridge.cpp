/*
 * Exchanges JSON files for one plug-in instance: it reads the instance's command file, writes its
 * status file and removes both at the end. Paths are derived from the instance id, and an empty
 * path makes a read or write give up and a removal skip that file. A missing, malformed or
 * differently versioned command file yields the same empty result, so a caller cannot tell these
 * cases apart.
 */
#include "plugin/PluginBridge.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/JsonFiles.h"

namespace Korvane::Vst3 {

std::optional<BridgeCommand> ReadCommandFile(const std::string& instanceId) {
    if (!IsInstanceIdValid(instanceId)) return std::nullopt;
    const std::filesystem::path path = CommandsFilePath(instanceId);
    if (path.empty()) return std::nullopt;
    const std::optional<nlohmann::json> value = ReadJsonFile(path);
    if (!value || !value->is_object()) return std::nullopt;
    const auto revision = value->find("revision");
    const auto version = value->find("version");
    const auto modifiers = value->find("modifiers");
    const auto processors = value->find("processors");
    // Each iterator is compared with end() before it is dereferenced, and get_ref throws on a
    // value that is not a string, so these tests must keep their order.
    if (revision == value->end() || version == value->end() || !version->is_string() ||
        version->get_ref<const std::string&>() != BuildVersion || modifiers == value->end() || !modifiers->is_array() ||
        processors == value->end() || !processors->is_array())
        return std::nullopt;
    // A signed -1 would convert to 18446744073709551615 and look newer than any real revision, so
    // negatives are refused, as are fractions such as 3.0.
    if (!revision->is_number_unsigned() && !(revision->is_number_integer() && revision->get<int64_t>() >= 0))
        return std::nullopt;
    return BridgeCommand{revision->get<uint64_t>(), *modifiers, *processors};
}

bool WriteInstanceFile(const std::string& instanceId, const std::string& hostName, const std::string& trackName,
                       uint64_t appliedRevision, const nlohmann::json& modifiers, const nlohmann::json& processors,
                       const std::optional<uint32_t>& trackColor) {
    const std::filesystem::path path = InstancesFilePath(instanceId);
    if (path.empty()) return false;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    nlohmann::json object = nlohmann::json::object();
    object["heartbeatMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    object["hostName"] = hostName;
    object["instanceId"] = instanceId;
    object["modifiers"] = modifiers;
    object["name"] = "Korvane";
    object["processors"] = processors;
    object["revision"] = appliedRevision;
    // The key is written even without a colour, so null stays distinct from colour 0.
    object["trackColor"] = trackColor ? nlohmann::json(*trackColor) : nlohmann::json(nullptr);
    object["trackName"] = trackName;
    object["version"] = BuildVersion;
    return WriteJsonFileAtomic(path, object);
}

void RemoveBridgeFiles(const std::string& instanceId) {
    // With an error_code, remove reports failure instead of throwing, so a failed first removal
    // still lets the second run.
    std::error_code ignored;
    const std::filesystem::path instance = InstancesFilePath(instanceId);
    if (!instance.empty()) std::filesystem::remove(instance, ignored);
    const std::filesystem::path command = CommandsFilePath(instanceId);
    if (!command.empty()) std::filesystem::remove(command, ignored);
}

}  // namespace Korvane::Vst3
