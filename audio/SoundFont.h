// The records of a loaded SoundFont synthesiser: presets of playable regions with their
// generators converted to working units, one pool of float samples, and the voice slots.
//
// Threads: a synthesiser is built by LoadSoundFont (SoundFontLoader.h) on any thread; once it is
// handed to the audio thread only that thread touches it (SoundFontVoices.h). It has no lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Times in timecents while loading; seconds afterwards, except that hold (decay) stays in
// timecents while keynumToHold (keynumToDecay) is non-zero, to be scaled by the key at note-on.
struct SoundFontEnvelopeParams {
    float delay = -12000.0f;
    float attack = -12000.0f;
    float hold = -12000.0f;
    float decay = -12000.0f;
    float sustain = 0.0f;  // centibels (volume) or tenths of a percent while loading; a level after
    float release = -12000.0f;
    float keynumToHold = 0.0f;
    float keynumToDecay = 0.0f;
};

// One playable region; the defaults are the instrument-level defaults.
struct SoundFontRegion {
    int32_t loopMode = 0;  // 0 none, 1 continuous, 2 until release
    uint32_t sampleRate = 0;
    uint8_t lowKey = 0, highKey = 127, lowVelocity = 0, highVelocity = 127;
    uint32_t group = 0;                                        // exclusive class; 0 = none
    uint32_t offset = 0, end = 0, loopStart = 0, loopEnd = 0;  // positions in the sample pool
    int32_t transpose = 0;                                     // semitones
    int32_t tune = 0;                                          // cents
    int32_t pitchKeyCenter = -1;                               // -1: the sample's root key
    int32_t pitchKeyTrack = 100;                               // cents per key
    float attenuation = 0.0f;                                  // after loading: decibels as scaled by the merge
    float pan = 0.0f;                                          // -0.5 left .. 0.5 right
    SoundFontEnvelopeParams volumeEnvelope, modulationEnvelope;
    int32_t filterQ = 0;           // centibels
    int32_t filterCutoff = 13500;  // absolute cents
    int32_t modEnvToPitch = 0, modEnvToFilterCutoff = 0, modLfoToFilterCutoff = 0, modLfoToVolume = 0;
    float modLfoDelay = -12000.0f;  // seconds after loading
    int32_t modLfoFrequency = 0;    // absolute cents
    int32_t modLfoToPitch = 0;
    float vibLfoDelay = -12000.0f;
    int32_t vibLfoFrequency = 0;
    int32_t vibLfoToPitch = 0;
};

struct SoundFontPreset {
    std::array<char, 20> name{};  // the last byte is always NUL
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<SoundFontRegion> regions;
};

enum class EnvelopeSegment : int32_t { None, Delay, Attack, Hold, Decay, Sustain, Release, Done };

struct VoiceEnvelope {
    EnvelopeSegment segment = EnvelopeSegment::None;
    bool exponential = false;
    bool volume = false;  // a volume envelope (else the modulation envelope)
    int16_t midiVelocity = 0;
    float level = 0.0f;
    float slope = 0.0f;  // per sample: an increment when linear, a factor when exponential
    int32_t samplesUntilNextSegment = 0;
    SoundFontEnvelopeParams parameters;
};

struct VoiceLowPass {
    double QInv = 0, a0 = 0, a1 = 0, b1 = 0, b2 = 0, z1 = 0, z2 = 0;
    bool active = false;
};

struct VoiceLfo {
    int32_t samplesUntil = 0;  // delay still to wait
    float level = 0.0f;        // -1..1
    float delta = 0.0f;        // change per sample
};

struct SoundFontVoice {
    int32_t playingPreset = -1;  // -1: the slot is free
    int32_t key = 0;
    const SoundFontRegion* region = nullptr;
    double pitchInputCents = 0;
    double pitchOutputFactor = 0;
    double position = 0;
    float noteGainDb = 0;
    float panLeft = 0, panRight = 0;
    uint32_t playIndex = 0;
    uint32_t loopStart = 0, loopEnd = 0;  // both 0 when the voice does not loop
    VoiceEnvelope volumeEnvelope, modulationEnvelope;
    VoiceLowPass lowPass;
    VoiceLfo modLfo, vibLfo;
};

struct SoundFontSynth {
    std::vector<SoundFontPreset> presets;  // sorted by bank, then program (stable)
    // The pool holds sampleCount samples and one trailing 0, so the interpolation's read of the
    // sample after the last one stays inside it.
    std::vector<float> samples;
    uint32_t sampleCount = 0;
    std::vector<SoundFontVoice> voices;
    int32_t maxVoices = 0;  // 0: grow on demand; otherwise a fixed pool with stealing
    uint32_t voicePlayIndex = 0;
    int32_t outputMode = 0;  // 0: interleaved stereo
    float outputSampleRate = 44100.0f;
    float globalGainDb = 0.0f;
};
