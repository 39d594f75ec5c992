/*
 * Turns the bytes of a SoundFont file into a ready SoundFontSynth, or into an error text. Data
 * passes through four steps in a fixed order: the chunk tree is cut into record arrays and a view
 * of the sample data, the indices between the arrays are checked, the samples are decoded into one
 * float pool, and the presets are built from zones. Decoding comes before the presets because it
 * rewrites the sample headers from file positions to pool positions, which the regions then copy.
 * The preset builder indexes the arrays without tests of its own in most places and relies on the
 * earlier index check.
 */
#include "audio/SoundFontLoader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

#define STB_VORBIS_HEADER_ONLY
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include KORVANE_STB_VORBIS_SOURCE

namespace {

// ---------------------------------------------------------------- chunks

uint16_t U16(const char* p) {
    // Each byte goes through uint8_t first, since a plain char may be signed and 0x80 or more
    // would then fill the upper bits. The bytes 0x34 0x12 give 0x1234 on any host.
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
// The upper half is widened to unsigned before the shift; as a promoted int, 0x8000 shifted by 16
// would overflow.
uint32_t U32(const char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }

// A zero byte or a space where a header should begin fails this test, so padding after the last
// chunk ends the reading instead of being taken for a size.
bool IsChunkIdStart(char c) { return c >= 0x21 && c <= 0x79; }

// Both views point into the caller's bytes and copy nothing, so they hold only as long as those
// bytes do.
struct Chunk {
    std::string_view id;    // the type, for "RIFF" and "LIST"
    std::string_view body;  // after the type, for "RIFF" and "LIST"
    bool riff = false;
};

// Stop is the ordinary end of a list and sets no error; Malformed comes with an error text.
enum class NextChunk { Read, Stop, Malformed };

// The next chunk of `parent` at `position` (which then moves past it). A header that does not fit
// its parent stops the reading; a list too short for its own type is malformed.
NextChunk ReadChunk(std::string_view parent, size_t& position, Chunk& chunk, std::string& error) {
    // The position never passes the end of the parent, so the subtraction cannot wrap, and once 8
    // bytes are known to remain the one in the size test cannot either.
    if (parent.size() - position < 8) return NextChunk::Stop;
    const char* header = parent.data() + position;
    if (!IsChunkIdStart(header[0])) return NextChunk::Stop;
    const uint64_t size = U32(header + 4);
    if (size > parent.size() - position - 8) return NextChunk::Stop;
    chunk.id = std::string_view(header, 4);
    chunk.body = parent.substr(position + 8, static_cast<size_t>(size));
    // Noted before the id is replaced by the list's type below, after which a RIFF could no longer
    // be told from a LIST.
    chunk.riff = chunk.id == "RIFF";
    position += 8 + static_cast<size_t>(size);  // no pad byte after odd sizes
    if (chunk.riff || chunk.id == "LIST") {
        if (chunk.body.size() < 4) {
            error =
                "a " + std::string(chunk.id) + " chunk of " + std::to_string(size) + " bytes has no room for its type";
            return NextChunk::Malformed;
        }
        if (!IsChunkIdStart(chunk.body[0])) return NextChunk::Stop;
        chunk.id = chunk.body.substr(0, 4);
        chunk.body.remove_prefix(4);
    }
    return NextChunk::Read;
}

// The body must be a whole number of records: with 38-byte records, 76 bytes give two and 77 are
// refused, leaving the vector as it was. An empty body succeeds with no records, which the index
// check deals with later.
template <typename Record, typename Parse>
bool ReadArray(std::string_view body, size_t recordSize, std::vector<Record>& records, Parse parse) {
    if (body.size() % recordSize != 0) return false;
    records.resize(body.size() / recordSize);
    for (size_t i = 0; i < records.size(); ++i) parse(body.data() + i * recordSize, records[i]);
    return true;
}

void ParseName(const char* p, std::array<char, 20>& name) {
    // All 20 bytes may be text in the file, so the last one is given up for the terminator.
    std::memcpy(name.data(), p, 20);
    name[19] = '\0';
}
void ParseBag(const char* p, SoundFontBag& bag) { bag = {U16(p), U16(p + 2)}; }
void ParseModulator(const char* p, SoundFontModulator& m) {
    m = {U16(p), U16(p + 2), static_cast<int16_t>(U16(p + 4)), U16(p + 6), U16(p + 8)};
}
void ParseGenerator(const char* p, SoundFontGenerator& g) { g = {U16(p), U16(p + 2)}; }

// Decodes one preset sub-chunk into its array and marks it by a bit in arraysRead. Unknown ids are
// ignored, and an array whose size does not divide leaves its bit unset, so the failure shows up
// in LoadSoundFont's completeness test and not here. A repeated id replaces the records read
// before.
bool ReadPresetChunk(const Chunk& chunk, SoundFontChunks& out) {
    SoundFontHydra& h = out.hydra;
    const std::string_view id = chunk.id;
    int array = -1;
    bool read = false;
    if (id == "phdr") {
        array = 0;
        read = ReadArray(chunk.body, 38, h.phdr, [](const char* p, SoundFontPresetHeader& r) {
            ParseName(p, r.name);
            r.program = U16(p + 20), r.bank = U16(p + 22), r.zoneIndex = U16(p + 24);
            r.library = U32(p + 26), r.genre = U32(p + 30), r.morphology = U32(p + 34);
        });
    } else if (id == "pbag") {
        array = 1, read = ReadArray(chunk.body, 4, h.pbag, ParseBag);
    } else if (id == "pmod") {
        array = 2, read = ReadArray(chunk.body, 10, h.pmod, ParseModulator);
    } else if (id == "pgen") {
        array = 3, read = ReadArray(chunk.body, 4, h.pgen, ParseGenerator);
    } else if (id == "inst") {
        array = 4;
        read = ReadArray(chunk.body, 22, h.inst, [](const char* p, SoundFontInstrumentHeader& r) {
            ParseName(p, r.name);
            r.zoneIndex = U16(p + 20);
        });
    } else if (id == "ibag") {
        array = 5, read = ReadArray(chunk.body, 4, h.ibag, ParseBag);
    } else if (id == "imod") {
        array = 6, read = ReadArray(chunk.body, 10, h.imod, ParseModulator);
    } else if (id == "igen") {
        array = 7, read = ReadArray(chunk.body, 4, h.igen, ParseGenerator);
    } else if (id == "shdr") {
        array = 8;
        read = ReadArray(chunk.body, 46, h.shdr, [](const char* p, SoundFontSampleHeader& r) {
            ParseName(p, r.name);
            r.start = U32(p + 20), r.end = U32(p + 24), r.loopStart = U32(p + 28), r.loopEnd = U32(p + 32);
            r.sampleRate = U32(p + 36);
            // The root key is an unsigned byte while the correction after it is signed, so 0xFB
            // there means -5 cents.
            r.rootKey = static_cast<uint8_t>(p[40]);
            r.pitchCorrection = static_cast<int8_t>(p[41]);
            r.link = U16(p + 42), r.type = U16(p + 44);
        });
    }
    // Bits 0 to 8 follow the order of the branches above; LoadSoundFont compares the whole mask
    // with kAllHydraArrays.
    if (array >= 0 && read) out.arraysRead |= 1u << array;
    return true;
}

// Reads the chunks of `parent` with `each`; false when one is malformed.
template <typename Each>
bool ForEachChunk(std::string_view parent, std::string& error, Each each) {
    size_t position = 0;
    Chunk chunk;
    for (;;) {
        switch (ReadChunk(parent, position, chunk, error)) {
            // Left-over bytes that form no whole header count as a normal end, so everything read
            // before them is kept.
            case NextChunk::Stop:
                return true;
            case NextChunk::Malformed:
                return false;
            case NextChunk::Read:
                break;
        }
        if (chunk.riff) return true;  // a nested RIFF ends the reading
        each(chunk);
    }
}

// ---------------------------------------------------------------- sample pool

constexpr size_t kMiB = 1048576;
// The arena starts here and is multiplied by 4 for each retry: 256 KiB, 1 MiB, 4 MiB, then the 16
// MiB limit.
constexpr size_t kVorbisArenaStart = 256 * 1024;
constexpr size_t kVorbisArenaLimit = 16 * kMiB;
constexpr size_t kMaxPoolSamples = UINT32_MAX - 1;  // positions are 32-bit, plus the trailing 0

// Capacity grows from the step, doubling below 1 Mi samples and by 1 Mi after.
void GrowPool(std::vector<float>& pool, size_t needed, size_t growthStep) {
    // With a step of 65536 and 200000 samples needed, an empty pool goes through 65536 and 131072
    // to 262144. Reserving up front keeps the appends that follow from reallocating.
    size_t capacity = pool.capacity();
    if (capacity >= needed) return;
    while (capacity < needed) capacity = capacity == 0 ? growthStep : capacity < kMiB ? capacity * 2 : capacity + kMiB;
    pool.reserve(capacity);
}

// The decoder trusts the counts and lengths of the comment header (the stream's second packet)
// and reads and writes past its allocations when they exceed the packet, so they are checked here
// first: every comment must lie inside the packet.
bool CommentHeaderFits(std::string_view packet) {
    // The packet opens with its type byte 3 and the word "vorbis", seven bytes in all.
    if (packet.size() < 7 || packet[0] != 3 || packet.substr(1, 6) != "vorbis") return false;
    size_t position = 7;
    // A field is a 32-bit length followed by that many bytes. The length is compared with what is
    // left, not added to the position first, so a huge value cannot wrap past the test.
    auto skipField = [&]() {
        if (packet.size() - position < 4) return false;
        const uint32_t length = U32(packet.data() + position);
        position += 4;
        if (length > packet.size() - position) return false;
        position += length;
        return true;
    };
    if (!skipField() || packet.size() - position < 4) return false;  // the vendor
    // The count itself needs no limit: each comment takes at least 4 bytes, so an exaggerated
    // count fails as soon as the packet runs out.
    const uint32_t comments = U32(packet.data() + position);
    position += 4;
    for (uint32_t i = 0; i < comments; ++i)
        if (!skipField()) return false;
    return true;
}

// Walks the Ogg pages just far enough to gather the second packet and hands it to
// CommentHeaderFits. A page is a 27-byte header whose last byte counts the segments, a table of
// one length per segment, then the segment bodies. Returns false when the stream ends before that
// packet is complete.
bool VorbisHeadersFit(std::string_view stream) {
    std::string packet;
    int packetIndex = 0;
    size_t position = 0;
    while (stream.size() - position >= 27) {
        if (stream.substr(position, 4) != "OggS") return false;
        const size_t segments = static_cast<uint8_t>(stream[position + 26]);
        const size_t table = position + 27;
        if (stream.size() - table < segments) return false;
        size_t body = table + segments;
        for (size_t s = 0; s < segments; ++s) {
            const size_t lacing = static_cast<uint8_t>(stream[table + s]);
            if (stream.size() - body < lacing) return false;
            // Appended piece by piece, because a packet may run over many segments and on into the
            // next page.
            if (packetIndex == 1) packet.append(stream.substr(body, lacing));
            body += lacing;
            // A length of 255 means the packet continues and a smaller one ends it: 600 bytes are
            // laced as 255, 255, 90, and 510 bytes as 255, 255, 0.
            if (lacing < 255) {
                if (packetIndex == 1) return CommentHeaderFits(packet);
                ++packetIndex;
            }
        }
        position = body;
    }
    return false;
}

}  // namespace

// Finds the preset arrays and the sample data inside the outer list. The arrays are decoded into
// chunks, but sampleData stays a view into bytes, so bytes must outlive its use. The error text
// must be empty on entry, because the result depends on it.
bool ReadSoundFontChunks(std::string_view bytes, SoundFontChunks& chunks, std::string& error) {
    chunks = {};
    size_t position = 0;
    Chunk outer;
    const NextChunk first = ReadChunk(bytes, position, outer, error);
    if (first == NextChunk::Malformed) return false;
    // At the outermost level a stop means there was no usable chunk at all, so here it is an
    // error, unlike inside a list.
    if (first == NextChunk::Stop) {
        error = bytes.size() < 8
                    ? "the data is too short for a SoundFont"
                    : "the data is not a SoundFont (its first chunk header is malformed or does not fit the data)";
        return false;
    }
    if (outer.id != "sfbk") {
        error = "the data is not a SoundFont (its first chunk is not a \"sfbk\" list)";
        return false;
    }
    // The inner readings drop their return value, since the callback cannot pass it on; a
    // malformed inner list is known only by the text it leaves in error. That is why the final
    // result also asks for an empty error.
    return ForEachChunk(outer.body, error,
                        [&](const Chunk& chunk) {
                            if (chunk.id == "pdta") {
                                ForEachChunk(chunk.body, error,
                                             [&](const Chunk& sub) { ReadPresetChunk(sub, chunks); });
                            } else if (chunk.id == "sdta") {
                                ForEachChunk(chunk.body, error, [&](const Chunk& sub) {
                                    // The first usable sample chunk wins and later ones are
                                    // ignored. A body under 2 bytes cannot hold even one 16-bit
                                    // sample and is passed over.
                                    if (!chunks.sampleData.empty() || sub.body.size() < 2) return;
                                    if (sub.id == "smpl" || sub.id == "smpo") {
                                        chunks.sampleData = sub.body;
                                        // An "smpo" chunk is one Vorbis stream for all samples
                                        // together, so it takes a different decoding path from
                                        // "smpl".
                                        chunks.oneVorbisStream = sub.id == "smpo";
                                    }
                                });
                            }
                        }) &&
           error.empty();
}

namespace {

// Zones [first, next) of header i, and their generator and modulator ranges, inside their arrays.
template <typename Header>
bool CheckZones(const std::vector<Header>& headers, const std::vector<SoundFontBag>& bags, size_t generators,
                size_t modulators, const char* what, std::string& error) {
    // The last header and the last bag are terminal records that only mark where their
    // predecessors end. Both arrays must therefore have at least one element, which also keeps the
    // size() - 1 expressions below from wrapping.
    if (headers.empty() || bags.empty()) {
        error = std::string("the ") + what + " records or their zones are empty (no terminal record)";
        return false;
    }
    // Zones of header i run up to the first zone of header i + 1, so falling indices would
    // describe a negative range.
    for (size_t i = 0; i + 1 < headers.size(); ++i) {
        if (headers[i].zoneIndex > headers[i + 1].zoneIndex) {
            error = std::string(what) + " " + std::to_string(i) + " has its zones out of order";
            return false;
        }
    }
    // The indices have been shown not to fall, so the last one is the largest and this single test
    // bounds them all. It may equal the number of real zones, being an exclusive end.
    if (headers.back().zoneIndex > bags.size() - 1) {
        error = std::string("the ") + what + " zones end at " + std::to_string(headers.back().zoneIndex) +
                " but only " + std::to_string(bags.size() - 1) + " zones exist";
        return false;
    }
    for (size_t z = 0; z < bags.size(); ++z) {
        const bool ordered = z == 0 || (bags[z - 1].generatorIndex <= bags[z].generatorIndex &&
                                        bags[z - 1].modulatorIndex <= bags[z].modulatorIndex);
        // An index equal to the array size is allowed, because it serves as the exclusive end of
        // the previous zone's range.
        if (!ordered || bags[z].generatorIndex > generators || bags[z].modulatorIndex > modulators) {
            error = std::string(what) + " zone " + std::to_string(z) +
                    " names generators or modulators outside their arrays";
            return false;
        }
    }
    return true;
}

}  // namespace

// After this succeeds, a header or zone index can be followed to its successor without a further
// test. Instrument numbers in preset generators are not covered here; AddInstrument skips those
// out of range.
bool CheckSoundFontIndices(const SoundFontHydra& h, std::string& error) {
    if (!CheckZones(h.phdr, h.pbag, h.pgen.size(), h.pmod.size(), "preset", error)) return false;
    if (!CheckZones(h.inst, h.ibag, h.igen.size(), h.imod.size(), "instrument", error)) return false;
    if (h.shdr.empty()) {
        error = "the sample headers are empty (no terminal record)";
        return false;
    }
    for (const SoundFontGenerator& g : h.igen) {
        // The last sample header is the terminal record, so with 10 headers the usable numbers are
        // 0 to 8.
        if (g.number == kGeneratorSampleId && g.amount >= h.shdr.size() - 1) {
            error = "an instrument zone names sample " + std::to_string(g.amount) + " of " +
                    std::to_string(h.shdr.size() - 1);
            return false;
        }
    }
    return true;
}

// Appends the first channel of the stream to the pool and drops the others. On false the pool may
// hold part of the stream or have been emptied, so callers give up the whole load.
bool DecodeVorbisStream(std::string_view stream, std::vector<float>& pool, size_t growthStep) {
    // The decoder takes the length as an int, so longer streams are refused before the casts
    // below.
    if (stream.size() > static_cast<size_t>(INT_MAX) || !VorbisHeadersFit(stream)) return false;
    // The decoder works in an arena of ours: it leaks what it allocated when a malformed stream
    // stops its set-up, and the arena also bounds what a hostile stream can make it allocate.
    std::unique_ptr<char[]> arena;
    stb_vorbis* vorbis = nullptr;
    for (size_t bytes = kVorbisArenaStart; vorbis == nullptr; bytes *= 4) {
        arena.reset(new (std::nothrow) char[bytes]);
        if (!arena) return false;
        // The decoder keeps its own state in this buffer, so the arena must stay alive until
        // stb_vorbis_close has run; replacing it in the next round is fine because that open
        // failed.
        stb_vorbis_alloc alloc{arena.get(), static_cast<int>(bytes)};
        int failure = 0;
        vorbis = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(stream.data()),
                                        static_cast<int>(stream.size()), &failure, &alloc);
        // Only a lack of arena memory is worth another try with more; every other failure would
        // repeat itself.
        if (vorbis == nullptr && (failure != VORBIS_outofmem || bytes >= kVorbisArenaLimit)) return false;
    }
    bool ok = true;
    try {
        for (;;) {
            int channels = 0;
            float** outputs = nullptr;
            const int frames = stb_vorbis_get_frame_float(vorbis, &channels, &outputs);
            // No frames means the end of the stream.
            if (frames <= 0) break;
            if (channels < 1) continue;
            if (pool.size() + static_cast<size_t>(frames) > kMaxPoolSamples) {
                ok = false;
                break;
            }
            GrowPool(pool, pool.size() + static_cast<size_t>(frames), growthStep);
            pool.insert(pool.end(), outputs[0], outputs[0] + frames);
        }
    } catch (const std::bad_alloc&) {
        // The swap gives the pool's memory back at once, which clear() would not. The exception is
        // caught here so that the decoder is still closed below.
        std::vector<float>().swap(pool);
        ok = false;
    }
    stb_vorbis_close(vorbis);
    return ok;
}

