// The log queue: a bounded ring of 4096 log entries that any thread posts into without blocking
// and that one thread (the UI thread) takes out. Each slot carries a sequence number that says
// whose turn it is: a producer may fill slot p mod 4096 when its sequence is p, the consumer may
// take it when its sequence is p + 1. A full queue drops the entry and counts it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "engine/shaping/Seams.h"

// Levels as the engine posts them: 0 Info, 1 Warning, 2 Error, 3 Debug.
using LogLevel = Korvane::LogLevel;

struct LogEntry {
    LogLevel level = LogLevel::Info;
    std::string text;
    int64_t time = 0;    // system time in 100-ns ticks since 1970-01-01 00:00:00 UTC
    std::string detail;  // the message box's text
    bool showMessageBox = false;
};

struct LogQueueSlot {
    std::atomic<uint64_t> sequence{0};
    LogEntry entry;
    bool occupied = false;
};

struct LogQueue {
    static constexpr uint64_t Capacity = 4096;

    // Slot i starts with sequence i and no entry.
    LogQueue() {
        for (uint64_t i = 0; i < Capacity; ++i) slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    LogQueue(const LogQueue&) = delete;
    LogQueue& operator=(const LogQueue&) = delete;

    // Any thread; never blocks or waits. Moves the entry in and returns true, or, when the queue
    // is full, counts the entry as dropped and returns false. Allocates nothing itself.
    bool Push(LogEntry&& entry);

    // Consumer thread only. The oldest entry, or nothing when the queue is empty. The slot keeps
    // no string buffer afterwards.
    std::optional<LogEntry> Take();

    // Consumer thread only. The number of entries dropped since the last call; resets it to 0.
    uint64_t TakeDroppedCount() { return droppedEntries.exchange(0, std::memory_order_relaxed); }

    std::array<LogQueueSlot, Capacity> slots;
    alignas(64) std::atomic<uint64_t> enqueueTicket{0};
    alignas(64) std::atomic<uint64_t> dequeueTicket{0};
    alignas(64) std::atomic<uint64_t> droppedEntries{0};
};

// ---------------------------------------------------------------------------------------------

inline bool LogQueue::Push(LogEntry&& entry) {
    uint64_t position = enqueueTicket.load(std::memory_order_relaxed);
    for (;;) {
        LogQueueSlot& slot = slots[position % Capacity];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<int64_t>(sequence - position);
        if (lead == 0) {
            // On failure the CAS reloads `position` with the ticket's current value.
            if (enqueueTicket.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                slot.entry = std::move(entry);  // the slot's own strings are empty since its take
                slot.occupied = true;
                slot.sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        } else if (lead < 0) {
            // The slot still holds the entry of the previous lap: full.
            droppedEntries.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            position = enqueueTicket.load(std::memory_order_relaxed);  // another producer got ahead
        }
    }
}

inline std::optional<LogEntry> LogQueue::Take() {
    uint64_t position = dequeueTicket.load(std::memory_order_relaxed);
    for (;;) {
        LogQueueSlot& slot = slots[position % Capacity];
        const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
        const auto lead = static_cast<int64_t>(sequence - (position + 1));
        if (lead == 0) {
            if (dequeueTicket.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                // Move-constructing leaves the slot's strings empty, without a buffer.
                std::optional<LogEntry> taken(std::in_place, std::move(slot.entry));
                slot.entry = LogEntry{};
                slot.occupied = false;
                slot.sequence.store(position + Capacity, std::memory_order_release);
                return taken;
            }
        } else if (lead < 0) {
            return std::nullopt;  // the next slot has not been filled
        } else {
            position = dequeueTicket.load(std::memory_order_relaxed);
        }
    }
}
