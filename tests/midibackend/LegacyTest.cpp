/*
 * Checks the conversion between MIDI 1.0 bytes and packet words both ways, first on the bare
 * functions and then through devices of the in-process layer. The two table tests need no program
 * state. The fixture switches to legacy mode, adds its ports, starts the back end and enables the
 * ports last, because only listed ports can be enabled and connected. Its tests then follow bytes
 * from a device to the event queue, and packets from SendUmp to a device.
 */
#include "tests/midibackend/MidiTestSupport.h"

#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Fnv1a.h"
#include "formats/PortConfig.h"
#include "services/Services.h"

using namespace MidiTest;

TEST(MidiLegacyConversion, ReceivedBytes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::optional<uint32_t> word;
    };
    // A channel message becomes 0x20, status and data, so 90 3C 64 gives 0x20903C64; a missing
    // second data byte is filled with zero, so C5 07 gives 0x20C50700. Clock and start go under
    // 0x10. Bytes after a complete note on are ignored, but a clock must stand alone.
    const Case cases[] = {
        {"note on", {0x90, 0x3C, 0x64}, 0x20903C64},
        {"program change", {0xC5, 0x07}, 0x20C50700},
        {"truncated note on", {0x90, 0x3C}, std::nullopt},
        {"bytes after the message", {0x90, 0x3C, 0x64, 0x11}, 0x20903C64},
        {"clock", {0xF8}, 0x10F80000},
        {"start", {0xFA}, 0x10FA0000},
        {"clock with more bytes", {0xF8, 0x00}, std::nullopt},
        {"active sensing", {0xFE}, std::nullopt},
        {"system exclusive", {0xF0, 0x01, 0xF7}, std::nullopt},
        {"lone data byte", {0x40}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Midi::LegacyBytesToPacketWord(c.bytes.data(), c.bytes.size()), c.word) << c.what;
}

TEST(MidiLegacyConversion, SentPackets) {
    struct Case {
        const char* what;
        UmpWords words;
        std::vector<uint8_t> bytes;
    };
    // Wide values keep their top seven bits: velocity 0x8000 shifted right by 9 is 0x40. Velocity
    // 0x00FF would shift to 0, which MIDI 1.0 reads as a note off, so 1 is sent instead.
    const Case cases[] = {
        {"MIDI 2.0 note on", {0x40903C00, 0x80000000, 0, 0}, {0x90, 0x3C, 0x40}},
        {"MIDI 2.0 note on too quiet for 7 bits", {0x40903C00, 0x00FF0000, 0, 0}, {0x90, 0x3C, 0x01}},
        {"MIDI 2.0 control change", {0x40B10700, 0xFFFFFFFF, 0, 0}, {0xB1, 0x07, 0x7F}},
        {"MIDI 2.0 program change is not sent", {0x40C00000, 0x05000000, 0, 0}, {}},
        {"MIDI 2.0 pitch bend is not sent", {0x40E00000, 0x80000000, 0, 0}, {}},
        {"group is not carried", {0x25B10740, 0, 0, 0}, {0xB1, 0x07, 0x40}},
        {"channel pressure", {0x20D04000, 0, 0, 0}, {0xD0, 0x40}},
        {"clock", {0x10F80000, 0, 0, 0}, {0xF8}},
        {"song position is not sent", {0x10F20102, 0, 0, 0}, {}},
        {"SysEx is not sent", {0x30010102, 0, 0, 0}, {}},
    };
    for (const Case& c : cases) {
        uint8_t bytes[3]{};
        const size_t size = Midi::PacketToLegacyBytes(c.words, bytes);
        // A packet that is not sent gives size 0, so the vector built here is empty like the
        // case's list.
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), c.bytes) << c.what;
    }
}