// Decodes every sample into the pool and rewrites the headers to pool positions where these differ
// from the stored ones. Compressed headers give byte positions in the chunk for start and end;
// plain ones give positions in 16-bit samples.
bool DecodeSampleData(std::string_view raw, std::vector<float>& pool, SoundFontHydra& hydra, std::string& error) {
    const size_t n = raw.size();
    // Chunks above 1 MiB start with a capacity of their size in whole MiB, counted in samples. For
    // 5.5 MiB of plain data that is 5242880, already more than its 2883584 samples, so the pool is
    // reserved once.
    const size_t growthStep = n <= kMiB ? 65536 : n / kMiB * kMiB;
    const size_t rawSamples = n / 2;
    pool.clear();
    bool compressedSeen = false;
    for (size_t index = 0; index < hydra.shdr.size(); ++index) {
        SoundFontSampleHeader& header = hydra.shdr[index];
        const size_t c = pool.size();
        if (header.type & kSampleTypeCompressed) {
            const bool inside = header.start <= header.end && header.end <= n;
            // An empty range is accepted wherever it points and becomes an empty sample below;
            // only a range that claims data must lie inside the chunk.
            if (!inside && header.start != header.end) {
                error = "compressed sample " + std::to_string(index) + " lies outside the sample chunk";
                return false;
            }
            const std::string_view bytes =
                inside ? raw.substr(header.start, header.end - header.start) : std::string_view();
            // Data without the Ogg page mark is treated as an empty sample and the load goes on,
            // whereas a stream that has the mark but fails to decode ends it.
            if (bytes.size() < 4 || bytes.substr(0, 4) != "OggS") {
                header.start = header.end = header.loopStart = header.loopEnd = 0;
                continue;
            }
            // Loop points of a compressed sample count from its own first sample, so the pool
            // position is added: with 1000 samples in the pool, a loop start of 200 becomes 1200.
            header.loopStart += static_cast<uint32_t>(c);
            header.loopEnd += static_cast<uint32_t>(c);
            header.start = static_cast<uint32_t>(c);
            if (!DecodeVorbisStream(bytes, pool, growthStep)) {
                error = "compressed sample " + std::to_string(index) + " is not a decodable Ogg Vorbis stream";
                return false;
            }
            header.end = static_cast<uint32_t>(pool.size());
            // From here on, pool positions no longer match positions in the chunk, so later plain
            // samples must be moved.
            compressedSeen = true;
            continue;
        }
        const size_t storedStart = header.start;
        // A loop may reach past the sample's end, so the copy covers whichever is later.
        size_t sourceEnd = std::max(header.end, header.loopEnd);
        // The last record extends the copy to the end of the chunk, and an end beyond the data is
        // cut back to it.
        if (index + 1 == hydra.shdr.size() || sourceEnd > rawSamples) sourceEnd = rawSamples;
        // As long as nothing was compressed, the pool is a straight copy of the chunk's beginning
        // and stored positions are valid as they are. Copying resumes at the pool's size, so gaps
        // between samples are kept and overlapping ones are not copied twice: after a sample
        // ending at 100, one at 146 to 300 copies 100 to 300.
        size_t sourceStart = c;
        if (compressedSeen) {
            // The shift is unsigned and may wrap, which still gives the right sums: with 500
            // samples in the pool and a start of 2000, start becomes 500 and an end of 2600
            // becomes 1100.
            const uint32_t shift = static_cast<uint32_t>(c) - header.start;
            header.start += shift, header.end += shift, header.loopStart += shift, header.loopEnd += shift;
            sourceStart = storedStart;
        }
        // The pool already covers this sample, or the sample is empty.
        if (sourceStart >= sourceEnd) continue;
        if (c + (sourceEnd - sourceStart) > kMaxPoolSamples) {
            error = "the samples do not fit a 32-bit sample pool";
            return false;
        }
        GrowPool(pool, c + (sourceEnd - sourceStart), growthStep);
        for (size_t s = sourceStart; s < sourceEnd; ++s)
            pool.push_back(static_cast<float>(static_cast<int16_t>(U16(raw.data() + 2 * s))) / 32767.0f);
    }
    if (pool.empty()) {
        error = "the sample chunk holds no samples";
        return false;
    }
    pool.shrink_to_fit();
    return true;
}

