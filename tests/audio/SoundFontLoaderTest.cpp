/*
 * Checks how LoadSoundFont turns SoundFont bytes into presets, regions and one sample pool, and
 * which reason it gives on refusal. The tests build a SoundFontContents, alter it, write it with
 * WriteSoundFont and compare the loaded synth with positions worked out by hand. Malformed cases
 * can also patch the written bytes: Body finds a chunk, PutU16 and PutU32 overwrite fields in
 * place. The last test loads small fonts and can save them as fuzz seeds.
 */
#include "audio/SoundFontLoader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/audio/SoundFontTestSupport.h"

namespace {

// Offset of the body of the first chunk with this id (for a list: this type).
size_t Body(const std::string& bytes, const char* id) {
    // The first match in the whole file counts, so an id must not occur earlier in names or
    // samples. A chunk id is followed by a four-byte size, hence 8; a list's type comes after the
    // size, hence 4.
    const size_t at = bytes.find(id);
    EXPECT_NE(at, std::string::npos) << id;
    return at + (std::string_view(id) == "pdta" || std::string_view(id) == "sdta" ? 4 : 8);
}
// Little-endian and in place, so later offsets stay the same: 999 becomes E7 03.
void PutU16(std::string& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}
void PutU32(std::string& bytes, size_t at, uint32_t value) {
    PutU16(bytes, at, value & 0xFFFF);
    PutU16(bytes, at + 2, value >> 16);
}

// Two instrument zones over one PCM sample, under a preset with one zone.
SoundFontContents TinyFont() {
    SoundFontContents contents = OneSampleFont(SinePcm(100, 10), 44100, 60);
    contents.instruments[0].zones.push_back(contents.instruments[0].zones[0]);
    return contents;
}

TEST(SoundFontLoaderTest, PresetsAreSortedByBankThenProgramStably) {
    SoundFontContents contents = TinyFont();
    const SoundFontPresetContents base = contents.presets[0];
    contents.presets = {base, base, base, base};
    // Bank outranks program: the preset in bank 1 has program 0 yet must follow program 5 of bank
    // 0. The two presets with equal bank and program show stability, as they must keep their file
    // order.
    contents.presets[0].name = "five", contents.presets[0].program = 5;
    contents.presets[1].name = "zero", contents.presets[1].program = 0;
    contents.presets[2].name = "bank one", contents.presets[2].bank = 1;
    contents.presets[3].name = "zero again", contents.presets[3].program = 0;
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    std::vector<std::string> names;
    for (const SoundFontPreset& preset : loaded.synth->presets) names.emplace_back(preset.name.data());
    EXPECT_EQ(names, (std::vector<std::string>{"zero", "zero again", "five", "bank one"}));
    EXPECT_EQ(loaded.synth->presets[0].regions.size(), 2u);
    EXPECT_EQ(loaded.synth->outputSampleRate, 44100.0f);
}

TEST(SoundFontLoaderTest, PresetZonesMergeIntoInstrumentZones) {
    // The first list goes to the instrument zone, the second to the preset zone. Key ranges
    // intersect, 48..64 with 60..72 giving 60..64, while pan and attenuation add up to 800 and
    // 2100, chosen to overshoot their limits.
    SoundFontContents contents =
        OneSampleFont(SinePcm(100, 10), 44100, 60, {RangeGenerator(43, 48, 64), Generator(17, 500), Generator(48, 100)},
                      {RangeGenerator(43, 60, 72), Generator(17, 300), Generator(48, 2000)});
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    ASSERT_EQ(loaded.synth->presets[0].regions.size(), 1u);
    const SoundFontRegion& region = loaded.synth->presets[0].regions[0];
    EXPECT_EQ(region.lowKey, 60);
    EXPECT_EQ(region.highKey, 64);
    EXPECT_FLOAT_EQ(region.pan, 0.5f) << "800 x 0.001, clamped";
    EXPECT_FLOAT_EQ(region.attenuation, 14.4f) << "2100 x 0.01, clamped";
}

TEST(SoundFontLoaderTest, GlobalZonesAndDisjointRanges) {
    SoundFontContents contents = TinyFont();
    auto& zones = contents.instruments[0].zones;
    // A first zone without a sample plays nothing itself and gives defaults to the zones after it.
    // The two playing zones now sit at indexes 1 and 2.
    zones.insert(zones.begin(), SoundFontZoneContents{{Generator(52, 7)}});  // instrument global zone
    zones[2].generators.insert(zones[2].generators.begin(), RangeGenerator(43, 100, 110));
    contents.presets[0].zones.insert(contents.presets[0].zones.begin(),
                                     SoundFontZoneContents{{RangeGenerator(43, 0, 90)}});
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    ASSERT_EQ(loaded.synth->presets[0].regions.size(), 1u) << "keys 100..110 lie outside the preset's 0..90";
    EXPECT_EQ(loaded.synth->presets[0].regions[0].tune, 7);
    // The remaining zone has no key range, so its upper key comes from the preset's global zone.
    EXPECT_EQ(loaded.synth->presets[0].regions[0].highKey, 90);
}

TEST(SoundFontLoaderTest, SampleEndsAndLoopsFollowTheHeaders) {
    SoundFontContents contents = TinyFont();
    // 1000 - 1000 gives an end of 0. The generator goes in front because the sample generator has
    // to stay last in its zone.
    contents.instruments[0].zones[1].generators.insert(contents.instruments[0].zones[1].generators.begin(),
                                                       Generator(1, -1000));  // end 0: to the pool's end
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    const SoundFontSynth& synth = *loaded.synth;
    EXPECT_EQ(synth.sampleCount, 1000u + 46u);
    EXPECT_EQ(synth.samples.size(), synth.sampleCount + 1) << "one trailing zero";
    const SoundFontRegion& region = synth.presets[0].regions[0];
    EXPECT_EQ(region.offset, 0u);
    EXPECT_EQ(region.end, 1001u) << "an end below the pool moves one sample further";
    EXPECT_EQ(region.loopStart, 0u);
    EXPECT_EQ(region.loopEnd, 999u);
    EXPECT_EQ(region.pitchKeyCenter, 60);
    EXPECT_EQ(region.sampleRate, 44100u);
    EXPECT_EQ(synth.presets[0].regions[1].end, synth.sampleCount);
    // Sample 25 is a quarter of the 100-sample period, the peak of 16384, which the loader scales
    // by 1/32767.
    EXPECT_NEAR(synth.samples[25], 16384 / 32767.0, 1e-6);
}

// One compressed sample between two PCM samples: the later PCM sample moves to its pool position.
TEST(SoundFontLoaderTest, CompressedSampleAmongPcmSamples) {
    SoundFontContents contents = OneSampleFont(SinePcm(100, 10), 44100, 60);
    SoundFontSampleContents compressed;
    compressed.pcm = SinePcm(50, 40);
    compressed.vorbis = EncodeVorbis(compressed.pcm, 44100);
    compressed.loopStart = 100, compressed.loopEnd = 1100;
    SoundFontSampleContents constant;
    constant.pcm = ConstantPcm(500);
    constant.loopStart = 10, constant.loopEnd = 400;
    contents.samples.push_back(compressed);
    contents.samples.push_back(constant);
    contents.instruments[0].zones.push_back({{Generator(54, 1), Generator(kGeneratorSampleId, 1)}});
    contents.instruments[0].zones.push_back({{Generator(54, 1), Generator(kGeneratorSampleId, 2)}});
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    const SoundFontSynth& synth = *loaded.synth;
    const auto& regions = synth.presets[0].regions;
    ASSERT_EQ(regions.size(), 3u);
    const uint32_t decodedAt = 1000;  // a PCM sample's source ends at its end: the gap stays behind
    EXPECT_EQ(regions[1].offset, decodedAt);
    EXPECT_EQ(regions[1].loopStart, decodedAt + 100);
    EXPECT_EQ(regions[1].loopEnd, decodedAt + 1100 - 1);
    // Index 1012 is 12 into a 50-sample period, close to the peak, so silence would miss by about
    // 0.5 while 0.05 allows for lossy coding.
    EXPECT_NEAR(synth.samples[decodedAt + 1012], 0.5 * std::sin(2 * M_PI * 12 / 50), 0.05) << "decoded sine";
    const uint32_t movedTo = regions[1].end;  // the decoded stream's end, then one further
    // The source has 50 x 40 = 2000 samples. The decoded length is only bounded from below, so the
    // next sample's place is read from the region.
    ASSERT_GE(movedTo, decodedAt + 2000);
    EXPECT_EQ(regions[2].offset, movedTo - 1);
    EXPECT_EQ(regions[2].loopStart, regions[2].offset + 10) << "loops stay relative to their sample";
    EXPECT_EQ(regions[2].loopEnd, regions[2].offset + 400 - 1);
    EXPECT_NEAR(synth.samples[regions[2].offset + 250], 16384 / 32767.0, 1e-6);
}

TEST(SoundFontLoaderTest, OneStreamSampleChunkKeepsDecodedPositions) {
    SoundFontContents contents = OneSampleFont(SinePcm(100, 10), 44100, 60);
    SoundFontSampleContents second;
    second.pcm = SinePcm(25, 40);
    contents.samples.push_back(second);
    contents.instruments[0].zones.push_back({{Generator(kGeneratorSampleId, 1)}});
    // The layout is made from the contents, so the second sample must be in them first.
    contents.oneStream = EncodeVorbis(OneStreamLayout(contents), 44100);
    const SoundFontLoadResult loaded = LoadSoundFont(WriteSoundFont(contents));
    ASSERT_TRUE(loaded.synth) << loaded.error;
    const auto& regions = loaded.synth->presets[0].regions;
    ASSERT_EQ(regions.size(), 2u);
    // Positions refer to the single decoded stream, where the 46 padding samples remain, hence
    // 1000 + 46.
    EXPECT_EQ(regions[1].offset, 1046u);
    EXPECT_EQ(regions[1].end, 1046u + 1000u + 1u);
    EXPECT_NEAR(loaded.synth->samples[1046 + 505], 0.5 * std::sin(2 * M_PI * 5 / 25), 0.05);
}

// One way to damage a font: changeContents acts before writing, changeBytes on the written bytes.
// error is only a part of the expected message.
struct MalformedCase {
    const char* name;
    std::function<void(SoundFontContents&)> changeContents;
    std::function<void(std::string&)> changeBytes;
    const char* error;
};

TEST(SoundFontLoaderTest, MalformedFilesAreRefusedWithAReason) {
    const auto none = [](SoundFontContents&) {};
    const auto keep = [](std::string&) {};
    // A preset header has 38 bytes with its zone index at byte 24, an instrument header 22 with
    // the index at 20, a zone record 4 with generator then modulator index. A range ends where the
    // next record's begins, so 999 in the second, closing record spoils the end of the first, and
    // 2 in the first preset header puts its start past its end of 1. Eight bytes before a list's
    // body lies its size.
    const std::vector<MalformedCase> cases = {
        {"empty data", none, [](std::string& b) { b.clear(); }, "too short"},
        {"not a SoundFont", none, [](std::string& b) { b.replace(8, 4, "sfbx"); }, "not a SoundFont"},
        {"truncated file", none, [](std::string& b) { b.resize(b.size() / 2); }, "does not fit"},
        {"RIFF size near 4 GiB", none, [](std::string& b) { PutU32(b, 4, 0xFFFFFFFF); }, "does not fit"},
        {"list too short for its type", none, [](std::string& b) { PutU32(b, Body(b, "pdta") - 8, 2); },
         "no room for its type"},
        {"missing preset headers", none, [](std::string& b) { b.replace(b.find("phdr"), 4, "phdx"); }, "incomplete"},
        {"no sample data", none, [](std::string& b) { b.replace(b.find("smpl"), 4, "smpx"); }, "no sample data"},
        {"preset zones past the zone array", none, [](std::string& b) { PutU16(b, Body(b, "phdr") + 38 + 24, 999); },
         "zones end at 999"},
        {"preset zones out of order", none, [](std::string& b) { PutU16(b, Body(b, "phdr") + 24, 2); }, "out of order"},
        {"preset zone generators past the array", none, [](std::string& b) { PutU16(b, Body(b, "pbag") + 4, 999); },
         "outside their arrays"},
        {"instrument zones past the zone array", none,
         [](std::string& b) { PutU16(b, Body(b, "inst") + 22 + 20, 999); }, "zones end at 999"},
        {"instrument zone modulators past the array", none, [](std::string& b) { PutU16(b, Body(b, "ibag") + 6, 9); },
         "outside their arrays"},
        {"sample index past the headers", none,
         [](std::string& b) {
             const size_t igen = Body(b, "igen");
             // Records have four bytes, number then amount. Record 0 is the loop mode that
             // OneSampleFont adds, and sample 0 is the only real one.
             PutU16(b, igen + 4 * 1 + 2, 7);  // the zone's second generator names the sample
         },
         "names sample 7"},
        {"compressed sample outside the chunk", none,
         [](std::string& b) {
             // Byte 44 of a sample header is its type, byte 24 its end. The 0x10 bit in 0x11 marks
             // compressed data, whose end is a byte position in the sample chunk.
             const size_t shdr = Body(b, "shdr");
             PutU16(b, shdr + 44, 0x11);
             PutU32(b, shdr + 24, 0x7FFFFFFF);
         },
         "outside the sample chunk"},
        {"compressed sample that does not decode",
         [](SoundFontContents& s) { s.samples[0].vorbis = "OggS" + std::string(60, '\x01'); }, keep, "not a decodable"},
        {"Vorbis comment count past its packet",
         [](SoundFontContents& s) {
             std::string vorbis = EncodeVorbis(s.samples[0].pcm, 44100);
             // The packet holds a type byte and its tag, 7 bytes, a four-byte vendor length, the
             // vendor text, then the comment count. Reading only the low length byte works for a
             // vendor text under 256 bytes.
             const size_t comment = vorbis.find("\x03vorbis");
             const size_t count = comment + 7 + 4 + static_cast<uint8_t>(vorbis[comment + 7]);
             PutU32(vorbis, count, 0x7FFFFFFF);
             s.samples[0].vorbis = vorbis;
         },
         keep, "not a decodable"},
        {"one-stream sample chunk that does not decode",
         [](SoundFontContents& s) { s.oneStream = "OggS" + std::string(60, '\x02'); }, keep, "not a decodable"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontContents contents = OneSampleFont(SinePcm(100, 10), 44100, 60);
        c.changeContents(contents);
        std::string bytes = WriteSoundFont(contents);
        c.changeBytes(bytes);
        const SoundFontLoadResult loaded = LoadSoundFont(bytes);
        EXPECT_FALSE(loaded.synth);
        // Matching the reason keeps a case from passing when some other check refuses the file.
        EXPECT_NE(loaded.error.find(c.error), std::string::npos) << loaded.error;
    }
}

// Writes the fuzz target's seeds when KORVANE_WRITE_FUZZ_SEEDS names a folder.
TEST(SoundFontLoaderTest, FuzzSeedsLoad) {
    SoundFontContents pcm = TinyFont();
    SoundFontContents compressed = OneSampleFont(SinePcm(50, 4), 22050, 60, {Generator(8, 3000), Generator(29, 500)});
    compressed.samples[0].vorbis = EncodeVorbis(compressed.samples[0].pcm, 22050);
    SoundFontContents oneStream = OneSampleFont(SinePcm(50, 4), 22050, 60, {Generator(5, 100), Generator(22, -1000)});
    oneStream.oneStream = EncodeVorbis(OneStreamLayout(oneStream), 22050);
    const std::vector<std::pair<const char*, std::string>> seeds = {{"tiny.sf2", WriteSoundFont(pcm)},
                                                                    {"tiny.sf3", WriteSoundFont(compressed)},
                                                                    {"onestream.sf3", WriteSoundFont(oneStream)}};
    const char* folder = std::getenv("KORVANE_WRITE_FUZZ_SEEDS");
    for (const auto& [name, bytes] : seeds) {
        EXPECT_TRUE(LoadSoundFont(bytes).synth) << name;
        if (folder == nullptr) continue;
        // Binary mode keeps newline bytes from being translated on platforms that do so; the
        // folder must already exist.
        std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace
