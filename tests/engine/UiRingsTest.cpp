/*
 * Exercises the queues and snapshots that carry engine events to the UI. Push calls fill a note, a
 * control change and an aftertouch ring, Take calls empty them on the reading side, and entries
 * that find no room go into one counter shared by the three. Route status takes another way:
 * PublishRouteEntryUiStates copies the MIDI thread's route states into a new map, and the replaced
 * map passes through a retire ring until ReleaseRetiredSnapshots frees it. Rings and route states
 * are process-wide, so the fixtures clear them around the tests that use them.
 */
#include "engine/runtime/UiRings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/runtime/MidiThread.h"
#include "engine/shaping/SequencedRing.h"
#include "engine/runtime/Snapshots.h"
#include "tests/engine/EngineRuntimeFakes.h"

namespace {

// ---- The ring itself

struct Tracked {
    // Number of Tracked objects now living. Both constructors add one, and a moved-from object
    // still counts until its own destructor runs, so a leaked or doubly destroyed ring entry
    // shifts the total.
    static inline int alive = 0;
    int value = 0;
    explicit Tracked(int v = 0) : value(v) { ++alive; }
    Tracked(Tracked&& other) noexcept : value(other.value) { ++alive; }
    Tracked& operator=(Tracked&& other) noexcept {
        value = other.value;
        return *this;
    }
    ~Tracked() { --alive; }
};

TEST(SequencedRingTest, HeldEntriesAreDestroyedByResetAndByTheRingsEnd) {
    {
        SequencedRing<Tracked, 8> ring;
        // The temporary dies at the end of the statement. Five living objects after the loop
        // therefore mean that the ring holds five and builds nothing in its three unused slots.
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(ring.TryPush(Tracked(i)));
        EXPECT_EQ(Tracked::alive, 5);
        // `out` is the sixth object; the take moves entry 0 into it and destroys the one in the
        // ring, which gives 5 again.
        Tracked out;
        ASSERT_TRUE(ring.TryTake(out));
        EXPECT_EQ(out.value, 0);
        EXPECT_EQ(Tracked::alive, 5);  // four held, one taken
        ring.Reset();
        EXPECT_EQ(Tracked::alive, 1);
        EXPECT_FALSE(ring.TryTake(out));
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.TryPush(Tracked(10 + i)));
        ASSERT_TRUE(ring.TryTake(out));
        EXPECT_EQ(out.value, 10);  // tickets start over at 0 after a reset
    }
    // Entries 11 and 12 were still in the ring when the block closed, so a count of 0 shows that
    // the ring's destructor ends what it holds.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(SequencedRingTest, FullRingRefusesWithoutTouchingTheEntry) {
    SequencedRing<int, 4> ring;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ring.TryPush(int(i)));
    int refused = 99;
    EXPECT_FALSE(ring.TryPush(std::move(refused)));
    int out = -1;
    ASSERT_TRUE(ring.TryTake(out));
    EXPECT_EQ(out, 0);
    // One take frees one slot, and the new entry reuses it. The values 1 to 4 then have to come
    // out in order across the wrap.
    EXPECT_TRUE(ring.TryPush(4));
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(ring.TryTake(out));
        EXPECT_EQ(out, expected);
    }
    EXPECT_FALSE(ring.TryTake(out));
    // Four pushes plus the later one make 5; neither the refused push nor the take from an empty
    // ring moves a count.
    EXPECT_EQ(ring.PushedCount(), 5u);
    EXPECT_EQ(ring.TakenCount(), 5u);
}

// ---- Colours

int WheelIndex(const EventColor& color) {
    for (int i = 0; i < 12; ++i) {
        const auto& rgb = EventColorWheel[static_cast<size_t>(i)];
        if (color.r == rgb[0] && color.g == rgb[1] && color.b == rgb[2]) return i;
    }
    return -1;
}

TEST(UiRingsColorTest, WheelHoldsTheTwelvePastelHues) {
    const float expected[12][3] = {{0.98f, 0.55f, 0.63f}, {1.0f, 0.69f, 0.47f},  {0.96f, 0.84f, 0.47f},
                                   {0.77f, 0.88f, 0.48f}, {0.48f, 0.83f, 0.6f},  {0.42f, 0.83f, 0.79f},
                                   {0.47f, 0.77f, 0.95f}, {0.51f, 0.63f, 0.95f}, {0.68f, 0.56f, 0.93f},
                                   {0.84f, 0.53f, 0.91f}, {0.96f, 0.54f, 0.78f}, {0.95f, 0.63f, 0.64f}};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(EventColorWheel[i][0], expected[i][0]) << i;
        EXPECT_EQ(EventColorWheel[i][1], expected[i][1]) << i;
        EXPECT_EQ(EventColorWheel[i][2], expected[i][2]) << i;
    }
}

