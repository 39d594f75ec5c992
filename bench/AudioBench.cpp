// The audio preview: 64 piano voices rendered at 44.1 kHz stereo by our synthesiser and, from the
// same extracted piano SoundFont and the same notes, by FluidSynth (reverb and chorus off) as the
// reference; loading the built-in piano; heap allocations in the playback callback's work.
#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <array>
#include <vector>

#include "audio/PianoPlayback.h"
#include "audio/SoundFontLoader.h"
#include "audio/SoundFontVoices.h"
#include "bench/AllocationCounter.h"

namespace {

constexpr int kVoices = 64;
constexpr int kFirstKey = 36;  // keys 36..99
constexpr float kVelocity = 0.8f;
constexpr int kSecond = 44100;
// Frames per block; the stereo buffers hold twice as many floats.
constexpr int kPeriod = 512;

// Returns null when the font does not load, which callers must check. The voice pool is sized
// here, before any note is struck, to match the number of notes played.
std::unique_ptr<SoundFontSynth> LoadPiano() {
    SoundFontLoadResult loaded = LoadSoundFont(FindAudioResource(kPianoSoundFontResource));
    if (!loaded.synth) return nullptr;
    SetSoundFontOutput(*loaded.synth, 0, 44100.0f, -4.0f);
    SetSoundFontVoicePool(*loaded.synth, kVoices);
    return std::move(loaded.synth);
}

// One second of audio from 64 freshly struck notes; the real-time factor is 1 s / time.
void BM_Piano64VoicesKorvane(benchmark::State& state) {
    auto synth = LoadPiano();
    if (!synth) return state.SkipWithError("the built-in piano does not load");
    std::vector<float> buffer(2 * kPeriod);
    int32_t sounding = 0, endSounding = 0;
    for (auto _ : state) {
        // Marks all voices as free, so each iteration strikes its 64 notes on an empty pool and
        // not on top of the tails of the last one.
        for (SoundFontVoice& v : synth->voices) v.playingPreset = -1;
        for (int i = 0; i < kVoices; ++i) SoundFontNoteOn(*synth, kFirstKey + i, kVelocity);
        for (int done = 0; done < kSecond; done += kPeriod) {
            // 44100 is not a multiple of 512: after 86 full blocks the last one has 68 frames.
            SoundFontRender(*synth, buffer.data(), std::min(kPeriod, kSecond - done));
            benchmark::DoNotOptimize(buffer.data());
            // Taken after the first block and again at the end, because voices that have died away
            // make the later blocks cheaper. Compare both counts before comparing times with
            // FluidSynth.
            if (done == 0) sounding = SoundFontActiveVoiceCount(*synth);
        }
        endSounding = SoundFontActiveVoiceCount(*synth);
    }
    state.counters["voices"] = sounding;
    state.counters["voices_after_1s"] = endSounding;
    // Each iteration renders one second of audio, so iterations per second is the real-time
    // factor: 20 ms per iteration gives 50.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Piano64VoicesKorvane)->Unit(benchmark::kMillisecond);

// Matches the load of the benchmark above: same rate, keys, block size and voice limit, with
// rendering on one core.
void BM_Piano64VoicesFluidSynth(benchmark::State& state) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.polyphony", kVoices);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    // The last argument resets the presets, so the channels use the font just loaded.
    if (fluid_synth_sfload(synth, KORVANE_PIANO_SF2, 1) == FLUID_FAILED) {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return state.SkipWithError("FluidSynth cannot load " KORVANE_PIANO_SF2);
    }
    std::vector<float> buffer(2 * kPeriod);
    int sounding = 0, endSounding = 0;
    for (auto _ : state) {
        // Silences what is left of the previous iteration, as freeing the voices does above.
        fluid_synth_system_reset(synth);
        // FluidSynth takes whole velocities up to 127, so 0.8 becomes 101, with the fraction cut
        // off.
        for (int i = 0; i < kVoices; ++i)
            fluid_synth_noteon(synth, 0, kFirstKey + i, static_cast<int>(kVelocity * 127));
        for (int done = 0; done < kSecond; done += kPeriod) {
            const int frames = std::min(kPeriod, kSecond - done);
            // Both channels go to the same buffer, left from index 0 and right from index 1, each
            // in steps of 2, which gives interleaved stereo.
            fluid_synth_write_float(synth, frames, buffer.data(), 0, 2, buffer.data(), 1, 2);
            benchmark::DoNotOptimize(buffer.data());
            if (done == 0) sounding = fluid_synth_get_active_voice_count(synth);
        }
        endSounding = fluid_synth_get_active_voice_count(synth);
    }
    state.counters["voices"] = sounding;
    state.counters["voices_after_1s"] = endSounding;
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The synth uses the settings, so it must be deleted before them.
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}
BENCHMARK(BM_Piano64VoicesFluidSynth)->Unit(benchmark::kMillisecond);

// What StartPianoPlayback does before opening the device.
void BM_LoadBuiltInPiano(benchmark::State& state) {
    // The synth is destroyed at the end of each iteration, so the time covers freeing it as well
    // as loading.
    for (auto _ : state) {
        auto synth = LoadPiano();
        benchmark::DoNotOptimize(synth.get());
    }
}
BENCHMARK(BM_LoadBuiltInPiano)->Unit(benchmark::kMillisecond);

// The callback's work with keys pressed and released on the way; counts heap allocations.
void BM_PlaybackCallbackAllocations(benchmark::State& state) {
    auto synth = LoadPiano();
    if (!synth) return state.SkipWithError("the built-in piano does not load");
    PianoPlaybackState playback;
    playback.synth = synth.get();
    // Being static, the array starts zeroed and keeps its last values when the library calls this
    // function again.
    static PianoRequests requests{};
    std::vector<float> buffer(2 * kPeriod);
    uint64_t calls = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        const int key = kFirstKey + static_cast<int>(calls % 80);
        // Every third call writes 0, the others 100. The keys repeat after 80 calls, which is not
        // a multiple of 3, so a key's value changes between rounds: key 36 gets 0 at call 0 and
        // 100 at call 80.
        requests[key].store(calls % 3 == 0 ? 0 : 100, std::memory_order_relaxed);
        RenderPianoPlayback(playback, requests, buffer.data(), kPeriod);
        ++calls;
    }
    // The maximum with 1 prevents a division by zero if the loop never ran.
    state.counters["allocations_per_callback"] =
        static_cast<double>(HeapAllocationCount() - before) / static_cast<double>(std::max<uint64_t>(calls, 1));
    state.counters["voices"] = SoundFontActiveVoiceCount(*synth);
}
BENCHMARK(BM_PlaybackCallbackAllocations)->Unit(benchmark::kMicrosecond);

}  // namespace
