/*
 * Moves the port list between "config.json" and the global Ports, and publishes a snapshot when
 * the list is loaded or saved. ReadPortConfig replaces Ports without publishing; LoadPortConfig
 * adds the publishing step. After a read that found a file, Ports holds an entry for the on-screen
 * keyboard, whatever the file contained.
 */
#include "formats/PortConfig.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/Records.h"
#include "engine/shaping/Seams.h"
#include "engine/runtime/Snapshots.h"
#include "formats/RecordJson.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads the document's port list; false when it is not an object or "ports" is malformed.
bool ReadPortDocument(const json& document, std::vector<Port>& ports) {
    if (!document.is_object()) return false;
    const auto found = document.find("ports");
    // An object without "ports" is a valid empty list, so its file is not set aside as malformed.
    if (found == document.end()) {
        ports.clear();
        return true;
    }
    return ReadPortList(*found, ports);
}

}  // namespace

fs::path PortConfigFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "config.json";
}

void LoadPortConfig(const fs::path& appDataFolder) {
    if (ReadPortConfig(appDataFolder)) PublishPortsSnapshot();
}

bool ReadPortConfig(const fs::path& appDataFolder) {
    const fs::path path = PortConfigFilePath(appDataFolder);
    if (path.empty()) return false;
    bool found = false;
    const std::optional<json> document = ReadStateFile(path, "port configuration", &found);
    // With no file, Ports keeps its current content and LoadPortConfig publishes nothing.
    if (!found) return false;
    std::vector<Port> ports;
    // A malformed list may have been filled partly before it failed, so it is emptied. A file that
    // was found but gave no document also continues with an empty list.
    if (document && !ReadPortDocument(*document, ports)) {
        ports.clear();
        SetStateFileAside(path, "port configuration");
    }
    Ports = std::move(ports);

    const auto keyboard = std::find_if(Ports.begin(), Ports.end(),
                                       [](const Port& port) { return port.uniqueId == kOnScreenKeyboardPortId; });
    if (keyboard != Ports.end()) {
        // Only the custom name survives from the file; it is moved out before the assignment
        // overwrites the entry with the built-in definition.
        std::string customName = std::move(keyboard->customName);
        *keyboard = MakeOnScreenKeyboardPort();
        keyboard->customName = std::move(customName);
    } else {
        Ports.push_back(MakeOnScreenKeyboardPort());
    }
    return true;
}

bool SavePortConfig(const fs::path& appDataFolder) {
    KORVANE_ASSERT_UI_THREAD();
    // Published before the write, so the snapshot follows Ports even when saving fails or the
    // folder is empty.
    PublishPortsSnapshot();
    const fs::path path = PortConfigFilePath(appDataFolder);
    if (!path.empty()) {
        json root = json::object();
        root["ports"] = PortListToJson(Ports);
        if (WriteStateFile(path, root)) return true;
    }
    Korvane::EngineLog(Korvane::LogLevel::Warning,
                       "The port configuration file \"" + path.string() + "\" could not be saved.");
    return false;
}
