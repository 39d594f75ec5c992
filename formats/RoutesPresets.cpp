/*
 * Saves and loads the whole routing set-up or one route as JSON presets. Both loads resolve a
 * path, parse the file and pass the JSON to a Read...Document function, which migrates old keys,
 * fills a local value and moves it out as its last step. Those functions turn exceptions into a
 * reason text, and the loads put the file path in front of it. A routes load then updates shared
 * state in a fixed order: the routes and engine words, the hash, the snapshot, the triggers, and
 * last the recent list.
 */
#include "formats/RoutesPresets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Presets.h before Snapshots.h: its enumerator Routes would otherwise shadow the global route list.
#include "formats/Presets.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// A route holds modifiers in three places: its own chain, one chain per input port and one per
// output port. Each chain is normalized by itself.
void NormalizeRouteModifierNumbers(Route& route) {
    Korvane::NormalizeModifierNumbers(route.modifiers);
    for (auto& [port, chain] : route.inputModifiers) Korvane::NormalizeModifierNumbers(chain);
    for (auto& [port, chain] : route.outputModifiers) Korvane::NormalizeModifierNumbers(chain);
}

// Without new ids, loading one preset into two routes would give both the same modifier ids from
// the file.
void GiveModifiersFreshIds(std::vector<Korvane::Modifier>& chain) {
    for (Korvane::Modifier& modifier : chain) modifier.uniqueId = NextUniqueIdUnlocked();
}

}  // namespace

void RenameJsonKey(json& value, std::string_view oldKey, std::string_view newKey) {
    // Iterating over a JSON number or string visits that value itself once, so without this return
    // the recursion below would never end.
    if (!value.is_array() && !value.is_object()) return;
    for (json& element : value) RenameJsonKey(element, oldKey, newKey);  // array elements or member values
    if (!value.is_object()) return;
    const std::string oldName(oldKey);
    const std::string newName(newKey);
    // The children were handled first, so a value moved to the new key has already been migrated
    // inside.
    const auto found = value.find(oldName);
    if (found == value.end()) return;
    // Objects are std::map based, so inserting the new key leaves found valid. With both keys
    // present, as in {"divisiScheme": 1, "voiceSplitting": 2}, the 2 stays and the 1 is dropped.
    if (!value.contains(newName)) value[newName] = std::move(*found);
    value.erase(oldName);
}

bool ReadRoutesPresetDocument(json document, RoutesPresetContent& out, std::string* error) {
    try {
        RenameJsonKey(document, "divisiScheme", "voiceSplitting");
        if (!document.is_object()) {
            SetError(error, "a routes preset must be a JSON object");
            return false;
        }
        RoutesPresetContent content;
        // A document without "routes" is accepted and gives an empty list, so loading it removes
        // the current routes.
        if (const auto it = document.find("routes"); it != document.end()) {
            if (!ReadRouteList(*it, content.routes, error)) return false;
        }
        for (Route& route : content.routes) NormalizeRouteModifierNumbers(route);
        uint16_t bpm = 120;
        if (const auto it = document.find("internalClockBpm"); it != document.end())
            bpm = ReadStateNumber<uint16_t>(*it, true);
        // With the limits 20 and 300, a stored 10 becomes 20 and a stored 400 becomes 300.
        content.internalClockBpm = std::clamp(bpm, kMinInternalClockBpm, kMaxInternalClockBpm);
        if (const auto it = document.find("globalScaleMask"); it != document.end()) {
            // is_number_integer is also true for unsigned values, so the unsigned case comes first
            // and the second branch gets the negative ones. 4097 (0x1001) gives 1, and -1 gives
            // 0xFFF. A fraction or a string is no error: the mask stays empty and the load keeps
            // the current one.
            if (it->is_number_unsigned())
                content.globalScaleMask = static_cast<uint16_t>(it->get<uint64_t>() & 0xFFFu);
            else if (it->is_number_integer())
                content.globalScaleMask = static_cast<uint16_t>(static_cast<uint64_t>(it->get<int64_t>()) & 0xFFFu);
        }
        out = std::move(content);
        return true;
    } catch (const std::exception& exception) {
        SetError(error, exception.what());
        return false;
    }
}

bool ReadRoutePresetDocument(json document, Route& out, std::string* error) {
    try {
        // The contains test also matters for document["route"] below, which would insert a null
        // for a missing key.
        if (!document.is_object() || !document.contains("route")) {
            SetError(error, "a route preset must be a JSON object with \"route\"");
            return false;
        }
        RenameJsonKey(document, "divisiScheme", "voiceSplitting");
        MigrateCalibrationPoints(document);
        Route route;
        if (!ReadRoute(document["route"], route, error)) return false;
        // Has to happen before out is overwritten below; the id stored in the file is dropped.
        route.uniqueId = out.uniqueId;
        NormalizeRouteModifierNumbers(route);
        GiveModifiersFreshIds(route.modifiers);
        for (auto& [port, chain] : route.inputModifiers) GiveModifiersFreshIds(chain);
        for (auto& [port, chain] : route.outputModifiers) GiveModifiersFreshIds(chain);
        out = std::move(route);
        return true;
    } catch (const std::exception& exception) {
        SetError(error, exception.what());
        return false;
    }
}

