// Universal MIDI Packet helpers: the one place that reads and writes packet fields. Field
// readers and writers, message predicates (notes, releases, clock), builders, and 7-bit-scale
// values read out of a packet and written back at its own resolution (type 2 MIDI 1.0, type 4
// MIDI 2.0 channel voice).
//
// Threads: any thread (pure functions).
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

// The status byte of a system message (type 1), such as 0xF8 for a timing clock.
constexpr uint8_t UmpSystemStatus(const UmpWords& p) { return UmpStatusByte(p); }

// Words of a packet by its message type: 1 (types 0, 1, 2 and the rest), 2 (3, 4) or 4 (5).
constexpr uint64_t UmpWordCount(const UmpWords& p) {
    switch (UmpMessageType(p)) {
        case 3:
        case 4:
            return 2;
        case 5:
            return 4;
        default:
            return 1;
    }
}

namespace UmpStatusCode {
inline constexpr uint8_t NoteOff = 0x8;
inline constexpr uint8_t NoteOn = 0x9;
inline constexpr uint8_t PolyPressure = 0xA;
inline constexpr uint8_t ControlChange = 0xB;
inline constexpr uint8_t ProgramChange = 0xC;
inline constexpr uint8_t ChannelPressure = 0xD;
inline constexpr uint8_t PitchBend = 0xE;
}  // namespace UmpStatusCode

// ---- Field writers: each changes only its own bits.

constexpr void SetUmpGroup(UmpWords& p, uint8_t group) { p[0] = (p[0] & ~0x0F000000u) | (uint32_t(group & 0xF) << 24); }
constexpr void SetUmpChannel(UmpWords& p, uint8_t channel) {
    p[0] = (p[0] & ~0x000F0000u) | (uint32_t(channel & 0xF) << 16);
}
// The note number, controller number or (poly pressure) note: the first data byte.
constexpr void SetUmpData1(UmpWords& p, uint8_t value) { p[0] = (p[0] & ~0x7F00u) | (uint32_t(value & 0x7F) << 8); }

// ---- Message predicates

// A channel voice message: MIDI 1.0 (type 2) or MIDI 2.0 (type 4).
constexpr bool IsChannelVoice(const UmpWords& p) { return UmpMessageType(p) == 2 || UmpMessageType(p) == 4; }

// A channel voice note-off or note-on.
constexpr bool IsNoteMessage(const UmpWords& p) {
    return IsChannelVoice(p) && (UmpStatus(p) == UmpStatusCode::NoteOff || UmpStatus(p) == UmpStatusCode::NoteOn);
}

// A note-on whose velocity is above 0.
constexpr bool IsNoteOnWithVelocity(const UmpWords& p) {
    if (!IsChannelVoice(p) || UmpStatus(p) != UmpStatusCode::NoteOn) return false;
    return UmpMessageType(p) == 4 ? (p[1] >> 16) != 0 : UmpData2(p) != 0;
}

// A message that ends a sound: note-off, note-on with velocity 0, polyphonic or channel pressure
// 0, sustain (64), sostenuto (66) or hold 2 (69) at 0. Channel voice messages only.
constexpr bool IsReleaseMessage(const UmpWords& p) {
    if (!IsChannelVoice(p)) return false;
    const bool midi2 = UmpMessageType(p) == 4;
    switch (UmpStatus(p)) {
        case UmpStatusCode::NoteOff:
            return true;
        case UmpStatusCode::NoteOn:
            return midi2 ? (p[1] >> 16) == 0 : UmpData2(p) == 0;
        case UmpStatusCode::PolyPressure:
            return midi2 ? p[1] == 0 : UmpData2(p) == 0;
        case UmpStatusCode::ChannelPressure:
            return midi2 ? p[1] == 0 : UmpData1(p) == 0;
        case UmpStatusCode::ControlChange: {
            const uint8_t controller = UmpData1(p);
            if (controller != 64 && controller != 66 && controller != 69) return false;
            return midi2 ? p[1] == 0 : UmpData2(p) == 0;
        }
        default:
            return false;
    }
}

// System real-time clock statuses (type 1 packets).
inline constexpr uint8_t kTimingClockStatus = 0xF8;
inline constexpr uint8_t kClockStartStatus = 0xFA;
inline constexpr uint8_t kClockContinueStatus = 0xFB;
inline constexpr uint8_t kClockStopStatus = 0xFC;

// A system real-time packet (type 1) whose status is one of the four clock statuses.
constexpr bool IsClockMessage(const UmpWords& p) {
    if (UmpMessageType(p) != 1) return false;
    const uint8_t status = UmpSystemStatus(p);
    return status == kTimingClockStatus || status == kClockStartStatus || status == kClockContinueStatus ||
           status == kClockStopStatus;
}

// The program number 0..127 of a Program Change (either protocol).
constexpr uint8_t UmpProgram(const UmpWords& p) {
    return UmpMessageType(p) == 4 ? static_cast<uint8_t>((p[1] >> 24) & 0x7F) : UmpData1(p);
}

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

// ---- Builders
constexpr UmpWords MakeMidi1Packet(uint8_t group, uint8_t status, uint8_t channel, uint8_t data1, uint8_t data2) {
    return {(2u << 28) | (uint32_t(group & 0xF) << 24) | (uint32_t(status & 0xF) << 20) |
                (uint32_t(channel & 0xF) << 16) | (uint32_t(data1 & 0x7F) << 8) | uint32_t(data2 & 0x7F),
            0, 0, 0};
}

// A note-on or note-off carrying a 16-bit velocity: MIDI 2.0 as given, MIDI 1.0 scaled to 7 bits.
// A MIDI 1.0 note-on never carries velocity 0 (that would be a release): its lowest is 1.
constexpr UmpWords MakeNotePacket(bool midi2, uint8_t group, bool noteOn, uint8_t channel, uint8_t note,
                                  uint16_t velocity16) {
    const uint8_t status = noteOn ? UmpStatusCode::NoteOn : UmpStatusCode::NoteOff;
    if (midi2) {
        UmpWords p = MakeMidi1Packet(group, status, channel, note, 0);
        p[0] = (p[0] & 0x0FFFFFFFu) | (4u << 28);
        p[1] = uint32_t(velocity16) << 16;
        return p;
    }
    uint32_t velocity7 = Velocity16To7(velocity16);
    if (noteOn && velocity7 == 0) velocity7 = 1;
    return MakeMidi1Packet(group, status, channel, note, static_cast<uint8_t>(velocity7));
}
