/*
 * Builds small fonts, encodes PCM as Ogg Vorbis, loads and renders the result, and measures the
 * signal that comes out. OneSampleFont gives contents that a test can alter before writing;
 * LoadTestFont takes the written bytes and hands back a synth that RenderLeft then plays.
 * MeasureFrequency and Peak reduce the rendered samples to numbers a test can compare.
 */
#include "tests/audio/SoundFontTestSupport.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/SoundFontLoader.h"
#include "audio/SoundFontVoices.h"

std::vector<int16_t> SinePcm(int period, int periods) {
    std::vector<int16_t> pcm(static_cast<size_t>(period) * periods);
    // Taking i % period before the sine makes each period an exact copy, so the wave loops without
    // a step.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] =
            static_cast<int16_t>(std::lround(16384 * std::sin(2 * M_PI * static_cast<double>(i % period) / period)));
    return pcm;
}

std::vector<int16_t> ConstantPcm(int count, int16_t value) { return std::vector<int16_t>(count, value); }

SoundFontContents OneSampleFont(std::vector<int16_t> pcm, uint32_t sampleRate, uint8_t rootKey,
                                std::vector<SoundFontGenerator> instrumentGenerators,
                                std::vector<SoundFontGenerator> presetGenerators) {
    SoundFontContents contents;
    SoundFontSampleContents sample;
    sample.loopStart = 0;
    // Has to be read before the move below empties pcm.
    sample.loopEnd = static_cast<uint32_t>(pcm.size());
    sample.pcm = std::move(pcm);
    sample.sampleRate = sampleRate;
    sample.rootKey = rootKey;
    contents.samples.push_back(std::move(sample));
    SoundFontZoneContents zone{std::move(instrumentGenerators)};
    // The tail order matters: loop mode second to last, sample last. One voice test erases the
    // loop mode by its position, and the format wants the sample at the end.
    zone.generators.push_back(Generator(54, 1));  // loop continuously
    zone.generators.push_back(Generator(kGeneratorSampleId, 0));
    contents.instruments.push_back({"Instrument", {zone}});
    SoundFontZoneContents presetZone{std::move(presetGenerators)};
    presetZone.generators.push_back(Generator(kGeneratorInstrument, 0));
    contents.presets.push_back({"Preset", 0, 0, {presetZone}});
    return contents;
}

// Zero timecents is one second and 1200 is a doubling: 0.5 s gives -1200. seconds must be above
// zero for the logarithm.
int16_t Timecents(double seconds) { return static_cast<int16_t>(std::lround(1200 * std::log2(seconds))); }

std::string EncodeVorbis(const std::vector<int16_t>& pcm, uint32_t sampleRate) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, static_cast<long>(sampleRate), 0.6f) != 0) std::abort();
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    std::string out;
    ogg_page page;
    auto drain = [&](bool flush) {
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
        }
    };
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    // Vorbis in Ogg needs audio to begin on a fresh page, so the headers are flushed first.
    drain(true);
    size_t done = 0;
    for (;;) {
        const size_t chunk = std::min<size_t>(4096, pcm.size() - done);
        if (chunk > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
            for (size_t i = 0; i < chunk; ++i) buffer[0][i] = pcm[done + i] / 32768.0f;
        }
        // A count of 0 tells the encoder that the input has ended, so the loop makes one extra
        // pass to collect the last blocks before it breaks: 5000 samples go in as 4096, 904 and 0.
        vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
        done += chunk;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                drain(false);
            }
        }
        if (chunk == 0) break;
    }
    drain(true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::unique_ptr<SoundFontSynth> LoadTestFont(const std::string& bytes, int32_t voices) {
    SoundFontLoadResult loaded = LoadSoundFont(bytes);
    EXPECT_TRUE(loaded.synth) << loaded.error;
    // The failed expectation above does not stop the test, so callers check for null.
    if (!loaded.synth) return nullptr;
    SetSoundFontOutput(*loaded.synth, 0, 44100.0f, 0.0f);
    EXPECT_TRUE(SetSoundFontVoicePool(*loaded.synth, voices));
    return std::move(loaded.synth);
}

std::vector<float> RenderLeft(SoundFontSynth& synth, int frames) {
    // Successive calls continue the same voices, so their results join into one signal. 600 frames
    // are rendered as 256, 256 and 88.
    std::vector<float> stereo(2 * static_cast<size_t>(frames));
    // Renders in device-sized pieces, as the callback does.
    for (int done = 0; done < frames; done += 256)
        SoundFontRender(synth, stereo.data() + 2 * done, std::min(256, frames - done));
    std::vector<float> left(static_cast<size_t>(frames));
    for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
    return left;
}

double MeasureFrequency(const std::vector<float>& signal, double sampleRate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            // Linear interpolation: -0.1 followed by 0.3 crosses a quarter of the way to the
            // second sample.
            const double at = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // n crossings enclose n - 1 periods: 11 crossings over 1000 samples at 44100 Hz give 441 Hz.
    return (crossings - 1) / (last - first) * sampleRate;
}

double CentsBetween(double measured, double expected) { return 1200 * std::log2(measured / expected); }

float Peak(const std::vector<float>& signal, size_t begin, size_t end) {
    float peak = 0;
    // end is exclusive and cut to the signal's length; an empty range gives 0, which a test for
    // silence would accept.
    for (size_t i = begin; i < std::min(end, signal.size()); ++i) peak = std::max(peak, std::fabs(signal[i]));
    return peak;
}