// ---------------------------------------------------------------- generators

namespace {

enum class Kind { SetFloat, SetInt, Add, AddCoarse, KeyRange, VelocityRange, LoopMode, Group, KeyCenter };

// Every 1200 timecents double the time: 0 is 1 s, 1200 is 2 s, -1200 is 0.5 s. The floor of -12000
// would still be about a millisecond, so values near it are made exactly zero.
float TimecentsToSeconds(float timecents) { return timecents < -11950.0f ? 0.0f : std::exp2(timecents / 1200.0f); }

// Adds a preset offset to an instrument value. The sum is made in double, so large integers cannot
// overflow before the clamp, and the limits apply after the factor.
template <typename T>
T ClampSum(T instrument, T preset, double low, double high, double factor = 1.0) {
    return static_cast<T>(
        std::clamp((static_cast<double>(instrument) + static_cast<double>(preset)) * factor, low, high));
}

// Must run while both sides are still in timecents, where adding multiplies the times: an attack
// of 0 (1 s) with a preset offset of 1200 gives 2 s.
void MergeEnvelope(SoundFontEnvelopeParams& e, const SoundFontEnvelopeParams& p, double sustainHigh) {
    e.delay = ClampSum(e.delay, p.delay, -12000, 5000);
    e.attack = ClampSum(e.attack, p.attack, -12000, 8000);
    e.hold = ClampSum(e.hold, p.hold, -12000, 5000);
    e.decay = ClampSum(e.decay, p.decay, -12000, 8000);
    e.sustain = ClampSum(e.sustain, p.sustain, 0, sustainHigh);
    e.release = ClampSum(e.release, p.release, -12000, 8000);
    e.keynumToHold = ClampSum(e.keynumToHold, p.keynumToHold, -1200, 1200);
    e.keynumToDecay = ClampSum(e.keynumToDecay, p.keynumToDecay, -1200, 1200);
}

// The preset level starts from zero offsets over the whole key and velocity range.
SoundFontRegion PresetGlobalRegion() {
    // The ordinary defaults are absolute values, and adding them to an instrument's would count
    // them twice: a key track of 100 would become 200 cents per key.
    SoundFontRegion region;
    region.volumeEnvelope = region.modulationEnvelope = SoundFontEnvelopeParams{0, 0, 0, 0, 0, 0, 0, 0};
    region.pitchKeyCenter = 60;
    region.pitchKeyTrack = 0;
    region.filterCutoff = 0;
    region.modLfoDelay = region.vibLfoDelay = 0;
    return region;
}

// Both ends are inclusive, so 60..72 and 72..84 overlap in the one key 72.
bool Overlaps(uint8_t low1, uint8_t high1, uint8_t low2, uint8_t high2) { return low1 <= high2 && low2 <= high1; }

// Crosses the zones of a preset with the zones of the instruments they name, adding one region for
// each pair whose key and velocity ranges meet. The regions pointer must be set before AddPreset
// is called.
struct PresetBuilder {
    const SoundFontHydra& hydra;
    uint32_t sampleCount;
    std::vector<SoundFontRegion>* regions = nullptr;

