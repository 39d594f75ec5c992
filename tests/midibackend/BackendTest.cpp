/*
 * Starts and stops the MIDI layer against an in-process device registry and checks the state it
 * leaves behind. Init either opens the services and makes the loopback endpoints, or falls back to
 * MIDI 1.0 mode, and returns 0 both ways. It leaves DevicesChangedFlag raised, while the Start
 * helper returns with it lowered. Ports are looked up after Frame or Start, and settings or
 * registry switches have to be set before Init.
 */
#include "tests/midibackend/MidiTestSupport.h"

using namespace MidiTest;

TEST_F(MidiBackendTest, InitWithServicesCreatesTheLoopbacksAndRaisesTheFlag) {
    CurrentSettings.numEndpoints = 2;
    EXPECT_EQ(Midi::Init(), 0);
    EXPECT_TRUE(Midi::DevicesChangedFlag.load());
    EXPECT_FALSE(Midi::LegacyMidiActive);
    const auto log = TakeLog();
    EXPECT_TRUE(Contains(log, "DEBUG Initializing MIDI session..."));
    EXPECT_TRUE(Contains(log, "DEBUG Using the system-provided MIDI services (version in-process)."));
    EXPECT_TRUE(Contains(log, "DEBUG MIDI session created successfully."));
    EXPECT_TRUE(Contains(log, "DEBUG MIDI endpoint watcher created successfully."));
    EXPECT_TRUE(Contains(log, "DEBUG Loopback endpoint Korvane 1 created successfully."));
    EXPECT_TRUE(Contains(log, "DEBUG Loopback endpoint Korvane 2 created successfully."));
    EXPECT_EQ(CountPrefix(log, "WARNING"), 0u);

    // Init has raised the flag; the ports are looked up once a frame has had the chance to act on
    // it.
    Frame();
    const Port* loopback = FindPort("inprocess-loopback:Korvane 2", PortDirection::Input);
    ASSERT_NE(loopback, nullptr);
    // Names count from 1 and the index from 0, so "Korvane 2" has index 1.
    EXPECT_EQ(loopback->loopbackIndex, 1);
    EXPECT_TRUE(loopback->enabled);
    EXPECT_NE(FindPort("inprocess-loopback:Korvane 2", PortDirection::Output), nullptr);
    // One connection per loopback: "Korvane 2" has both an input and an output port, yet the total
    // stays at two.
    EXPECT_EQ(Devices::OpenConnectionCount(), 2u);
}

TEST_F(MidiBackendTest, ForcedMidi1ModeNeverTouchesTheServicesPath) {
    CurrentSettings.forceLegacyMidi = true;
    EXPECT_EQ(Midi::Init(), 0);
    EXPECT_TRUE(Midi::LegacyMidiActive);
    EXPECT_TRUE(Midi::DevicesChangedFlag.load());
    EXPECT_TRUE(Midi::OutputSnapshot.Load()->legacy);
    const auto log = TakeLog();
    // The exact count matters: any line from the services path would make it more than two.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "DEBUG Initializing MIDI session...");
    EXPECT_TRUE(
        log[1].starts_with("WARNING Using the MIDI 1.0 interface. MIDI 2.0 and managed loopback endpoints "
                           "are unavailable in this mode. See the documentation: "));
    EXPECT_TRUE(MidiServices::ListLoopbacks(nullptr).empty());
}

TEST_F(MidiBackendTest, UnusableServicesFallBackToMidi1Mode) {
    Devices::SetUsable(false);
    EXPECT_EQ(Midi::Init(), 0);
    EXPECT_TRUE(Midi::LegacyMidiActive);
    const auto log = TakeLog();
    EXPECT_TRUE(Contains(log, "DEBUG MIDI services startup failed: The in-process MIDI registry is switched off."));
    EXPECT_EQ(CountPrefix(log, "WARNING Using the MIDI 1.0 interface."), 1u);
}

TEST_F(MidiBackendTest, ShutdownLeavesOnlyTheKeyboardAndAnEmptySnapshot) {
    Devices::AddEndpoint(Endpoint("synth", "Synth", {Block("Out", Direction::Output)}));
    ASSERT_EQ(Start(), 0);
    // Proves the port was there, so that its absence after Shutdown means something.
    ASSERT_NE(FindPort("synth", PortDirection::Output), nullptr);

    Midi::Shutdown();
    ASSERT_EQ(Ports.size(), 1u);
    EXPECT_EQ(Ports[0].uniqueId, kOnScreenKeyboardPortId);
    EXPECT_EQ(PortsSnapshot.Load()->size(), 1u);
    // After Shutdown the snapshot is an empty object, not null, so a reader can still follow the
    // pointer.
    const auto snapshot = Midi::OutputSnapshot.Load();
    EXPECT_TRUE(snapshot->connections.empty());
    EXPECT_TRUE(snapshot->legacyOutputs.empty());
    EXPECT_FALSE(snapshot->legacy);
    EXPECT_FALSE(Midi::DevicesChangedFlag.load());
    EXPECT_FALSE(MidiServices::SessionOpen());
    EXPECT_EQ(Devices::OpenConnectionCount(), 0u);
}

TEST_F(MidiBackendTest, WatcherEventsRaiseTheFlag) {
    ASSERT_EQ(Start(), 0);
    EXPECT_FALSE(Midi::DevicesChangedFlag.load());
    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("In", Direction::Input)}));
    // Already raised when AddEndpoint returns, before any frame runs; the port itself is checked
    // after the frame.
    EXPECT_TRUE(Midi::DevicesChangedFlag.load());
    Frame();
    EXPECT_NE(FindPort("kbd", PortDirection::Input), nullptr);
    Devices::RemoveEndpoint("kbd");
    EXPECT_TRUE(Midi::DevicesChangedFlag.load());
}
