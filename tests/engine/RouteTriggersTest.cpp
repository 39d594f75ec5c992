/*
 * Follows a route's triggers from the message word, through the events FireTriggers posts to the
 * MIDI queue, to the packets that end up in fakes::SentPackets. TakeAll stops the path at the
 * queue so that raw events can be inspected, while RunMidiThread or a pass of the thread loop
 * carries them on to the outputs. The queue, the published snapshots, the route runtimes and the
 * sent packets are process-wide, so tests depend on the fixture's resets. Ports must be published
 * before the events are carried out, because group and usability are looked up when sending, not
 * when firing.
 */
#include "engine/runtime/RouteTriggers.h"
#include "engine/runtime/Routing.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "tests/engine/EngineRuntimeFakes.h"
#include "tests/engine/EngineTestBuilders.h"

// Packets below are written out by hand from the trigger rules: word 0 = 0x20000000 + status *
// 0x10000 + first byte * 0x100 + second byte, data above 127 sent as 127, the port's group (when
// not 255) in bits 24..27.

namespace {

// With the default `when` of 0 the trigger is posted by FireTriggers; other values keep it silent
// there. A target of kAll stands for each output of the route.
RouteTrigger Trigger(uint8_t message, uint64_t target = kAll, uint8_t when = 0) {
    RouteTrigger trigger;
    trigger.when = when;
    trigger.message = message;
    trigger.outputPortId = target;
    return trigger;
}

// Message kind 0 is a note-on built from note and velocity. The fields of the other kinds keep
// their record defaults and play no part in the word.
RouteTrigger NoteTrigger(uint8_t note, uint8_t velocity, uint64_t target = kAll) {
    RouteTrigger trigger = Trigger(0, target);
    trigger.note = note;
    trigger.velocity = velocity;
    return trigger;
}

RouteTrigger ControlTrigger(uint8_t controller, uint8_t value, uint64_t target = kAll) {
    RouteTrigger trigger = Trigger(1, target);
    trigger.controller = controller;
    trigger.value = value;
    return trigger;
}

RouteTrigger ProgramTrigger(uint8_t program, uint64_t target = kAll) {
    RouteTrigger trigger = Trigger(2, target);
    trigger.program = program;
    return trigger;
}

// Group 255 means the port sets no group, so a packet keeps the one it carries. The defaults
// describe a port that can be sent to; a test changes just the property it is about.
Port OutputPort(uint64_t id, uint8_t group = 255, bool available = true, bool enabled = true,
                PortDirection direction = PortDirection::Output) {
    return builders::MakePort(id, kNoId, direction, group, enabled, available);
}

Route RouteTo(uint64_t id, std::vector<uint64_t> outputs, std::vector<RouteTrigger> triggers) {
    Route route = builders::MakeRoute(id, {}, std::move(outputs));
    route.triggers = std::move(triggers);
    return route;
}

// Gives each test an empty queue and no leftover runtimes or snapshots. GoogleTest builds a new
// fixture object per test, so `output` is constructed before SetUp and lives until after TearDown.
class RouteTriggersTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMidiProcessingQueue();
        TheMidiThreadState().routeRuntimes.clear();
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
    }
    void TearDown() override {
        // Publishes a list with just the on-screen keyboard first, so the ports of the finished
        // test are already replaced when the snapshots are released, and the next test does not
        // see them.
        UsePorts({MakeOnScreenKeyboardPort()});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        InitMidiProcessingQueue();
    }

    // The published list is const behind a shared pointer, so ports are changed by storing a whole
    // new list and never by editing the current one.
    static void UsePorts(PortList ports) { PortsSnapshot.Store(std::make_shared<const PortList>(std::move(ports))); }

    // Carries out every queued event as the MIDI thread does.
    static void RunMidiThread() {
        // Runs on the test's own thread. With false the call returns false on an empty queue,
        // which ends the loop.
        while (ProcessNextMidiEvent(false)) {}
    }

    // Removes the events without carrying them out, so nothing reaches the outputs and the tests
    // see exactly what was posted.
    static std::vector<MidiEvent> TakeAll() {
        std::vector<MidiEvent> events;
        // One object serves all passes: it is moved into the vector and then filled again by the
        // next take.
        MidiEvent event;
        while (TakeMidiEvent(event, false)) events.push_back(std::move(event));
        return events;
    }

    fakes::RecordingOutput output;
};

