#include "platform/midi/ByteStream.h"

#include <cstring>

#include "engine/shaping/Ump.h"

namespace MidiServices {
namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;

bool IsRealTime(uint8_t byte) { return byte >= 0xF8; }

// Hands out the buffered SysEx bytes as one chunk.
void EmitSysEx(StreamReader& reader, bool last, StreamMessage& out) {
    out.kind = StreamMessage::Kind::SysEx;
    out.size = reader.sysExCount;
    std::memcpy(out.bytes, reader.sysEx, reader.sysExCount);
    out.sysExStatus = last ? (reader.sysExStarted ? 3 : 0) : (reader.sysExStarted ? 2 : 1);
    reader.sysExStarted = !last;
    reader.sysExCount = 0;
    if (last) reader.inSysEx = false;
}

void EmitMessage(const uint8_t* bytes, uint8_t size, StreamMessage& out) {
    out.kind = StreamMessage::Kind::Message;
    out.size = size;
    std::memcpy(out.bytes, bytes, size);
    out.sysExStatus = 0;
}

}  // namespace

int DataBytesOf(uint8_t status) {
    if (status >= 0x80 && status < 0xF0) return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 1;
        case 0xF2:
            return 2;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
            return 0;
        default:
            return -1;  // F0, F7, F4, F5, F9, FD, data bytes
    }
}

void ResetReader(StreamReader& reader) { reader = StreamReader{}; }

bool ReadByte(StreamReader& reader, uint8_t byte, StreamMessage& out) {
    out.kind = StreamMessage::Kind::None;
    if (IsRealTime(byte)) {
        if (DataBytesOf(byte) != 0) return false;  // F9, FD
        EmitMessage(&byte, 1, out);
        return true;
    }
    if (reader.inSysEx) {
        if (byte < 0x80) {
            // A full chunk goes out only once more data follows, so the last one can say "end".
            const bool full = reader.sysExCount == sizeof reader.sysEx;
            if (full) EmitSysEx(reader, false, out);
            reader.sysEx[reader.sysExCount++] = byte;
            return full;
        }
        // F7 ends it; any other status cuts it short and is then taken as itself. A one-byte
        // message (F6) that cuts a SysEx is lost with it: one byte completes one thing.
        EmitSysEx(reader, true, out);
        reader.runningStatus = 0;
        reader.dataCount = 0;
        if (byte == kSysExStart) {
            reader.inSysEx = true;
            reader.sysExStarted = false;
        } else if (byte != kSysExEnd && DataBytesOf(byte) > 0) {
            reader.runningStatus = byte;
        }
        return true;
    }
    if (byte == kSysExStart) {
        reader.inSysEx = true;
        reader.sysExStarted = false;
        reader.sysExCount = 0;
        reader.runningStatus = 0;
        reader.dataCount = 0;
        return false;
    }
    if (byte >= 0x80) {
        reader.dataCount = 0;  // a message under way is cut short
        const int needed = DataBytesOf(byte);
        if (needed < 0) {  // undefined status or a lone F7
            reader.runningStatus = 0;
            return false;
        }
        if (needed == 0) {  // F6
            reader.runningStatus = 0;
            EmitMessage(&byte, 1, out);
            return true;
        }
        reader.runningStatus = byte;
        return false;
    }
    if (reader.runningStatus == 0) return false;  // stray data byte
    reader.data[reader.dataCount++] = byte;
    if (reader.dataCount < DataBytesOf(reader.runningStatus)) return false;
    const uint8_t message[3] = {reader.runningStatus, reader.data[0], reader.data[1]};
    EmitMessage(message, static_cast<uint8_t>(1 + reader.dataCount), out);
    reader.dataCount = 0;
    if (reader.runningStatus >= 0xF0) reader.runningStatus = 0;  // no running status for system common
    return true;
}

