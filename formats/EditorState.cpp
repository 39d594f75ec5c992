/*
 * Keeps the editor's live state and converts it to and from "editor.json". Each record has one
 * list of key and field pairs; WriteFields and ReadFields walk that list with different visitors,
 * and the overloads of FieldToJson and FieldFromJson choose the conversion by field type. Maps
 * convert their values through the JSON converters, so nested records follow the same path.
 * Loading fills a separate state, moves it into CurrentEditorState, and then brings
 * GlobalScaleRoot and the recent presets into line with it.
 */
#include "formats/EditorState.h"

#include <algorithm>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Seams.h"
#include "formats/RoutesPresets.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

// References from GetRouteEditorState point into this object. They survive later insertions, since
// an unordered_map does not move its elements, but not a load, which replaces the whole state.
EditorState CurrentEditorState;

namespace {

// Raises the same kind of error as the library's own value() on a non-object, so callers handle it
// like other JSON errors.
void RequireObject(const json& in) {
    if (!in.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + in.type_name(), &in);
}

// [[key, value], ...] in ascending key order, so that equal maps give equal text.
template <class Value>
json WriteMap(const std::unordered_map<uint64_t, Value>& map) {
    // Pairs let the keys stay JSON numbers, which object member names cannot be: {7: a, 2: b}
    // becomes [[2, b], [7, a]].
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
    // A missing key leaves the map as it is. Entries found are added without clearing it first, so
    // the result equals the file's content only when the map starts out empty.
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

// Looks at the file's own value, so a missing key does not match even if the field's default
// equals the expected number. Comparing as double treats 0 and 0.0 alike.
bool NumberIs(const json& object, const char* key, double expected) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() && found->get<double>() == expected;
}

// ---------------------------------------------------------------- field lists

// Each record's keys in "editor.json", listed once for writing and reading alike.
template <class Panel, class Visit>
void VisitPanelFields(Panel& s, Visit&& visit) {
    visit("editorVisible", s.editorVisible);
    visit("modifierPreviewVisible", s.modifierPreviewVisible);
}

// The record type is a template parameter because writing passes a const record and reading a
// mutable one.
template <class RouteState, class Visit>
void VisitRouteEditorFields(RouteState& s, Visit&& visit) {
    visit("configurationVisible", s.configurationVisible);
    visit("editorVisible", s.editorVisible);
    visit("modifierPreviewVisible", s.modifierPreviewVisible);
    visit("inputModifierEditors", s.inputModifierEditors);
    visit("outputModifierEditors", s.outputModifierEditors);
    visit("processorEditors", s.processorEditors);
}

// These strings are the file format. If one is renamed, existing files no longer supply that field
// and it keeps its default on loading. A new field needs one line here, provided its type suits
// the FieldToJson and FieldFromJson overloads.
template <class State, class Visit>
void VisitEditorStateFields(State& s, Visit&& visit) {
    visit("routingVisible", s.routingVisible);
    visit("vstVisible", s.vstVisible);
    visit("visualizerVisible", s.visualizerVisible);
    visit("keyboardVisible", s.keyboardVisible);
    visit("onscreenKeyboardPlaybackUniqueId", s.onscreenKeyboardPlaybackUniqueId);
    visit("globalScaleVisible", s.globalScaleVisible);
    visit("globalScaleLocked", s.globalScaleLocked);
    visit("globalScaleRoot", s.globalScaleRoot);
    visit("globalScaleType", s.globalScaleType);
    visit("remoteControlVisible", s.remoteControlVisible);
    visit("visualizerRouteUniqueId", s.visualizerRouteUniqueId);
    visit("onscreenKeyboardVisualizationRouteUniqueId", s.onscreenKeyboardVisualizationRouteUniqueId);
    visit("onscreenKeyboardVelocity", s.onscreenKeyboardVelocity);
    visit("onscreenKeyboardRandomVelocityMin", s.onscreenKeyboardRandomVelocityMin);
    visit("onscreenKeyboardRandomVelocityMax", s.onscreenKeyboardRandomVelocityMax);
    visit("onscreenKeyboardChannel", s.onscreenKeyboardChannel);
    visit("onscreenKeyboardLatch", s.onscreenKeyboardLatch);
    visit("onscreenKeyboardTranspose", s.onscreenKeyboardTranspose);
    visit("onscreenKeyboardFirstNote", s.onscreenKeyboardFirstNote);
    visit("onscreenKeyboardLastNote", s.onscreenKeyboardLastNote);
    visit("showUnmodifiedEvents", s.showUnmodifiedEvents);
    visit("showModifiedEvents", s.showModifiedEvents);
    visit("logVisible", s.logVisible);
    visit("showInfoLogs", s.showInfoLogs);
    visit("showWarningLogs", s.showWarningLogs);
    visit("showErrorLogs", s.showErrorLogs);
    visit("showDebugLogs", s.showDebugLogs);
    visit("portsVisible", s.portsVisible);
    visit("hideUnavailablePorts", s.hideUnavailablePorts);
    visit("showEnabledPortsOnly", s.showEnabledPortsOnly);
    visit("showInputPorts", s.showInputPorts);
    visit("showOutputPorts", s.showOutputPorts);
    visit("showBidirectionalPorts", s.showBidirectionalPorts);
    visit("showEnabledRoutesOnly", s.showEnabledRoutesOnly);
    visit("showRoutesWithModifiersOnly", s.showRoutesWithModifiersOnly);
    visit("showRoutesWithProcessorsOnly", s.showRoutesWithProcessorsOnly);
    visit("settingsVisible", s.settingsVisible);
    visit("aboutVisible", s.aboutVisible);
    visit("recentRoutePresets", s.recentRoutePresets);
    visit("routeStates", s.routeStates);
}

// One field as the file holds it, by its type.
json FieldToJson(bool value) { return value; }
// Chosen over the generic overload below because it is more specialized. The library's own
// conversion would follow the map's iteration order, and equal maps could then give different
// text.
template <class Value>
json FieldToJson(const std::unordered_map<uint64_t, Value>& map) {
    return WriteMap(map);
}
template <class T>
json FieldToJson(const T& value) {
    return value;
}

// One field read from the file, by its type; raises the JSON library's type error.
void FieldFromJson(const json& in, const char* key, bool& field) { ReadStateBoolMember(in, key, field); }
void FieldFromJson(const json& in, const char* key, uint64_t& field) {
    ReadStateNumberMember(in, key, field, /*acceptBoolean=*/false);  // ids take numbers only
}
// A missing key leaves the list alone. Null or a non-string element raises, and LoadEditorState
// then rejects the whole file, not just this field.
void FieldFromJson(const json& in, const char* key, std::vector<std::string>& field) {
    if (const auto found = in.find(key); found != in.end())
        field = found->get<std::vector<std::string>>();  // raises unless strings only
}
template <class Value>
void FieldFromJson(const json& in, const char* key, std::unordered_map<uint64_t, Value>& map) {
    ReadMap(in, key, map);
}
// Takes the field types not matched above. The other overloads bind a reference to their exact
// type, so an int field cannot end up in the bool or id version.
template <class T>
void FieldFromJson(const json& in, const char* key, T& field) {
    ReadStateNumberMember(in, key, field);
}

// Overloads of FieldToJson must be declared above this template, and those of FieldFromJson above
// ReadFields; ones added further down would not be considered for these calls.
template <class Record, class VisitFields>
void WriteFields(json& out, const Record& record, VisitFields visitFields) {
    out = json::object();
    visitFields(record, [&](const char* key, const auto& field) { out[key] = FieldToJson(field); });
}

// A null value gives the defaults; anything else must be an object.
template <class Record, class VisitFields>
void ReadFields(const json& in, Record& record, VisitFields visitFields) {
    if (in.is_null()) {
        record = Record{};
        return;
    }
    RequireObject(in);
    // Keys missing from the file leave their fields unchanged. When a field raises, the ones
    // visited before it have already been written, so a caller that must not end up with a
    // half-read record should read into a temporary, as LoadEditorState does.
    visitFields(record, [&](const char* key, auto& field) { FieldFromJson(in, key, field); });
}

}  // namespace

