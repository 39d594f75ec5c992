/*
 * Checks the MIDI processing queue through its public functions and process-wide state:
 * PostMidiEvent puts events in, TakeMidiEvent brings them out, and ProcessNextMidiEvent takes one
 * and acts on it. MidiQueueSemaphore has to match the number of waiting events at each step,
 * counting both released counts and those the consumer already holds. Most tests post and take on
 * one thread, so the counts are exact; two add threads to cover concurrent producers and a
 * blocking wait. Order is checked through the timestamp, which the tests use as a sequence number.
 * Because the state is shared, the fixture resets it before and after each of its tests.
 */
#include "engine/runtime/MidiQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "tests/engine/EngineRuntimeFakes.h"

namespace {

// Compared for exact equality with the logged text, so rewording the queue's warning means
// changing this string too.
constexpr const char* kFullWarning = "MIDI processing queue is full; MIDI events may be dropped.";

// The full number goes into the timestamp, while the packet keeps only its low seven bits: 4096
// gives data byte 0, the same as number 0. Order checks therefore have to compare timestamps, not
// words. The sink stays null, so processing such an event sends nothing.
MidiEvent Input(uint64_t source, uint64_t number) {
    MidiEvent event;
    event.sourcePortId = source;
    event.timestamp = number;
    event.words = MakeMidi1Packet(0, 0x9, 0, static_cast<uint8_t>(number & 0x7F), 100);
    event.wordCount = 1;
    return event;
}

// Only the id is set, which is enough to recognise the route after it has moved through the queue.
Route RouteWithId(uint64_t id) {
    Route route;
    route.uniqueId = id;
    return route;
}

class MidiQueueTest : public ::testing::Test {
protected:
    // Tests depend on this restoring the accepting flag, the full-queue warning flag and the taken
    // count as well as emptying the ring. One test leaves MidiQueueAccepting false, and others
    // expect exact taken counts.
    void SetUp() override {
        InitMidiProcessingQueue();
        TheMidiThreadState().routeRuntimes.clear();
    }
    // Also runs when an ASSERT ends a test early, so events and route states left behind do not
    // reach the next test.
    void TearDown() override {
        InitMidiProcessingQueue();
        TheMidiThreadState().routeRuntimes.clear();
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
    }
    // googletest builds a new fixture object for each test, so each one captures its own entries.
    fakes::CapturedLog log;
};

// Returns the number of all entries, not just matching ones; an entry with another level or text
// fails the test but is still counted.
size_t CountWarnings(const std::vector<fakes::LoggedEntry>& entries) {
    size_t count = 0;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.level, Korvane::LogLevel::Warning);
        EXPECT_EQ(entry.text, kFullWarning);
        ++count;
    }
    return count;
}

// Needs no fixture, since it builds one event and never touches the queue.
TEST(MidiQueueEventTest, DefaultEventHasTheDocumentedDefaults) {
    const MidiEvent event;
    EXPECT_EQ(event.kind, MidiEventKind::InputMessage);
    EXPECT_EQ(event.sourcePortId, 0u);
    EXPECT_EQ(event.words, (UmpWords{0, 0, 0, 0}));
    EXPECT_EQ(event.wordCount, 0u);
    EXPECT_EQ(event.timestamp, 0u);
    EXPECT_EQ(event.routeFilterId, kAll);
    EXPECT_TRUE(event.reportInput);
    EXPECT_EQ(event.sink, nullptr);
    EXPECT_FALSE(event.route.has_value());  // no route built, so no id drawn off the UI thread
    EXPECT_EQ(event.targetPortId, kAll);
    EXPECT_EQ(event.processorId, kAll);
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(static_cast<int>(MidiEventKind::DirectOutput), 1);
    EXPECT_EQ(static_cast<int>(MidiEventKind::ReleaseProcessorNotes), 2);
}

