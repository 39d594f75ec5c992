// A bounded ring of N slots for any number of producers and one consumer: the MIDI processing
// queue and the three engine-to-UI rings are built on it. Each slot carries a sequence number
// that says whose turn it is, for the ticket t that owns the slot (t modulo N):
//   sequence = t        free for the producer of ticket t
//   sequence = t + 1    holds the entry of ticket t, ready for the consumer
//   sequence = t + N    taken; free for the producer of the next lap
// Producers advance their ticket by compare-exchange; the one consumer owns its ticket. A slot's
// sequence is stored with release semantics after its contents and read with acquire semantics
// before them. No locks, no allocation.
//
// Threads: TryPush from any thread; TryTake from one consumer thread (another thread may take
// over only after a hand-over that orders it, such as a join); Reset only while nobody pushes or
// takes.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

template <class T, size_t N>
class SequencedRing {
    static_assert(std::has_single_bit(N), "the slot of a ticket is the ticket modulo N");

public:
    static constexpr size_t Capacity = N;

    SequencedRing() { Reset(); }
    ~SequencedRing() { DestroyEntries(); }
    SequencedRing(const SequencedRing&) = delete;
    SequencedRing& operator=(const SequencedRing&) = delete;

    // Any thread; never blocks. Moves the entry into the slot of the next ticket and returns
    // true, or returns false with the entry untouched when the ring is full.
    bool TryPush(T&& entry);

    // Consumer only. Moves the oldest entry into `out` and returns true, or false when empty.
    bool TryTake(T& out);

    // Destroys every held entry and starts over empty: slot i has sequence i, tickets 0.
    void Reset();

    // Tickets handed out so far (entries pushed, entries taken); any thread, for diagnostics.
    uint64_t PushedCount() const { return producerTicket_.load(std::memory_order_acquire); }
    uint64_t TakenCount() const { return consumerTicket_.load(std::memory_order_acquire); }

private:
    struct alignas(64) Slot {
        Slot() {}
        ~Slot() {}
        std::atomic<uint64_t> sequence{0};
        bool occupied = false;  // `entry` holds a live T
        union {
            T entry;
        };
    };

    void DestroyEntries();

    alignas(64) std::atomic<uint64_t> producerTicket_{0};
    alignas(64) std::atomic<uint64_t> consumerTicket_{0};
    Slot slots_[N];
};

// ===== Implementation ========================================================================

template <class T, size_t N>
bool SequencedRing<T, N>::TryPush(T&& entry) {
    uint64_t ticket = producerTicket_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[ticket & (N - 1)];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<int64_t>(sequence - ticket);
        if (lead == 0) {
            // On failure `ticket` receives the value another producer advanced it to.
            if (producerTicket_.compare_exchange_strong(ticket, ticket + 1, std::memory_order_relaxed)) {
                if (slot.occupied) std::destroy_at(&slot.entry);
                std::construct_at(&slot.entry, std::move(entry));
                slot.occupied = true;
                slot.sequence.store(ticket + 1, std::memory_order_release);
                return true;
            }
        } else if (lead > 0) {
            // Another producer claimed this slot; look again with the current ticket.
            ticket = producerTicket_.load(std::memory_order_relaxed);
        } else {
            // The slot still holds the entry of the previous lap.
            return false;
        }
    }
}

template <class T, size_t N>
bool SequencedRing<T, N>::TryTake(T& out) {
    const uint64_t ticket = consumerTicket_.load(std::memory_order_relaxed);
    Slot& slot = slots_[ticket & (N - 1)];
    // With one consumer the sequence is ticket + 1 (published) or ticket (not yet: empty).
    if (slot.sequence.load(std::memory_order_acquire) != ticket + 1) return false;
    // The consumer owns its ticket, so a plain store advances it: a compare-exchange could not
    // fail, and its lock would wait for this thread's earlier stores.
    consumerTicket_.store(ticket + 1, std::memory_order_relaxed);
    out = std::move(slot.entry);
    if (slot.occupied) {
        std::destroy_at(&slot.entry);
        slot.occupied = false;
    }
    slot.sequence.store(ticket + N, std::memory_order_release);
    return true;
}

template <class T, size_t N>
void SequencedRing<T, N>::DestroyEntries() {
    for (Slot& slot : slots_) {
        if (slot.occupied) {
            std::destroy_at(&slot.entry);
            slot.occupied = false;
        }
    }
}

template <class T, size_t N>
void SequencedRing<T, N>::Reset() {
    DestroyEntries();
    for (size_t i = 0; i < N; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
    producerTicket_.store(0, std::memory_order_relaxed);
    consumerTicket_.store(0, std::memory_order_release);
}
