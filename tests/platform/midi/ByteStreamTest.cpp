/*
 * Checks the conversion between raw MIDI bytes and 32-bit packet words in both directions, and the
 * filter for events passed on unconverted. Read feeds bytes one at a time through a StreamReader
 * and collects packets, while Write feeds packets through a StreamWriter and collects byte
 * messages; several tests chain the two and compare the result with the original bytes. SysEx gets
 * the most attention because it spans many packets, so the reader, writer and filter each carry
 * state from one call to the next. The last tests interrupt that state with CutSysEx and check
 * that the interrupted message never gets an end, while later messages still pass.
 */
#include "platform/midi/ByteStream.h"

#include <gtest/gtest.h>

#include <vector>

using namespace MidiServices;

namespace {

using Packet = std::vector<uint32_t>;

// Every packet the bytes give on group 1, fed in the given pieces.
std::vector<Packet> Read(const std::vector<std::vector<uint8_t>>& pieces) {
    // One reader serves all the pieces, so a message split between buffers is completed by a later
    // piece. A reader made inside the loop would lose the status byte at each boundary.
    StreamReader reader;
    std::vector<Packet> packets;
    for (const auto& piece : pieces) {
        for (uint8_t byte : piece) {
            StreamMessage message;
            // A byte gives at most one message. For F0 1 2 90 3C 64 the 90 yields the closed
            // SysEx, and the note follows only at 64.
            if (!ReadByte(reader, byte, message)) continue;
            uint32_t words[4];
            // Only the first count words are copied below: one for a short message, two for SysEx.
            // The rest of the array is never set.
            const uint32_t count = PacketOf(message, 1, words);
            packets.emplace_back(words, words + count);
        }
    }
    return packets;
}

// Builds the expected two-word SysEx packet on group 1. Status is 0 for a whole message, 1 for a
// start, 2 for a continuation and 3 for an end. SysEx(3, {7}) gives 0x31310700 and 0: type 3,
// group 1, status 3, one data byte, then 07. At most six data bytes fit.
Packet SysEx(uint8_t status, std::vector<uint8_t> data) {
    // Zeroed because packets are compared as whole words, so the unused byte places must match the
    // reader's padding.
    uint8_t b[6]{};
    for (size_t i = 0; i < data.size(); ++i) b[i] = data[i];
    return {0x31000000u | (uint32_t(status) << 20) | (uint32_t(data.size()) << 16) | (uint32_t(b[0]) << 8) | b[1],
            (uint32_t(b[2]) << 24) | (uint32_t(b[3]) << 16) | (uint32_t(b[4]) << 8) | b[5]};
}

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> data(n);
    // The mask keeps each value below 0x80, since a higher one would be read as a status byte and
    // end the SysEx. The values repeat after 128 bytes.
    for (size_t i = 0; i < n; ++i) data[i] = uint8_t(i & 0x7F);
    return data;
}

}  // namespace

