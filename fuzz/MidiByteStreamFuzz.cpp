// The MIDI 1.0 byte-stream reader with bytes as a device might send them, and the writer with
// the packets it gives and with arbitrary packets. The first byte picks how the stream is cut
// into buffers; after a 0xFF 0xFF 0xFF 0xFF marker the rest is read as raw packets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "platform/midi/ByteStream.h"

using namespace MidiServices;

namespace {

void CheckWritten(const uint8_t* bytes, size_t size) {
    if (!bytes) return;
    KORVANE_FUZZ_CHECK(size >= 1);
    if (bytes[0] == 0xF0 || bytes[0] < 0x80) {  // a SysEx, or a fragment of one
        KORVANE_FUZZ_CHECK(size <= kMaxSysExBytes && (bytes[0] == 0xF0 ? size >= 2 : true));
        for (size_t i = 1; i + 1 < size; ++i) KORVANE_FUZZ_CHECK(bytes[i] < 0x80);
        KORVANE_FUZZ_CHECK(bytes[size - 1] < 0x80 || bytes[size - 1] == 0xF7);
    } else {
        KORVANE_FUZZ_CHECK(size <= 3);
        for (size_t i = 1; i < size; ++i) KORVANE_FUZZ_CHECK(bytes[i] < 0x80);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t cut = data[0] % 7 + 1;
    ++data;
    --size;
    size_t streamSize = size;
    for (size_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, "\xFF\xFF\xFF\xFF", 4) == 0) {
            streamSize = i;
            break;
        }
    }

    static StreamReader reader;
    static StreamWriter writer;
    ResetReader(reader);
    writer = StreamWriter{};
    uint8_t scratch[3];
    for (size_t start = 0; start < streamSize; start += cut) {
        for (size_t i = start; i < start + cut && i < streamSize; ++i) {
            StreamMessage message;
            if (!ReadByte(reader, data[i], message)) continue;
            KORVANE_FUZZ_CHECK(message.kind != StreamMessage::Kind::None && message.size <= 6);
            uint32_t words[4];
            const uint32_t count = PacketOf(message, uint8_t(data[i] & 0xF), words);
            KORVANE_FUZZ_CHECK(count == 1 || count == 2);
            size_t written = 0;
            CheckWritten(WritePacket(writer, words, count, scratch, written), written);
            CheckWritten(TakeSysExRest(writer, written), written);
        }
    }

    for (size_t i = streamSize + 4; i + 17 <= size; i += 17) {
        uint32_t words[4];
        std::memcpy(words, data + i, sizeof words);
        const uint32_t count = data[i + 16] % 6;
        size_t written = 0;
        CheckWritten(WritePacket(writer, words, count, scratch, written), written);
        CheckWritten(TakeSysExRest(writer, written), written);
    }
    return 0;
}