    // The region is taken by value, because it is converted to working units here while the caller
    // goes on applying raw generators to its own copy.
    void AddRegion(SoundFontRegion region, const SoundFontRegion& preset, uint16_t sampleIndex) const {
        if (!Overlaps(region.lowKey, region.highKey, preset.lowKey, preset.highKey) ||
            !Overlaps(region.lowVelocity, region.highVelocity, preset.lowVelocity, preset.highVelocity))
            return;
        // The result answers only to keys and velocities that both levels allow: 0..64 with
        // 60..127 leaves 60..64. The overlap test above keeps the low end from passing the high
        // end.
        region.lowKey = std::max(region.lowKey, preset.lowKey);
        region.highKey = std::min(region.highKey, preset.highKey);
        region.lowVelocity = std::max(region.lowVelocity, preset.lowVelocity);
        region.highVelocity = std::min(region.highVelocity, preset.highVelocity);
        // The merge expects raw generator units, so it comes before the conversions below.
        ApplyGenerator(region, preset);
        ConvertRegionUnits(region.volumeEnvelope, true);
        ConvertRegionUnits(region.modulationEnvelope, false);
        region.modLfoDelay = TimecentsToSeconds(region.modLfoDelay);
        region.vibLfoDelay = TimecentsToSeconds(region.vibLfoDelay);

        const SoundFontSampleHeader& sample = hydra.shdr[sampleIndex];  // checked at load
        // Until now the four positions were offsets relative to the sample, with negative ones
        // held as wrapped unsigned values. Adding the sample's position unwraps them: a start of
        // 5000 with an offset of -100 gives 4900.
        region.offset += sample.start;
        region.loopStart += sample.loopStart;
        // The region's loop end is one less than the header's, so 1000 becomes 999; a zero stays
        // zero instead of wrapping.
        region.loopEnd += sample.loopEnd - (sample.loopEnd > 0 ? 1 : 0);
        region.loopEnd = std::min(region.loopEnd, sampleCount);
        if (region.pitchKeyCenter == -1) region.pitchKeyCenter = sample.rootKey;
        region.tune += sample.pitchCorrection;
        region.sampleRate = sample.sampleRate;
        region.end += sample.end;
        // The end is moved one further but never past the pool. With 10000 samples, 4000 becomes
        // 4001, while 0 or anything from 10000 up becomes 10000.
        region.end = region.end != 0 && region.end < sampleCount ? region.end + 1 : sampleCount;
        regions->push_back(region);
    }