// Because 5 and 12 have no common factor, the walk visits the twelve hues before one repeats, and
// 24 calls go round twice. After index 10 comes (10 + 5) % 12 = 3.
TEST(UiRingsColorTest, SuccessiveColoursWalkTheWheelInStepsOfFive) {
    // Wherever the first call started the counter, n + 1 lands 5 entries further round.
    int previous = WheelIndex(NextEventColor());
    ASSERT_GE(previous, 0);
    for (int call = 0; call < 24; ++call) {
        const EventColor color = NextEventColor();
        const int index = WheelIndex(color);
        ASSERT_GE(index, 0);
        EXPECT_EQ(index, (previous + 5) % 12);
        EXPECT_EQ(color.a, 1.0f);
        previous = index;
    }
}

// ---- Rings

class UiRingsTest : public ::testing::Test {
protected:
    // Tests compare EngineEventsDropped with absolute numbers, so this reset has to bring the
    // counter to 0 as well as empty the rings.
    void SetUp() override {
        InitNoteEventRing();
        InitControllerActivityRings();
    }
    void TearDown() override {
        InitNoteEventRing();
        InitControllerActivityRings();
    }
    // Events carry whole milliseconds: 12345.75 has to arrive as 12345, so a rounding conversion
    // would show up as 12346.
    fakes::VirtualTime time{12345.75};
};

struct NoteCase {
    const char* name;
    uint8_t note;
    double velocity;
    bool noteOn;
    bool routed;
    uint64_t portId;
    uint64_t routeId;
    uint8_t inputNote;
    double inputVelocity;
    uint64_t inputPortId;
    // expected
    double outVelocity;
    bool outNoteOn;
    double outInputVelocity;
    uint64_t outInputPortId;
};

struct HeardNote {
    uint64_t routeId = 0;
    uint8_t note = 0;
    double velocity = -1.0;
    bool noteOn = false;
};
// HearRoutedNote gets no context argument, so what it hears is collected here. The vector outlives
// a test, hence the clearing before and between cases.
std::vector<HeardNote> Heard;
void HearRoutedNote(uint64_t routeId, uint8_t note, double velocity, bool noteOn) {
    Heard.push_back({routeId, note, velocity, noteOn});
}