TEST(RouteTriggerMessage, BuildsOneWordMidi1Messages) {
    struct Case {
        const char* name;
        RouteTrigger trigger;
        std::optional<UmpWords> expected;
    };
    // For note 60 at velocity 100 the parts are 0x20000000, 0x90 * 0x10000, 0x3C * 0x100 and 0x64,
    // which add up to 0x20903C64. Values above 127 are limited and not masked: 200 becomes 0x7F,
    // whereas masking to seven bits would give 0x48. An unknown kind yields no message at all, not
    // a zero word.
    const std::vector<Case> cases{
        {"note-on", NoteTrigger(60, 100), UmpWords{0x20903C64u, 0, 0, 0}},
        {"note above 127 sent as 127", NoteTrigger(200, 100), UmpWords{0x20907F64u, 0, 0, 0}},
        {"velocity above 127 sent as 127", NoteTrigger(0, 255), UmpWords{0x2090007Fu, 0, 0, 0}},
        {"note-on velocity 0 stays 0", NoteTrigger(1, 0), UmpWords{0x20900100u, 0, 0, 0}},
        {"control change", ControlTrigger(7, 64), UmpWords{0x20B00740u, 0, 0, 0}},
        {"control change clamped", ControlTrigger(128, 128), UmpWords{0x20B07F7Fu, 0, 0, 0}},
        {"program change: second byte 0", ProgramTrigger(5), UmpWords{0x20C00500u, 0, 0, 0}},
        {"program change clamped", ProgramTrigger(130), UmpWords{0x20C07F00u, 0, 0, 0}},
        {"unknown message kind", Trigger(3), std::nullopt},
        {"unknown message kind 255", Trigger(255), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeTriggerMessage(c.trigger), c.expected) << c.name;
}

TEST_F(RouteTriggersTest, FiringPostsOneDirectOutputEventPerTriggerAndTarget) {
    // Five triggers lead to four events: two for the note, one each for the program and control
    // changes, and none for the trigger with `when` 1 or for the unknown kind.
    Route route = RouteTo(42, {11, 12},
                          {NoteTrigger(60, 100),         // every output: two events
                           Trigger(1, kAll, 1),          // when 1: nothing
                           Trigger(9),                   // unknown kind: nothing
                           ProgramTrigger(3, 99),        // one port, though not an output
                           ControlTrigger(7, 64, 12)});  // one port
    // Firing does not look at the enabled flag; the events still carry the route with the flag as
    // it stands.
    route.enabled = false;
    route.FireTriggers();

    struct Expected {
        uint64_t target;
        uint32_t word0;
    };
    // Triggers form the outer order and outputs the inner one. Port 99 shows that posting does not
    // check a chosen target against the route's outputs; that check happens at sending.
    const std::vector<Expected> expected{{11, 0x20903C64u}, {12, 0x20903C64u}, {99, 0x20C00300u}, {12, 0x20B00740u}};
    const std::vector<MidiEvent> events = TakeAll();
    // The loop below indexes `expected` by event, so a differing count has to stop the test here.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& event = events[i];
        EXPECT_EQ(event.kind, MidiEventKind::DirectOutput) << i;
        EXPECT_EQ(event.targetPortId, expected[i].target) << i;
        EXPECT_EQ(event.words, (UmpWords{expected[i].word0, 0, 0, 0})) << i;
        // The event holds its own route and not a reference to the caller's, which is what lets
        // the caller edit or destroy the route after firing.
        ASSERT_TRUE(event.route.has_value()) << i;
        EXPECT_EQ(event.route->uniqueId, 42u) << i;
        EXPECT_EQ(event.route->outputs, route.outputs) << i;
        EXPECT_FALSE(event.route->enabled) << i;
        // Every other field at its default.
        EXPECT_EQ(event.sourcePortId, 0u) << i;
        // The count stays 0 although one word is filled in. Packets sent from such events report
        // one word, so the length is worked out later from the message.
        EXPECT_EQ(event.wordCount, 0u) << i;
        EXPECT_EQ(event.timestamp, 0u) << i;
        EXPECT_EQ(event.routeFilterId, kAll) << i;
        EXPECT_TRUE(event.reportInput) << i;
        EXPECT_EQ(event.sink, nullptr) << i;
        EXPECT_EQ(event.processorId, kAll) << i;
    }
}

TEST_F(RouteTriggersTest, NothingPostedWithoutTriggersOrOutputs) {
    // Temporary routes are enough here, since firing does not need the route to outlive the call.
    RouteTo(1, {11}, {}).FireTriggers();
    RouteTo(2, {}, {NoteTrigger(60, 100)}).FireTriggers();
    // `when` values 1 and 7 are both passed over, so the rule is equality with 0 and not a test
    // for one special value.
    RouteTo(3, {11}, {Trigger(0, kAll, 1), Trigger(2, 11, 7)}).FireTriggers();
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(RouteTriggersTest, ARefusedPostLosesOnlyThatMessage) {
    MidiQueueAccepting.store(false);
    RouteTo(1, {11, 12}, {NoteTrigger(60, 100)}).FireTriggers();
    // The queue accepts again before it is read, so the empty result shows that the refused
    // messages were dropped, not kept for a later try. The flag is global and would otherwise stay
    // off for other tests.
    MidiQueueAccepting.store(true);
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(RouteTriggersTest, TriggersReachTheOutputsThroughTheMidiThread) {
    struct Sent {
        uint64_t port;
        uint32_t word0;
        // The defaulted comparison is what allows EXPECT_EQ on whole vectors of Sent.
        bool operator==(const Sent&) const = default;
    };
    struct Case {
        const char* name;
        PortList ports;
        Route route;
        std::vector<Sent> expected;
    };
    Route disabledMuted = RouteTo(1, {11, 12}, {NoteTrigger(60, 100)});
    disabledMuted.enabled = false;
    disabledMuted.mutedOutputs = {11, 12};
    disabledMuted.modifiers.emplace_back();  // chains play no part
    disabledMuted.outputModifiers[11].emplace_back();

    // Each case publishes its ports, fires once and compares port and first word in sending order.
    // Port 99 is usable in its case yet gets nothing, because the sending step drops targets that
    // are not outputs of the route. With three ports of id 11, the unavailable one of group 2 is
    // skipped and group 5 is used, giving 0x25903C64 once; group 6 is not reached. A bidirectional
    // port is skipped like any other that is not an output.
    const std::vector<Case> cases{
        {"note to every output of a disabled route with muted outputs and modifiers",
         {OutputPort(11), OutputPort(12)},
         disabledMuted,
         {{11, 0x20903C64u}, {12, 0x20903C64u}}},
        {"note 200 sent as 127", {OutputPort(11)}, RouteTo(2, {11}, {NoteTrigger(200, 100)}), {{11, 0x20907F64u}}},
        {"control change and program change in trigger order",
         {OutputPort(11)},
         RouteTo(3, {11}, {ControlTrigger(7, 64), ProgramTrigger(5)}),
         {{11, 0x20B00740u}, {11, 0x20C00500u}}},
        {"port group 3 sets the group",
         {OutputPort(11, 3)},
         RouteTo(4, {11}, {ProgramTrigger(9)}),
         {{11, 0x23C00900u}}},
        {"port group 15", {OutputPort(11, 15)}, RouteTo(5, {11}, {NoteTrigger(1, 2)}), {{11, 0x2F900102u}}},
        {"target not among the outputs is not sent",
         {OutputPort(11), OutputPort(99)},
         RouteTo(6, {11}, {NoteTrigger(60, 100, 99)}),
         {}},
        {"one chosen output",
         {OutputPort(11), OutputPort(12)},
         RouteTo(7, {11, 12}, {ControlTrigger(1, 2, 12)}),
         {{12, 0x20B00102u}}},
        {"unavailable, disabled and input ports are skipped",
         {OutputPort(11, 255, false), OutputPort(12, 255, true, false),
          OutputPort(13, 255, true, true, PortDirection::Bidirectional), OutputPort(14)},
         RouteTo(8, {11, 12, 13, 14}, {NoteTrigger(60, 100)}),
         {{14, 0x20903C64u}}},
        {"the first usable port of that id counts",
         {OutputPort(11, 2, false), OutputPort(11, 5), OutputPort(11, 6)},
         RouteTo(9, {11}, {NoteTrigger(60, 100)}),
         {{11, 0x25903C64u}}},
        {"unknown port", {OutputPort(12)}, RouteTo(10, {11}, {NoteTrigger(60, 100)}), {}},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so what one case sent and the runtimes it created
        // have to be cleared here for the next.
        fakes::SentPackets.clear();
        TheMidiThreadState().routeRuntimes.clear();
        UsePorts(c.ports);
        c.route.FireTriggers();
        RunMidiThread();
        std::vector<Sent> sent;
        for (const fakes::SentPacket& packet : fakes::SentPackets) {
            sent.push_back({packet.outputPortId, packet.words[0]});
            EXPECT_EQ(packet.sourcePortId, kAll) << c.name;
            EXPECT_EQ(packet.wordCount, 1u) << c.name;
            EXPECT_EQ(packet.timestamp, 0u) << c.name;
            EXPECT_EQ(packet.words[1], 0u) << c.name;
            EXPECT_EQ(packet.words[2], 0u) << c.name;
            EXPECT_EQ(packet.words[3], 0u) << c.name;
        }
        EXPECT_EQ(sent, c.expected) << c.name;
        // The route's runtime state exists once a message went out.
        if (!c.expected.empty()) {
            // Checked in one direction only: for a case that sends nothing, the test says nothing
            // about the runtime.
            EXPECT_EQ(TheMidiThreadState().routeRuntimes.count(c.route.uniqueId), 1u) << c.name;
        }
        // Lets go of this case's port list before the next case publishes its own.
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
    }
}

TEST_F(RouteTriggersTest, PostedMessagesKeepTheRouteAsItWasWhenFired) {
    UsePorts({OutputPort(11), OutputPort(12)});
    Route route = RouteTo(20, {11, 12}, {NoteTrigger(60, 100)});
    route.FireTriggers();
    // Edits after firing do not reach the messages already posted.
    route.outputs = {};
    route.triggers.clear();
    // The events are carried out only after the edits. Had they referred to the live route, its
    // outputs would be empty by now and both packets would be dropped as not belonging to the
    // route.
    RunMidiThread();
    ASSERT_EQ(fakes::SentPackets.size(), 2u);
    EXPECT_EQ(fakes::SentPackets[0].outputPortId, 11u);
    EXPECT_EQ(fakes::SentPackets[1].outputPortId, 12u);
}

TEST_F(RouteTriggersTest, SendingDirectlyReplacesAnyGroupAndKeepsLongerPackets) {
    UsePorts({OutputPort(11, 4), OutputPort(12)});
    // No triggers are needed, as SendToOutputPort is called directly and the queue is not
    // involved.
    const Route route = RouteTo(30, {11, 12}, {});
    // A packet that already carries group 9: the port's group replaces it; group 255 keeps it.
    SendToOutputPort(route, 11, {0x29903C64u, 0, 0, 0});
    SendToOutputPort(route, 12, {0x29903C64u, 0, 0, 0});
    // A MIDI 2.0 packet goes out with its two words.
    SendToOutputPort(route, 12, {0x40903C00u, 0x12340000u, 0, 0});
    ASSERT_EQ(fakes::SentPackets.size(), 3u);
    // The old group has to be cleared before the new one is written: merging the bits of 9 and 4
    // would give 0x2D, while replacing gives 0x24.
    EXPECT_EQ(fakes::SentPackets[0].words[0], 0x24903C64u);
    EXPECT_EQ(fakes::SentPackets[1].words[0], 0x29903C64u);
    // The packet length follows from the message type in the top four bits: type 4 has two words,
    // type 2 has one.
    EXPECT_EQ(fakes::SentPackets[2].wordCount, 2u);
    EXPECT_EQ(fakes::SentPackets[2].words[1], 0x12340000u);
}

TEST_F(RouteTriggersTest, EachKindGoesOutInOnePassOfTheMidiThreadLoop) {
    fakes::VirtualTime time{1000.0};
    RoutesSnapshot.Store(std::make_shared<const RouteList>());  // no clock traffic of any route
    UsePorts({OutputPort(11), OutputPort(12, 1)});
    RouteTo(40, {11, 12}, {NoteTrigger(48, 90), ControlTrigger(0, 3, 12), ProgramTrigger(17), Trigger(1, 11, 1)})
        .FireTriggers();
    // The semaphore counts one per posted event: two for the note, one for the control change
    // aimed at port 12, two for the program change and none for the trigger with `when` 1.
    ASSERT_EQ(MidiQueueSemaphore.Count(), 5u);

    MidiThreadLoop loop;
    // The loop state has to be begun before a pass and ended after the last one; the pass is run
    // by hand here, so no thread is started.
    BeginMidiThreadLoop(loop);
    const MidiThreadPass pass = RunMidiThreadPass(loop);
    EXPECT_TRUE(pass.tookEvent);
    EndMidiThreadLoop(loop);

    struct Sent {
        uint64_t port;
        uint32_t word0;
        bool operator==(const Sent&) const = default;
    };
    std::vector<Sent> sent;
    for (const fakes::SentPacket& packet : fakes::SentPackets) sent.push_back({packet.outputPortId, packet.words[0]});
    // Note 48 at velocity 90 gives 0x305A. Port 12 is in group 1, so its words start with 0x21,
    // while port 11 has no group and keeps 0x20.
    const std::vector<Sent> expected{
        {11, 0x2090305Au}, {12, 0x2190305Au}, {12, 0x21B00003u}, {11, 0x20C01100u}, {12, 0x21C01100u}};
    EXPECT_EQ(sent, expected);
    // One pass took all five events, and each one used up its semaphore count, so no stray wake-up
    // is left.
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
}

}  // namespace
