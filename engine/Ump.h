// Universal MIDI Packet helpers: reading 7-bit-scale values out of a packet and writing them
// back at the packet's own resolution (type 2 MIDI 1.0, type 4 MIDI 2.0 channel voice).
#pragma once

#include <array>
#include <cstdint>

using UmpWords = std::array<uint32_t, 4>;

constexpr uint8_t UmpMessageType(const UmpWords& p) { return static_cast<uint8_t>(p[0] >> 28); }
constexpr uint8_t UmpGroup(const UmpWords& p) { return static_cast<uint8_t>((p[0] >> 24) & 0xF); }
constexpr uint8_t UmpStatus(const UmpWords& p) { return static_cast<uint8_t>((p[0] >> 20) & 0xF); }
constexpr uint8_t UmpChannel(const UmpWords& p) { return static_cast<uint8_t>((p[0] >> 16) & 0xF); }
constexpr uint8_t UmpData1(const UmpWords& p) { return static_cast<uint8_t>((p[0] >> 8) & 0x7F); }
constexpr uint8_t UmpData2(const UmpWords& p) { return static_cast<uint8_t>(p[0] & 0x7F); }
// The whole status byte of a MIDI 1.0 channel voice (type 2) or system (type 1) packet.
constexpr uint8_t UmpStatusByte(const UmpWords& p) { return static_cast<uint8_t>((p[0] >> 16) & 0xFF); }

namespace UmpStatusCode {
inline constexpr uint8_t NoteOff = 0x8;
inline constexpr uint8_t NoteOn = 0x9;
inline constexpr uint8_t PolyPressure = 0xA;
inline constexpr uint8_t ControlChange = 0xB;
inline constexpr uint8_t ProgramChange = 0xC;
inline constexpr uint8_t ChannelPressure = 0xD;
inline constexpr uint8_t PitchBend = 0xE;
}  // namespace UmpStatusCode

// Values on the 7-bit scale (0..127 with fractions), whatever the packet's resolution.
double ReadNoteVelocity(const UmpWords& packet);
double ReadControlValue(const UmpWords& packet);
double ReadPressure(const UmpWords& packet);  // polyphonic or channel pressure

// 16-bit note velocity of a note packet: MIDI 2.0 as carried, MIDI 1.0 scaled up
// ((v * 65535 + 63) / 127, so every 7-bit value survives the round trip).
constexpr uint16_t NoteVelocity16(const UmpWords& p) {
    if (UmpMessageType(p) == 4) return static_cast<uint16_t>(p[1] >> 16);
    return static_cast<uint16_t>((UmpData2(p) * 65535u + 63u) / 127u);
}

// A 16-bit velocity scaled to the nearest 7-bit value, halves up.
constexpr uint32_t Velocity16To7(uint32_t velocity16) { return (velocity16 * 127u + 32767u) / 65535u; }

// Each setter clamps x to 0..127 and changes only the value bits.
void SetNoteVelocity(UmpWords& packet, double x);
void SetControlValue(UmpWords& packet, double x);
void SetDataValue(UmpWords& packet, double x);  // polyphonic and channel pressure

// A MIDI 1.0 (type 2) packet for the legacy output path; type 1 passes unchanged.
UmpWords ToMidi1Protocol(const UmpWords& packet);

// Builders for the common MIDI 1.0 channel voice packets.
constexpr UmpWords MakeMidi1Packet(uint8_t group, uint8_t status, uint8_t channel, uint8_t data1,
                                   uint8_t data2) {
    return {(2u << 28) | (uint32_t(group & 0xF) << 24) | (uint32_t(status & 0xF) << 20) |
                (uint32_t(channel & 0xF) << 16) | (uint32_t(data1 & 0x7F) << 8) | uint32_t(data2 & 0x7F),
            0, 0, 0};
}