namespace {

class MidiLegacyTest : public MidiBackendTest {
protected:
    void SetUp() override {
        // The base set-up resets the in-process devices, so ports added before it would be lost.
        MidiBackendTest::SetUp();
        CurrentSettings.forceLegacyMidi = true;
        Devices::AddLegacyPort({"port:keys out", "Keys out", Direction::Input});
        Devices::AddLegacyPort({"port:synth in", "Synth in", Direction::Output});
        Devices::AddLegacyPort({"port:both", "Both", Direction::Input});
        Devices::AddLegacyPort({"port:both", "Both", Direction::Output});
        ASSERT_EQ(Start(), 0);
        SetEnabled(true);
    }

    void SetEnabled(bool enabled, const std::string& only = {}) {
        for (Port& port : Ports) {
            // With `only` empty this reaches the ports of all endpoints but the on-screen
            // keyboard, otherwise just those of the named endpoint.
            if (port.uniqueId != kOnScreenKeyboardPortId && (only.empty() || port.endpointId == only))
                port.enabled = enabled;
        }
        ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
        Midi::UpdateConnections();
    }
};

}  // namespace

TEST_F(MidiLegacyTest, PortsConnectionsAndTraffic) {
    EXPECT_EQ(Midi::LegacyConnections.size(), 4u);  // a device with both directions gives two
    EXPECT_EQ(FindPort("port:both", PortDirection::Input)->uniqueId, Midi::PortUniqueId("port:both", 0, 1));
    EXPECT_EQ(Midi::OutputSnapshot.Load()->legacyOutputs.size(), 2u);
    while (TakeEvent()) {}

    // The second note has no status byte and takes over the 0x90 before it (running status). The
    // system exclusive message yields no event, and the clock after it still arrives, hence three
    // words.
    ASSERT_TRUE(Devices::DeviceSendBytes("port:keys out", {0x90, 0x3C, 0x64, 0x3E, 0x00, 0xF0, 0x01, 0xF7, 0xF8}));
    std::vector<uint32_t> words;
    while (auto event = TakeEvent()) {
        EXPECT_EQ(event->sourcePortId, Fnv1a64("port:keys out"));
        EXPECT_EQ(event->wordCount, 1u);
        words.push_back(event->words[0]);
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{0x20903C64, 0x20903E00, 0x10F80000}));

    Port synth = *FindPort("port:synth in", PortDirection::Output);
    RouteRuntimeState state;
    Midi::SendUmp(synth, state, 5, synth.uniqueId, UmpWords{0x40903C00, 0x80000000, 0, 0}, 2, 99);
    Midi::SendUmp(synth, state, 5, synth.uniqueId, UmpWords{0x40C00000, 0x05000000, 0, 0}, 2, 0);
    // The program change has no place in these bytes, so only the note on arrives.
    EXPECT_EQ(Devices::TakeReceivedBytes("port:synth in"), (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
    EXPECT_TRUE(state.outputActivity.contains(synth.uniqueId));

    // A fresh state is needed, since the first already holds this port's activity. The clock
    // reaches the device but does not count as activity.
    RouteRuntimeState clockState;
    Midi::SendUmp(synth, clockState, 5, synth.uniqueId, UmpWords{0x10F80000, 0, 0, 0}, 1, 0);
    EXPECT_EQ(Devices::TakeReceivedBytes("port:synth in"), (std::vector<uint8_t>{0xF8}));
    EXPECT_TRUE(clockState.outputActivity.empty());
}

TEST_F(MidiLegacyTest, DisablingAnInputClosesIt) {
    SetEnabled(false, "port:keys out");
    EXPECT_EQ(Midi::LegacyConnections.size(), 3u);
    while (TakeEvent()) {}
    // The send itself fails because no connection is open on that port any more.
    EXPECT_FALSE(Devices::DeviceSendBytes("port:keys out", {0x90, 0x3C, 0x64}));
    EXPECT_FALSE(TakeEvent());
}

TEST_F(MidiLegacyTest, NoLoopbacksInMidi1Mode) {
    // Start has already run in the fixture, so this covers start-up, and the explicit
    // synchronisation below covers later calls.
    EXPECT_TRUE(MidiServices::ListLoopbacks(nullptr).empty());
    Midi::SyncLoopbackEndpoints();
    EXPECT_TRUE(MidiServices::ListLoopbacks(nullptr).empty());
}
