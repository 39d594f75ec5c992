/*
 * Builds a SoundFont 2 file in memory and returns it as one string. WriteSoundFont lays out the
 * sample data first and keeps one SampleHeader for each sample, then writes the preset, instrument
 * and sample records, and last wraps the tables in nested RIFF chunks. Presets and instruments
 * each fill a Zones of their own, and their records hold the index it hands back. A record's range
 * ends where the next record's range starts, so records keep the order of the description and each
 * table closes with a terminal record.
 */
#include "audio/tools/SoundFontWriter.h"

#include <algorithm>
#include <cstring>

namespace {

// OneStreamLayout and WriteSoundFont must use the same gap, or the headers would miss the samples
// in the decoded stream.
constexpr uint32_t kGapSamples = 46;  // zero samples after each sample's data

// Writes the low byte first, as RIFF needs: 0x1234 becomes 34 12. Only 16 bits are kept, so bag
// and generator indexes must fit in them.
void PutU16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void PutU32(std::string& out, uint32_t value) {
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}
// Copies at most 19 bytes into a zeroed field of 20, so the name is always ended by a zero.
void PutName(std::string& out, const std::string& name) {
    char bytes[20] = {};
    std::memcpy(bytes, name.data(), std::min<size_t>(name.size(), 19));
    out.append(bytes, 20);
}

// The size counts the body alone, not the eight bytes of id and size before it.
std::string Chunk(const char* id, const std::string& body) {
    std::string out(id, 4);
    PutU32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}
// The list type belongs to the body, so an empty list has size 4.
std::string List(const char* id, const char* type, const std::string& body) {
    return Chunk(id, std::string(type, 4) + body);
}

struct SampleHeader {
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0;
    uint16_t type = 1;
};

// Zones of one header kind: bags, generators and the terminal records closing them.
struct Zones {
    std::string bags, modulators, generators;
    uint32_t bagCount = 0, generatorCount = 0;

    // Returns the index of the first bag added, which the caller stores in its header record. If
    // the first preset has two zones, it gets 0 and the next preset gets 2.
    uint32_t Add(const std::vector<SoundFontZoneContents>& zones) {
        const uint32_t first = bagCount;
        for (const SoundFontZoneContents& zone : zones) {
            // Written before the zone's generators are added, so it is the index of the first of
            // them.
            PutU16(bags, generatorCount);
            PutU16(bags, 0);
            ++bagCount;
            for (const SoundFontGenerator& g : zone.generators) {
                PutU16(generators, g.number);
                PutU16(generators, g.amount);
                ++generatorCount;
            }
        }
        return first;
    }
    // Call once, after the last Add. The closing bag ends the last zone's generator range; it is
    // not counted, so bagCount remains its index for the terminal header.
    void Close() {
        PutU16(bags, generatorCount);
        PutU16(bags, 0);
        // One zero record of ten bytes. All bags give modulator index 0, so no zone has
        // modulators.
        modulators.assign(10, '\0');
        generators.append(4, '\0');
    }
};

}  // namespace

// Keeps the bits of a negative amount: -1 is stored as 0xFFFF.
SoundFontGenerator Generator(uint16_t number, int16_t amount) { return {number, static_cast<uint16_t>(amount)}; }
// The low bound goes in the low byte: 36 to 96 gives 0x6024.
SoundFontGenerator RangeGenerator(uint16_t number, uint8_t low, uint8_t high) {
    return {number, static_cast<uint16_t>(low | high << 8)};
}

std::vector<int16_t> OneStreamLayout(const SoundFontContents& contents) {
    std::vector<int16_t> layout;
    for (const SoundFontSampleContents& sample : contents.samples) {
        layout.insert(layout.end(), sample.pcm.begin(), sample.pcm.end());
        layout.insert(layout.end(), kGapSamples, 0);
    }
    return layout;
}

