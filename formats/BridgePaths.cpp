/*
 * Builds the bridge's file paths, with one private function doing the checks and the joining for
 * both folders. Failure travels as an empty path: an unknown base folder gives an empty root,
 * which is not absolute and so gives an empty file path.
 */
#include "formats/BridgePaths.h"

#include <string>

#include "platform/appdata/KnownFolders.h"

namespace fs = std::filesystem;

namespace {

// With folder "commands", id "12-ab" gives root/commands/12-ab.json, while "12-AB" gives an empty
// path because capitals are refused.
fs::path BridgeFilePath(const fs::path& root, const char* folder, std::string_view instanceId) {
    if (!root.is_absolute() || !IsInstanceIdValid(instanceId)) return {};
    return root / folder / (std::string(instanceId) + ".json");
}

}  // namespace

fs::path GetBridgeRoot() {
    const fs::path base = Platform::LocalAppDataFolder();
    if (!base.is_absolute()) return {};
    return base / "Korvane" / "vst3";
}

bool IsInstanceIdValid(std::string_view instanceId) {
    if (instanceId.empty()) return false;
    for (const char c : instanceId) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

fs::path InstancesFilePath(const fs::path& root, std::string_view instanceId) {
    return BridgeFilePath(root, "instances", instanceId);
}

fs::path CommandsFilePath(const fs::path& root, std::string_view instanceId) {
    return BridgeFilePath(root, "commands", instanceId);
}

fs::path InstancesFilePath(std::string_view instanceId) { return InstancesFilePath(GetBridgeRoot(), instanceId); }

fs::path CommandsFilePath(std::string_view instanceId) { return CommandsFilePath(GetBridgeRoot(), instanceId); }