// Each kind of event carries its own distinctive values. The same out object receives all three,
// so a take must also replace what the previous one left: route 42 has to give way to route 43.
TEST_F(MidiQueueTest, EventsComeOutInPostingOrderWithEveryField) {
    MidiEvent direct;
    direct.kind = MidiEventKind::DirectOutput;
    direct.route = RouteWithId(42);
    direct.targetPortId = 9;
    direct.words = {0x20B00740u, 0, 0, 0};
    MidiEvent release;
    release.kind = MidiEventKind::ReleaseProcessorNotes;
    release.route = RouteWithId(43);
    release.processorId = 1234;
    MidiEvent input = Input(0xABCDEF, 7);
    input.words = {0x40903C00u, 0xFFFF0000u, 0, 0};
    input.wordCount = 2;
    input.routeFilterId = 5;
    input.reportInput = false;
    input.sink = &SendToEndpoint;

    ASSERT_TRUE(PostMidiEvent(std::move(input)));
    ASSERT_TRUE(PostMidiEvent(std::move(direct)));
    ASSERT_TRUE(PostMidiEvent(std::move(release)));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 3u);

    MidiEvent out;
    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.kind, MidiEventKind::InputMessage);
    EXPECT_EQ(out.sourcePortId, 0xABCDEFu);
    EXPECT_EQ(out.words, (UmpWords{0x40903C00u, 0xFFFF0000u, 0, 0}));
    EXPECT_EQ(out.wordCount, 2u);
    EXPECT_EQ(out.timestamp, 7u);
    EXPECT_EQ(out.routeFilterId, 5u);
    EXPECT_FALSE(out.reportInput);
    EXPECT_EQ(out.sink, &SendToEndpoint);
    EXPECT_FALSE(out.route.has_value());

    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.kind, MidiEventKind::DirectOutput);
    ASSERT_TRUE(out.route.has_value());
    EXPECT_EQ(out.route->uniqueId, 42u);
    EXPECT_EQ(out.targetPortId, 9u);

    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.kind, MidiEventKind::ReleaseProcessorNotes);
    ASSERT_TRUE(out.route.has_value());
    EXPECT_EQ(out.route->uniqueId, 43u);
    EXPECT_EQ(out.processorId, 1234u);

    // A take from the empty queue must neither push the semaphore below zero nor add to the taken
    // count, which stays at the three successes.
    EXPECT_FALSE(TakeMidiEvent(out, false));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(MidiQueueTakenCount(), 3u);
}

TEST_F(MidiQueueTest, SemaphoreCountsTheEventsWaiting) {
    for (uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(PostMidiEvent(Input(1, i)));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 5u);
    EXPECT_EQ(MidiQueueSemaphore.Held(), 0u);
    // The consumer takes every count there is at once and holds the rest: the count it took for
    // the first event plus four held.
    ASSERT_TRUE(MidiQueueSemaphore.TryTake());
    // TryTake moves counts only. All five events are still in the ring, which is why the next take
    // returns number 0.
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(MidiQueueSemaphore.Held(), 4u);
    // A caller that already took its count hands in the flag: nothing more is taken.
    MidiEvent out;
    ASSERT_TRUE(TakeMidiEvent(out, true));
    EXPECT_EQ(out.timestamp, 0u);
    EXPECT_EQ(MidiQueueSemaphore.Held(), 4u);
    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.timestamp, 1u);
    EXPECT_EQ(MidiQueueSemaphore.Held(), 3u);
    // Released and held together always equal the events waiting.
    ASSERT_TRUE(PostMidiEvent(Input(1, 5)));
    // Three counts were still held and the new post adds one, making four. The sum is checked
    // because it holds however the four are split.
    EXPECT_EQ(MidiQueueSemaphore.Count() + MidiQueueSemaphore.Held(), 4u);
    for (uint64_t expected = 2; expected <= 5; ++expected) {
        ASSERT_TRUE(TakeMidiEvent(out, false));
        EXPECT_EQ(out.timestamp, expected);
    }
    EXPECT_FALSE(TakeMidiEvent(out, false));
    EXPECT_EQ(MidiQueueSemaphore.Count() + MidiQueueSemaphore.Held(), 0u);
}