uint32_t PacketOf(const StreamMessage& message, uint8_t group, uint32_t (&words)[4]) {
    words[0] = words[1] = words[2] = words[3] = 0;
    const uint32_t g = uint32_t(group & 0xF) << 24;
    if (message.kind == StreamMessage::Kind::Message && message.size > 0) {
        const uint8_t status = message.bytes[0];
        const uint32_t d1 = message.size > 1 ? message.bytes[1] : 0;
        const uint32_t d2 = message.size > 2 ? message.bytes[2] : 0;
        const uint32_t type = status < 0xF0 ? 2u : 1u;
        words[0] = (type << 28) | g | (uint32_t(status) << 16) | (d1 << 8) | d2;
        return 1;
    }
    if (message.kind == StreamMessage::Kind::SysEx) {
        uint8_t b[6]{};
        std::memcpy(b, message.bytes, message.size);
        words[0] = (3u << 28) | g | (uint32_t(message.sysExStatus & 0xF) << 20) | (uint32_t(message.size) << 16) |
                   (uint32_t(b[0]) << 8) | b[1];
        words[1] = (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5];
        return 2;
    }
    return 0;
}

namespace {

const uint8_t* Short(uint8_t (&scratch)[3], size_t& size, uint8_t status, uint8_t d1, uint8_t d2) {
    const int data = DataBytesOf(status);
    if (data < 0) return nullptr;
    scratch[0] = status;
    scratch[1] = d1 & 0x7F;
    scratch[2] = d2 & 0x7F;
    size = static_cast<size_t>(1 + data);
    return scratch;
}

bool AppendSysEx(StreamWriter& writer, const uint32_t (&words)[4]) {
    const size_t count = (words[0] >> 16) & 0xF;
    if (count > 6) return false;
    const uint8_t b[6] = {uint8_t(words[0] >> 8),  uint8_t(words[0]),      uint8_t(words[1] >> 24),
                          uint8_t(words[1] >> 16), uint8_t(words[1] >> 8), uint8_t(words[1])};
    for (size_t i = 0; i < count; ++i) writer.sysEx[writer.sysExSize++] = b[i] & 0x7F;
    return true;
}

// Pieces are kMaxSysExBytes long, the last one shorter: a piece leaves once the buffer holds more
// than that (so more is sure to follow), and what a packet brought beyond it begins the next one.
// The end packet may leave two pieces: a full one, and the rest with F7 (TakeSysExRest).
const uint8_t* WriteSysEx(StreamWriter& writer, const uint32_t (&words)[4], size_t& size) {
    const uint8_t status = (words[0] >> 20) & 0xF;
    writer.restSize = 0;
    if (status == 0 || status == 1) {  // complete, or start: begin afresh
        writer.sysExSize = 0;
        writer.sysEx[writer.sysExSize++] = kSysExStart;
        writer.inSysEx = true;
        writer.dropping = false;
        writer.fragmentOut = false;
        writer.piecesOut = false;
    } else if (status > 3 || !writer.inSysEx) {
        return nullptr;  // a continue or end without its start
    } else if (writer.fragmentOut) {
        // The previous piece has gone: what came beyond it begins this one.
        const size_t carried = writer.sysExSize - kMaxSysExBytes;
        std::memmove(writer.sysEx, writer.sysEx + kMaxSysExBytes, carried);
        writer.sysExSize = carried;
        writer.fragmentOut = false;
    }
    if (!writer.dropping && !AppendSysEx(writer, words)) writer.dropping = true;
    if (status == 1 || status == 2) {
        if (writer.dropping || writer.sysExSize <= kMaxSysExBytes) return nullptr;
        writer.fragmentOut = true;
        writer.piecesOut = true;
        size = kMaxSysExBytes;
        return writer.sysEx;
    }
    writer.inSysEx = false;
    if (writer.dropping) return nullptr;
    writer.sysEx[writer.sysExSize++] = kSysExEnd;
    if (writer.sysExSize > kMaxSysExBytes) {
        writer.restSize = writer.sysExSize - kMaxSysExBytes;
        size = kMaxSysExBytes;
        return writer.sysEx;
    }
    size = writer.sysExSize;
    return writer.sysEx;
}

}  // namespace