    void AddInstrument(uint16_t index, const SoundFontRegion& preset) const {
        // The last instrument is the terminal record, so naming it or a number beyond adds
        // nothing. The test also makes the read of index + 1 below valid.
        if (index + 1u >= hydra.inst.size()) return;
        SoundFontRegion global;
        const uint16_t first = hydra.inst[index].zoneIndex, next = hydra.inst[index + 1].zoneIndex;
        for (uint32_t zone = first; zone < next; ++zone) {
            SoundFontRegion region = global;
            bool sampled = false;
            for (uint32_t g = hydra.ibag[zone].generatorIndex; g < hydra.ibag[zone + 1].generatorIndex; ++g) {
                const SoundFontGenerator& generator = hydra.igen[g];
                if (generator.number == kGeneratorSampleId) {
                    sampled = true;
                    // The region is added as it stands at this moment, so generators that follow
                    // the sample number in the zone do not affect it.
                    AddRegion(region, preset, generator.amount);
                } else {
                    ApplyGenerator(region, generator.number, generator.amount);
                }
            }
            // A first zone without a sample supplies the starting values for the zones after it.
            // Any later zone without a sample has no effect.
            if (zone == first && !sampled) global = region;
        }
    }

    // Works like AddInstrument one level up: a first zone that names no instrument becomes the
    // global zone, and each instrument is expanded with the offsets gathered so far in its zone.
    void AddPreset(size_t index) const {
        SoundFontRegion global = PresetGlobalRegion();
        const uint16_t first = hydra.phdr[index].zoneIndex, next = hydra.phdr[index + 1].zoneIndex;
        for (uint32_t zone = first; zone < next; ++zone) {
            SoundFontRegion region = global;
            bool instrument = false;
            for (uint32_t g = hydra.pbag[zone].generatorIndex; g < hydra.pbag[zone + 1].generatorIndex; ++g) {
                const SoundFontGenerator& generator = hydra.pgen[g];
                if (generator.number == kGeneratorInstrument) {
                    instrument = true;
                    AddInstrument(generator.amount, region);
                } else {
                    ApplyGenerator(region, generator.number, generator.amount);
                }
            }
            if (zone == first && !instrument) global = region;
        }
    }
};

}  // namespace