// The routed-note listener hears each routed note with the ring entry's own values, before the
// ring is read (and whether or not the ring has room); unrouted notes stay in the ring alone.
TEST_F(UiRingsTest, NoteEventsAreClampedAndFilledAsReported) {
    Heard.clear();
    SetRoutedNoteListener(&HearRoutedNote);
    // Both velocities are limited to 0..127, and NaN becomes 0. A note-on whose velocity ends up
    // as 0 is reported as a note-off, which is why the NaN case expects noteOn false. An input
    // port of kAll is replaced by portId (7 here) for unrouted notes and stays as it is for routed
    // ones.
    const std::vector<NoteCase> cases = {
        {"routed note-on", 64, 100.0, true, true, 7, 9, 60, 90.5, 3, 100.0, true, 90.5, 3},
        {"velocity 200 after a curve", 64, 200.0, true, true, 7, 9, 60, 300.0, 3, 127.0, true, 127.0, 3},
        {"negative velocity", 64, -4.0, false, true, 7, 9, 60, -1.0, 3, 0.0, false, 0.0, 3},
        {"note-on with velocity 0", 64, 0.0, true, true, 7, 9, 60, 0.0, 3, 0.0, false, 0.0, 3},
        {"unrouted, input port unknown", 61, 50.0, true, false, 7, kAll, 0, 0.0, kAll, 50.0, true, 0.0, 7},
        {"unrouted with its own input port", 61, 50.0, false, false, 7, kAll, 0, 0.0, 4, 50.0, false, 0.0, 4},
        {"routed keeps an all-bits input port", 61, 50.0, true, true, 7, 9, 0, 0.0, kAll, 50.0, true, 0.0, kAll},
        {"not a number", 61, std::nan(""), true, true, 7, 9, 0, 0.0, 3, 0.0, false, 0.0, 3},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        PushVisualizerNoteEvent(c.note, c.velocity, c.noteOn, c.routed, c.portId, c.routeId, c.inputNote,
                                c.inputVelocity, c.inputPortId);
        if (c.routed) {
            ASSERT_EQ(Heard.size(), 1u);
            EXPECT_EQ(Heard[0].routeId, c.routeId);
            EXPECT_EQ(Heard[0].note, c.note);
            EXPECT_EQ(Heard[0].velocity, c.outVelocity);
            EXPECT_EQ(Heard[0].noteOn, c.outNoteOn);
        } else {
            EXPECT_TRUE(Heard.empty());
        }
        Heard.clear();
        VisualizerNoteEvent event;
        ASSERT_TRUE(TakeNoteEvent(event));
        EXPECT_EQ(event.note, c.note);
        EXPECT_EQ(event.velocity, c.outVelocity);
        EXPECT_EQ(event.noteOn, c.outNoteOn);
        EXPECT_EQ(event.routed, c.routed);
        EXPECT_EQ(event.inputNote, c.inputNote);
        EXPECT_EQ(event.inputVelocity, c.outInputVelocity);
        EXPECT_EQ(event.portId, c.portId);
        EXPECT_EQ(event.inputPortId, c.outInputPortId);
        EXPECT_EQ(event.routeId, c.routeId);
        EXPECT_EQ(event.timeMs, 12345);
        // The index itself cannot be fixed here, since the colour counter keeps running from one
        // call to the next.
        EXPECT_GE(WheelIndex(event.color), 0);
        EXPECT_FALSE(TakeNoteEvent(event));
    }
    // Filling up with unrouted notes keeps Heard empty, so the single call counted below comes
    // from the routed note that the full ring drops.
    for (size_t i = 0; i < kUiRingSlots; ++i) PushVisualizerNoteEvent(1, 1.0, true, false, 7, kAll, 0, 0.0, 7);
    PushVisualizerNoteEvent(64, 90.0, true, true, 7, 9, 60, 90.0, 3);
    EXPECT_EQ(EngineEventsDropped.load(), 1u);
    ASSERT_EQ(Heard.size(), 1u);
    EXPECT_EQ(Heard[0].velocity, 90.0);
    SetRoutedNoteListener(nullptr);
    Heard.clear();
    PushVisualizerNoteEvent(64, 90.0, true, true, 7, 9, 60, 90.0, 3);
    EXPECT_TRUE(Heard.empty());
}

TEST_F(UiRingsTest, ControllerEventsGoToTheirOwnRings) {
    PushControlChangeEvent(74, 3, 130.0, 64.5, 11, 22);
    PushAftertouchEvent(60, 2, true, 10.0, -3.0, 11, 22);
    PushAftertouchEvent(255, 1, false, 127.0, 127.5, 12, 23);

    ControllerActivityEvent event;
    ASSERT_TRUE(TakeControlChangeEvent(event));
    EXPECT_EQ(event.controller, 74);
    EXPECT_EQ(event.channel, 3);
    EXPECT_FALSE(event.polyphonic);
    EXPECT_EQ(event.inputValue, 127.0);
    EXPECT_EQ(event.outputValue, 64.5);
    EXPECT_EQ(event.inputPortId, 11u);
    EXPECT_EQ(event.routeId, 22u);
    EXPECT_EQ(event.timeMs, 12345);
    EXPECT_FALSE(TakeControlChangeEvent(event));

    ASSERT_TRUE(TakeAftertouchEvent(event));
    EXPECT_EQ(event.controller, 60);
    EXPECT_TRUE(event.polyphonic);
    EXPECT_EQ(event.outputValue, 0.0);
    ASSERT_TRUE(TakeAftertouchEvent(event));
    EXPECT_EQ(event.controller, 255);
    EXPECT_FALSE(event.polyphonic);
    EXPECT_EQ(event.outputValue, 127.0);
    EXPECT_EQ(event.inputPortId, 12u);
    EXPECT_FALSE(TakeAftertouchEvent(event));
    VisualizerNoteEvent note;
    EXPECT_FALSE(TakeNoteEvent(note));
    EXPECT_EQ(EngineEventsDropped.load(), 0u);
}

