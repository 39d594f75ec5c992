/*
 * Checks how UMP note, controller and pressure packets are written, read and converted to MIDI
 * 1.0. Setters and readers work on a 0..127 scale for both protocols; behind it a MIDI 1.0 packet
 * holds 7 bits in word 0, a MIDI 2.0 packet 16 or 32 bits in word 1. ToMidi1Protocol turns either
 * form of these messages into a one-word MIDI 1.0 packet and leaves a clock packet alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/Ump.h"

namespace {

// MIDI 2.0 channel voice packet: group 0, status, channel, index byte, attribute byte, word 1.
UmpWords Midi2(uint8_t status, uint8_t channel, uint8_t index, uint8_t attribute, uint32_t word1) {
    return {(4u << 28) | (uint32_t(status) << 20) | (uint32_t(channel) << 16) | (uint32_t(index) << 8) | attribute,
            word1, 0, 0};
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Ump, SettersOnMidi1Packets) {
    struct Case {
        const char* what;
        void (*set)(UmpWords&, double);
        UmpWords packet;
        double x;
        uint32_t word0;
    };
    const UmpWords noteOn = MakeMidi1Packet(3, 0x9, 5, 60, 100);
    const UmpWords cc = MakeMidi1Packet(0, 0xB, 1, 7, 0);
    const UmpWords poly = MakeMidi1Packet(0, 0xA, 2, 64, 10);
    const UmpWords channelPressure = MakeMidi1Packet(0, 0xD, 2, 40, 9);
    // Read the expected word as type, group, status, channel, then two data bytes. Note velocity
    // is cut, 63.9 giving 63 = 0x3F, while the other values are rounded, 63.5 giving 64 = 0x40.
    // Channel pressure sits in the first data byte, so 70 = 0x46 goes there and the second byte,
    // 9, stays.
    const Case cases[] = {
        {"velocity truncates", SetNoteVelocity, noteOn, 63.9, 0x23953C3F},
        {"velocity below 0", SetNoteVelocity, noteOn, -4.0, 0x23953C00},
        {"velocity above 127", SetNoteVelocity, noteOn, 300.0, 0x23953C7F},
        {"velocity NaN", SetNoteVelocity, noteOn, kNaN, 0x23953C00},
        {"control rounds half up", SetControlValue, cc, 63.5, 0x20B10740},
        {"control rounds down", SetControlValue, cc, 63.49, 0x20B1073F},
        {"poly pressure keeps note", SetDataValue, poly, 99.6, 0x20A24064},
        {"channel pressure writes byte 1", SetDataValue, channelPressure, 70.2, 0x20D24609},
    };
    for (const Case& c : cases) {
        UmpWords packet = c.packet;
        c.set(packet, c.x);
        EXPECT_EQ(packet[0], c.word0) << c.what;
        EXPECT_EQ(packet[1], 0u) << c.what;
    }
}

TEST(Ump, SettersOnMidi2Packets) {
    // Velocity is the upper half of word 1; the lower half, 0xABCD, must survive each call.
    UmpWords noteOn = Midi2(0x9, 0, 60, 3, 0x1234ABCD);
    SetNoteVelocity(noteOn, 127);
    EXPECT_EQ(noteOn[1], 0xFFFFABCDu);  // attribute data kept
    SetNoteVelocity(noteOn, 64);        // 64 * 65535 / 127 = 33025.51 -> 33026
    EXPECT_EQ(noteOn[1] >> 16, 33026u);
    SetNoteVelocity(noteOn, -1);
    EXPECT_EQ(noteOn[1], 0x0000ABCDu);
    EXPECT_EQ(noteOn[0], Midi2(0x9, 0, 60, 3, 0)[0]);

    UmpWords cc = Midi2(0xB, 4, 74, 0, 0);
    SetControlValue(cc, 1);  // 4294967295 / 127 = 33818640.12
    EXPECT_EQ(cc[1], 33818640u);
    // The value is limited to 127, so 1000 fills the 32 bits instead of overflowing them.
    SetControlValue(cc, 1000);
    EXPECT_EQ(cc[1], 0xFFFFFFFFu);

    UmpWords pressure = Midi2(0xD, 4, 0, 0, 0);
    SetDataValue(pressure, 127);
    EXPECT_EQ(pressure[1], 0xFFFFFFFFu);
    EXPECT_EQ(pressure[0], Midi2(0xD, 4, 0, 0, 0)[0]);
}

TEST(Ump, ReadersGiveSevenBitScale) {
    EXPECT_DOUBLE_EQ(ReadNoteVelocity(MakeMidi1Packet(0, 0x9, 0, 60, 99)), 99.0);
    EXPECT_DOUBLE_EQ(ReadNoteVelocity(Midi2(0x9, 0, 60, 0, 0xFFFF0000u)), 127.0);
    // Half of the 16-bit range reads as about 63.501: the fraction is kept, not rounded.
    EXPECT_DOUBLE_EQ(ReadNoteVelocity(Midi2(0x9, 0, 60, 0, 0x80000000u)), 32768 * 127.0 / 65535);
    EXPECT_DOUBLE_EQ(ReadControlValue(Midi2(0xB, 0, 1, 0, 0xFFFFFFFFu)), 127.0);
    EXPECT_DOUBLE_EQ(ReadPressure(MakeMidi1Packet(0, 0xD, 0, 33, 0)), 33.0);
    EXPECT_DOUBLE_EQ(ReadPressure(MakeMidi1Packet(0, 0xA, 0, 60, 44)), 44.0);
}

TEST(Ump, ToMidi1Protocol) {
    struct Case {
        const char* what;
        UmpWords in;
        uint32_t word0;
    };
    // Velocity is scaled to 7 bits with rounding. 0x0102 = 258 is the last value that falls to 0:
    // (258 * 127 + 32767) / 65535 = 65533 / 65535. A note-on is then lifted to 1, a note-off keeps
    // 0.
    const Case cases[] = {
        // (32768 * 127 + 32767) / 65535 = 64
        {"MIDI 2.0 note on, half velocity", Midi2(0x9, 2, 60, 0, 0x80000000u), 0x20923C40},
        // (256 * 127 + 32767) / 65535 = 0, which MIDI 1.0 reads as a note-off: velocity 1 instead
        {"MIDI 2.0 note on, tiny velocity", Midi2(0x9, 2, 60, 0, 0x01000000u), 0x20923C01},
        {"MIDI 2.0 note on, largest velocity that scales to 0", Midi2(0x9, 2, 60, 0, 0x01020000u), 0x20923C01},
        {"MIDI 2.0 note on, velocity 0", Midi2(0x9, 2, 60, 0, 0x00000000u), 0x20923C01},
        {"MIDI 2.0 note off, tiny velocity stays 0", Midi2(0x8, 2, 60, 0, 0x01000000u), 0x20823C00},
        {"attribute type does not leak into bit 7", Midi2(0x9, 2, 60, 0x83, 0xFFFF0000u), 0x20923C7F},
        {"MIDI 2.0 note off", Midi2(0x8, 0, 61, 0, 0x00000000u), 0x20803D00},
        {"MIDI 2.0 control change max", Midi2(0xB, 1, 7, 0, 0xFFFFFFFFu), 0x20B1077F},
        // 2^31 * 127 / (2^32 - 1) = 63.50000001 -> 64
        {"MIDI 2.0 channel pressure", Midi2(0xD, 1, 0, 0, 0x80000000u), 0x20D14000},
        {"MIDI 2.0 poly pressure", Midi2(0xA, 1, 50, 0, 0xFFFFFFFFu), 0x20A1327F},
        // (100 * 65535 + 63) / 127 = 51603; (51603 * 127 + 32767) / 65535 = 100
        {"MIDI 1.0 note on keeps its velocity", MakeMidi1Packet(0, 0x9, 0, 60, 100), 0x20903C64},
        {"MIDI 1.0 channel pressure", MakeMidi1Packet(0, 0xD, 0, 90, 0), 0x20D05A00},
    };
    for (const Case& c : cases) {
        const UmpWords out = ToMidi1Protocol(c.in);
        EXPECT_EQ(out[0], c.word0) << c.what;
        EXPECT_EQ(out[1], 0u) << c.what;
    }
    // Not a note, controller or pressure packet, so it must pass through unchanged.
    const UmpWords clock{0x10F80000u, 0, 0, 0};
    EXPECT_EQ(ToMidi1Protocol(clock), clock);

    // Every 7-bit velocity survives the trip through 16 bits and back.
    for (uint8_t v = 0; v < 128; ++v) {
        // 0 is part of this: a MIDI 1.0 note-on with velocity 0 stays 0, unlike the MIDI 2.0 one
        // above, which becomes 1.
        EXPECT_EQ(UmpData2(ToMidi1Protocol(MakeMidi1Packet(0, 0x9, 0, 60, v))), v);
    }
}
