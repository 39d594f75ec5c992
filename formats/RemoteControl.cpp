/*
 * Moves the remote-control configuration between its JSON file and CurrentRemoteControl, and finds
 * the preset mapped to a program number. A load runs the two from_json converters, then the clamp,
 * and last stores the port id in RemoteControlInputPortId. The converters report bad input by
 * throwing; LoadRemoteControl turns that into defaults and sets the file aside.
 */
#include "formats/RemoteControl.h"

#include <algorithm>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Seams.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

RemoteControlConfig CurrentRemoteControl;

namespace {

// Null throws here as well, so both from_json overloads return on null before they call it.
void RequireObjectOrNull(const json& in) {
    if (!in.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + in.type_name(), &in);
}

}  // namespace

fs::path RemoteControlFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "remote-control.json";
}

void to_json(json& out, const RemoteControlMapping& mapping) {
    out = json::object();
    out["programIndex"] = mapping.programIndex;
    out["presetName"] = mapping.presetName;
}

void from_json(const json& in, RemoteControlMapping& mapping) {
    // Reset first, so a key missing from the file gives the default and not whatever the caller's
    // object held.
    mapping = RemoteControlMapping{};
    if (in.is_null()) return;
    RequireObjectOrNull(in);
    if (const auto found = in.find("programIndex"); found != in.end())
        mapping.programIndex = ReadStateNumber<int32_t>(*found, /*acceptBoolean=*/false);
    if (const auto found = in.find("presetName"); found != in.end()) mapping.presetName = found->get<std::string>();
}

void to_json(json& out, const RemoteControlConfig& config) {
    out = json::object();
    out["inputPortId"] = config.inputPortId;
    out["mappings"] = config.mappings;
}

void from_json(const json& in, RemoteControlConfig& config) {
    config = RemoteControlConfig{};
    if (in.is_null()) return;
    RequireObjectOrNull(in);
    if (const auto found = in.find("inputPortId"); found != in.end())
        config.inputPortId = ReadStateNumber<uint64_t>(*found, /*acceptBoolean=*/false);
    if (const auto found = in.find("mappings"); found != in.end()) {
        // A null list raises too, whereas a null element inside the array becomes a default
        // mapping.
        if (!found->is_array())
            throw json::type_error::create(302, std::string("type must be array, but is ") + found->type_name(),
                                           &*found);
        config.mappings = found->get<std::vector<RemoteControlMapping>>();
    }
}

const RemoteControlMapping* FindRemoteControlMapping(const RemoteControlConfig& config, int32_t program) {
    // With the mappings {5, ""} and {5, "Pad"}, program 5 yields the second. The pointer refers
    // into config.mappings and lasts only until that vector changes.
    for (const RemoteControlMapping& mapping : config.mappings)
        if (mapping.programIndex == program && !mapping.presetName.empty()) return &mapping;
    return nullptr;
}

void LoadRemoteControl(const fs::path& appDataFolder) {
    CurrentRemoteControl = RemoteControlConfig{};
    const fs::path path = RemoteControlFilePath(appDataFolder);
    if (!path.empty()) {
        if (const std::optional<json> document = ReadStateFile(path, "remote-control")) {
            try {
                CurrentRemoteControl = document->get<RemoteControlConfig>();
            } catch (const std::exception&) {
                CurrentRemoteControl = RemoteControlConfig{};
                SetStateFileAside(path, "remote-control");
            }
        }
    }
    // A stored 200 becomes 127 and -3 becomes 0, so such a mapping then answers to the program at
    // that end of the range.
    for (RemoteControlMapping& mapping : CurrentRemoteControl.mappings)
        mapping.programIndex = std::clamp<int32_t>(mapping.programIndex, 0, 127);
    // Reached on failure too, so the word then says "none" instead of keeping an earlier port.
    RemoteControlInputPortId.store(CurrentRemoteControl.inputPortId, std::memory_order_relaxed);
}

bool SaveRemoteControl(const fs::path& appDataFolder) {
    KORVANE_ASSERT_UI_THREAD();
    const fs::path path = RemoteControlFilePath(appDataFolder);
    if (!path.empty() && WriteStateFile(path, json(CurrentRemoteControl))) return true;
    Korvane::EngineLog(Korvane::LogLevel::Warning,
                       "The remote-control file \"" + path.string() + "\" could not be saved.");
    return false;
}
