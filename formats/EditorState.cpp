#include "formats/EditorState.h"

#include <algorithm>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Seams.h"
#include "formats/RoutesPresets.h"
#include "formats/StateFiles.h"

namespace fs = std::filesystem;
using nlohmann::json;

EditorState CurrentEditorState;

namespace {

void RequireObject(const json& in) {
    if (!in.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + in.type_name(), &in);
}

void ReadBool(const json& object, const char* key, bool& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = found->get<bool>();  // raises unless a JSON boolean
}

// acceptBoolean: false for the 64-bit ids, which take numbers only.
template <class T>
void ReadNumber(const json& object, const char* key, T& field, bool acceptBoolean = true) {
    const auto found = object.find(key);
    if (found != object.end()) field = ReadStateNumber<T>(*found, acceptBoolean);
}

// [[key, value], ...] in ascending key order, so that equal maps give equal text.
template <class Value>
json WriteMap(const std::unordered_map<uint64_t, Value>& map) {
    std::vector<uint64_t> keys;
    keys.reserve(map.size());
    for (const auto& entry : map) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    json pairs = json::array();
    for (const uint64_t key : keys) pairs.push_back(json::array({key, map.at(key)}));
    return pairs;
}

// Pairs of at least two elements, key a number, value read by Value's from_json (null: defaults);
// the first pair of a repeated key wins.
template <class Value>
void ReadMap(const json& object, const char* key, std::unordered_map<uint64_t, Value>& map) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    if (!found->is_array())
        throw json::type_error::create(302, std::string(key) + " must be an array of pairs", &*found);
    for (const json& pair : *found) {
        if (!pair.is_array() || pair.size() < 2)
            throw json::type_error::create(302, std::string(key) + " must hold [key, value] pairs", &pair);
        const uint64_t id = ReadStateNumber<uint64_t>(pair[0], /*acceptBoolean=*/false);
        Value value = pair[1].get<Value>();  // raises before the map is touched
        map.try_emplace(id, std::move(value));
    }
}

bool NumberIs(const json& object, const char* key, double expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() == expected;
}

}  // namespace

// ---------------------------------------------------------------- converters

void to_json(json& out, const EditorPanelUiState& s) {
    out = json::object();
    out["editorVisible"] = s.editorVisible;
    out["modifierPreviewVisible"] = s.modifierPreviewVisible;
}

void from_json(const json& in, EditorPanelUiState& s) {
    if (in.is_null()) {
        s = EditorPanelUiState{};
        return;
    }
    RequireObject(in);
    ReadBool(in, "editorVisible", s.editorVisible);
    ReadBool(in, "modifierPreviewVisible", s.modifierPreviewVisible);
}

void to_json(json& out, const RouteEditorState& s) {
    out = json::object();
    out["configurationVisible"] = s.configurationVisible;
    out["editorVisible"] = s.editorVisible;
    out["modifierPreviewVisible"] = s.modifierPreviewVisible;
    out["inputModifierEditors"] = WriteMap(s.inputModifierEditors);
    out["outputModifierEditors"] = WriteMap(s.outputModifierEditors);
    out["processorEditors"] = WriteMap(s.processorEditors);
}

void from_json(const json& in, RouteEditorState& s) {
    if (in.is_null()) {
        s = RouteEditorState{};
        return;
    }
    RequireObject(in);
    ReadBool(in, "configurationVisible", s.configurationVisible);
    ReadBool(in, "editorVisible", s.editorVisible);
    ReadBool(in, "modifierPreviewVisible", s.modifierPreviewVisible);
    ReadMap(in, "inputModifierEditors", s.inputModifierEditors);
    ReadMap(in, "outputModifierEditors", s.outputModifierEditors);
    ReadMap(in, "processorEditors", s.processorEditors);
}