TEST_F(UiRingsTest, FullRingsDropIntoOneSharedCounter) {
    for (size_t i = 0; i < kUiRingSlots; ++i)
        PushVisualizerNoteEvent(static_cast<uint8_t>(i & 0x7F), 1.0, true, true, i, 1, 0, 0.0, 2);
    EXPECT_EQ(EngineEventsDropped.load(), 0u);
    PushVisualizerNoteEvent(1, 1.0, true, true, 99999, 1, 0, 0.0, 2);  // the 4097th
    EXPECT_EQ(EngineEventsDropped.load(), 1u);

    for (size_t i = 0; i < kUiRingSlots + 2; ++i) PushControlChangeEvent(1, 0, 1.0, 1.0, 1, 1);
    for (size_t i = 0; i < kUiRingSlots + 3; ++i) PushAftertouchEvent(255, 0, false, 1.0, 1.0, 1, 1);
    // One note, two control changes and three aftertouches found no room: 1 + 2 + 3 = 6.
    EXPECT_EQ(EngineEventsDropped.load(), 6u);

    // The UI takes the count; after a drain the next entry is accepted again.
    EXPECT_EQ(EngineEventsDropped.exchange(0), 6u);
    VisualizerNoteEvent event;
    ASSERT_TRUE(TakeNoteEvent(event));
    EXPECT_EQ(event.portId, 0u);
    // Entry 0 has just left one free slot. Number 4096 continues the sequence, so the loop below
    // can expect 1 to kUiRingSlots without a gap.
    PushVisualizerNoteEvent(1, 1.0, true, true, 4096, 1, 0, 0.0, 2);
    EXPECT_EQ(EngineEventsDropped.load(), 0u);
    for (uint64_t expected = 1; expected <= kUiRingSlots; ++expected) {
        ASSERT_TRUE(TakeNoteEvent(event));
        ASSERT_EQ(event.portId, expected);  // the dropped 99999 never shows
    }
    EXPECT_FALSE(TakeNoteEvent(event));
}

// Four threads push while this one takes. portId counts up within a producer and routeId names the
// producer, so order can be checked per producer although the entries interleave.
TEST_F(UiRingsTest, SeveralProducersKeepTheirOrderAndEveryEntryIsTakenOrCounted) {
    constexpr int kProducers = 4;
    constexpr uint64_t kEach = 30000;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &done] {
            for (uint64_t i = 0; i < kEach; ++i)
                PushVisualizerNoteEvent(60, 100.0, true, true, i, static_cast<uint64_t>(p), 60, 100.0, 1);
            // Counted after the producer's last push, so a full count means that no further entry
            // can arrive.
            done.fetch_add(1);
        });
    }
    std::vector<int64_t> last(kProducers, -1);
    uint64_t taken = 0;
    VisualizerNoteEvent event;
    for (;;) {
        // Read before the drain, not after it: once the four are seen as done, the drain that
        // follows picks up everything they left. Checked afterwards, an entry pushed between the
        // last take and the check could be missed.
        const bool finished = done.load() == kProducers;
        while (TakeNoteEvent(event)) {
            ASSERT_LT(event.routeId, static_cast<uint64_t>(kProducers));
            // Greater, not one greater: pushes into a full ring are dropped and leave gaps.
            ASSERT_GT(static_cast<int64_t>(event.portId), last[event.routeId]);
            last[event.routeId] = static_cast<int64_t>(event.portId);
            ++taken;
        }
        if (finished) break;
    }
    for (auto& producer : producers) producer.join();
    // Nothing may vanish unseen: taken plus dropped must give 4 * 30000 = 120000.
    EXPECT_EQ(taken + EngineEventsDropped.load(), kProducers * kEach);
}

// ---- Route status

class RouteStatusTest : public ::testing::Test {
protected:
    // Emptying the retire ring matters as much as clearing the states: a later test expects exact
    // numbers of released maps.
    void SetUp() override {
        TheMidiThreadState().routeRuntimes.clear();
        ReleaseRetiredSnapshots();
    }
    void TearDown() override {
        TheMidiThreadState().routeRuntimes.clear();
        ReleaseRetiredSnapshots();
    }
};