std::string WriteSoundFont(const SoundFontContents& contents) {
    std::string sampleData;
    std::vector<SampleHeader> headers;
    uint32_t laidOut = 0;  // one-stream positions
    for (const SoundFontSampleContents& sample : contents.samples) {
        SampleHeader h;
        const uint32_t length = static_cast<uint32_t>(sample.pcm.size());
        // One stream takes precedence over a sample's own Vorbis bytes. With 1000 samples in the
        // first, the second starts at 1046.
        if (!contents.oneStream.empty()) {
            h.start = laidOut;
            laidOut += length + kGapSamples;
        } else if (!sample.vorbis.empty()) {
            if (sampleData.size() % 2) sampleData.push_back('\0');
            h.start = static_cast<uint32_t>(sampleData.size());
            sampleData += sample.vorbis;
            h.end = static_cast<uint32_t>(sampleData.size());
            // For a compressed sample start and end are byte offsets, while the loop stays
            // relative to the sample. The continue skips the code below that would add the start
            // to it.
            h.loopStart = sample.loopStart, h.loopEnd = sample.loopEnd;
            h.type = 0x11;
            headers.push_back(h);
            continue;
        } else {
            // PCM positions count 16-bit samples, so the data must begin on an even byte. After
            // 101 bytes of Vorbis one zero is added and the start is 51.
            if (sampleData.size() % 2) sampleData.push_back('\0');
            h.start = static_cast<uint32_t>(sampleData.size() / 2);
            for (int16_t s : sample.pcm) PutU16(sampleData, static_cast<uint16_t>(s));
            sampleData.append(2 * kGapSamples, '\0');
        }
        // The end is one past the last sample and leaves out the gap.
        h.end = h.start + length;
        h.loopStart = h.start + sample.loopStart, h.loopEnd = h.start + sample.loopEnd;
        headers.push_back(h);
    }

    std::string phdr, inst, shdr;
    Zones presetZones, instrumentZones;
    for (const SoundFontPresetContents& preset : contents.presets) {
        PutName(phdr, preset.name);
        PutU16(phdr, preset.program);
        PutU16(phdr, preset.bank);
        PutU16(phdr, presetZones.Add(preset.zones));
        phdr.append(12, '\0');
    }
    PutName(phdr, "EOP");
    phdr.append(4, '\0');
    PutU16(phdr, presetZones.bagCount);
    phdr.append(12, '\0');
    presetZones.Close();
    for (const SoundFontInstrumentContents& instrument : contents.instruments) {
        PutName(inst, instrument.name);
        PutU16(inst, instrumentZones.Add(instrument.zones));
    }
    PutName(inst, "EOI");
    PutU16(inst, instrumentZones.bagCount);
    instrumentZones.Close();
    for (size_t i = 0; i < contents.samples.size(); ++i) {
        const SoundFontSampleContents& sample = contents.samples[i];
        const SampleHeader& h = headers[i];
        PutName(shdr, sample.name);
        PutU32(shdr, h.start);
        PutU32(shdr, h.end);
        PutU32(shdr, h.loopStart);
        PutU32(shdr, h.loopEnd);
        PutU32(shdr, sample.sampleRate);
        shdr.push_back(static_cast<char>(sample.rootKey));
        shdr.push_back(static_cast<char>(sample.pitchCorrection));
        PutU16(shdr, 0);
        PutU16(shdr, h.type);
    }
    PutName(shdr, "EOS");
    // With the 20-byte name this makes 46 bytes, the size of the sample records above.
    shdr.append(26, '\0');

    std::string version;
    PutU16(version, 2);
    PutU16(version, contents.oneStream.empty() ? 1 : 4);
    // The explicit length of 8 keeps the closing zero after the seven letters.
    const std::string info = List("LIST", "INFO", Chunk("ifil", version) + Chunk("INAM", std::string("Korvane\0", 8)));
    const std::string sdta = List(
        "LIST", "sdta", contents.oneStream.empty() ? Chunk("smpl", sampleData) : Chunk("smpo", contents.oneStream));
    const std::string pdta =
        List("LIST", "pdta",
             Chunk("phdr", phdr) + Chunk("pbag", presetZones.bags) + Chunk("pmod", presetZones.modulators) +
                 Chunk("pgen", presetZones.generators) + Chunk("inst", inst) + Chunk("ibag", instrumentZones.bags) +
                 Chunk("imod", instrumentZones.modulators) + Chunk("igen", instrumentZones.generators) +
                 Chunk("shdr", shdr));
    return List("RIFF", "sfbk", info + sdta + pdta);
}