TEST(ByteStreamReader, MessagesAndBadInput) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> pieces;
        std::vector<Packet> packets;
    };
    // The words read as type, group, status and data: 0x21903C64 is type 2, group 1, then 90 3C
    // 64. A note on with velocity 0 stays a note on. Real-time bytes come out ahead of the message
    // they interrupt. Six SysEx bytes cannot leave as soon as they are gathered: followed by F7
    // they are a whole message (status 0), followed by a seventh byte they are a start (status 1).
    const Case cases[] = {
        {"note on", {{0x90, 0x3C, 0x64}}, {{0x21903C64}}},
        {"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x00}}, {{0x21903C64}, {0x21903E00}}},
        {"program change has one data byte", {{0xC5, 0x07, 0x08}}, {{0x21C50700}, {0x21C50800}}},
        {"message split across buffers", {{0xB0}, {0x07}, {0x7F}}, {{0x21B0077F}}},
        {"stray data bytes", {{0x3C, 0x64, 0x90, 0x3C, 0x64}}, {{0x21903C64}}},
        {"message cut short by another status", {{0x90, 0x3C, 0x80, 0x3C, 0x00}}, {{0x21803C00}}},
        {"undefined status drops and ends running status", {{0x90, 0x3C, 0x64, 0xF4, 0x3C, 0x64}}, {{0x21903C64}}},
        {"undefined real-time byte ignored", {{0x90, 0xFD, 0x3C, 0xF9, 0x64}}, {{0x21903C64}}},
        {"real-time inside a message", {{0x90, 0x3C, 0xF8, 0x64}}, {{0x11F80000}, {0x21903C64}}},
        {"lone end of exclusive", {{0xF7, 0x90, 0x3C, 0x64}}, {{0x21903C64}}},
        {"song position", {{0xF2, 0x01, 0x02}}, {{0x11F20102}}},
        {"tune request", {{0xF6}}, {{0x11F60000}}},
        {"no running status after system common", {{0xF3, 0x05, 0x06}}, {{0x11F30500}}},
        {"short SysEx", {{0xF0, 0x7E, 0x01, 0xF7}}, {SysEx(0, {0x7E, 0x01})}},
        {"empty SysEx", {{0xF0, 0xF7}}, {SysEx(0, {})}},
        {"SysEx of exactly six", {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}}, {SysEx(0, {1, 2, 3, 4, 5, 6})}},
        {"SysEx of seven", {{0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7}}, {SysEx(1, {1, 2, 3, 4, 5, 6}), SysEx(3, {7})}},
        {"SysEx of thirteen across buffers",
         {{0xF0, 1, 2, 3, 4}, {5, 6, 7, 8, 9, 10, 11, 12, 13}, {0xF7}},
         {SysEx(1, {1, 2, 3, 4, 5, 6}), SysEx(2, {7, 8, 9, 10, 11, 12}), SysEx(3, {13})}},
        {"SysEx cut short by a status is closed", {{0xF0, 1, 2, 0x90, 0x3C, 0x64}}, {SysEx(0, {1, 2}), {0x21903C64}}},
        {"clock inside SysEx", {{0xF0, 1, 0xF8, 2, 0xF7}}, {{0x11F80000}, SysEx(0, {1, 2})}},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.pieces), c.packets) << c.what;
}

TEST(ByteStreamReader, LongSysExIsStreamedNotBuffered) {
    std::vector<uint8_t> bytes{0xF0};
    const auto data = Counting(100000);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0xF7);
    const auto packets = Read({bytes});
    // Rounds up: 100000 bytes fill 16666 packets and leave 4 bytes for a 16667th.
    ASSERT_EQ(packets.size(), (100000 + 5) / 6);
    EXPECT_EQ((packets.front()[0] >> 20) & 0xF, 1u);
    EXPECT_EQ((packets.back()[0] >> 20) & 0xF, 3u);
    // The remainder, 4, is the last packet's byte count only because the length is no multiple of
    // six; otherwise the last packet would hold 6 and the remainder would be 0.
    EXPECT_EQ((packets.back()[0] >> 16) & 0xF, 100000u % 6);
}

namespace {

// Writes packets and collects the messages that come out.
std::vector<std::vector<uint8_t>> Write(StreamWriter& writer, const std::vector<Packet>& packets) {
    // The caller owns the writer, so a SysEx begun in one call can go on in the next, which the
    // cut test relies on.
    std::vector<std::vector<uint8_t>> out;
    for (const Packet& p : packets) {
        uint32_t words[4]{};
        for (size_t i = 0; i < p.size(); ++i) words[i] = p[i];
        uint8_t scratch[3];
        size_t size = 0;
        // Null means that the packet gives nothing to send yet, as with a SysEx still being
        // gathered, or nothing at all, as with an unknown type.
        if (const uint8_t* bytes = WritePacket(writer, words, uint32_t(p.size()), scratch, size)) {
            out.emplace_back(bytes, bytes + size);
            // One packet can complete a full piece and also end the SysEx. At 4,097 bytes in all,
            // 4,093 are held before the last packet; its three data bytes fill the piece to 4,096
            // and the F7 is left over as a second message.
            if (const uint8_t* rest = TakeSysExRest(writer, size)) out.emplace_back(rest, rest + size);
        }
    }
    return out;
}

}  // namespace

