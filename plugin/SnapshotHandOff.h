// An immutable snapshot handed to one real-time reader without a lock. Writers and other readers
// share the owning pointer under a mutex; the reader takes the published raw pointer and announces
// it (a hazard pointer), and a writer frees a replaced snapshot only when the reader does not
// announce it. So the reader never locks, never frees and never touches a reference count
// (libstdc++'s atomic shared-pointer load locks a mutex of a process-wide pool).
//
// Threads: Load and Store on any threads but the reader's; Acquire and Release on the one reader
// thread only, which must not hold a snapshot when the hand-off is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Korvane::Vst3 {

template <class T>
class SnapshotHandOff {
public:
    explicit SnapshotHandOff(std::shared_ptr<const T> initial) : owner(std::move(initial)), published(owner.get()) {}

    std::shared_ptr<const T> Load() const {
        std::lock_guard lock(mutex);
        return owner;
    }

    // Publishes next; snapshots replaced earlier are freed here once the reader has let go.
    void Store(std::shared_ptr<const T> next) {
        std::lock_guard lock(mutex);
        retired.push_back(std::move(owner));
        owner = std::move(next);
        // Both sequentially consistent: the reader announces, then checks that what it announced
        // is still published; this publishes, then reads the announcement.
        published.store(owner.get(), std::memory_order_seq_cst);
        const T* reading = reader.load(std::memory_order_seq_cst);
        std::erase_if(retired, [reading](const std::shared_ptr<const T>& p) { return p.get() != reading; });
    }

    // The reader: the current snapshot, kept alive until Release.
    const T& Acquire() {
        const T* current = published.load(std::memory_order_seq_cst);
        for (;;) {
            reader.store(current, std::memory_order_seq_cst);
            const T* again = published.load(std::memory_order_seq_cst);
            if (again == current) return *current;
            current = again;
        }
    }
    void Release() { reader.store(nullptr, std::memory_order_release); }

private:
    static_assert(std::atomic<const T*>::is_always_lock_free);

    mutable std::mutex mutex;
    std::shared_ptr<const T> owner;                 // guarded by mutex
    std::vector<std::shared_ptr<const T>> retired;  // guarded by mutex; at most one the reader holds
    std::atomic<const T*> published;
    std::atomic<const T*> reader{nullptr};
};

}  // namespace Korvane::Vst3
