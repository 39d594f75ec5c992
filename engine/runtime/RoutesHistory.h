// Undo history of the route list with the global scale and the tempo (the other parts of the
// configuration hash), and the remote-program lookup of the frame code.
// Everything here belongs to the UI thread; times are steady-clock milliseconds passed in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/shaping/Records.h"
#include "engine/runtime/Snapshots.h"

struct RoutesHistoryEntry {
    uint64_t timeMs = 0;      // when it was recorded
    uint64_t configHash = 0;  // ComputeConfigurationHash of the recorded state
    RouteList routes;         // a full copy
    uint16_t globalScaleMask = 0x0FFF;
    uint16_t internalClockBpm = 120;
};

// No length limit; lives for the whole run and is not saved.
extern std::vector<RoutesHistoryEntry> RoutesHistory;
// Entries up to and including the current state; the current entry is Position - 1.
extern uint64_t RoutesHistoryPosition;
// When the routes were first seen to differ from the current entry; 0 when they do not.
extern uint64_t RoutesHistoryPendingSinceMs;

// Once per drawn frame with hash = ComputeConfigurationHash(false), after publishing it.
// The first entry is recorded at once; later, a new entry once the hash has differed from
// the current entry for more than 1000 ms, dropping the entries after the current one.
void RecordRoutesHistory(uint64_t hash, uint64_t nowMs);

// The frame's routes step: hash without storing, PublishRoutesSnapshot, RecordRoutesHistory.
// Returns the hash, which the frame's windows compare with the last saved one.
uint64_t PublishAndRecordRoutes(uint64_t nowMs);

// Edit menu undo: records an edit not yet recorded, then steps back one entry. A step restores
// the routes, the global scale and, unless tempoLocked, the tempo; a kept tempo is written into
// the entry stepped to, so the history still matches what is shown and keeps its redo steps.
void UndoRoutes(uint64_t nowMs, bool tempoLocked = false);
void UndoRoutesNow(bool tempoLocked);  // now = the steady clock
// Edit menu redo: steps forward one entry while one exists.
void RedoRoutes(bool tempoLocked = false);

bool CanUndoRoutes();  // Position above 1
bool CanRedoRoutes();  // Position below the entry count

// The routes preset to load for a received program number: the presetName of the first
// mapping, in list order, whose programIndex equals the program and whose presetName is not
// empty; none for a program outside 0..127 or without such a mapping. Mapping is any record
// with `programIndex` and `presetName` (the remote-control file's mapping record).
template <class Mapping>
std::optional<std::string> RemoteProgramPresetName(int32_t program, const std::vector<Mapping>& mappings) {
    if (program < 0 || program > 127) return std::nullopt;
    for (const Mapping& mapping : mappings) {
        if (static_cast<int64_t>(mapping.programIndex) == program && !mapping.presetName.empty()) {
            return mapping.presetName;
        }
    }
    return std::nullopt;
}