TEST(ByteStreamWriter, PacketsToBytes) {
    struct Case {
        const char* what;
        std::vector<Packet> packets;
        std::vector<std::vector<uint8_t>> messages;
    };
    // MIDI 2.0 values are scaled down to 7 or 14 bits: velocity 0x8000 becomes 0x40, and the
    // centre bend 0x80000000 becomes 0x2000, sent as 00 40. Velocity 0x0100 would scale to 0,
    // which MIDI 1.0 takes as a note off, so 1 is expected. A continuation with fewer than six
    // bytes is joined without padding.
    const Case cases[] = {
        {"MIDI 1.0 note on, group ignored", {{0x25913C64}}, {{0x91, 0x3C, 0x64}}},
        {"channel pressure has one data byte", {{0x20D04000}}, {{0xD0, 0x40}}},
        {"clock", {{0x10F80000}}, {{0xF8}}},
        {"undefined system status", {{0x10F40000}, {0x10FD0000}}, {}},
        {"MIDI 2.0 note on", {{0x40903C00, 0x80000000}}, {{0x90, 0x3C, 0x40}}},
        {"MIDI 2.0 quiet note on still sounds", {{0x40903C00, 0x01000000}}, {{0x90, 0x3C, 0x01}}},
        {"MIDI 2.0 program change", {{0x40C00000, 0x05000000}}, {{0xC0, 0x05}}},
        {"MIDI 2.0 pitch bend centre", {{0x40E00000, 0x80000000}}, {{0xE0, 0x00, 0x40}}},
        {"SysEx in one packet", {SysEx(0, {1, 2})}, {{0xF0, 1, 2, 0xF7}}},
        {"SysEx in three packets",
         {SysEx(1, {1, 2, 3, 4, 5, 6}), SysEx(2, {7}), SysEx(3, {8})},
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}}},
        {"continue and end without a start", {SysEx(2, {1}), SysEx(3, {2})}, {}},
        {"SysEx count above 6 refused", {{0x30071234, 0}}, {}},
        {"unknown types", {{0x00000000}, {0x50000000, 0, 0, 0}, {0xF0000000, 0, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        StreamWriter writer;
        EXPECT_EQ(Write(writer, c.packets), c.messages) << c.what;
    }
}

// A SysEx of up to 4,096 bytes (F0 and F7 included) leaves whole; a longer one in pieces of
// exactly 4,096 bytes but the last, whatever the packets' six-byte boundaries.
TEST(ByteStreamWriter, SysExLeavesWholeUpTo4096BytesAndIn4096BytePiecesBeyond) {
    // The range runs from 4,089 to 4,109 bytes, so on both sides of the limit the last packet
    // takes every fill from one byte to six.
    for (size_t total = kMaxSysExBytes - 7; total <= kMaxSysExBytes + 13; ++total) {
        std::vector<uint8_t> bytes{0xF0};
        // The total counts F0 and F7, hence two fewer data bytes.
        const auto data = Counting(total - 2);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.push_back(0xF7);
        StreamWriter writer;
        const auto messages = Write(writer, Read({bytes}));
        ASSERT_EQ(messages.size(), total <= kMaxSysExBytes ? 1u : 2u) << total;
        EXPECT_EQ(messages[0].size(), std::min(total, kMaxSysExBytes)) << total;
        std::vector<uint8_t> joined;
        for (const auto& m : messages) joined.insert(joined.end(), m.begin(), m.end());
        EXPECT_EQ(joined, bytes) << total;
    }
}

TEST(ByteStreamWriter, LongSysExLeavesInFragmentsAndTheNextOneWorks) {
    // These are data lengths, two short of the whole message: 4,088 leaves in one piece, 4,096 in
    // two, 10000 in three and the last in four.
    for (const size_t length : {kMaxSysExBytes - 8, kMaxSysExBytes, size_t(10000), 3 * kMaxSysExBytes + 5}) {
        std::vector<uint8_t> bytes{0xF0};
        const auto data = Counting(length);
        bytes.insert(bytes.end(), data.begin(), data.end());
        bytes.push_back(0xF7);
        StreamWriter writer;
        auto packets = Read({bytes});
        packets.push_back(SysEx(0, {9}));
        const auto messages = Write(writer, packets);
        ASSERT_GE(messages.size(), 2u) << length;
        std::vector<uint8_t> joined;
        // The final message is the short SysEx added above, so the loop stops before it. The piece
        // before that ends the long SysEx and may be shorter than the limit, which the inner
        // condition allows for.
        for (size_t i = 0; i + 1 < messages.size(); ++i) {
            if (i + 2 < messages.size()) {
                EXPECT_EQ(messages[i].size(), kMaxSysExBytes) << length;
            }
            EXPECT_LE(messages[i].size(), kMaxSysExBytes) << length;
            EXPECT_EQ(messages[i].front() == 0xF0, i == 0) << length;  // only the first has a status byte
            joined.insert(joined.end(), messages[i].begin(), messages[i].end());
        }
        EXPECT_EQ(joined, bytes) << length;
        EXPECT_EQ(messages.back(), (std::vector<uint8_t>{0xF0, 9, 0xF7})) << length;
    }
}

TEST(ByteStream, ReadThenWriteGivesTheSameBytes) {
    // Each message carries its own status byte, because the writer sends one every time; running
    // status in the input would not come back byte for byte.
    std::vector<uint8_t> bytes{0x90, 0x3C, 0x64, 0xB2, 0x07, 0x10, 0xF0};
    const auto data = Counting(1000);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0xF7);
    StreamWriter writer;
    std::vector<uint8_t> out;
    for (const auto& message : Write(writer, Read({bytes}))) out.insert(out.end(), message.begin(), message.end());
    EXPECT_EQ(out, bytes);
}

