/*
 * Keeps full copies of the routes, global scale and tempo in a list, with a position that counts
 * the entries up to the current one. The frame step hashes the live state, publishes it and passes
 * the hash to the recorder, which adds an entry once a difference has lasted. Undo and redo move
 * the position and copy that entry back into the live state.
 */
#include "engine/runtime/RoutesHistory.h"

#include <atomic>
#include <chrono>

#include "engine/runtime/EngineWords.h"

std::vector<RoutesHistoryEntry> RoutesHistory;
uint64_t RoutesHistoryPosition = 0;
uint64_t RoutesHistoryPendingSinceMs = 0;

namespace {

// A burst of edits becomes one undo step once it has differed for longer than this.
constexpr uint64_t kSettleMs = 1000;

RoutesHistoryEntry CurrentState(uint64_t hash, uint64_t nowMs) {
    return RoutesHistoryEntry{nowMs, hash, Routes, GlobalScaleMask.load(std::memory_order_relaxed),
                              InternalClockBpm.load(std::memory_order_relaxed)};
}

// Drops the redo steps and makes the current routes the newest entry.
void AppendCurrentRoutes(uint64_t hash, uint64_t nowMs) {
    // With five entries and position 3, entries 4 and 5 go and the new one becomes the fourth.
    RoutesHistory.resize(RoutesHistoryPosition);
    RoutesHistory.push_back(CurrentState(hash, nowMs));
    RoutesHistoryPosition = RoutesHistory.size();
    RoutesHistoryPendingSinceMs = 0;
}

// Needs a position of at least 1; at 0 the index would wrap around.
RoutesHistoryEntry& CurrentEntry() { return RoutesHistory[RoutesHistoryPosition - 1]; }

void RestoreCurrentEntry(bool tempoLocked) {
    RoutesHistoryEntry& entry = CurrentEntry();
    Routes = entry.routes;
    GlobalScaleMask.store(entry.globalScaleMask, std::memory_order_relaxed);
    if (!tempoLocked) {
        InternalClockBpm.store(entry.internalClockBpm, std::memory_order_relaxed);
        return;
    }
    const uint16_t tempo = InternalClockBpm.load(std::memory_order_relaxed);
    if (tempo == entry.internalClockBpm) return;
    entry.internalClockBpm = tempo;
    // Hashed only after the routes, scale and kept tempo are in place, because the entry must
    // match the live state. Otherwise the next recording would see an edit and drop the redo
    // steps.
    entry.configHash = ComputeConfigurationHash(false);
}

}  // namespace

void RecordRoutesHistory(uint64_t hash, uint64_t nowMs) {
    if (RoutesHistory.empty()) {
        RoutesHistory.push_back(CurrentState(hash, nowMs));
        RoutesHistoryPosition = RoutesHistory.size();
        return;
    }
    if (hash == CurrentEntry().configHash) {
        // An edit taken back before it settles leaves no entry.
        RoutesHistoryPendingSinceMs = 0;
        return;
    }
    if (RoutesHistoryPendingSinceMs == 0) RoutesHistoryPendingSinceMs = nowMs;
    // Counted from the first difference, not the latest edit: pending since 5000, nothing is
    // recorded at 6000 but an entry is at 6001.
    if (nowMs - RoutesHistoryPendingSinceMs > kSettleMs) AppendCurrentRoutes(hash, nowMs);
}

uint64_t PublishAndRecordRoutes(uint64_t nowMs) {
    const uint64_t hash = ComputeConfigurationHash(false);
    PublishRoutesSnapshot(hash);
    RecordRoutesHistory(hash, nowMs);
    return hash;
}

void UndoRoutes(uint64_t nowMs, bool tempoLocked) {
    if (RoutesHistoryPosition == 0) return;
    const uint64_t hash = ComputeConfigurationHash(false);
    // The unrecorded edit becomes an entry of its own, so redo can bring it back: from position 2
    // it is stored as the third entry, then the step returns to 2.
    if (hash != CurrentEntry().configHash) AppendCurrentRoutes(hash, nowMs);
    if (RoutesHistoryPosition <= 1) return;
    --RoutesHistoryPosition;
    RestoreCurrentEntry(tempoLocked);
}

void UndoRoutesNow(bool tempoLocked) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    UndoRoutes(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()), tempoLocked);
}

void RedoRoutes(bool tempoLocked) {
    if (RoutesHistoryPosition >= RoutesHistory.size()) return;
    ++RoutesHistoryPosition;
    RestoreCurrentEntry(tempoLocked);
}

bool CanUndoRoutes() { return RoutesHistoryPosition > 1; }

bool CanRedoRoutes() { return RoutesHistoryPosition < RoutesHistory.size(); }