TEST_F(RouteStatusTest, PublicationCopiesTheStatusFieldsOfEveryRouteMet) {
    RouteRuntimeState& busy = TheMidiThreadState().routeRuntimes[5];
    busy.lastActivityMs = 1234;
    busy.lastQuarterMs = 1200;
    busy.beatLengthMs = 497;
    busy.beatLengthMeasured = true;
    busy.inputActivity = {{10, 1230}, {11, 1100}};
    busy.outputActivity = {{20, 1234}};
    busy.pulsePosition = 96;                // not part of the status
    TheMidiThreadState().routeRuntimes[6];  // met, never sent anything

    ASSERT_TRUE(PublishRouteEntryUiStates());
    const auto map = GetRouteEntryUiStates();
    ASSERT_EQ(map->size(), 2u);
    const RouteEntryUiState& a = map->at(5);
    EXPECT_EQ(a.lastActivityMs, 1234u);
    EXPECT_EQ(a.lastQuarterMs, 1200u);
    EXPECT_EQ(a.beatLengthMs, 497u);
    EXPECT_TRUE(a.beatLengthMeasured);
    EXPECT_EQ(a.inputActivity, (std::unordered_map<uint64_t, uint64_t>{{10, 1230}, {11, 1100}}));
    EXPECT_EQ(a.outputActivity, (std::unordered_map<uint64_t, uint64_t>{{20, 1234}}));
    const RouteEntryUiState& b = map->at(6);
    EXPECT_EQ(b.lastActivityMs, 0u);
    EXPECT_EQ(b.beatLengthMs, 500u);
    EXPECT_TRUE(b.inputActivity.empty());
    EXPECT_TRUE(b.outputActivity.empty());

    // A map the UI holds stays as it was when the next one replaces it.
    busy.lastActivityMs = 2000;
    ASSERT_TRUE(PublishRouteEntryUiStates());
    EXPECT_EQ(map->at(5).lastActivityMs, 1234u);
    EXPECT_EQ(GetRouteEntryUiStates()->at(5).lastActivityMs, 2000u);
}

TEST_F(RouteStatusTest, FirstPassGivesEveryRouteOfTheSnapshotAnEntry) {
    fakes::VirtualTime time{500.0};
    Route a;
    a.uniqueId = 1;
    Route b;
    b.uniqueId = 2;
    // A disabled route still gets its status entry.
    b.enabled = false;
    Route c;
    c.uniqueId = 3;
    c.clockInputPortId = 77;
    RoutesSnapshot.Store(std::make_shared<const RouteList>(RouteList{a, b, c}));
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    RunMidiThreadPass(loop);
    EndMidiThreadLoop(loop);
    const auto map = GetRouteEntryUiStates();
    EXPECT_EQ(map->size(), 3u);
    for (uint64_t id : {1u, 2u, 3u}) {
        ASSERT_EQ(map->count(id), 1u) << id;
        EXPECT_EQ(map->at(id).lastActivityMs, 0u);
        EXPECT_TRUE(map->at(id).outputActivity.empty());
    }
    // The route list is process-wide; the empty one keeps these three routes out of later tests.
    RoutesSnapshot.Store(std::make_shared<const RouteList>());
    ReleaseRetiredSnapshots();
}

TEST_F(RouteStatusTest, ReplacedMapsGoBackToTheUiThreadAndPublicationWaitsForIt) {
    TheMidiThreadState().routeRuntimes[1];
    // Each publication hands the replaced map to the retire ring; the UI frees it there.
    ASSERT_TRUE(PublishRouteEntryUiStates());
    std::weak_ptr<const RouteEntryUiStateMap> first = GetRouteEntryUiStates();
    ASSERT_TRUE(PublishRouteEntryUiStates());
    EXPECT_FALSE(first.expired());             // held by the ring, not freed by the publishing thread
    EXPECT_EQ(ReleaseRetiredSnapshots(), 2u);  // the initial map and `first`
    EXPECT_TRUE(first.expired());

    // With the UI not taking them back, the ring fills; one more map waits with the MIDI
    // thread, and then publication pauses rather than free a map on the MIDI thread.
    size_t published = 0;
    while (PublishRouteEntryUiStates()) ASSERT_LE(++published, kRetireRingSize + 1);
    // kRetireRingSize replaced maps fit in the ring and one waits outside it; the publication
    // after that has to fail.
    EXPECT_EQ(published, kRetireRingSize + 1);
    const auto stale = GetRouteEntryUiStates();
    EXPECT_FALSE(PublishRouteEntryUiStates());
    EXPECT_EQ(GetRouteEntryUiStates(), stale);

    // The thread's last publication happens anyway.
    TheMidiThreadState().routeRuntimes[2];
    EXPECT_TRUE(PublishRouteEntryUiStates(true));
    EXPECT_EQ(GetRouteEntryUiStates()->size(), 2u);
    EXPECT_EQ(ReleaseRetiredSnapshots(), kRetireRingSize);
    EXPECT_TRUE(PublishRouteEntryUiStates());
}

}  // namespace