bool SaveRoutesPreset(const fs::path& appDataFolder, std::string_view name, std::string* error) {
    KORVANE_ASSERT_UI_THREAD();
    json document = json::object();
    document["routes"] = RouteListToJson(Routes);
    document["globalScaleMask"] = GlobalScaleMask.load();
    document["internalClockBpm"] = InternalClockBpm.load();
    // Returning here keeps the old hash, so a set-up whose write failed does not count as saved.
    if (!SavePresetDocument(appDataFolder, name, PresetKind::AllRoutes, std::move(document), error)) return false;
    LastSavedConfigurationHash = ComputeConfigurationHash(true);
    return true;
}

bool LoadRoutesPreset(const fs::path& appDataFolder, std::string_view name, const RoutesPresetLoadOptions& options,
                      std::string* error) {
    const fs::path path = PresetFilePath(appDataFolder, name, PresetKind::AllRoutes, error);
    if (path.empty()) return false;
    if (!EnsurePresetsFolder(appDataFolder, error)) return false;
    std::optional<json> document = LoadPresetDocument(path, error);
    if (!document) return false;
    RoutesPresetContent content;
    // Collected separately because error may be null and the file path has to go in front of the
    // text.
    std::string reason;
    if (!ReadRoutesPresetDocument(std::move(*document), content, &reason)) {
        SetError(error, "The preset file " + path.string() + " could not be read: " + reason);
        return false;
    }

    // Read whole: from here on nothing can fail, so the set-up is never left half replaced.
    Routes = std::move(content.routes);
    if (!options.internalClockBpmLocked) InternalClockBpm.store(content.internalClockBpm);
    if (!options.globalScaleLocked && content.globalScaleMask) GlobalScaleMask.store(*content.globalScaleMask);
    // Computed after the assignments above, so it describes the loaded set-up. The same value goes
    // to the saved hash and the snapshot, which keeps the two in agreement.
    const uint64_t hash = ComputeConfigurationHash(true);
    LastSavedConfigurationHash = hash;
    PublishRoutesSnapshot(hash);
    // The new snapshot is already published when the triggers run.
    for (const Route& route : Routes) route.FireTriggers();

    if (options.recentRoutePresets != nullptr) {
        std::vector<std::string>& recent = *options.recentRoutePresets;
        // Passes false because the list is about to change again; the single save below covers
        // both changes.
        PruneRecentRoutePresets(appDataFolder, recent, false);
        if (RoutesPresetExists(appDataFolder, name)) {
            // Loading "C" with the list A, B, C gives C, A, B: the old entry goes before the new
            // one is put in front, so no name appears twice.
            std::erase(recent, name);
            recent.insert(recent.begin(), std::string(name));
            if (options.saveEditorState) options.saveEditorState();
        }
    }
    return true;
}

bool SaveRoutePreset(const fs::path& appDataFolder, std::string_view name, const Route& route, std::string* error) {
    KORVANE_ASSERT_UI_THREAD();
    json document = json::object();
    document["route"] = RouteToJson(route);
    return SavePresetDocument(appDataFolder, name, PresetKind::Route, std::move(document), error);
}

bool LoadRoutePreset(const fs::path& appDataFolder, std::string_view name, Route& target, std::string* error) {
    // No folder is created here: a missing folder is a missing preset.
    const fs::path path = PresetFilePath(appDataFolder, name, PresetKind::Route, error);
    if (path.empty()) return false;
    std::optional<json> document = LoadPresetDocument(path, error);
    if (!document) return false;
    std::string reason;
    // target is passed as out because the reader takes the uniqueId to keep from it.
    if (!ReadRoutePresetDocument(std::move(*document), target, &reason)) {
        SetError(error, "The preset file " + path.string() + " could not be read: " + reason);
        return false;
    }
    return true;
}

bool RoutesPresetExists(const fs::path& appDataFolder, std::string_view name) {
    return PresetExists(appDataFolder, name, PresetKind::AllRoutes);
}

bool PruneRecentRoutePresets(const fs::path& appDataFolder, std::vector<std::string>& recent, bool saveWhenChanged,
                             const std::function<void()>& save) {
    std::vector<std::string> kept;
    for (const std::string& name : recent) {
        // The list A, B, A with B's file gone becomes just A. Testing for duplicates first saves a
        // file check for repeated names.
        if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
        if (RoutesPresetExists(appDataFolder, name)) kept.push_back(name);
    }
    // Compared before the move, which overwrites recent. The save callback runs after it and so
    // sees the pruned list.
    const bool changed = kept != recent;
    recent = std::move(kept);
    if (changed && saveWhenChanged && save) save();
    return changed;
}
