// The MIDI processing queue: every message the program routes and every request that must run
// on the MIDI thread enters the engine here. A bounded ring of 4096 slots, many producers, one
// consumer (the MIDI thread), and a counting semaphore released once per queued event.
//
// Threads:
//   any thread  - PostMidiEvent (never blocks), MidiQueueAccepting, the counters.
//   MIDI thread - ProcessNextMidiEvent, TakeMidiEvent, CarryOutMidiEvent, MidiQueueSemaphore's
//                 taking side.
//   start-up    - InitMidiProcessingQueue (while no producer or consumer runs).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"
#include "engine/runtime/MidiOutput.h"  // OutputSink, SendToEndpoint

enum class MidiEventKind : uint8_t {
    InputMessage = 0,           // a message received from an input endpoint; routed
    DirectOutput = 1,           // a message for one output port of the carried route, not routed
    ReleaseProcessorNotes = 2,  // end one processor's notes and forget its arpeggiator states
};

// One queue entry; moved, never copied, into the queue and out of it.
struct MidiEvent {
    MidiEventKind kind = MidiEventKind::InputMessage;
    uint64_t sourcePortId = 0;  // InputMessage: endpointHash of the sending endpoint
    UmpWords words{};
    uint64_t wordCount = 0;          // InputMessage: 1..4
    uint64_t timestamp = 0;          // reception timestamp in MIDI clock units; 0 = none
    uint64_t routeFilterId = kNoId;  // InputMessage: the one route to use; all bits set = every route
    bool reportInput = true;         // InputMessage: report the note as an unrouted input note
    OutputSink sink = nullptr;       // InputMessage: without a sink the event is dropped
    // DirectOutput and ReleaseProcessorNotes: copy of the route concerned. Empty for received
    // messages, so building one draws no id off the UI thread and moving it costs nothing.
    std::optional<Route> route;
    uint64_t targetPortId = kNoId;  // DirectOutput: the output port
    uint64_t processorId = kNoId;   // ReleaseProcessorNotes: the Processor uniqueId
};

// A counting semaphore whose count is read and taken with atomic operations, so the consumer can
// take a count without waiting; a waiting consumer sleeps on a futex and is woken by Release only
// while it sleeps. One consumer (the MIDI thread) takes and waits. When it takes, it takes every
// count there is in one compare-exchange and holds the rest for its next takes, so that it
// touches the producers' cache line once per batch rather than once per event.
class CountingSemaphore {
public:
    // Any thread: adds one to the count and wakes the waiter.
    void Release();
    // Consumer. Takes one count: a held one, or else reads the count and, when it is above 0,
    // tries once to take it. False when there is none or a release slipped in between (the
    // caller simply tries again later).
    bool TryTake();
    // Consumer. Takes one count, waiting at most waitMs (rounded up to whole milliseconds) for it.
    // True when a count was taken; false when the deadline passed or the wait ended early
    // (Interrupt, a signal), which a caller that loops treats the same way.
    bool TakeWithin(double waitMs);
    // Ends a wait under way without a count (shut-down).
    void Interrupt();
    // Counts released and not yet taken by the consumer; any thread.
    uint32_t Count() const { return count_.load(std::memory_order_acquire); }
    // Counts the consumer has taken and not yet used; the consumer's thread.
    uint32_t Held() const { return held_; }
    // 0 and none held; only while nobody releases or takes.
    void Reset();

private:
    bool TakeAny();

    alignas(64) std::atomic<uint32_t> count_{0};  // the futex word
    std::atomic<uint32_t> sleeping_{0};           // the waiter may be asleep on count_
    alignas(64) uint32_t held_ = 0;               // consumer only
};

inline constexpr size_t kMidiQueueSlots = 4096;

// Released once per queued event; its count plus the counts the MIDI thread holds equals the
// events queued and not yet taken.
extern CountingSemaphore MidiQueueSemaphore;
// PostMidiEvent refuses events while clear; true at program start.
extern std::atomic<bool> MidiQueueAccepting;
// A count that many threads raise and lower and one thread reads: each thread works on its own
// cache-line shard, so producers on different threads do not queue for one line; Load sums the
// shards. Every operation is sequentially consistent, as one atomic count's would be.
class ShardedCount {
public:
    void Add();  // +1 on the calling thread's shard
    void Sub();  // -1 on the calling thread's shard (after its Add)
    uint64_t Load() const;
    void Reset();  // 0; only while nobody adds or subtracts

private:
    static constexpr size_t kShards = 16;
    struct alignas(64) Shard {
        std::atomic<uint64_t> count{0};
    };
    Shard shards_[kShards];
};

// PostMidiEvent calls between their acceptance check and their return.
extern ShardedCount MidiQueueProducersInFlight;
// The full-queue warning was logged and no event has been taken since.
extern std::atomic<bool> MidiQueueFullWarned;

// Any thread; never blocks. Moves the event into the queue and returns true. Returns false and
// destroys the event's route when the queue is not accepting or is full; a full queue logs
// "MIDI processing queue is full; MIDI events may be dropped." once per congestion episode.
bool PostMidiEvent(MidiEvent&& event);

// MIDI thread. Takes one queued event and carries it out; false when none was available.
// semaphoreTaken: the caller already took one count of MidiQueueSemaphore (after a wait);
// otherwise this call takes it itself, without waiting.
bool ProcessNextMidiEvent(bool semaphoreTaken);

// MIDI thread. The two halves of ProcessNextMidiEvent: take the next event out of the queue
// (false when none), and carry a taken event out by its kind.
bool TakeMidiEvent(MidiEvent& out, bool semaphoreTaken);
void CarryOutMidiEvent(MidiEvent& event);

// Events taken from the queue since it was initialised; any thread.
uint64_t MidiQueueTakenCount();

// Start-up (and tests), while no producer or consumer runs: slot i has sequence i, tickets and
// semaphore 0, held events destroyed, accepting set, nothing in flight, no warning pending.
void InitMidiProcessingQueue();