const uint8_t* WritePacket(StreamWriter& writer, const uint32_t (&words)[4], uint32_t wordCount, uint8_t (&scratch)[3],
                           size_t& size) {
    size = 0;
    if (wordCount == 0) return nullptr;
    const uint8_t type = words[0] >> 28;
    const uint8_t status = (words[0] >> 16) & 0xFF;
    switch (type) {
        case 1:
            if (status < 0xF1 || status == 0xF7) return nullptr;
            return Short(scratch, size, status, uint8_t(words[0] >> 8), uint8_t(words[0]));
        case 2:
            if (status < 0x80 || status >= 0xF0) return nullptr;
            return Short(scratch, size, status, uint8_t(words[0] >> 8), uint8_t(words[0]));
        case 3:
            return wordCount < 2 ? nullptr : WriteSysEx(writer, words, size);
        case 4: {
            if (wordCount < 2) return nullptr;
            const UmpWords packet{words[0], words[1], 0, 0};
            const uint8_t nibble = UmpStatus(packet);
            if (nibble == UmpStatusCode::ProgramChange) return Short(scratch, size, status, uint8_t(words[1] >> 24), 0);
            if (nibble == UmpStatusCode::PitchBend) {
                const uint32_t bend14 = words[1] >> 18;
                return Short(scratch, size, status, uint8_t(bend14 & 0x7F), uint8_t(bend14 >> 7));
            }
            if (nibble < UmpStatusCode::NoteOff) return nullptr;
            const UmpWords midi1 = ToMidi1Protocol(packet);
            return Short(scratch, size, uint8_t(midi1[0] >> 16), uint8_t(midi1[0] >> 8), uint8_t(midi1[0]));
        }
        default:
            return nullptr;
    }
}

const uint8_t* TakeSysExRest(StreamWriter& writer, size_t& size) {
    size = writer.restSize;
    writer.restSize = 0;
    return size ? writer.sysEx + kMaxSysExBytes : nullptr;
}

bool CutSysEx(StreamReader& reader) {
    if (!reader.inSysEx) return false;
    reader.inSysEx = false;
    reader.sysExStarted = false;
    reader.sysExCount = 0;
    return true;
}

bool CutSysEx(StreamWriter& writer) {
    if (!writer.inSysEx || writer.dropping || !writer.piecesOut) return false;
    writer.dropping = true;
    return true;
}

bool RawEventPasses(RawSysEx& state, const uint8_t* bytes, size_t size) {
    if (size == 0 || IsRealTime(bytes[0])) return true;
    const bool ends = bytes[size - 1] == kSysExEnd;
    if (bytes[0] == kSysExStart) {
        state.inSysEx = !ends;
        return true;
    }
    if (bytes[0] < 0x80 || bytes[0] == kSysExEnd) {  // a later piece of a SysEx
        const bool passes = state.inSysEx;
        if (ends) state.inSysEx = false;
        return passes;
    }
    state.inSysEx = false;  // any other status ends a SysEx under way
    return true;
}

bool CutSysEx(RawSysEx& state) {
    if (!state.inSysEx) return false;
    state.inSysEx = false;
    return true;
}

namespace {

// The SysEx status (0 complete, 1 start, 2 continue, 3 end) and group bit of a type 3 packet.
bool SysExPacket(const uint32_t (&words)[4], uint8_t& status, uint16_t& bit) {
    if ((words[0] >> 28) != 3) return false;
    status = uint8_t((words[0] >> 20) & 0xF);
    bit = uint16_t(1u << ((words[0] >> 24) & 0xF));
    return true;
}

}  // namespace

bool SysExPasses(SysExGate& gate, const uint32_t (&words)[4]) {
    uint8_t status = 0;
    uint16_t bit = 0;
    if (!SysExPacket(words, status, bit)) return true;
    if (status == 0 || status == 1) {  // a new SysEx
        gate.broken = uint16_t(gate.broken & ~bit);
        return true;
    }
    if (!(gate.broken & bit)) return true;
    if (status == 3) gate.broken = uint16_t(gate.broken & ~bit);
    return false;
}

void SysExLost(SysExGate& gate, const uint32_t (&words)[4]) {
    uint8_t status = 0;
    uint16_t bit = 0;
    if (SysExPacket(words, status, bit) && (status == 1 || status == 2)) gate.broken = uint16_t(gate.broken | bit);
}

}  // namespace MidiServices
