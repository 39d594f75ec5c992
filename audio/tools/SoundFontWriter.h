// Writes SoundFont 2 files from a plain description: presets of zones, instruments of zones and
// samples (16-bit PCM, or Ogg Vorbis bytes for a compressed sample), or the variant whose whole
// sample chunk is one Ogg Vorbis stream. Used by the build step that extracts the built-in piano
// and by the tests, which write small fonts of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/SoundFontLoader.h"

struct SoundFontZoneContents {
    std::vector<SoundFontGenerator> generators;  // instrument (41) and sample (53) generators last
};

struct SoundFontPresetContents {
    std::string name = "Preset";
    uint16_t program = 0, bank = 0;
    std::vector<SoundFontZoneContents> zones;
};

struct SoundFontInstrumentContents {
    std::string name = "Instrument";
    std::vector<SoundFontZoneContents> zones;
};

struct SoundFontSampleContents {
    std::string name = "Sample";
    std::vector<int16_t> pcm;             // the samples; for a compressed sample, what its stream decodes to
    std::string vorbis;                   // non-empty: stored compressed, as these Ogg Vorbis bytes
    uint32_t loopStart = 0, loopEnd = 0;  // relative to the sample's first sample
    uint32_t sampleRate = 44100;
    uint8_t rootKey = 60;
    int8_t pitchCorrection = 0;
};

struct SoundFontContents {
    std::vector<SoundFontPresetContents> presets;
    std::vector<SoundFontInstrumentContents> instruments;
    std::vector<SoundFontSampleContents> samples;
    // Non-empty: the sample chunk is "smpo", this one stream, and the sample headers count
    // positions in OneStreamLayout's samples, which the stream must decode to.
    std::string oneStream;
};

// Generator helpers.
SoundFontGenerator Generator(uint16_t number, int16_t amount);
SoundFontGenerator RangeGenerator(uint16_t number, uint8_t low, uint8_t high);

std::string WriteSoundFont(const SoundFontContents& contents);

// Every sample's PCM followed by 46 zero samples, in order: the positions the sample headers name.
std::vector<int16_t> OneStreamLayout(const SoundFontContents& contents);