// ---------------------------------------------------------------- converters

void to_json(json& out, const EditorPanelUiState& s) {
    // The lambda is needed because a function template cannot itself be passed as an argument; the
    // call inside it fixes the types.
    WriteFields(out, s, [](auto& r, auto&& v) { VisitPanelFields(r, v); });
}
void from_json(const json& in, EditorPanelUiState& s) {
    ReadFields(in, s, [](auto& r, auto&& v) { VisitPanelFields(r, v); });
}
void to_json(json& out, const RouteEditorState& s) {
    WriteFields(out, s, [](auto& r, auto&& v) { VisitRouteEditorFields(r, v); });
}
void from_json(const json& in, RouteEditorState& s) {
    ReadFields(in, s, [](auto& r, auto&& v) { VisitRouteEditorFields(r, v); });
}
void to_json(json& out, const EditorState& s) {
    WriteFields(out, s, [](auto& r, auto&& v) { VisitEditorStateFields(r, v); });
}
void from_json(const json& in, EditorState& s) {
    ReadFields(in, s, [](auto& r, auto&& v) { VisitEditorStateFields(r, v); });
}

// ---------------------------------------------------------------- live state and file

RouteEditorState& GetRouteEditorState(uint64_t key) { return CurrentEditorState.routeStates[key]; }

