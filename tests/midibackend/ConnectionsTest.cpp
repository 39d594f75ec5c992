/*
 * Follows the path from an enabled port to an open connection and the messages that pass over it.
 * Enabling a port changes Ports, saves the port configuration and runs UpdateConnections, which
 * opens or closes connections to match; senders see the result through OutputSnapshot and Reaches.
 * Incoming packets and on-screen keyboard notes arrive as events in a queue, and outgoing ones are
 * taken from the simulated device. The loopbacks hold connections of their own, so counts are
 * compared with a baseline.
 */
#include "tests/midibackend/MidiTestSupport.h"

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Fnv1a.h"
#include "formats/PortConfig.h"
#include "services/Services.h"

using namespace MidiTest;

namespace {

// A synth that receives on two groups and a keyboard that sends.
class MidiConnectionsTest : public MidiBackendTest {
protected:
    // The devices are added before Start so that their ports are already listed when a test
    // begins.
    void SetUp() override {
        MidiBackendTest::SetUp();
        // Direction is seen from the program, so the block on which the synth receives is an
        // Output.
        Devices::AddEndpoint(Endpoint("synth", "Synth", {Block("Synth In", Direction::Output, 0, 2)}));
        Devices::AddEndpoint(Endpoint("keys", "Keys", {Block("Keys Out", Direction::Input)}));
        ASSERT_EQ(Start(), 0);
    }

    // With group -1 the change applies to the endpoint's ports in every group, otherwise to that
    // group alone. A failed save ends only this helper, as ASSERT_TRUE does in a called function:
    // the update is then skipped while the test runs on.
    void Enable(const std::string& endpointId, bool enabled, int group = -1) {
        for (Port& port : Ports) {
            if (port.endpointId == endpointId && (group < 0 || port.group == group)) port.enabled = enabled;
        }
        ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
        Midi::UpdateConnections();
    }

    // Builds the port from its id alone instead of looking it up in Ports, so a test can also ask
    // for an output the endpoint does not have, as with "keys".
    static Port Output(const std::string& endpointId) {
        Port port;
        port.endpointId = endpointId;
        port.endpointHash = Fnv1a64(endpointId);
        port.direction = PortDirection::Output;
        return port;
    }
};

}  // namespace

TEST_F(MidiConnectionsTest, OneConnectionServesEveryGroupOfAnEndpoint) {
    const size_t loopbacks = Devices::OpenConnectionCount();
    Enable("synth", true);
    EXPECT_EQ(Devices::OpenConnectionCount(), loopbacks + 1);
    // Group 1 is still enabled, which is enough to keep the shared connection open.
    Enable("synth", false, 0);
    EXPECT_EQ(Devices::OpenConnectionCount(), loopbacks + 1);
    TakeLog();
    Enable("synth", false);
    EXPECT_EQ(Devices::OpenConnectionCount(), loopbacks);
    const auto log = TakeLog();
    EXPECT_TRUE(Contains(log, "DEBUG Disconnecting from Synth..."));
    EXPECT_TRUE(Contains(log, "DEBUG   ID: synth"));
    EXPECT_EQ(Midi::OutputSnapshot.Load()->connections.size(), loopbacks);
}

TEST_F(MidiConnectionsTest, UnavailableEndpointConnectsWhenItShowsUp) {
    Enable("keys", true);
    Devices::RemoveEndpoint("keys");
    Frame();
    EXPECT_TRUE(std::none_of(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                             [](const auto& c) { return c->endpointId == "keys"; }));
    Devices::AddEndpoint(Endpoint("keys", "Keys", {Block("Keys Out", Direction::Input)}));
    // No second Enable is needed: the choice made before the endpoint vanished still applies when
    // it returns.
    Frame();
    EXPECT_TRUE(std::any_of(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                            [](const auto& c) { return c->endpointId == "keys"; }));
}

TEST_F(MidiConnectionsTest, RefusedOpenIsLoggedOnEveryUpdate) {
    Devices::SetRefuseOpen("synth", true);
    TakeLog();
    Enable("synth", true);
    // Enable has already run one update, so this is the second attempt, which accounts for the two
    // warnings.
    Midi::UpdateConnections();
    EXPECT_EQ(CountPrefix(TakeLog(), "WARNING Failed to connect to Synth."), 2u);
    Devices::SetRefuseOpen("synth", false);
    Midi::UpdateConnections();
    EXPECT_TRUE(Contains(TakeLog(), "DEBUG Connected to Synth..."));
}