// ProcessNextMidiEvent reports whether it took an event, not whether anything was sent: the posted
// event has no sink and still yields true.
TEST_F(MidiQueueTest, EmptyQueueWithTheFlagClearReturnsFalseAndLeavesTheCountAtZero) {
    EXPECT_FALSE(ProcessNextMidiEvent(false));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    ASSERT_TRUE(PostMidiEvent(Input(1, 1)));
    EXPECT_TRUE(ProcessNextMidiEvent(false));
    EXPECT_FALSE(ProcessNextMidiEvent(false));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
}

TEST_F(MidiQueueTest, FullQueueRefusesAndWarnsOncePerEpisode) {
    // Numbers 0 to 4095 fill the ring completely; every slot is usable, and none is kept free to
    // tell full from empty.
    for (uint64_t i = 0; i < kMidiQueueSlots; ++i) ASSERT_TRUE(PostMidiEvent(Input(1, i))) << i;
    EXPECT_EQ(MidiQueueSemaphore.Count(), 4096u);
    EXPECT_TRUE(log.Entries().empty());

    MidiEvent refused = Input(1, 4096);
    refused.route = RouteWithId(5);
    EXPECT_FALSE(PostMidiEvent(std::move(refused)));
    // Reads the event after std::move on purpose: even on refusal, the caller's own object must
    // come back without its route.
    EXPECT_FALSE(refused.route.has_value());  // the refused event is destroyed
    EXPECT_EQ(CountWarnings(log.Entries()), 1u);
    EXPECT_TRUE(MidiQueueFullWarned.load());

    // Further refusals in the same episode log nothing.
    EXPECT_FALSE(PostMidiEvent(Input(1, 4097)));
    EXPECT_FALSE(PostMidiEvent(Input(1, 4098)));
    EXPECT_EQ(CountWarnings(log.Entries()), 1u);
    EXPECT_EQ(MidiQueueSemaphore.Count(), 4096u);
    // The refusal path has to lower the in-flight count as well, or it would stay raised after the
    // call returned.
    EXPECT_EQ(MidiQueueProducersInFlight.Load(), 0u);

    // A take ends the episode: the queue takes one more, and the next refusal warns again.
    MidiEvent out;
    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.timestamp, 0u);
    EXPECT_FALSE(MidiQueueFullWarned.load());
    // Number 5000 uses the slot freed by number 0, so the ring is full again and 5001 starts a new
    // episode.
    EXPECT_TRUE(PostMidiEvent(Input(1, 5000)));
    EXPECT_FALSE(PostMidiEvent(Input(1, 5001)));
    EXPECT_EQ(CountWarnings(log.Entries()), 2u);

    // What was accepted comes out in order: 1..4095, then 5000.
    for (uint64_t expected = 1; expected < kMidiQueueSlots; ++expected) {
        ASSERT_TRUE(TakeMidiEvent(out, false));
        ASSERT_EQ(out.timestamp, expected);
    }
    ASSERT_TRUE(TakeMidiEvent(out, false));
    EXPECT_EQ(out.timestamp, 5000u);
    EXPECT_FALSE(TakeMidiEvent(out, false));
}

TEST_F(MidiQueueTest, PostAfterShutDownBeganIsRefusedSilentlyAndDestroyed) {
    // Sets the flag directly, so refusal can be tested without starting or stopping a thread.
    // Unlike a full queue, this refusal logs nothing.
    MidiQueueAccepting.store(false);
    MidiEvent event;
    event.kind = MidiEventKind::DirectOutput;
    event.route = RouteWithId(7);
    EXPECT_FALSE(PostMidiEvent(std::move(event)));
    EXPECT_FALSE(event.route.has_value());
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(MidiQueueProducersInFlight.Load(), 0u);
    EXPECT_FALSE(ProcessNextMidiEvent(false));
}

