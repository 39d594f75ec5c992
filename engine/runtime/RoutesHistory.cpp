#include "engine/runtime/RoutesHistory.h"

#include <chrono>

std::vector<RoutesHistoryEntry> RoutesHistory;
uint64_t RoutesHistoryPosition = 0;
uint64_t RoutesHistoryPendingSinceMs = 0;

namespace {

// A burst of edits becomes one undo step once it has differed for longer than this.
constexpr uint64_t kSettleMs = 1000;

// Drops the redo steps and makes the current routes the newest entry.
void AppendCurrentRoutes(uint64_t hash, uint64_t nowMs) {
    RoutesHistory.resize(RoutesHistoryPosition);
    RoutesHistory.push_back(RoutesHistoryEntry{nowMs, hash, Routes});
    RoutesHistoryPosition = RoutesHistory.size();
    RoutesHistoryPendingSinceMs = 0;
}

const RoutesHistoryEntry& CurrentEntry() { return RoutesHistory[RoutesHistoryPosition - 1]; }

}  // namespace

void RecordRoutesHistory(uint64_t hash, uint64_t nowMs) {
    if (RoutesHistory.empty()) {
        RoutesHistory.push_back(RoutesHistoryEntry{nowMs, hash, Routes});
        RoutesHistoryPosition = RoutesHistory.size();
        return;
    }
    if (hash == CurrentEntry().configHash) {
        RoutesHistoryPendingSinceMs = 0;
        return;
    }
    if (RoutesHistoryPendingSinceMs == 0) RoutesHistoryPendingSinceMs = nowMs;
    if (nowMs - RoutesHistoryPendingSinceMs > kSettleMs) AppendCurrentRoutes(hash, nowMs);
}

uint64_t PublishAndRecordRoutes(uint64_t nowMs) {
    const uint64_t hash = ComputeConfigurationHash(false);
    PublishRoutesSnapshot(hash);
    RecordRoutesHistory(hash, nowMs);
    return hash;
}

void UndoRoutes(uint64_t nowMs) {
    if (RoutesHistoryPosition == 0) return;
    const uint64_t hash = ComputeConfigurationHash(false);
    if (hash != CurrentEntry().configHash) AppendCurrentRoutes(hash, nowMs);
    if (RoutesHistoryPosition <= 1) return;
    --RoutesHistoryPosition;
    Routes = CurrentEntry().routes;
}

void UndoRoutes() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    UndoRoutes(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

void RedoRoutes() {
    if (RoutesHistoryPosition >= RoutesHistory.size()) return;
    ++RoutesHistoryPosition;
    Routes = CurrentEntry().routes;
}

bool CanUndoRoutes() { return RoutesHistoryPosition > 1; }

bool CanRedoRoutes() { return RoutesHistoryPosition < RoutesHistory.size(); }
