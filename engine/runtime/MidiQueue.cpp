#include "engine/runtime/MidiQueue.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiThreadState.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/Routing.h"
#include "engine/shaping/HandOffStamps.h"
#include "engine/shaping/Seams.h"
#include "engine/shaping/SequencedRing.h"
#include "engine/runtime/UiRings.h"

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
              "the semaphore's count is used as a futex word");

namespace {

// The queue's storage exists for the whole process; events still held at exit are destroyed.
SequencedRing<MidiEvent, kMidiQueueSlots> MidiProcessingQueue;

uint32_t* FutexWord(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }

void WakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word holds `expected`, until woken, interrupted or the absolute
// CLOCK_MONOTONIC deadline.
void WaitWhileEqual(std::atomic<uint32_t>& word, uint32_t expected, const timespec& deadline) {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_BITSET_PRIVATE, expected, &deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

timespec MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void DestroyEvent(MidiEvent& event) { event.route.reset(); }

constexpr const char* QueueFullWarning = "MIDI processing queue is full; MIDI events may be dropped.";

}  // namespace

// Each on its own cache line: producers read the accepting flag on every post, the consumer the
// warning flag on every take, and neither should share a line with what the other side writes.
CountingSemaphore MidiQueueSemaphore;
alignas(64) std::atomic<bool> MidiQueueAccepting{true};
ShardedCount MidiQueueProducersInFlight;
alignas(64) std::atomic<bool> MidiQueueFullWarned{false};

// ----------------------------------------------------------------------------- semaphore

void CountingSemaphore::Reset() {
    count_.store(0, std::memory_order_relaxed);
    held_ = 0;
}

void CountingSemaphore::Release() {
    // Either the waiter sees the new count before it sleeps, or this sees it asleep: both
    // operations are sequentially consistent, as are the waiter's store and load.
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_seq_cst) != 0) WakeOne(count_);
}

bool CountingSemaphore::TryTake() {
    if (held_ > 0) {
        --held_;
        return true;
    }
    uint32_t count = count_.load(std::memory_order_acquire);
    if (count == 0) return false;
    // Everything there in one compare-exchange: taking one count at a time would pull the line
    // away from the producers on every event.
    if (!count_.compare_exchange_strong(count, 0, std::memory_order_acquire, std::memory_order_relaxed)) return false;
    held_ = count - 1;
    return true;
}

bool CountingSemaphore::TakeAny() {
    if (held_ > 0) {
        --held_;
        return true;
    }
    uint32_t count = count_.load(std::memory_order_acquire);
    while (count != 0) {
        if (count_.compare_exchange_weak(count, 0, std::memory_order_acquire, std::memory_order_relaxed)) {
            held_ = count - 1;
            return true;
        }
    }
    return false;
}

