// "editor.json": the persisted state of the desktop program's windows (EditorState), the editor
// windows open per route or running plug-in instance (RouteEditorState, EditorPanelUiState), the
// one live copy CurrentEditorState and its load and save.
//
// Threads: UI thread only (CurrentEditorState is the UI thread's). The MIDI thread never reads the
// record; it reads the GlobalScaleRoot word that LoadEditorState keeps in step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

// One port-modifier or processor editor of a route.
struct EditorPanelUiState {
    bool editorVisible = false;
    bool modifierPreviewVisible = false;
};

// The editor windows of one route or running plug-in instance.
struct RouteEditorState {
    bool configurationVisible = false;
    bool editorVisible = false;
    bool modifierPreviewVisible = false;
    std::unordered_map<uint64_t, EditorPanelUiState> inputModifierEditors;   // by port uniqueId
    std::unordered_map<uint64_t, EditorPanelUiState> outputModifierEditors;  // by port uniqueId
    std::unordered_map<uint64_t, EditorPanelUiState> processorEditors;       // by processor uniqueId
};

inline constexpr uint64_t kNoEditorId = ~0ull;  // all bits set: nothing / all routes
inline constexpr uint64_t kNoKeyboardVisualizationRoute = ~0ull - 1;
inline constexpr uint64_t kInstanceEditorKeyBit = 0x8000000000000000ull;

struct EditorState {
    bool routingVisible = true;
    bool vstVisible = false;
    bool visualizerVisible = false;
    bool keyboardVisible = true;
    uint64_t onscreenKeyboardPlaybackUniqueId = kNoEditorId;  // 0: the built-in piano
    bool globalScaleVisible = false;
    bool globalScaleLocked = false;  // loading a routes preset keeps the global scale
    uint8_t globalScaleRoot = 0;     // also the engine's GlobalScaleRoot after a load
    uint8_t globalScaleType = 0;     // row of the scale table
    bool remoteControlVisible = false;
    uint64_t visualizerRouteUniqueId = kNoEditorId;                                       // all bits set: all routes
    uint64_t onscreenKeyboardVisualizationRouteUniqueId = kNoKeyboardVisualizationRoute;  // this default: none
    int32_t onscreenKeyboardVelocity = 100;
    int32_t onscreenKeyboardRandomVelocityMin = 0;
    int32_t onscreenKeyboardRandomVelocityMax = 0;
    int32_t onscreenKeyboardChannel = 1;  // 1..16, as shown
    bool onscreenKeyboardLatch = false;
    int32_t onscreenKeyboardTranspose = 0;
    int32_t onscreenKeyboardFirstNote = 21;
    int32_t onscreenKeyboardLastNote = 108;
    bool showUnmodifiedEvents = false;
    bool showModifiedEvents = true;
    bool logVisible = false;
    bool showInfoLogs = false;
    bool showWarningLogs = true;
    bool showErrorLogs = true;
    bool showDebugLogs = false;
    bool portsVisible = true;
    bool hideUnavailablePorts = false;
    bool showEnabledPortsOnly = false;
    bool showInputPorts = true;
    bool showOutputPorts = true;
    bool showBidirectionalPorts = true;
    bool showEnabledRoutesOnly = false;
    bool showRoutesWithModifiersOnly = false;
    bool showRoutesWithProcessorsOnly = false;
    bool settingsVisible = false;
    bool aboutVisible = false;
    std::vector<std::string> recentRoutePresets;                 // routes preset names, most recent first
    std::unordered_map<uint64_t, RouteEditorState> routeStates;  // by route uniqueId or instance key
};

// The live editor state; the defaults until LoadEditorState runs.
extern EditorState CurrentEditorState;

// The RouteEditorState of that key in CurrentEditorState.routeStates, inserted with defaults when
// absent. The reference stays valid while the entry exists (entries are never removed here).
RouteEditorState& GetRouteEditorState(uint64_t key);

// The routeStates key of a running plug-in instance: FNV-1a 64 of its instance id, top bit set.
uint64_t InstanceEditorKey(std::string_view instanceId);

// appDataFolder / "editor.json"; empty when the folder is empty.
std::filesystem::path EditorStateFilePath(const std::filesystem::path& appDataFolder);

// Replaces CurrentEditorState by the stored state and copies its globalScaleRoot into the engine's
// GlobalScaleRoot word. Folder empty or file missing: nothing changes and nothing is pruned. A file
// that does not parse or holds a wrong type: all defaults, GlobalScaleRoot 0, and the file is moved
// aside to "editor.json.corrupt" with a warning. A stored first and last on-screen keyboard note of
// 0 and 127 (older files) become 21 and 108. Then the recent list is pruned
// (PruneRecentRoutePresets, without saving).
void LoadEditorState(const std::filesystem::path& appDataFolder);

// Writes CurrentEditorState to "editor.json" atomically. False (and a logged warning) when the
// folder is empty or the write failed; the old file then stays intact.
[[nodiscard]] bool SaveEditorState(const std::filesystem::path& appDataFolder);

// Converters. from_json: null gives the defaults; another non-object raises. Booleans must be JSON
// booleans; integer fields take any number (fractions truncated toward zero, integers wrapped to
// the field's width) and, except the three 64-bit ids, a boolean as 0 or 1; recentRoutePresets an
// array of strings. A map is an array of [key, value] pairs (at least two elements, key a number,
// value an object or null); the first pair of a repeated key wins. to_json writes every field and
// map pairs in ascending key order (so that equal states give equal files).
void to_json(nlohmann::json& json, const EditorPanelUiState& state);
void from_json(const nlohmann::json& json, EditorPanelUiState& state);
void to_json(nlohmann::json& json, const RouteEditorState& state);
void from_json(const nlohmann::json& json, RouteEditorState& state);
void to_json(nlohmann::json& json, const EditorState& state);
void from_json(const nlohmann::json& json, EditorState& state);