// Stores one raw generator in a region. The sample positions are added to, because a fine and a
// coarse generator share each field; the other fields are overwritten, so the last value wins.
// Numbers without a case change nothing.
void ApplyGenerator(SoundFontRegion& r, uint16_t number, uint16_t amount) {
    const int16_t value = static_cast<int16_t>(amount);
    const float f = value;
    // Sign-extended before becoming unsigned, so that adding -10 subtracts 10 modulo 2^32.
    const uint32_t add = static_cast<uint32_t>(static_cast<int32_t>(value));
    // Coarse positions count in steps of 32768 samples: a coarse 2 with a fine 100 moves the
    // position by 65636. The product of a 16-bit value fits in 32 bits.
    const uint32_t coarse = static_cast<uint32_t>(static_cast<int32_t>(value) * 32768);
    // Ranges pack the low end in the low byte: 0x483C is 60 to 72.
    const uint8_t low = static_cast<uint8_t>(amount & 0xFF), high = static_cast<uint8_t>(amount >> 8);
    SoundFontEnvelopeParams& m = r.modulationEnvelope;
    SoundFontEnvelopeParams& v = r.volumeEnvelope;
    switch (number) {
        case 0:
            r.offset += add;
            break;
        case 1:
            r.end += add;
            break;
        case 2:
            r.loopStart += add;
            break;
        case 3:
            r.loopEnd += add;
            break;
        case 4:
            r.offset += coarse;
            break;
        case 5:
            r.modLfoToPitch = value;
            break;
        case 6:
            r.vibLfoToPitch = value;
            break;
        case 7:
            r.modEnvToPitch = value;
            break;
        case 8:
            r.filterCutoff = value;
            break;
        case 9:
            r.filterQ = value;
            break;
        case 10:
            r.modLfoToFilterCutoff = value;
            break;
        case 11:
            r.modEnvToFilterCutoff = value;
            break;
        case 12:
            r.end += coarse;
            break;
        case 13:
            r.modLfoToVolume = value;
            break;
        case 17:
            r.pan = f;
            break;
        case 21:
            r.modLfoDelay = f;
            break;
        case 22:
            r.modLfoFrequency = value;
            break;
        case 23:
            r.vibLfoDelay = f;
            break;
        case 24:
            r.vibLfoFrequency = value;
            break;
        case 25:
            m.delay = f;
            break;
        case 26:
            m.attack = f;
            break;
        case 27:
            m.hold = f;
            break;
        case 28:
            m.decay = f;
            break;
        case 29:
            m.sustain = f;
            break;
        case 30:
            m.release = f;
            break;
        case 31:
            m.keynumToHold = f;
            break;
        case 32:
            m.keynumToDecay = f;
            break;
        case 33:
            v.delay = f;
            break;
        case 34:
            v.attack = f;
            break;
        case 35:
            v.hold = f;
            break;
        case 36:
            v.decay = f;
            break;
        case 37:
            v.sustain = f;
            break;
        case 38:
            v.release = f;
            break;
        case 39:
            v.keynumToHold = f;
            break;
        case 40:
            v.keynumToDecay = f;
            break;
        case 43:
            r.lowKey = low, r.highKey = high;
            break;
        case 44:
            r.lowVelocity = low, r.highVelocity = high;
            break;
        case 45:
            r.loopStart += coarse;
            break;
        case 48:
            r.attenuation = f;
            break;
        case 50:
            r.loopEnd += coarse;
            break;
        case 51:
            r.transpose = value;
            break;
        case 52:
            r.tune = value;
            break;
        case 54:
            // Only the two lowest bits count: 1 loops continuously, 3 loops until release, and 0
            // and 2 do not loop.
            r.loopMode = (amount & 3) == 3 ? 2 : (amount & 3) == 1 ? 1 : 0;
            break;
        case 56:
            r.pitchKeyTrack = value;
            break;
        case 57:
            r.group = amount;
            break;
        case 58:
            // A value of -1 equals the default and leaves the choice to the sample's root key.
            r.pitchKeyCenter = value;
            break;
        default:
            break;
    }
}

