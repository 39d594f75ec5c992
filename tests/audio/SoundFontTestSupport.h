// Small SoundFonts written by the tests, Ogg Vorbis encoding for the compressed forms, and
// measurements of rendered audio.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/SoundFont.h"
#include "audio/tools/SoundFontWriter.h"

// Sine samples: `periods` whole periods of `period` samples, amplitude about 0.5.
std::vector<int16_t> SinePcm(int period, int periods);
// `count` samples of one value.
std::vector<int16_t> ConstantPcm(int count, int16_t value = 16384);

// One preset (bank 0, program 0) with one instrument whose zone plays sample 0 over every key,
// looping the whole sample; extra generators go into the instrument zone before the sample.
SoundFontContents OneSampleFont(std::vector<int16_t> pcm, uint32_t sampleRate, uint8_t rootKey,
                                std::vector<SoundFontGenerator> instrumentGenerators = {},
                                std::vector<SoundFontGenerator> presetGenerators = {});

// Generator amounts: seconds as timecents.
int16_t Timecents(double seconds);

// Mono Ogg Vorbis stream of the samples.
std::string EncodeVorbis(const std::vector<int16_t>& pcm, uint32_t sampleRate);

// A loaded synthesiser (the test fails when the bytes are refused) at 44100 Hz, 0 dB, with a
// fixed pool of `voices`.
std::unique_ptr<SoundFontSynth> LoadTestFont(const std::string& bytes, int32_t voices = 64);

// Renders `frames` frames and returns the left channel.
std::vector<float> RenderLeft(SoundFontSynth& synth, int frames);

// Frequency from the upward zero crossings (interpolated) of the signal.
double MeasureFrequency(const std::vector<float>& signal, double sampleRate);
double CentsBetween(double measured, double expected);
float Peak(const std::vector<float>& signal, size_t begin, size_t end);
