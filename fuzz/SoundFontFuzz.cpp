// Arbitrary bytes as a SoundFont -> LoadSoundFont, then a few notes rendered from what loaded.
// Properties: no crash, no read outside the file or the sample pool, no undefined behaviour; a
// refused file always says why; every region's sample end lies inside the pool.
#include <array>
#include <string_view>

#include "audio/SoundFontLoader.h"
#include "audio/SoundFontVoices.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundFontLoadResult loaded = LoadSoundFont(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!loaded.synth) {
        KORVANE_FUZZ_CHECK(!loaded.error.empty());
        return 0;
    }
    SoundFontSynth& synth = *loaded.synth;
    KORVANE_FUZZ_CHECK(synth.samples.size() == size_t{synth.sampleCount} + 1);
    for (const SoundFontPreset& preset : synth.presets)
        for (const SoundFontRegion& region : preset.regions) {
            KORVANE_FUZZ_CHECK(region.end <= synth.sampleCount);
            KORVANE_FUZZ_CHECK(region.loopEnd <= synth.sampleCount);
        }
    SetSoundFontOutput(synth, 0, 44100.0f, -4.0f);
    KORVANE_FUZZ_CHECK(SetSoundFontVoicePool(synth, 8));
    static std::array<float, 2 * 512> buffer;
    for (int key : {0, 60, 127}) SoundFontNoteOn(synth, key, 0.9f);
    SoundFontRender(synth, buffer.data(), 512);
    SoundFontNoteOff(synth, 60);
    SoundFontRender(synth, buffer.data(), 300);
    return 0;
}