void to_json(json& out, const EditorState& s) {
    out = json::object();
    out["routingVisible"] = s.routingVisible;
    out["vstVisible"] = s.vstVisible;
    out["visualizerVisible"] = s.visualizerVisible;
    out["keyboardVisible"] = s.keyboardVisible;
    out["onscreenKeyboardPlaybackUniqueId"] = s.onscreenKeyboardPlaybackUniqueId;
    out["globalScaleVisible"] = s.globalScaleVisible;
    out["globalScaleLocked"] = s.globalScaleLocked;
    out["globalScaleRoot"] = s.globalScaleRoot;
    out["globalScaleType"] = s.globalScaleType;
    out["remoteControlVisible"] = s.remoteControlVisible;
    out["visualizerRouteUniqueId"] = s.visualizerRouteUniqueId;
    out["onscreenKeyboardVisualizationRouteUniqueId"] = s.onscreenKeyboardVisualizationRouteUniqueId;
    out["onscreenKeyboardVelocity"] = s.onscreenKeyboardVelocity;
    out["onscreenKeyboardRandomVelocityMin"] = s.onscreenKeyboardRandomVelocityMin;
    out["onscreenKeyboardRandomVelocityMax"] = s.onscreenKeyboardRandomVelocityMax;
    out["onscreenKeyboardChannel"] = s.onscreenKeyboardChannel;
    out["onscreenKeyboardLatch"] = s.onscreenKeyboardLatch;
    out["onscreenKeyboardTranspose"] = s.onscreenKeyboardTranspose;
    out["onscreenKeyboardFirstNote"] = s.onscreenKeyboardFirstNote;
    out["onscreenKeyboardLastNote"] = s.onscreenKeyboardLastNote;
    out["showUnmodifiedEvents"] = s.showUnmodifiedEvents;
    out["showModifiedEvents"] = s.showModifiedEvents;
    out["logVisible"] = s.logVisible;
    out["showInfoLogs"] = s.showInfoLogs;
    out["showWarningLogs"] = s.showWarningLogs;
    out["showErrorLogs"] = s.showErrorLogs;
    out["showDebugLogs"] = s.showDebugLogs;
    out["portsVisible"] = s.portsVisible;
    out["hideUnavailablePorts"] = s.hideUnavailablePorts;
    out["showEnabledPortsOnly"] = s.showEnabledPortsOnly;
    out["showInputPorts"] = s.showInputPorts;
    out["showOutputPorts"] = s.showOutputPorts;
    out["showBidirectionalPorts"] = s.showBidirectionalPorts;
    out["showEnabledRoutesOnly"] = s.showEnabledRoutesOnly;
    out["showRoutesWithModifiersOnly"] = s.showRoutesWithModifiersOnly;
    out["showRoutesWithProcessorsOnly"] = s.showRoutesWithProcessorsOnly;
    out["settingsVisible"] = s.settingsVisible;
    out["aboutVisible"] = s.aboutVisible;
    out["recentRoutePresets"] = s.recentRoutePresets;
    out["routeStates"] = WriteMap(s.routeStates);
}