// Adds the preset's offsets to an instrument region, both in raw units. Ranges are intersected by
// AddRegion; loop mode, exclusive class and key centre are not read from the preset, so the
// instrument's values stand.
void ApplyGenerator(SoundFontRegion& r, const SoundFontRegion& p) {
    r.offset += p.offset, r.end += p.end, r.loopStart += p.loopStart, r.loopEnd += p.loopEnd;
    r.modLfoToPitch = ClampSum(r.modLfoToPitch, p.modLfoToPitch, -12000, 12000);
    r.vibLfoToPitch = ClampSum(r.vibLfoToPitch, p.vibLfoToPitch, -12000, 12000);
    r.modEnvToPitch = ClampSum(r.modEnvToPitch, p.modEnvToPitch, -12000, 12000);
    r.filterCutoff = ClampSum(r.filterCutoff, p.filterCutoff, 1500, 13500);
    r.filterQ = ClampSum(r.filterQ, p.filterQ, 0, 960);
    r.modLfoToFilterCutoff = ClampSum(r.modLfoToFilterCutoff, p.modLfoToFilterCutoff, -12000, 12000);
    r.modEnvToFilterCutoff = ClampSum(r.modEnvToFilterCutoff, p.modEnvToFilterCutoff, -12000, 12000);
    r.modLfoToVolume = ClampSum(r.modLfoToVolume, p.modLfoToVolume, -960, 960);
    // Tenths of a percent become a fraction: 300 and 300 make 0.6, which is held at 0.5, fully
    // right.
    r.pan = ClampSum(r.pan, p.pan, -0.5, 0.5, 0.001);
    r.modLfoDelay = ClampSum(r.modLfoDelay, p.modLfoDelay, -12000, 5000);
    r.modLfoFrequency = ClampSum(r.modLfoFrequency, p.modLfoFrequency, -16000, 4500);
    r.vibLfoDelay = ClampSum(r.vibLfoDelay, p.vibLfoDelay, -12000, 5000);
    r.vibLfoFrequency = ClampSum(r.vibLfoFrequency, p.vibLfoFrequency, -16000, 4500);
    MergeEnvelope(r.modulationEnvelope, p.modulationEnvelope, 1000);
    MergeEnvelope(r.volumeEnvelope, p.volumeEnvelope, 1440);
    // The limits are in scaled units: 200 and 100 give 3.0, and a sum of 1440 or more gives 14.4.
    r.attenuation = ClampSum(r.attenuation, p.attenuation, 0, 14.4, 0.01);
    r.transpose += p.transpose;
    r.tune += p.tune;
    r.pitchKeyTrack += p.pitchKeyTrack;
}