// The hash alone may or may not have kInstanceEditorKeyBit set. Forcing it on keeps these keys
// distinct from keys in which that bit is clear.
uint64_t InstanceEditorKey(std::string_view instanceId) { return Fnv1a64(instanceId) | kInstanceEditorKeyBit; }

fs::path EditorStateFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "editor.json";
}

// There are three outcomes: without a path or a file the live state stays, with a usable file it
// is replaced, and with an unusable one it falls back to the defaults. The last two go on to the
// steps at the end.
void LoadEditorState(const fs::path& appDataFolder) {
    const fs::path path = EditorStateFilePath(appDataFolder);
    if (path.empty()) return;
    bool found = false;
    // The found flag separates a file that is not there from one that gave no document; only the
    // second resets the state.
    const std::optional<json> document = ReadStateFile(path, "editor state", &found);
    if (!found) return;  // missing or not openable: the state stays, nothing is pruned
    bool usable = false;
    if (document) {
        try {
            EditorState state = document->get<EditorState>();
            RequireObject(*document);  // null reads as the defaults but is not a usable file
            // Both ends must match: 0 and 127 become 21 and 108, while a stored range of 0 to 100
            // stays as it is.
            if (NumberIs(*document, "onscreenKeyboardFirstNote", 0) &&
                NumberIs(*document, "onscreenKeyboardLastNote", 127)) {
                state.onscreenKeyboardFirstNote = 21;  // older files stored the whole MIDI range
                state.onscreenKeyboardLastNote = 108;
            }
            // Comes after the steps that can raise, so a rejected document does not reach the live
            // state.
            CurrentEditorState = std::move(state);
            usable = true;
        } catch (const std::exception&) {
            // Parsed but of the wrong shape: keep the user's file rather than let the next save
            // overwrite it.
            SetStateFileAside(path, "editor state");
        }
    }
    if (!usable) CurrentEditorState = EditorState{};
    // Must follow the reset above, so that the atomic copy matches the state whether it was loaded
    // or defaulted. Relaxed order is enough for this single value, but readers cannot infer from
    // it that the rest of the state is visible to them.
    GlobalScaleRoot.store(CurrentEditorState.globalScaleRoot, std::memory_order_relaxed);
    // Asks for no save during loading; the live list goes into the file with the next
    // SaveEditorState.
    PruneRecentRoutePresets(appDataFolder, CurrentEditorState.recentRoutePresets, /*saveWhenChanged=*/false);
}

// Writes the whole live state, not just what changed. An empty folder counts as a failure: nothing
// is written, the warning is logged with an empty file name, and the result is false.
bool SaveEditorState(const fs::path& appDataFolder) {
    KORVANE_ASSERT_UI_THREAD();
    const fs::path path = EditorStateFilePath(appDataFolder);
    if (!path.empty() && WriteStateFile(path, json(CurrentEditorState))) return true;
    Korvane::EngineLog(Korvane::LogLevel::Warning,
                       "The editor state file \"" + path.string() + "\" could not be saved.");
    return false;
}