// An output listed and enabled is reached only once its connection is open, and the engine is told
// when that changes: a note-off it sent before would go nowhere.
TEST_F(MidiConnectionsTest, AnOutputIsReachedOnceItsConnectionIsOpen) {
    Devices::SetRefuseOpen("synth", true);
    Enable("synth", true);
    EXPECT_FALSE(Midi::Reaches(Output("synth")));
    // Only a change of this number matters, so it is compared for inequality and not with a fixed
    // value.
    const uint64_t refused = Midi::ReachGeneration();
    Devices::SetRefuseOpen("synth", false);
    Midi::UpdateConnections();
    EXPECT_TRUE(Midi::Reaches(Output("synth")));
    EXPECT_NE(Midi::ReachGeneration(), refused);
    EXPECT_FALSE(Midi::Reaches(Output("keys")));  // enabled never
    Enable("synth", false);
    EXPECT_FALSE(Midi::Reaches(Output("synth")));
}

TEST_F(MidiConnectionsTest, ReceivedPacketsBecomeInputEvents) {
    Enable("keys", true);
    // Empties the queue first, so that the next two events are the ones sent here.
    while (TakeEvent()) {}
    // Type 2 is a MIDI 1.0 channel message in one word: 90 is note-on for channel 0, 3C is note 60
    // and 64 is velocity 100.
    const uint32_t noteOn[4] = {0x20903C64, 0, 0, 0};
    ASSERT_TRUE(Devices::DeviceSend("keys", noteOn, 1, 1234));
    // Type 4 is a MIDI 2.0 channel message and takes two words; the upper half of the second holds
    // the 16-bit velocity, here 8000.
    const uint32_t midi2[4] = {0x40903C00, 0x80000000, 0, 0};
    ASSERT_TRUE(Devices::DeviceSend("keys", midi2, 2, 0));
    const uint32_t bad[4] = {0x20903C64, 0, 0, 0};
    // A packet has at most four words. The result is not looked at; the proof is that no third
    // event turns up at the end.
    Devices::DeviceSend("keys", bad, 5, 0);  // a word count the layer cannot carry

    auto first = TakeEvent();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, MidiEventKind::InputMessage);
    EXPECT_EQ(first->sourcePortId, Fnv1a64("keys"));
    EXPECT_EQ(first->sourcePortId, FindPort("keys", PortDirection::Input)->endpointHash);
    EXPECT_EQ(first->words, (UmpWords{0x20903C64, 0, 0, 0}));
    EXPECT_EQ(first->wordCount, 1u);
    EXPECT_EQ(first->timestamp, 1234u);
    EXPECT_TRUE(first->reportInput);
    EXPECT_EQ(first->sink, &SendToEndpoint);
    EXPECT_EQ(first->routeFilterId, kNoId);
    EXPECT_FALSE(first->route.has_value());
    auto second = TakeEvent();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->words, (UmpWords{0x40903C00, 0x80000000, 0, 0}));
    EXPECT_EQ(second->wordCount, 2u);
    EXPECT_FALSE(TakeEvent());
}

TEST_F(MidiConnectionsTest, SendingGoesToTheEndpointAndRecordsActivity) {
    Enable("synth", true);
    RouteRuntimeState state;
    // The second hex digit is the group, so this note goes to group 1, the synth's second.
    const UmpWords note{0x21903C64, 0, 0, 0};
    Midi::SendUmp(Output("synth"), state, 11, 22, note, 1, 777);
    auto received = Devices::TakeReceived("synth");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].words[0], 0x21903C64u);
    EXPECT_EQ(received[0].wordCount, 1u);
    EXPECT_EQ(received[0].timestamp, 777u);
    // The first id passed to SendUmp is marked as input activity and the second as output
    // activity.
    EXPECT_TRUE(state.inputActivity.contains(11));
    EXPECT_TRUE(state.outputActivity.contains(22));

    // A timing clock goes out but is no activity; a start is.
    RouteRuntimeState clockState;
    // Type 1 is a system message, with the status in the next byte: F8 is the timing clock, and FA
    // in the later call is start.
    Midi::SendUmp(Output("synth"), clockState, 11, 22, UmpWords{0x10F80000, 0, 0, 0}, 1, 0);
    EXPECT_EQ(Devices::TakeReceived("synth").size(), 1u);
    EXPECT_TRUE(clockState.outputActivity.empty());
    Midi::SendUmp(Output("synth"), clockState, 11, 22, UmpWords{0x10FA0000, 0, 0, 0}, 1, 0);
    EXPECT_TRUE(clockState.outputActivity.contains(22));
    EXPECT_EQ(Devices::TakeReceived("synth").size(), 1u);

    // Word counts outside 1..4 and endpoints without a connection send nothing.
    RouteRuntimeState none;
    Midi::SendUmp(Output("synth"), none, 1, 2, note, 0, 0);
    Midi::SendUmp(Output("synth"), none, 1, 2, note, 5, 0);
    Midi::SendUmp(Output("keys"), none, 1, 2, note, 1, 0);
    EXPECT_TRUE(Devices::TakeReceived("synth").empty());
    EXPECT_TRUE(none.outputActivity.empty());
}