// Bytes lost between two reads or writes (a late or skipped cycle): the SysEx under way is
// never finished, so no shorter message leaves as if whole; what follows it passes.
TEST(ByteStream, ACutSysExIsNeverFinished) {
    std::vector<uint8_t> head{0xF0};
    const auto data = Counting(100);
    head.insert(head.end(), data.begin(), data.end());
    // Seven data bytes and an F7 continue the cut SysEx, enough to show up as further packets if
    // the reader still took them. A note and a new SysEx follow.
    const std::vector<uint8_t> tail{1, 2, 3, 4, 5, 6, 7, 0xF7, 0x90, 0x3C, 0x64, 0xF0, 9, 0xF7};
    {
        StreamReader reader;
        std::vector<Packet> packets;
        const auto feed = [&](const std::vector<uint8_t>& bytes) {
            for (uint8_t byte : bytes) {
                StreamMessage message;
                if (!ReadByte(reader, byte, message)) continue;
                uint32_t words[4];
                packets.emplace_back(words, words + PacketOf(message, 1, words));
            }
        };
        feed(head);
        EXPECT_TRUE(CutSysEx(reader));
        // A cut is reported once; the second call finds no SysEx under way.
        EXPECT_FALSE(CutSysEx(reader));
        feed(tail);
        for (const Packet& p : packets) {
            if ((p[0] >> 28) != 3) continue;
            // Starts and continuations sent before the cut are allowed, but no end, and no whole
            // message except the new one.
            EXPECT_TRUE(((p[0] >> 20) & 0xF) == 1 || ((p[0] >> 20) & 0xF) == 2 || p == SysEx(0, {9}));
        }
        ASSERT_GE(packets.size(), 2u);
        EXPECT_EQ(packets[packets.size() - 2], (Packet{0x21903C64}));
        EXPECT_EQ(packets.back(), SysEx(0, {9}));
    }
    // Writing: once a piece has gone, the rest (its F7 included) stays back; a SysEx none of which
    // has gone still leaves whole.
    struct Case {
        size_t length;
        bool cut;
    };
    // With 10000 data bytes, 1647 of 1667 packets go in first: 9,883 bytes, of which two full
    // pieces have left. With 4,088, the first 662 packets make 3,973 bytes, below the limit, so
    // nothing has left and the cut must keep them.
    for (const Case c : {Case{10000, true}, Case{kMaxSysExBytes - 8, false}}) {
        std::vector<uint8_t> bytes{0xF0};
        const auto body = Counting(c.length);
        bytes.insert(bytes.end(), body.begin(), body.end());
        bytes.push_back(0xF7);
        auto packets = Read({bytes});
        const size_t half = packets.size() - 20;
        StreamWriter writer;
        auto messages = Write(writer, std::vector<Packet>(packets.begin(), packets.begin() + long(half)));
        EXPECT_EQ(CutSysEx(writer), c.cut) << c.length;
        const auto rest = Write(writer, std::vector<Packet>(packets.begin() + long(half), packets.end()));
        messages.insert(messages.end(), rest.begin(), rest.end());
        std::vector<uint8_t> joined;
        for (const auto& m : messages) joined.insert(joined.end(), m.begin(), m.end());
        if (c.cut) {
            // Asserted first, since the next line builds a range of this length from the original
            // bytes.
            ASSERT_LT(joined.size(), bytes.size()) << c.length;
            EXPECT_EQ(joined, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(joined.size()))) << c.length;
            EXPECT_NE(joined.back(), 0xF7) << c.length;
        } else {
            EXPECT_EQ(joined, bytes) << c.length;
        }
        EXPECT_EQ(Write(writer, {SysEx(0, {9})}), (std::vector<std::vector<uint8_t>>{{0xF0, 9, 0xF7}})) << c.length;
    }
}