TEST_F(MidiQueueTest, OrderHoldsOverManyLaps) {
    // Three and a half laps of the ring, with the fill level moving between 1 and 3000.
    uint64_t posted = 0;
    uint64_t taken = 0;
    MidiEvent out;
    while (posted < 3 * kMidiQueueSlots + kMidiQueueSlots / 2) {
        // The post sits in the loop condition, so posted counts accepted events only. The 3000
        // posts plus one leftover stay below 4096 slots, so none is refused. Five rounds reach
        // 15000, past the limit of 14336.
        for (int i = 0; i < 3000 && PostMidiEvent(Input(1, posted)); ++i) ++posted;
        // Leaves one event behind, so the ring is never empty between rounds. As 3000 does not
        // divide 4096 evenly, each round starts at a different slot.
        while (taken + 1 < posted) {
            ASSERT_TRUE(TakeMidiEvent(out, false));
            ASSERT_EQ(out.timestamp, taken++);
        }
    }
    while (TakeMidiEvent(out, false)) ASSERT_EQ(out.timestamp, taken++);
    EXPECT_EQ(taken, posted);
    EXPECT_TRUE(log.Entries().empty());
}

// The port id names the producer and the timestamp its own running number. Events of different
// producers may interleave freely; only the order within one producer is fixed.
TEST_F(MidiQueueTest, ManyProducersAgainstOneConsumerKeepEachProducersOrder) {
    constexpr int kProducers = 8;
    constexpr uint64_t kEach = 20000;  // 160000 events: the ring laps about 40 times
    // Holds the producers back until all of them exist, so they compete from the start.
    std::atomic<bool> go{false};
    std::atomic<bool> abandon{false};  // set when the consumer stops early, so no producer spins on
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &go, &abandon] {
            while (!go.load()) std::this_thread::yield();
            for (uint64_t i = 0; i < kEach && !abandon.load(); ++i) {
                // A full queue refuses; this producer (unlike a MIDI callback) tries again.
                while (!PostMidiEvent(Input(static_cast<uint64_t>(p), i)) && !abandon.load()) std::this_thread::yield();
            }
        });
    }
    // The number expected next from each producer, indexed by port id.
    std::vector<uint64_t> next(kProducers, 0);
    uint64_t received = 0;
    bool inOrder = true;
    go.store(true);
    MidiEvent out;
    while (inOrder && received < kProducers * kEach) {
        // A timeout is no failure, because the producers may just be slow; the loop simply waits
        // again.
        if (!MidiQueueSemaphore.TakeWithin(100.0)) continue;
        // Holding a count, the take always finds its event.
        if (!TakeMidiEvent(out, true) || out.sourcePortId >= kProducers || out.timestamp != next[out.sourcePortId]) {
            // Records the failure instead of asserting here: an ASSERT would return while the
            // threads are still joinable, and destroying a joinable std::thread terminates the
            // process.
            inOrder = false;
            break;
        }
        ++next[out.sourcePortId];
        ++received;
    }
    // Must come before the joins. If the consumer stopped early, producers facing a full queue
    // would otherwise retry forever and join would never return.
    abandon.store(!inOrder);
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(inOrder) << "event " << received << ": producer " << out.sourcePortId << " number " << out.timestamp;
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
    EXPECT_FALSE(TakeMidiEvent(out, false));
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(MidiQueueSemaphore.Held(), 0u);
    EXPECT_EQ(MidiQueueProducersInFlight.Load(), 0u);
    // How often the queue fills depends on timing, so any number of warnings is accepted, but no
    // other text.
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.text, kFullWarning);
}

TEST_F(MidiQueueTest, SemaphoreWaitTakesACountReleasedByAnotherThread) {
    EXPECT_FALSE(MidiQueueSemaphore.TakeWithin(0.0));
    EXPECT_FALSE(MidiQueueSemaphore.TakeWithin(1.0));  // nothing released: the deadline passes
    std::thread releaser([] { ASSERT_TRUE(PostMidiEvent(Input(3, 3))); });
    // Long enough never to pass first; a count arrives, and the wait takes it.
    while (!MidiQueueSemaphore.TakeWithin(60000.0)) {}
    releaser.join();
    // The wait used up the only count, so the take below has to pass true; with false it would
    // look for a second one.
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    MidiEvent out;
    ASSERT_TRUE(TakeMidiEvent(out, true));
    EXPECT_EQ(out.sourcePortId, 3u);
}

