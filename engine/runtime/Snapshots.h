// Immutable copies of the port and route lists for the MIDI thread, the configuration hash,
// and the hand-back of old snapshots so that the MIDI thread never frees one.
//
// Threads:
//   UI thread  - owns Routes, publishes (PublishPortsSnapshot, PublishRoutesSnapshot), computes
//                hashes, owns SavedRouteHashes, LastSavedConfigurationHash, and empties the
//                retire ring every pass (ReleaseRetiredSnapshots).
//   any thread - PortsSnapshot.Load(), RoutesSnapshot.Load(); the copy stays valid while held.
//   MIDI thread - reads through a SnapshotReader, which hands replaced snapshots back to the UI
//                thread (RetireSnapshot) instead of dropping the last reference itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/shaping/Records.h"

// One published, never-modified list behind an atomically replaced shared pointer.
// Never empty: a null store is replaced by an empty list, so readers always find one.
// A spin lock of this slot is held only for the pointer copy (load) or swap (store); the
// replaced list is freed by the storing thread after the lock is released. (libstdc++ 12's
// std::atomic<std::shared_ptr> is built the same way but its load unlocks with relaxed order,
// which is a data race under the memory model and is reported by ThreadSanitizer.)
template <class T>
class SnapshotSlot {
public:
    explicit SnapshotSlot(std::shared_ptr<const T> initial = nullptr);

    // Any thread: one atomic shared-pointer load.
    std::shared_ptr<const T> Load() const;
    // UI thread: one atomic shared-pointer store, then the generation moves on.
    void Store(std::shared_ptr<const T> next);
    // Any thread: a single word that changes after every Store; lets a reader skip the load.
    uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

private:
    void Lock() const;
    void Unlock() const { locked_.store(false, std::memory_order_release); }

    mutable std::atomic<bool> locked_{false};
    std::shared_ptr<const T> pointer_;  // guarded by locked_
    std::atomic<uint64_t> generation_{0};
};

// Waits one round for a slot's lock: a CPU pause for the first rounds, then a yield, so a
// holder that was preempted gets to run. Any thread.
void SnapshotLockBackoff(unsigned round);

using PortList = std::vector<Port>;
using RouteList = std::vector<Route>;

// The ports as the MIDI thread sees them; initially the on-screen keyboard port only.
extern SnapshotSlot<PortList> PortsSnapshot;
// The routes as the MIDI thread sees them; initially empty.
extern SnapshotSlot<RouteList> RoutesSnapshot;

// --- UI thread state ---------------------------------------------------------------------

// The editable route list, in display order.
extern RouteList Routes;
// Configuration hash of the last published routes snapshot; all bits set before the first.
extern uint64_t LastPublishedRoutesHash;
// HashRoute of every route when the set-up was last saved, loaded or started, by uniqueId.
extern std::unordered_map<uint64_t, uint64_t> SavedRouteHashes;
// Configuration hash of the set-up as last saved or loaded (and at start-up).
extern uint64_t LastSavedConfigurationHash;

// --- UI thread functions -----------------------------------------------------------------

// Copies Ports into a new list and makes it current.
void PublishPortsSnapshot();
// Copies Routes into a new snapshot when hash differs from LastPublishedRoutesHash.
void PublishRoutesSnapshot(uint64_t hash);
// Hash of Routes, GlobalScaleMask and InternalClockBpm; with storeRouteHashes set, also puts
// each route's HashRoute into SavedRouteHashes (entries of removed routes stay).
uint64_t ComputeConfigurationHash(bool storeRouteHashes);

// --- Pure hashes (any thread) ------------------------------------------------------------

// The configuration hash of the given values; ComputeConfigurationHash feeds it the globals.
// When routeHashes is given, it receives each route's HashRoute under its uniqueId.
uint64_t ConfigurationHashOf(const RouteList& routes, uint16_t globalScaleMask, uint16_t internalClockBpm,
                             std::unordered_map<uint64_t, uint64_t>* routeHashes = nullptr);
uint64_t HashRoute(const Route& route);
// The modifier's number is left out: renumbering a list is not a change.
uint64_t HashModifier(const Korvane::Modifier& modifier);