// Must run exactly once per envelope and after the merge, since it overwrites the raw values in
// place.
void ConvertRegionUnits(SoundFontEnvelopeParams& e, bool volume) {
    e.delay = TimecentsToSeconds(e.delay);
    e.attack = TimecentsToSeconds(e.attack);
    e.release = TimecentsToSeconds(e.release);
    // The time at a given key is not known until note-on, so a key-dependent hold or decay keeps
    // its timecents, in which that scaling is an addition.
    if (e.keynumToHold == 0) e.hold = TimecentsToSeconds(e.hold);
    if (e.keynumToDecay == 0) e.decay = TimecentsToSeconds(e.decay);
    if (volume) {
        // Volume sustain is an attenuation: 200 centibels are -20 dB, a level of 0.1. From 1000
        // centibels on, the level is exactly zero.
        const float decibels = -e.sustain / 10.0f;
        e.sustain = decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f;
    } else {
        // Modulation sustain is a decrease from full level, so 250 leaves 0.75.
        e.sustain = 1.0f - e.sustain / 1000.0f;
    }
    if (e.sustain < 0) e.sustain = 0;
}

// Expects arrays that passed CheckSoundFontIndices, and sample headers already moved to pool
// positions. The last preset header is the terminal record and yields no preset.
void LoadPresets(SoundFontSynth& synth, const SoundFontHydra& hydra, uint32_t sampleCount) {
    const size_t count = hydra.phdr.size() - 1;
    // Indices are sorted and the headers stay in place, because a preset's zones end where the
    // next header in file order begins.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const SoundFontPresetHeader &x = hydra.phdr[a], &y = hydra.phdr[b];
        return x.bank != y.bank ? x.bank < y.bank : x.program < y.program;
    });
    // All presets are created before any is filled, so the pointer to a preset's regions given to
    // the builder stays valid.
    synth.presets.assign(count, SoundFontPreset{});
    PresetBuilder builder{hydra, sampleCount};
    for (size_t place = 0; place < count; ++place) {
        const SoundFontPresetHeader& header = hydra.phdr[order[place]];
        SoundFontPreset& preset = synth.presets[place];
        preset.name = header.name;
        preset.name[19] = '\0';
        preset.program = header.program;
        preset.bank = header.bank;
        builder.regions = &preset.regions;
        builder.AddPreset(order[place]);
    }
}

// Runs the whole load and reports failures, running out of memory included, through the error
// text. The synth is put in the result only as the last step, so a failed load returns no
// half-built one.
SoundFontLoadResult LoadSoundFont(SoundFontMemoryStream& stream) {
    const std::string_view bytes(reinterpret_cast<const char*>(stream.data) + stream.position,
                                 stream.size - stream.position);
    // The stream counts as consumed even if the load fails.
    stream.position = stream.size;
    SoundFontLoadResult result;
    try {
        SoundFontChunks chunks;
        if (!ReadSoundFontChunks(bytes, chunks, result.error)) return result;
        if (chunks.arraysRead != kAllHydraArrays) {
            result.error = "the preset data is incomplete";
            return result;
        }
        if (chunks.sampleData.empty()) {
            result.error = "the file holds no sample data";
            return result;
        }
        if (!CheckSoundFontIndices(chunks.hydra, result.error)) return result;
        std::vector<float> pool;
        if (chunks.oneVorbisStream) {
            // A single stream decodes into the pool in one piece, so the sample headers are used
            // unchanged as pool positions.
            if (!DecodeVorbisStream(chunks.sampleData, pool, 65536) || pool.empty()) {
                result.error = "the sample data is not a decodable Ogg Vorbis stream";
                return result;
            }
        } else if (!DecodeSampleData(chunks.sampleData, pool, chunks.hydra, result.error)) {
            return result;
        }
        auto synth = std::make_unique<SoundFontSynth>();
        // Taken before the trailing zero is appended, so that region ends are limited to real
        // samples.
        synth->sampleCount = static_cast<uint32_t>(pool.size());
        LoadPresets(*synth, chunks.hydra, synth->sampleCount);
        pool.push_back(0.0f);
        synth->samples = std::move(pool);
        synth->outputSampleRate = 44100.0f;
        result.synth = std::move(synth);
    } catch (const std::bad_alloc&) {
        result.error = "out of memory while loading the SoundFont";
    }
    return result;
}

// The bytes need to live only for the duration of the call; the synth keeps its own samples and
// records.
SoundFontLoadResult LoadSoundFont(std::string_view bytes) {
    SoundFontMemoryStream stream{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0};
    return LoadSoundFont(stream);
}