// A missing sink is not an error: the event leaves the queue, counts as taken and creates no route
// state.
TEST_F(MidiQueueTest, InputMessageWithoutASinkIsTakenAndDropped) {
    MidiEvent event = Input(1, 1);
    event.sink = nullptr;
    ASSERT_TRUE(PostMidiEvent(std::move(event)));
    EXPECT_TRUE(ProcessNextMidiEvent(false));
    EXPECT_EQ(MidiQueueTakenCount(), 1u);
    EXPECT_TRUE(TheMidiThreadState().routeRuntimes.empty());
}

struct ReleaseCase {
    const char* name;
    // When false, the route has no entry before the event arrives, and processing must create an
    // empty one.
    bool stateExists;
    uint64_t processorId;
    std::vector<uint64_t> before;  // processor ids of the route's arpeggiator states
    // Compared element by element, so the surviving states must also keep their relative order.
    std::vector<uint64_t> after;
};

// Releasing processor 1 from {1, 2, 1, 3} must remove both of its states and leave {2, 3}.
TEST_F(MidiQueueTest, ReleaseProcessorNotesForgetsOnlyThatProcessorsStates) {
    const std::vector<ReleaseCase> cases = {
        {"processor attached to two ports", true, 1, {1, 2, 1, 3}, {2, 3}},
        {"last state of the list", true, 3, {1, 2, 1, 3}, {1, 2, 1}},
        {"processor without a state", true, 9, {1, 2, 1, 3}, {1, 2, 1, 3}},
        {"route never met: created empty", false, 1, {}, {}},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use route 77, so a state left by the previous case would distort the next.
        TheMidiThreadState().routeRuntimes.clear();
        const uint64_t routeId = 77;
        if (c.stateExists) {
            RouteRuntimeState& state = TheMidiThreadState().routeRuntimes[routeId];
            for (size_t i = 0; i < c.before.size(); ++i) {
                ArpeggiatorRuntimeState arpeggiator;
                arpeggiator.processorId = c.before[i];
                // Gives each state its own port, so the two states of processor 1 stand for ports
                // 100 and 102.
                arpeggiator.sourcePortId = 100 + i;
                state.arpeggiators.push_back(arpeggiator);
            }
        }
        MidiEvent event;
        event.kind = MidiEventKind::ReleaseProcessorNotes;
        event.route = RouteWithId(routeId);
        event.processorId = c.processorId;
        ASSERT_TRUE(PostMidiEvent(std::move(event)));
        ASSERT_TRUE(ProcessNextMidiEvent(false));

        // Has to come before the lookup below, because operator[] would create the missing entry
        // itself.
        ASSERT_EQ(TheMidiThreadState().routeRuntimes.count(routeId), 1u);
        std::vector<uint64_t> after;
        for (const auto& arpeggiator : TheMidiThreadState().routeRuntimes[routeId].arpeggiators)
            after.push_back(arpeggiator.processorId);
        EXPECT_EQ(after, c.after);
    }
}

// Calls the sink directly, without the queue. The ids, count and timestamp all differ, so swapped
// arguments would show.
TEST_F(MidiQueueTest, SendToEndpointHandsEverythingButTheRouteToTheBackEnd) {
    fakes::RecordingOutput output;
    Port port;
    Route route;
    RouteRuntimeState state;
    SendToEndpoint(port, route, state, 11, 22, {0x20903C64u, 0, 0, 0}, 1, 12345);
    ASSERT_EQ(fakes::SentPackets.size(), 1u);
    const auto& sent = fakes::SentPackets[0];
    EXPECT_EQ(sent.sourcePortId, 11u);
    EXPECT_EQ(sent.outputPortId, 22u);
    EXPECT_EQ(sent.words, (UmpWords{0x20903C64u, 0, 0, 0}));
    EXPECT_EQ(sent.wordCount, 1u);
    EXPECT_EQ(sent.timestamp, 12345u);
}

}  // namespace