// Events passed on as they are: after a cut, the later pieces of the SysEx under way (its end
// included) stay back, and what follows it passes; a cut with no SysEx under way changes nothing.
// Pieces of a SysEx whose start never passed (lost before it reached us) stay back as well.
TEST(ByteStream, ACutSysExPassedOnAsEventsIsNeverFinished) {
    using Events = std::vector<std::vector<uint8_t>>;
    struct Case {
        const char* name;
        Events before, after;  // the events on either side of the cut
        bool cut;
        Events passed;  // of `after`
    };
    const Events tail = {{0xF0, 9, 0xF7}, {0x90, 0x3C, 0x64}};
    // In the first row the clock passes between two withheld pieces without ending the
    // withholding; the F7 does that and is itself withheld. In the rows expecting no cut, the
    // SysEx had already ended or never begun, so the whole tail passes.
    const Case cases[] = {
        {"mid SysEx",
         {{0xF0, 1, 2}, {3, 4}},
         {{5, 6}, {0xF8}, {7, 0xF7}, {0xF0, 9, 0xF7}, {0x90, 0x3C, 0x64}},
         true,
         {{0xF8}, {0xF0, 9, 0xF7}, {0x90, 0x3C, 0x64}}},
        {"a lone F7 ends it", {{0xF0, 1, 2}}, {{0xF7}, {0xF0, 9, 0xF7}}, true, {{0xF0, 9, 0xF7}}},
        {"after its end", {{0xF0, 1, 2}, {3, 0xF7}}, tail, false, tail},
        {"whole in one event", {{0xF0, 1, 0xF7}}, tail, false, tail},
        {"a status ended it", {{0xF0, 1, 2}, {0x80, 0x3C, 0}}, tail, false, tail},
        {"none", {{0x90, 0x3C, 0x64}}, tail, false, tail},
        {"its start lost", {}, {{5, 6}, {0xF8}, {7, 0xF7}, {0xF0, 9, 0xF7}}, false, {{0xF8}, {0xF0, 9, 0xF7}}},
    };
    for (const Case& c : cases) {
        RawSysEx state;
        for (const auto& e : c.before) EXPECT_TRUE(RawEventPasses(state, e.data(), e.size())) << c.name;
        EXPECT_EQ(CutSysEx(state), c.cut) << c.name;
        // The second call reports nothing, yet the state must go on withholding the remaining
        // pieces in the loop below.
        EXPECT_FALSE(CutSysEx(state)) << c.name;
        Events passed;
        for (const auto& e : c.after) {
            if (RawEventPasses(state, e.data(), e.size())) passed.push_back(e);
        }
        EXPECT_EQ(passed, c.passed) << c.name;
    }
}
