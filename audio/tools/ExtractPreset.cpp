// Build step: copies one preset of a SoundFont 2 or 3 file, with only the instruments and samples
// (PCM or Ogg Vorbis) it uses, into a new file. The built-in piano is the first preset of a General MIDI font, so the
// program carries that preset instead of the whole font.
//
//   korvane_extract_preset INPUT.sf2|sf3 BANK PROGRAM OUTPUT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "audio/SoundFontLoader.h"
#include "audio/tools/SoundFontWriter.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane_extract_preset: %s\n", message.c_str());
    return 1;
}

std::string Name(const std::array<char, 20>& name) { return std::string(name.data()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Fail("usage: korvane_extract_preset INPUT.sf2 BANK PROGRAM OUTPUT.sf2");
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened sets the fail state without end-of-file.
    if (!in && !in.eof()) return Fail(std::string("cannot read ") + argv[1]);
    const long bank = std::strtol(argv[2], nullptr, 10), program = std::strtol(argv[3], nullptr, 10);

    SoundFontChunks chunks;
    std::string error;
    // The index check has to come first: the copying below follows zone, generator and sample
    // indices with hardly any tests of its own.
    if (!ReadSoundFontChunks(bytes, chunks, error) || !CheckSoundFontIndices(chunks.hydra, error))
        return Fail(std::string(argv[1]) + ": " + error);
    // Samples are cut out of the chunk by their header positions, which does not work when one
    // compressed stream covers the whole chunk.
    if (chunks.arraysRead != kAllHydraArrays || chunks.oneVorbisStream)
        return Fail(std::string(argv[1]) + ": not a SoundFont 2 or 3 file with a \"smpl\" chunk");
    const SoundFontHydra& h = chunks.hydra;
    const std::string_view pcm = chunks.sampleData;

    size_t preset = h.phdr.size();
    // Leaves out the terminal record, so preset + 1 is a valid header whose zoneIndex ends the
    // chosen preset's zones. If several presets match, the last one wins.
    for (size_t i = 0; i + 1 < h.phdr.size(); ++i)
        if (h.phdr[i].bank == bank && h.phdr[i].program == program) preset = i;
    if (preset == h.phdr.size()) return Fail("no preset " + std::to_string(bank) + ":" + std::to_string(program));

    SoundFontContents contents;
    std::map<uint16_t, uint16_t> instruments, samples;  // old index -> new index
    // Copies a sample on first use and returns its new index. Old indices 812, 813, 812 give 0, 1,
    // 0, so a sample shared by zones is stored once.
    auto sampleIndex = [&](uint16_t old) -> uint16_t {
        auto [it, added] = samples.emplace(old, static_cast<uint16_t>(contents.samples.size()));
        if (!added) return it->second;
        const SoundFontSampleHeader& s = h.shdr[old];
        SoundFontSampleContents sample;
        sample.name = Name(s.name);
        if (s.type & kSampleTypeCompressed) {
            // An Ogg Vorbis stream of its own: its bytes, and loops already relative to it.
            if (s.start > s.end || s.end > pcm.size())
                throw std::runtime_error("sample " + sample.name + " out of range");
            sample.vorbis = std::string(pcm.substr(s.start, s.end - s.start));
            sample.loopStart = s.loopStart, sample.loopEnd = s.loopEnd;
        } else {
            // PCM positions count 16-bit samples, hence half the byte size; for a compressed
            // sample they count bytes.
            if (s.start > s.end || s.end > pcm.size() / 2)
                throw std::runtime_error("sample " + sample.name + " out of range");
            // Low byte first: 0x34, 0x12 gives 0x1234. The casts to uint8_t stop a negative char
            // from spreading its sign over the high byte.
            for (uint32_t p = s.start; p < s.end; ++p)
                sample.pcm.push_back(
                    static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * p]) | static_cast<uint8_t>(pcm[2 * p + 1]) << 8));
            // Loop points become relative to the sample's own start: 1200 in a sample starting at
            // 1000 becomes 200.
            sample.loopStart = s.loopStart - s.start, sample.loopEnd = s.loopEnd - s.start;
        }
        sample.sampleRate = s.sampleRate, sample.rootKey = s.rootKey, sample.pitchCorrection = s.pitchCorrection;
        contents.samples.push_back(std::move(sample));
        return it->second;
    };
    auto instrumentIndex = [&](uint16_t old) -> uint16_t {
        auto [it, added] = instruments.emplace(old, static_cast<uint16_t>(contents.instruments.size()));
        if (!added) return it->second;
        // Takes the slot at once, so the index just stored in the map is valid; the finished
        // instrument is moved into it at the end.
        contents.instruments.emplace_back();
        SoundFontInstrumentContents instrument;
        instrument.name = Name(h.inst[old].name);
        for (uint32_t z = h.inst[old].zoneIndex; z < h.inst[old + 1].zoneIndex; ++z) {
            SoundFontZoneContents zone;
            // A zone's generators end where the next zone's begin, so z + 1 is read even for the
            // last zone. Only generators are copied, not modulators.
            for (uint32_t g = h.ibag[z].generatorIndex; g < h.ibag[z + 1].generatorIndex; ++g) {
                SoundFontGenerator generator = h.igen[g];
                // The amount is an index into the old sample headers and must be renumbered; other
                // generators pass through unchanged and in order.
                if (generator.number == kGeneratorSampleId) generator.amount = sampleIndex(generator.amount);
                zone.generators.push_back(generator);
            }
            instrument.zones.push_back(std::move(zone));
        }
        contents.instruments[it->second] = std::move(instrument);
        return it->second;
    };

    // Catches the out-of-range errors thrown by sampleIndex, also when it runs inside
    // instrumentIndex, before any output is opened.
    try {
        SoundFontPresetContents out;
        out.name = Name(h.phdr[preset].name);
        out.bank = h.phdr[preset].bank, out.program = h.phdr[preset].program;
        for (uint32_t z = h.phdr[preset].zoneIndex; z < h.phdr[preset + 1].zoneIndex; ++z) {
            SoundFontZoneContents zone;
            for (uint32_t g = h.pbag[z].generatorIndex; g < h.pbag[z + 1].generatorIndex; ++g) {
                SoundFontGenerator generator = h.pgen[g];
                if (generator.number == kGeneratorInstrument) {
                    // Drops a reference to the terminal record or beyond, since instrumentIndex
                    // reads the header after the one named. With 5 records, 3 is accepted and 4 is
                    // skipped; the zone keeps its other generators.
                    if (generator.amount + 1u >= h.inst.size()) continue;
                    generator.amount = instrumentIndex(generator.amount);
                }
                zone.generators.push_back(generator);
            }
            out.zones.push_back(std::move(zone));
        }
        contents.presets.push_back(std::move(out));
    } catch (const std::exception& failure) {
        return Fail(failure.what());
    }

    const std::string written = WriteSoundFont(contents);
    // Loading the result from memory first means a failed extraction leaves an existing output
    // file untouched, as opening it truncates it.
    if (!LoadSoundFont(written).synth) return Fail("the extracted preset does not load");
    std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
    out.write(written.data(), static_cast<std::streamsize>(written.size()));
    // A stream that failed to open also fails the write, so one test covers both.
    if (!out) return Fail(std::string("cannot write ") + argv[4]);
    std::printf("korvane_extract_preset: %s %ld:%ld \"%s\": %zu instruments, %zu samples, %zu bytes\n", argv[1], bank,
                program, contents.presets[0].name.c_str(), contents.instruments.size(), contents.samples.size(),
                written.size());
    return 0;
}