bool CountingSemaphore::TakeWithin(double waitMs) {
    if (TakeAny()) return true;
    const double boundedMs = waitMs > 0.0 ? std::min(waitMs, 86400000.0) : 0.0;  // NaN waits 0
    const auto wholeMs = static_cast<int64_t>(std::ceil(boundedMs));
    timespec deadline = MonotonicNow();
    deadline.tv_sec += static_cast<time_t>(wholeMs / 1000);
    deadline.tv_nsec += static_cast<long>((wholeMs % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    sleeping_.store(1, std::memory_order_seq_cst);
    if (count_.load(std::memory_order_seq_cst) == 0) WaitWhileEqual(count_, 0, deadline);
    sleeping_.store(0, std::memory_order_relaxed);
    return TakeAny();
}

void CountingSemaphore::Interrupt() { WakeOne(count_); }

// ----------------------------------------------------------------------------- in-flight count

namespace {

// Threads take shards in turn the first time they post.
std::atomic<uint32_t> NextShard{0};
thread_local const uint32_t CurrentShard = NextShard.fetch_add(1, std::memory_order_relaxed);

}  // namespace

void ShardedCount::Add() { shards_[CurrentShard % kShards].count.fetch_add(1, std::memory_order_seq_cst); }
void ShardedCount::Sub() { shards_[CurrentShard % kShards].count.fetch_sub(1, std::memory_order_seq_cst); }

uint64_t ShardedCount::Load() const {
    uint64_t sum = 0;
    for (const Shard& shard : shards_) sum += shard.count.load(std::memory_order_seq_cst);
    return sum;
}

void ShardedCount::Reset() {
    for (Shard& shard : shards_) shard.count.store(0, std::memory_order_seq_cst);
}

// ----------------------------------------------------------------------------- queue

bool PostMidiEvent(MidiEvent&& event) {
    if (!MidiQueueAccepting.load(std::memory_order_acquire)) {
        DestroyEvent(event);
        return false;
    }
    // Counted in flight before the second look at the flag, so that shut-down, which clears the
    // flag before it stops the MIDI thread, finds this post either refused or counted.
    MidiQueueProducersInFlight.Add();
    if (!MidiQueueAccepting.load(std::memory_order_seq_cst)) {
        MidiQueueProducersInFlight.Sub();
        DestroyEvent(event);
        return false;
    }
    if (MidiProcessingQueue.TryPush(std::move(event))) {
        // Released after the slot is published, so a consumer woken by it finds the event.
        MidiQueueSemaphore.Release();
        MidiQueueProducersInFlight.Sub();
        return true;
    }
    MidiQueueProducersInFlight.Sub();
    // Looked at first: refused posts repeat while the queue stays full, and a write each time
    // would pull the flag's cache line away from the consumer.
    if (!MidiQueueFullWarned.load(std::memory_order_relaxed) &&
        !MidiQueueFullWarned.exchange(true, std::memory_order_relaxed))
        Korvane::EngineLog(Korvane::LogLevel::Warning, QueueFullWarning);
    DestroyEvent(event);
    return false;
}

bool TakeMidiEvent(MidiEvent& out, bool semaphoreTaken) {
    if (!semaphoreTaken && !MidiQueueSemaphore.TryTake()) return false;
    // A count means an event was published, though not necessarily at the head: the producer of
    // an earlier ticket may still be filling its slot. Having claimed the ticket it cannot fail,
    // so wait for it; giving up here would lose the count and strand the events behind it.
    for (int attempt = 0; !MidiProcessingQueue.TryTake(out); ++attempt) {
        if (MidiProcessingQueue.PushedCount() == MidiProcessingQueue.TakenCount()) return false;  // no ticket claimed
        if (attempt >= 64) sched_yield();  // the producer was preempted mid-publication
    }
    if (out.kind == MidiEventKind::InputMessage) Korvane::StampHandOff(Korvane::HandOff::TakenByMidiThread, out.words[0]);
    // Read first: a store on every take would pull the flag's cache line from the producers.
    if (MidiQueueFullWarned.load(std::memory_order_relaxed))
        MidiQueueFullWarned.store(false, std::memory_order_relaxed);
    return true;
}

void CarryOutMidiEvent(MidiEvent& event) {
    RefreshMidiThreadSnapshots();
    MarkRouteStatusChanged();  // routing sends, the external clock measures, states are created
    switch (event.kind) {
        case MidiEventKind::InputMessage:
            if (event.sink)
                RouteMidiEvent(event.sourcePortId, event.words, event.wordCount, event.timestamp, event.routeFilterId,
                               event.reportInput, event.sink);
            break;
        case MidiEventKind::DirectOutput:
            if (event.route) SendToOutputPort(*event.route, event.targetPortId, event.words);
            break;
        case MidiEventKind::ReleaseProcessorNotes:
            if (event.route)
                ReleaseProcessorArpeggiators(*event.route, FindOrCreateRouteRuntime(event.route->uniqueId),
                                             event.processorId, RoutedNoteOutput(&SendToEndpoint));
            break;
    }
}

bool ProcessNextMidiEvent(bool semaphoreTaken) {
    MidiEvent event;
    if (!TakeMidiEvent(event, semaphoreTaken)) return false;
    CarryOutMidiEvent(event);
    return true;
}

uint64_t MidiQueueTakenCount() { return MidiProcessingQueue.TakenCount(); }

void InitMidiProcessingQueue() {
    MidiProcessingQueue.Reset();
    MidiQueueSemaphore.Reset();
    MidiQueueAccepting.store(true);
    MidiQueueProducersInFlight.Reset();
    MidiQueueFullWarned.store(false);
}
