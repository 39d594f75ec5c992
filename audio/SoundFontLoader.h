// Reading SoundFont 2 files, SoundFont 3 files (each compressed sample its own Ogg Vorbis stream)
// and the variant whose whole sample chunk is one Ogg Vorbis stream, into a SoundFontSynth.
//
// Every index, zone range, sample position and chunk size read from the file is checked: a
// malformed file is refused with a reason, never read out of bounds. Nothing is logged here.
//
// Threads: any thread; no shared state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/SoundFont.h"

// Bytes in memory; loading reads from the position to the end.
struct SoundFontMemoryStream {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

struct SoundFontLoadResult {
    std::unique_ptr<SoundFontSynth> synth;  // none when the data was refused
    std::string error;                      // why, when it was refused
};

// The presets (sorted), regions and sample pool of the data; the output at 44100 Hz, 0 dB, no
// voice slots yet.
SoundFontLoadResult LoadSoundFont(SoundFontMemoryStream& stream);
SoundFontLoadResult LoadSoundFont(std::string_view bytes);

// ---------------------------------------------------------------- file records

struct SoundFontPresetHeader {
    std::array<char, 20> name{};
    uint16_t program = 0, bank = 0, zoneIndex = 0;
    uint32_t library = 0, genre = 0, morphology = 0;
};
struct SoundFontBag {
    uint16_t generatorIndex = 0, modulatorIndex = 0;
};
struct SoundFontModulator {
    uint16_t source = 0, destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0, transform = 0;
};
struct SoundFontGenerator {
    uint16_t number = 0;
    uint16_t amount = 0;  // signed 16-bit, or the low and high bytes of a range
};
struct SoundFontInstrumentHeader {
    std::array<char, 20> name{};
    uint16_t zoneIndex = 0;
};
struct SoundFontSampleHeader {
    std::array<char, 20> name{};
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0, sampleRate = 0;
    uint8_t rootKey = 0;
    int8_t pitchCorrection = 0;
    uint16_t link = 0, type = 0;
};

enum : uint16_t {
    kGeneratorInstrument = 41,
    kGeneratorSampleId = 53,
    kSampleTypeCompressed = 0x30,
};

// The nine record arrays of the preset data, each ending with the file's terminal record.
struct SoundFontHydra {
    std::vector<SoundFontPresetHeader> phdr;
    std::vector<SoundFontBag> pbag;
    std::vector<SoundFontModulator> pmod;
    std::vector<SoundFontGenerator> pgen;
    std::vector<SoundFontInstrumentHeader> inst;
    std::vector<SoundFontBag> ibag;
    std::vector<SoundFontModulator> imod;
    std::vector<SoundFontGenerator> igen;
    std::vector<SoundFontSampleHeader> shdr;
};

// What the chunk reader found: the preset data and the first sample chunk, undecoded.
struct SoundFontChunks {
    SoundFontHydra hydra;
    uint32_t arraysRead = 0;       // one bit per hydra array, in the order above
    std::string_view sampleData;   // inside the stream's bytes
    bool oneVorbisStream = false;  // "smpo" rather than "smpl"
};
inline constexpr uint32_t kAllHydraArrays = 0x1FF;

// Reads the chunk tree of a whole file held in memory. False with a reason when the outer chunk
// is not a SoundFont or a chunk size does not fit its parent.
bool ReadSoundFontChunks(std::string_view bytes, SoundFontChunks& chunks, std::string& error);

// Checks that every zone, generator and modulator range the headers name lies inside its array
// and that every sample generator names a sample header. False with a reason.
bool CheckSoundFontIndices(const SoundFontHydra& hydra, std::string& error);

// ---------------------------------------------------------------- steps of loading

// Converts a "smpl" chunk into the pool (see SoundFontLoader.cpp); headers of compressed samples
// and of PCM samples after them move to their pool positions.
bool DecodeSampleData(std::string_view raw, std::vector<float>& pool, SoundFontHydra& hydra, std::string& error);
// Appends the first channel of one Ogg Vorbis stream to the pool.
bool DecodeVorbisStream(std::string_view stream, std::vector<float>& pool, size_t growthStep);
// Builds the synthesiser's presets from the hydra; sampleCount bounds every sample position.
void LoadPresets(SoundFontSynth& synth, const SoundFontHydra& hydra, uint32_t sampleCount);

// Sets one field of the region from a generator (unknown numbers are ignored).
void ApplyGenerator(SoundFontRegion& region, uint16_t number, uint16_t amount);
// Adds a preset-level region to an instrument-level region, with each field's factor and clamp.
void ApplyGenerator(SoundFontRegion& region, const SoundFontRegion& presetRegion);
// Timecents to seconds and the sustain to a level (volume) or a fraction (modulation).
void ConvertRegionUnits(SoundFontEnvelopeParams& envelope, bool volume);