// A SysEx that does not fit the output queue is reported once with its size, not dropped silently;
// one that fits is not reported.
TEST_F(MidiConnectionsTest, SysExThatCannotBeQueuedWholeIsReportedOnce) {
    Enable("synth", true);
    RouteRuntimeState state;
    auto sendSysEx = [&](int packets) {
        for (int i = 0; i < packets; ++i) {
            // The status tells the packet's place in the message: 0 whole, 1 start, 2 middle, 3
            // end. Three packets get 1, 2, 3, and each carries six data bytes in two words.
            const uint32_t status = packets == 1 ? 0 : i == 0 ? 1 : i == packets - 1 ? 3 : 2;
            Midi::SendUmp(Output("synth"), state, 1, 2, UmpWords{0x30000000u | (status << 20) | (6u << 16), 0, 0, 0}, 2,
                          0);
        }
    };
    Devices::SetSendCapacity("synth", 4);
    TakeLog();
    // Nothing takes these three packets from the queue, so of its four places just one is left for
    // the next message.
    sendSysEx(3);
    EXPECT_EQ(CountPrefix(TakeLog(), "WARNING A SysEx"), 0u);
    sendSysEx(10);  // one fits of ten
    const auto log = TakeLog();
    EXPECT_EQ(CountPrefix(log, "WARNING A SysEx"), 1u);
    // Ten packets of six bytes are 60, and the F0 and F7 around a SysEx make 62. The size is that
    // of the whole message, not of the part that was lost.
    EXPECT_TRUE(Contains(
        log, "WARNING A SysEx message of 62 bytes to Synth could not be sent whole (the output queue was full)."));
}

TEST_F(MidiConnectionsTest, OnScreenKeyboardNotes) {
    while (TakeEvent()) {}
    // Note 188 wraps to 188 - 128 = 60 (3C) and channel 17 to 17 - 16 = 1, which gives 91 and 3C
    // in the expected word.
    Midi::PostOnScreenKeyboardNote(60 + 128, 200, 17, true);
    Midi::PostOnScreenKeyboardNote(60, 90, 1, false);
    auto on = TakeEvent();
    auto off = TakeEvent();
    ASSERT_TRUE(on && off);
    EXPECT_EQ(on->sourcePortId, Fnv1a64("korvane:onscreen-keyboard-input"));
    EXPECT_EQ(on->words[0], 0x20913C7Fu);  // note and channel wrapped, velocity capped at 127
    // Differs from a device's message, which arrives with reportInput set.
    EXPECT_FALSE(on->reportInput);
    EXPECT_EQ(off->words[0], 0x20813C00u);  // a note-off always carries velocity 0
    // The keyboard port never gets a connection.
    EXPECT_TRUE(std::none_of(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                             [](const auto& c) { return c->endpointId == "korvane:onscreen-keyboard-input"; }));
}

TEST_F(MidiConnectionsTest, ClockTimestampsNeverLieInThePast) {
    const uint64_t before = MidiServices::ClockNow();
    // A time one second ago must come out as the clock's present value, so it has to lie between
    // the readings taken before and after the call.
    const uint64_t past = Midi::ToMidiClockTimestamp(Korvane::SteadyClockMs() - 1000.0);
    const uint64_t after = MidiServices::ClockNow();
    EXPECT_GE(past, before);
    EXPECT_LE(past, after);
    const uint64_t ahead = Midi::ToMidiClockTimestamp(Korvane::SteadyClockMs() + 250.0);
    // At 1000000 ticks a second, 250 ms are 250000 ticks; the bound leaves 1000 ticks, one
    // millisecond, of slack between the two clocks.
    EXPECT_GE(ahead, before + 249000);
    EXPECT_EQ(Midi::MidiClockFrequency(), 1000000u);
}
