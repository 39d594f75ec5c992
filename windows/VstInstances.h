// The running plug-in instances window ("###vst_plugins") and the editing sessions of instances:
// a session holds a pseudo-route built from the instance's reported chain, the ordinary route
// configuration, modifier chain and arpeggiator windows edit it, every change goes to the instance
// as a command file, and the session keeps its own undo history for the Edit menu.
//
// An instance whose lists this build cannot read is never overwritten: its session keeps the last
// readable lists, turns read-only (edits are taken back, nothing is sent) until the instance
// reports a readable state again. A command that cannot be written is retried with a back-off.
//
// Threads: UI thread only. The only exchange with the plug-in is through the bridge files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/Records.h"
#include "formats/InstanceBridge.h"

struct VstEditHistoryEntry {
    std::string serialized;  // SerializeModifiersAndProcessors of the chain
    std::vector<Korvane::Modifier> modifiers;
    std::vector<Korvane::Processor> processors;
};

// Undo entries are committed once the chain has differed from the current entry this long.
inline constexpr uint64_t kVstEditDebounceMs = 1000;
// A failed command write is tried again after this long, doubling per failure up to the maximum.
inline constexpr uint64_t kCommandRetryFirstMs = 100;
inline constexpr uint64_t kCommandRetryMaxMs = 3200;

struct VstInstanceSession {
    Route route;            // pseudo-route: id InstanceEditorKey(instance id), name "VST: " + display name
    uint64_t revision = 0;  // newest revision known to be applied by the instance
    uint64_t changedSinceMs = 0;
    std::string baseline;  // the chain as last loaded from or sent to the instance
    std::vector<VstEditHistoryEntry> history;
    uint64_t historyPosition = 0;  // entries up to and including the current state
    bool opened = false;

    // The instance's reported lists cannot be read: the chain shown is readOnlyLists (the last
    // readable one, empty when there never was one), edits are taken back and nothing is sent.
    bool readOnly = false;
    VstEditHistoryEntry readOnlyLists;
    // The reported state last checked for readability, so an unchanged state is not read again.
    bool stateChecked = false;
    uint64_t checkedRevision = 0;
    nlohmann::json checkedModifiers;
    nlohmann::json checkedProcessors;

    // Consecutive failed command writes and the steady-clock ms before which none is tried again.
    uint32_t sendFailures = 0;
    uint64_t nextSendMs = 0;

    void DisableGlobalScale();
    void RecordEdit(const std::string& current);  // now = the steady clock
    void RecordEdit(const std::string& current, uint64_t nowMs);
    void Undo();
    void Redo();
    // The Edit menu's enabled tests while this session is active.
    bool CanUndo() const;
    bool CanRedo() const;
};

// By instance id; entries are created on demand and kept for the whole run.
extern std::unordered_map<std::string, VstInstanceSession> VstInstanceSessions;
// The instance whose chain editor was focused last; empty when the last focused editor was not an
// instance editor. The chain editor writes it, the Edit menu reads it.
extern std::string FocusedVstInstanceId;
// The window's filter text (at most 127 bytes).
extern char VstFilterText[128];

// Elements of a JSON array that are objects whose "active" is true (missing counts as true).
uint64_t CountActiveEntries(const nlohmann::json& list);

// Converts the instance's modifiers (calibration points migrated, numbers normalised) and
// processors. Both or nothing: on any failure the outputs are left as they were and false is
// returned.
[[nodiscard]] bool ReadInstanceChain(const VstInstanceInfo& info, std::vector<Korvane::Modifier>& modifiers,
                                     std::vector<Korvane::Processor>& processors);

// Opens the instance's session (creating it; loading it on first use) and its configuration
// window. An instance of another build is refused.
void OpenVstInstanceSession(const VstInstanceInfo& info);

// Takes the instance's reported state into an opened session: the name always; a state that
// cannot be read turns the session read-only (lists kept); a readable one ends read-only by
// taking it over, or is reloaded when nothing is pending and it is newer.
void SyncVstInstanceSession(VstInstanceSession& session, const VstInstanceInfo& info);

// Sends the session's chain when it differs from the baseline, with revision
// max(own, instance) + 1, unless read-only or a back-off after failed writes is running. True when
// a command file was written.
bool SendVstInstanceChanges(VstInstanceSession& session, const VstInstanceInfo& info,
                            const std::filesystem::path& bridgeRoot, uint64_t nowMs);

// Per frame, right after DrawVstPluginsWindow: reopens remembered windows, syncs, draws the
// session windows, records undo history and sends changes.
void UpdateVstInstanceEditors();

void DrawVstPluginsWindow();

// The session's route configuration window and, while it is open, its open processor editors;
// the flag follows the configuration window's close button.
void DrawVstInstanceRouteWindows(Route& route, std::string_view instanceId, bool& configurationVisible);

// The opened session of FocusedVstInstanceId, or null.
VstInstanceSession* GetActiveVstInstanceSession();
