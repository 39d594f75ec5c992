// MIDI 1.0 byte streams as JACK ports carry them, and their Universal MIDI Packets. Both back
// ends use these; the JACK process callback runs them, so nothing here allocates, locks or waits.
//
// Reading: one byte at a time, any split of the stream across buffers. Running status is kept
// for channel voice messages; stray data bytes, messages cut short by another status byte,
// undefined status bytes (F4, F5, F9, FD) and a lone F7 are dropped. System Exclusive of any
// length is passed on in chunks of at most 6 data bytes (the size of one 64-bit SysEx packet),
// so at most 6 bytes are ever buffered; a SysEx cut short by a status byte is closed with an end
// chunk. Real-time bytes inside a message pass through without disturbing it.
//
// Writing: packets back to bytes. SysEx packets are reassembled into one F0 ... F7 message in a
// buffer of fixed size; a SysEx of up to that size leaves whole, a longer one in fragments of
// exactly that size but the last (the first begins with F0, the last ends with F7), which
// byte-stream devices read as one message.
//
// Threads: a reader or writer belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MidiServices {

// What one byte completed.
struct StreamMessage {
    enum class Kind : uint8_t { None, Message, SysEx };
    Kind kind = Kind::None;
    // Message: 1 to 3 bytes, status first. SysEx: the data bytes of one chunk (0 to 6).
    uint8_t bytes[6]{};
    uint8_t size = 0;
    // SysEx: 0 complete in one chunk, 1 start, 2 continue, 3 end (the packet's status values).
    uint8_t sysExStatus = 0;
};

struct StreamReader {
    uint8_t runningStatus = 0;  // status of the channel or system message being read; 0 none
    uint8_t data[2]{};
    uint8_t dataCount = 0;
    bool inSysEx = false;
    bool sysExStarted = false;  // a start chunk went out for the current SysEx
    uint8_t sysEx[6]{};
    uint8_t sysExCount = 0;
};

// Number of data bytes after a status byte; -1 for an undefined or non-message status (F0, F7
// and the undefined ones).
int DataBytesOf(uint8_t status);

// Feeds one byte. Returns true with `out` filled when the byte completed a message or a SysEx
// chunk; a byte may complete at most one.
bool ReadByte(StreamReader& reader, uint8_t byte, StreamMessage& out);
// Forgets any partial message, SysEx included (after a server loss or a port reset).
void ResetReader(StreamReader& reader);

// The packet of a read message on a group: type 2 for channel voice, type 1 for system common
// and real-time, type 3 for SysEx chunks. Returns the word count (0: nothing to send).
uint32_t PacketOf(const StreamMessage& message, uint8_t group, uint32_t (&words)[4]);

// Reassembly room for outgoing SysEx: the longest message that leaves whole, and the size of the
// pieces of a longer one.
inline constexpr size_t kMaxSysExBytes = 4096;

struct StreamWriter {
    uint8_t sysEx[kMaxSysExBytes + 8]{};  // a piece, and what one packet and F7 bring beyond it
    size_t sysExSize = 0;
    size_t restSize = 0;  // bytes after the piece returned last, for TakeSysExRest
    bool inSysEx = false;
    bool dropping = false;     // the SysEx under way had a malformed packet; skip to its end
    bool fragmentOut = false;  // the buffer went out as a fragment; the SysEx goes on
    bool piecesOut = false;    // a piece of the SysEx under way has gone out
};

// Bytes of one packet for a MIDI 1.0 device: type 1 and 2 as they are, type 4 channel voice
// translated to MIDI 1.0, type 3 reassembled. Returns a pointer to the complete message and its
// size in `size`, or nullptr when the packet gives nothing (yet). `scratch` holds short messages;
// a SysEx or SysEx fragment is returned from the writer's buffer, valid until the next call.
const uint8_t* WritePacket(StreamWriter& writer, const uint32_t (&words)[4], uint32_t wordCount, uint8_t (&scratch)[3],
                           size_t& size);

// After WritePacket gave a SysEx piece: the rest of that SysEx when its end packet made more than
// one piece (with F7), else nullptr. Valid until the next call.
const uint8_t* TakeSysExRest(StreamWriter& writer, size_t& size);

// When bytes may have been lost between two reads (a cycle that was skipped or ran late): the
// SysEx under way is forgotten, so its later bytes are stray and no end chunk ever leaves for it.
// True when there was one.
bool CutSysEx(StreamReader& reader);
// When pieces already written may not have reached the receiver (a cycle that ran late, a write
// that failed): the SysEx under way, once a piece of it has gone, sends nothing more, its F7
// included, so the receiver never takes what came as the whole. A SysEx none of which has gone
// still leaves whole. True when one was cut.
bool CutSysEx(StreamWriter& writer);

// Events passed on as they are (a loopback): a SysEx may come in several events, the first
// beginning with F0, the last ending with F7. A later piece passes only while the SysEx it
// belongs to is under way: one whose start never came, or that was cut, is not finished.
struct RawSysEx {
    bool inSysEx = false;  // an event that passed began one that has not ended yet
};

// False when the event is a later piece of a SysEx not under way (drop it).
bool RawEventPasses(RawSysEx& state, const uint8_t* bytes, size_t size);
// Bytes of the SysEx under way may have been lost (or a piece of it failed to go): its later
// events, its end included, are dropped. True when there was one.
bool CutSysEx(RawSysEx& state);

// A SysEx that lost a packet on its way (a full ring or queue) must not go on as a shorter,
// different message: its later packets, its end included, are dropped too, so it is never
// finished. One bit per group; each gate belongs to the one thread that sends through it.
struct SysExGate {
    uint16_t broken = 0;
};

// Before sending a packet: false when it belongs to a SysEx that lost a packet (drop it).
bool SysExPasses(SysExGate& gate, const uint32_t (&words)[4]);
// After a packet could not be sent: a SysEx that goes on after it is cut off.
void SysExLost(SysExGate& gate, const uint32_t (&words)[4]);

}  // namespace MidiServices
