/*
 * Reads value fields out of a packet as doubles on the 0..127 scale, writes such doubles back, and
 * turns packets into MIDI 1.0 form. The message type picks the layout: type 4 keeps a 16-bit
 * velocity or a 32-bit value in word 1, while the others use the 7-bit data bytes of word 0.
 * Setters clamp first, then scale and write in place. ToMidi1Protocol changes the type of a copy
 * and then uses the same setters on it.
 */
#include "engine/shaping/Ump.h"

#include <cmath>

namespace {

constexpr double kMax16 = 65535.0;
constexpr double kMax32 = 4294967295.0;

// NaN counts as 0 so that no conversion below sees it.
double Clamp7(double x) {
    // The test is negated because a comparison with NaN is false; x <= 0.0 would let NaN through
    // to the integer casts.
    if (!(x > 0.0)) return 0.0;
    return x > 127.0 ? 127.0 : x;
}

uint32_t RoundedByte(double x) { return static_cast<uint32_t>(std::round(Clamp7(x))); }

// Clamping first keeps the result within 32 bits: 127 gives 4294967295 and 64 gives 2164392968.
uint32_t Scaled32(double x) { return static_cast<uint32_t>(std::round(Clamp7(x) * kMax32 / 127.0)); }

void SetByte(uint32_t& word, unsigned shift, uint32_t value) {
    word = (word & ~(0x7Fu << shift)) | ((value & 0x7Fu) << shift);
}

}  // namespace

double ReadNoteVelocity(const UmpWords& packet) {
    if (UmpMessageType(packet) == 4) return (packet[1] >> 16) * 127.0 / kMax16;
    return UmpData2(packet);
}

double ReadControlValue(const UmpWords& packet) {
    if (UmpMessageType(packet) == 4) return packet[1] * 127.0 / kMax32;
    return UmpData2(packet);
}

double ReadPressure(const UmpWords& packet) {
    if (UmpMessageType(packet) == 4) return packet[1] * 127.0 / kMax32;
    // Channel pressure has no note number, so its value sits in the first data byte.
    return UmpStatus(packet) == UmpStatusCode::ChannelPressure ? UmpData1(packet) : UmpData2(packet);
}

void SetNoteVelocity(UmpWords& packet, double x) {
    if (UmpMessageType(packet) == 4) {
        // Sixteen bits have room for fractions, so this rounds: 0.6 becomes 310. The low half of
        // word 1 is kept.
        const auto velocity = static_cast<uint32_t>(std::round(Clamp7(x) * kMax16 / 127.0));
        packet[1] = (packet[1] & 0xFFFFu) | (velocity << 16);
    } else {
        // Only the 7-bit velocity truncates: a curve must not lift 0.6 to a sounding 1.
        SetByte(packet[0], 0, static_cast<uint32_t>(Clamp7(x)));
    }
}

void SetControlValue(UmpWords& packet, double x) {
    if (UmpMessageType(packet) == 4) {
        packet[1] = Scaled32(x);
    } else {
        SetByte(packet[0], 0, RoundedByte(x));
    }
}

void SetDataValue(UmpWords& packet, double x) {
    if (UmpMessageType(packet) == 4) {
        packet[1] = Scaled32(x);
    } else if (UmpMessageType(packet) == 2 && UmpStatus(packet) == UmpStatusCode::ChannelPressure) {
        SetByte(packet[0], 8, RoundedByte(x));
    } else {
        SetByte(packet[0], 0, RoundedByte(x));
    }
}

UmpWords ToMidi1Protocol(const UmpWords& packet) {
    const uint8_t type = UmpMessageType(packet);
    if (type == 1) return packet;
    UmpWords result = packet;
    result[0] = (result[0] & 0x0FFFFFFFu) | (2u << 28);
    // Values below are therefore read from packet, not from result.
    result[1] = 0;
    const uint8_t status = UmpStatus(packet);
    if (status == UmpStatusCode::NoteOff || status == UmpStatusCode::NoteOn) {
        // The whole low byte: a MIDI 2.0 attribute type must not leave bit 7 set.
        uint32_t velocity = Velocity16To7(NoteVelocity16(packet));
        // A MIDI 1.0 note-on of velocity 0 is a note-off: a quiet MIDI 2.0 note-on plays at 1.
        if (type == 4 && status == UmpStatusCode::NoteOn && velocity == 0) velocity = 1;
        result[0] = (result[0] & ~0xFFu) | velocity;
    } else if (status == UmpStatusCode::ControlChange) {
        // For example, 0x80000000 reads as just over 63.5 and is stored as 64.
        SetControlValue(result, type == 4 ? packet[1] * 127.0 / kMax32 : UmpData2(packet));
    } else {
        const double value = type == 4                                  ? packet[1] * 127.0 / kMax32
                             : status == UmpStatusCode::ChannelPressure ? UmpData1(packet)
                                                                        : UmpData2(packet);
        SetDataValue(result, value);
    }
    return result;
}