// --- Retiring old snapshots --------------------------------------------------------------

// Slots of the retire ring: the MIDI thread retires at most one list per publication, and
// the UI thread empties the ring every pass.
inline constexpr size_t kRetireRingSize = 64;

// MIDI thread only (single producer). Moves a no-longer-used snapshot into the retire ring
// without touching its reference count; false (and `old` untouched) when the ring is full.
bool RetireSnapshot(std::shared_ptr<const void>& old);
// UI thread (single consumer), every pass and after the MIDI thread has stopped: drops the
// retired snapshots, freeing those nobody else holds. Returns how many it took.
size_t ReleaseRetiredSnapshots();

// MIDI thread only (the retire ring has one producer): follows one SnapshotSlot. Refresh()
// picks up a newer snapshot when one was published (a single word read otherwise) and retires
// the one it replaces; it never frees.
// When the ring is full, the replaced snapshot is kept until a later Refresh can retire it,
// and while that one is still waiting, Refresh keeps the current snapshot.
template <class T>
class SnapshotReader {
public:
    explicit SnapshotReader(const SnapshotSlot<T>& slot);
    ~SnapshotReader() { Release(); }
    SnapshotReader(const SnapshotReader&) = delete;
    SnapshotReader& operator=(const SnapshotReader&) = delete;

    const T& Refresh();
    const T& Current() const { return *current_; }
    const std::shared_ptr<const T>& Pointer() const { return current_; }
    // Retires everything held (at thread end); what the ring cannot take is dropped here.
    // Current() is not to be called after it.
    void Release();

private:
    bool RetireHeld(std::shared_ptr<const T>& held);

    const SnapshotSlot<T>* slot_;
    std::shared_ptr<const T> current_;
    std::shared_ptr<const T> waiting_;  // replaced, not yet in the ring
    uint64_t generation_ = 0;
};

// ===== Implementation of the templates ===================================================

template <class T>
SnapshotSlot<T>::SnapshotSlot(std::shared_ptr<const T> initial)
    : pointer_(initial ? std::move(initial) : std::make_shared<const T>()) {}

template <class T>
void SnapshotSlot<T>::Lock() const {
    unsigned round = 0;
    while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) SnapshotLockBackoff(round++);
    }
}

template <class T>
std::shared_ptr<const T> SnapshotSlot<T>::Load() const {
    Lock();
    std::shared_ptr<const T> copy = pointer_;
    Unlock();
    return copy;
}

template <class T>
void SnapshotSlot<T>::Store(std::shared_ptr<const T> next) {
    if (!next) next = std::make_shared<const T>();
    Lock();
    pointer_.swap(next);
    Unlock();
    generation_.fetch_add(1, std::memory_order_release);
    // `next` now holds the replaced list and lets go of it here, outside the lock.
}

template <class T>
SnapshotReader<T>::SnapshotReader(const SnapshotSlot<T>& slot) : slot_(&slot) {
    generation_ = slot.Generation();
    current_ = slot.Load();
}

template <class T>
bool SnapshotReader<T>::RetireHeld(std::shared_ptr<const T>& held) {
    std::shared_ptr<const void> erased = std::move(held);
    if (RetireSnapshot(erased)) return true;
    held = std::static_pointer_cast<const T>(std::move(erased));
    return false;
}

template <class T>
const T& SnapshotReader<T>::Refresh() {
    if (waiting_ && !RetireHeld(waiting_)) return *current_;
    const uint64_t generation = slot_->Generation();
    if (generation == generation_) return *current_;
    generation_ = generation;
    std::shared_ptr<const T> next = slot_->Load();
    if (next == current_) return *current_;  // `next` drops a reference `current_` still holds
    std::swap(current_, next);
    if (!RetireHeld(next)) waiting_ = std::move(next);
    return *current_;
}

template <class T>
void SnapshotReader<T>::Release() {
    if (waiting_) RetireHeld(waiting_);
    if (current_) RetireHeld(current_);
    waiting_.reset();
    current_.reset();
}