void from_json(const json& in, EditorState& s) {
    if (in.is_null()) {
        s = EditorState{};
        return;
    }
    RequireObject(in);
    ReadBool(in, "routingVisible", s.routingVisible);
    ReadBool(in, "vstVisible", s.vstVisible);
    ReadBool(in, "visualizerVisible", s.visualizerVisible);
    ReadBool(in, "keyboardVisible", s.keyboardVisible);
    ReadNumber(in, "onscreenKeyboardPlaybackUniqueId", s.onscreenKeyboardPlaybackUniqueId, /*acceptBoolean=*/false);
    ReadBool(in, "globalScaleVisible", s.globalScaleVisible);
    ReadBool(in, "globalScaleLocked", s.globalScaleLocked);
    ReadNumber(in, "globalScaleRoot", s.globalScaleRoot);
    ReadNumber(in, "globalScaleType", s.globalScaleType);
    ReadBool(in, "remoteControlVisible", s.remoteControlVisible);
    ReadNumber(in, "visualizerRouteUniqueId", s.visualizerRouteUniqueId, /*acceptBoolean=*/false);
    ReadNumber(in, "onscreenKeyboardVisualizationRouteUniqueId", s.onscreenKeyboardVisualizationRouteUniqueId,
               /*acceptBoolean=*/false);
    ReadNumber(in, "onscreenKeyboardVelocity", s.onscreenKeyboardVelocity);
    ReadNumber(in, "onscreenKeyboardRandomVelocityMin", s.onscreenKeyboardRandomVelocityMin);
    ReadNumber(in, "onscreenKeyboardRandomVelocityMax", s.onscreenKeyboardRandomVelocityMax);
    ReadNumber(in, "onscreenKeyboardChannel", s.onscreenKeyboardChannel);
    ReadBool(in, "onscreenKeyboardLatch", s.onscreenKeyboardLatch);
    ReadNumber(in, "onscreenKeyboardTranspose", s.onscreenKeyboardTranspose);
    ReadNumber(in, "onscreenKeyboardFirstNote", s.onscreenKeyboardFirstNote);
    ReadNumber(in, "onscreenKeyboardLastNote", s.onscreenKeyboardLastNote);
    ReadBool(in, "showUnmodifiedEvents", s.showUnmodifiedEvents);
    ReadBool(in, "showModifiedEvents", s.showModifiedEvents);
    ReadBool(in, "logVisible", s.logVisible);
    ReadBool(in, "showInfoLogs", s.showInfoLogs);
    ReadBool(in, "showWarningLogs", s.showWarningLogs);
    ReadBool(in, "showErrorLogs", s.showErrorLogs);
    ReadBool(in, "showDebugLogs", s.showDebugLogs);
    ReadBool(in, "portsVisible", s.portsVisible);
    ReadBool(in, "hideUnavailablePorts", s.hideUnavailablePorts);
    ReadBool(in, "showEnabledPortsOnly", s.showEnabledPortsOnly);
    ReadBool(in, "showInputPorts", s.showInputPorts);
    ReadBool(in, "showOutputPorts", s.showOutputPorts);
    ReadBool(in, "showBidirectionalPorts", s.showBidirectionalPorts);
    ReadBool(in, "showEnabledRoutesOnly", s.showEnabledRoutesOnly);
    ReadBool(in, "showRoutesWithModifiersOnly", s.showRoutesWithModifiersOnly);
    ReadBool(in, "showRoutesWithProcessorsOnly", s.showRoutesWithProcessorsOnly);
    ReadBool(in, "settingsVisible", s.settingsVisible);
    ReadBool(in, "aboutVisible", s.aboutVisible);
    if (const auto found = in.find("recentRoutePresets"); found != in.end())
        s.recentRoutePresets = found->get<std::vector<std::string>>();  // raises unless strings only
    ReadMap(in, "routeStates", s.routeStates);
}

// ---------------------------------------------------------------- live state and file

RouteEditorState& GetRouteEditorState(uint64_t key) { return CurrentEditorState.routeStates[key]; }

uint64_t InstanceEditorKey(std::string_view instanceId) { return Fnv1a64(instanceId) | kInstanceEditorKeyBit; }

fs::path EditorStateFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "editor.json";
}

void LoadEditorState(const fs::path& appDataFolder) {
    const fs::path path = EditorStateFilePath(appDataFolder);
    if (path.empty()) return;
    bool found = false;
    const std::optional<json> document = ReadStateFile(path, "editor state", &found);
    if (!found) return;  // missing or not openable: the state stays, nothing is pruned
    bool usable = false;
    if (document) {
        try {
            EditorState state = document->get<EditorState>();
            RequireObject(*document);  // null reads as the defaults but is not a usable file
            if (NumberIs(*document, "onscreenKeyboardFirstNote", 0) &&
                NumberIs(*document, "onscreenKeyboardLastNote", 127)) {
                state.onscreenKeyboardFirstNote = 21;  // older files stored the whole MIDI range
                state.onscreenKeyboardLastNote = 108;
            }
            CurrentEditorState = std::move(state);
            usable = true;
        } catch (const std::exception&) {
            // Parsed but of the wrong shape: keep the user's file rather than let the next save
            // overwrite it.
            SetStateFileAside(path, "editor state");
        }
    }
    if (!usable) CurrentEditorState = EditorState{};
    GlobalScaleRoot.store(CurrentEditorState.globalScaleRoot, std::memory_order_relaxed);
    PruneRecentRoutePresets(appDataFolder, CurrentEditorState.recentRoutePresets, /*saveWhenChanged=*/false);
}

bool SaveEditorState(const fs::path& appDataFolder) {
    const fs::path path = EditorStateFilePath(appDataFolder);
    if (!path.empty() && WriteStateFile(path, json(CurrentEditorState))) return true;
    Korvane::EngineLog(Korvane::LogLevel::Warning,
                       "The editor state file \"" + path.string() + "\" could not be saved.");
    return false;
}
