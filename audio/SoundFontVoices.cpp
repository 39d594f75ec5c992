/*
 * Turns note-ons into voices and mixes them in short blocks. A note-on tests the regions of the
 * first preset, takes a slot for a match and fills it with pitch, gain, pan, envelope, LFO and
 * filter state; rendering advances that state and adds the voice to the output. A slot is free
 * while its playingPreset is -1, and a used slot becomes free again only during rendering, so
 * note-off merely moves the envelopes into Release. Voices point at their region, so the presets
 * must stay in place while a voice sounds.
 */
#include "audio/SoundFontVoices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int32_t kBlockFrames = 64;
// The longest countdown an int32_t holds, about 13.5 hours at 44100 Hz; if it ever ran out,
// ProcessEnvelope would move the voice into Release.
constexpr int32_t kSustainSamples = 2147483647;
constexpr int32_t kDoneSamples = 134217727;
constexpr double kPi = 3.14159265358979323846;

// Truncates to whole samples and saturates instead of overflowing. The negated test also sends NaN
// to 0, which callers treat as a segment to skip.
int32_t Samples(double seconds, float rate) {
    const double samples = seconds * rate;
    if (!(samples > 0)) return 0;
    return samples >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(samples);
}

// Enters the segment after `from`, skipping those that last no sample.
void EnvelopeNextSegment(VoiceEnvelope& e, EnvelopeSegment from, float rate) {
    const SoundFontEnvelopeParams& p = e.parameters;
    // Each case tries to enter the segment that follows its label and falls through when that one
    // is empty. With no delay and no attack, a new envelope starts directly in Hold at level 1.
    switch (from) {
        case EnvelopeSegment::None:
            e.samplesUntilNextSegment = Samples(p.delay, rate);
            if (e.samplesUntilNextSegment > 0) {
                e.segment = EnvelopeSegment::Delay, e.level = 0, e.slope = 0, e.exponential = false;
                return;
            }
            [[fallthrough]];
        case EnvelopeSegment::Delay: {
            // Harder notes shorten only the modulation attack: velocity 1 keeps all of it,
            // velocity 127 leaves 18/144, an eighth.
            const double attack = e.volume ? p.attack : p.attack * (145 - e.midiVelocity) / 144.0;
            e.samplesUntilNextSegment = Samples(attack, rate);
            if (e.samplesUntilNextSegment > 0) {
                e.segment = EnvelopeSegment::Attack, e.level = 0, e.exponential = false;
                e.slope = 1.0f / static_cast<float>(e.samplesUntilNextSegment);
                return;
            }
            [[fallthrough]];
        }
        case EnvelopeSegment::Attack:
            e.samplesUntilNextSegment = Samples(p.hold, rate);
            if (e.samplesUntilNextSegment > 0) {
                e.segment = EnvelopeSegment::Hold, e.level = 1, e.slope = 0, e.exponential = false;
                return;
            }
            [[fallthrough]];
        case EnvelopeSegment::Hold: {
            const int32_t duration = Samples(p.decay, rate);
            e.samplesUntilNextSegment = duration;
            if (duration > 0) {
                e.segment = EnvelopeSegment::Decay, e.level = 1;
                if (e.volume) {
                    // The level is multiplied by exp(-9.226 / duration) per sample, so the full
                    // duration ends near 0.0001, about -80 dB.
                    const double rateOfFall = -9.226 / duration;
                    e.exponential = true;
                    e.slope = static_cast<float>(std::exp(rateOfFall));
                    if (p.sustain > 0) {
                        // Decay stops as soon as the curve meets the sustain level. For sustain
                        // 0.5 and a duration of 44100 samples that is 0.693 / 9.226 of it, 3313
                        // samples. A sustain of 1 gives 0 and falls through to Sustain; a sustain
                        // of 0 skips this and runs the whole duration.
                        const double samples = std::log(static_cast<double>(p.sustain)) / rateOfFall;
                        e.samplesUntilNextSegment =
                            samples >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(samples);
                    }
                } else {
                    e.exponential = false;
                    // The slope is that of a fall from 1 to 0 over the full decay time, so
                    // reaching the sustain level takes only the (1 - sustain) share of it.
                    e.slope = -1.0f / static_cast<float>(duration);
                    e.samplesUntilNextSegment = Samples((1.0 - p.sustain) * p.decay, rate);
                }
                if (e.samplesUntilNextSegment > 0) return;
            }
            [[fallthrough]];
        }
        case EnvelopeSegment::Decay:
            // Setting the level exactly removes the overshoot left by whole-block steps in Decay.
            e.segment = EnvelopeSegment::Sustain, e.level = p.sustain, e.slope = 0, e.exponential = false;
            e.samplesUntilNextSegment = kSustainSamples;
            return;
        case EnvelopeSegment::Sustain: {
            e.segment = EnvelopeSegment::Release;
            // The level is left as it is, so a note released during its attack fades from where it
            // was. A release of zero becomes 10 ms, 441 samples at 44100 Hz, which avoids an
            // abrupt cut.
            const int32_t duration = Samples(p.release <= 0 ? 0.01 : p.release, rate);
            e.samplesUntilNextSegment = duration;
            if (duration > 0) {
                if (e.volume) {
                    e.exponential = true;
                    e.slope = static_cast<float>(std::exp(-9.226 / duration));
                } else {
                    e.exponential = false;
                    e.slope = -e.level / static_cast<float>(duration);
                }
                return;
            }
            [[fallthrough]];
        }
        case EnvelopeSegment::Release:
        case EnvelopeSegment::Done:
            e.segment = EnvelopeSegment::Done, e.level = 0, e.slope = 0, e.exponential = false;
            e.samplesUntilNextSegment = kDoneSamples;
            return;
    }
}

// Advances a whole block at once, so segments change only on block boundaries and the excess is
// not carried over. An attack of 100 samples in blocks of 64 gives 0.64, then 1.28 with -28
// samples left, and the next segment sets the level back to 1.
void ProcessEnvelope(VoiceEnvelope& e, int32_t frames, float rate) {
    if (e.slope != 0) {
        if (e.exponential)
            e.level *= std::pow(e.slope, static_cast<float>(frames));
        else
            e.level += e.slope * static_cast<float>(frames);
    }
    e.samplesUntilNextSegment -= frames;
    if (e.samplesUntilNextSegment <= 0) EnvelopeNextSegment(e, e.segment, rate);
}

void ProcessLfo(VoiceLfo& lfo, int32_t frames) {
    // Once the delay is no longer than a block, samplesUntil stays put and the LFO runs on every
    // later call of that size.
    if (frames < lfo.samplesUntil) {
        lfo.samplesUntil -= frames;
        return;
    }
    // A triangle between -1 and 1: what passes a peak is folded back and the direction flips, so
    // 1.1 becomes 0.9.
    lfo.level += lfo.delta * static_cast<float>(frames);
    if (lfo.level > 1) {
        lfo.delta = -lfo.delta;
        lfo.level = 2 - lfo.level;
    } else if (lfo.level < -1) {
        lfo.delta = -lfo.delta;
        lfo.level = -2 - lfo.level;
    }
}

// Time in seconds from timecents scaled by the key, as note-on does for hold and decay.
float KeyScaledSeconds(float timecents, float perKey, int32_t key) {
    // Key 60 is the neutral point. With perKey 100, key 72 subtracts 1200 timecents and halves the
    // time, while key 48 doubles it.
    const float t = static_cast<float>(60 - key) * perKey + timecents;
    return t < -10000.0f ? 0.0f : std::exp2(t / 1200.0f);
}

void SetupEnvelope(VoiceEnvelope& e, const SoundFontEnvelopeParams& parameters, int32_t key, int16_t midiVelocity,
                   bool volume, float rate) {
    // The voice gets its own copy, since key scaling here and a quick release later overwrite
    // fields that other voices of the region still need. Hold and decay are taken as timecents
    // when their key scaling is nonzero, and as seconds otherwise.
    e.parameters = parameters;
    if (parameters.keynumToHold != 0)
        e.parameters.hold = KeyScaledSeconds(parameters.hold, parameters.keynumToHold, key);
    if (parameters.keynumToDecay != 0)
        e.parameters.decay = KeyScaledSeconds(parameters.decay, parameters.keynumToDecay, key);
    e.midiVelocity = midiVelocity;
    e.volume = volume;
    EnvelopeNextSegment(e, EnvelopeSegment::None, rate);
}

// Normalised cutoff; coefficients only when the filter does anything below Nyquist.
void SetLowPassCutoff(VoiceLowPass& f, double cents, float rate) {
    // Cents count from 8.176 Hz, the pitch of MIDI key 0. Above 13500 cents, roughly 19.9 kHz, the
    // cutoff is treated as fully open.
    const double h = cents <= 13500 ? std::exp2(cents / 1200.0) * 8.176 / rate : 1.0;
    // The tangent below grows without bound as h nears 0.5, so the filter is bypassed before that.
    // The early return leaves the old coefficients in place, which makes the active flag the thing
    // to test.
    f.active = h < 0.499;
    if (!f.active) return;
    const double k = std::tan(kPi * h), kk = k * k, n = 1.0 / (1.0 + k * f.QInv + kk);
    f.a0 = kk * n;
    f.a1 = 2 * f.a0;
    f.b1 = 2 * (kk - 1) * n;
    f.b2 = (1 - k * f.QInv + kk) * n;
}

void SetupLfo(VoiceLfo& lfo, float delaySeconds, int32_t frequencyCents, float rate) {
    lfo.samplesUntil = Samples(delaySeconds, rate);
    lfo.level = 0;
    // One cycle travels 0 to 1 to -1 to 0, a distance of 4, hence four times the frequency divided
    // by the sample rate.
    lfo.delta = static_cast<float>(4.0 * std::exp2(frequencyCents / 1200.0) * 8.176 / rate);
}

void CalcVoicePitch(SoundFontVoice& v, const SoundFontRegion& r, int32_t key, float outputRate) {
    const double note = key + r.transpose + r.tune / 100.0;
    const double center = r.pitchKeyCenter;
    // Key tracking scales the distance from the centre key: 100 is normal tuning, 0 plays every
    // key at the centre pitch.
    const double adjusted = center + (note - center) * (r.pitchKeyTrack / 100.0);
    v.pitchInputCents = adjusted * 100.0;
    // Rendering multiplies this by 2^(pitchInputCents / 1200) to get pool samples per output
    // frame. Key 72 on centre 60 with equal rates gives 2^6 / 2^5 = 2, an octave up.
    v.pitchOutputFactor = r.sampleRate / (std::exp2(center * 100.0 / 1200.0) * outputRate);
}

// Depends on EnvelopeSegment declaring Release and Done after the segments of a held note.
bool BeforeRelease(const SoundFontVoice& v) { return v.volumeEnvelope.segment < EnvelopeSegment::Release; }

// Into Release from Sustain; twice with a fixed pool, as the pool's note-off always did.
void ReleaseVoice(SoundFontSynth& synth, SoundFontVoice& v, bool quick) {
    const int passes = synth.maxVoices != 0 ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        // Must precede the segment changes, which read the release time; zero selects the 10 ms
        // fade.
        if (quick) v.volumeEnvelope.parameters.release = v.modulationEnvelope.parameters.release = 0;
        EnvelopeNextSegment(v.volumeEnvelope, EnvelopeSegment::Sustain, synth.outputSampleRate);
        EnvelopeNextSegment(v.modulationEnvelope, EnvelopeSegment::Sustain, synth.outputSampleRate);
        // An empty loop makes RenderVoice play on past the loop to the region's end. Loop mode 2
        // thus repeats only while the key is held.
        if (!quick && v.region->loopMode == 2) v.loopEnd = v.loopStart;
    }
}

// The slot for a new voice of `region`, or none.
SoundFontVoice* FindSlot(SoundFontSynth& synth, const SoundFontRegion& region) {
    SoundFontVoice* free = nullptr;
    for (SoundFontVoice& v : synth.voices) {
        if (v.playingPreset == -1) {
            if (free == nullptr) free = &v;
            // A region without a group can stop at the first free slot. A grouped one has to visit
            // all voices, because every sounding voice of its group is faded out.
            if (region.group == 0) return free;
        } else if (region.group != 0 && v.playingPreset == 0 && v.region->group == region.group) {
            ReleaseVoice(synth, v, /*quick=*/true);
        }
    }
    if (free != nullptr) return free;
    if (synth.maxVoices == 0) {
        const size_t first = synth.voices.size();
        // Growing may move all voices, so no pointer to a slot may be kept across this call.
        synth.voices.resize(first + 4);  // the new slots are free
        return &synth.voices[first];
    }
    SoundFontVoice* furthest = nullptr;
    int64_t furthestInto = 0;
    for (SoundFontVoice& v : synth.voices) {
        if (v.volumeEnvelope.segment != EnvelopeSegment::Release) continue;
        const float release = v.volumeEnvelope.parameters.release;
        // Samples already spent in Release, not a fraction: 4100 into a 44100-sample release
        // outranks 341 into a 441-sample fade. Held voices are never taken, so the result is none
        // when nothing is releasing.
        const int64_t into = static_cast<int64_t>(Samples(release <= 0 ? 0.01 : release, synth.outputSampleRate)) -
                             v.volumeEnvelope.samplesUntilNextSegment;
        if (furthest == nullptr || into > furthestInto) furthest = &v, furthestInto = into;
    }
    return furthest;
}

void StartVoice(SoundFontSynth& synth, SoundFontVoice& v, const SoundFontRegion& r, int32_t key, float velocity,
                int16_t midiVelocity, uint32_t playIndex) {
    const float rate = synth.outputSampleRate;
    v.region = &r;
    v.playingPreset = 0;
    v.key = key;
    v.playIndex = playIndex;
    // Needs velocity above 0, which SoundFontNoteOn ensures. Velocity 0.5 gives 20 * log10(2), so
    // 6.02 dB are subtracted.
    const float inverse = 1.0f / velocity;
    v.noteGainDb = synth.globalGainDb - r.attenuation - (inverse <= 0.00001f ? -100.0f : 20.0f * std::log10(inverse));
    CalcVoicePitch(v, r, key, rate);
    // Constant-power panning: the squares of both gains add up to 1, and the centre gives 0.707
    // each. The clamp keeps a pan beyond 0.5 either way from reaching the root of a negative
    // number.
    v.panLeft = std::sqrt(std::max(0.0f, 0.5f - r.pan));
    v.panRight = std::sqrt(std::max(0.0f, 0.5f + r.pan));
    v.position = r.offset;
    const bool loops = r.loopMode != 0 && r.loopStart < r.loopEnd;
    v.loopStart = loops ? r.loopStart : 0;
    v.loopEnd = loops ? r.loopEnd : 0;
    v.volumeEnvelope = {};
    v.modulationEnvelope = {};
    SetupEnvelope(v.volumeEnvelope, r.volumeEnvelope, key, midiVelocity, true, rate);
    SetupEnvelope(v.modulationEnvelope, r.modulationEnvelope, key, midiVelocity, false, rate);
    v.lowPass = {};
    // filterQ is in tenths of a decibel: 60 means 6 dB, a Q of 1.995. QInv has to be set before
    // SetLowPassCutoff, which reads it.
    v.lowPass.QInv = 1.0 / std::pow(10.0, (r.filterQ / 10.0) / 20.0);
    SetLowPassCutoff(v.lowPass, r.filterCutoff, rate);
    SetupLfo(v.modLfo, r.modLfoDelay, r.modLfoFrequency, rate);
    SetupLfo(v.vibLfo, r.vibLfoDelay, r.vibLfoFrequency, rate);
}

void RenderVoice(SoundFontSynth& synth, SoundFontVoice& v, float* out, int32_t frameCount) {
    const SoundFontRegion& r = *v.region;
    const float rate = synth.outputSampleRate;
    const float* samples = synth.samples.data();
    // Modulators that reach no target are not advanced, which saves work for plain regions.
    const bool updateModEnv = r.modEnvToPitch != 0 || r.modEnvToFilterCutoff != 0;
    const bool updateModLfo =
        v.modLfo.delta != 0 && (r.modLfoToPitch != 0 || r.modLfoToFilterCutoff != 0 || r.modLfoToVolume != 0);
    const bool updateVibLfo = v.vibLfo.delta != 0 && r.vibLfoToPitch != 0;
    const bool dynamicCutoff = r.modLfoToFilterCutoff != 0 || r.modEnvToFilterCutoff != 0;
    const bool dynamicPitch = r.modLfoToPitch != 0 || r.modEnvToPitch != 0 || r.vibLfoToPitch != 0;
    const bool dynamicGain = r.modLfoToVolume != 0;
    const bool loops = v.loopStart < v.loopEnd;
    const double loopStart = v.loopStart, loopEnd = v.loopEnd, end = r.end;
    double step = std::exp2(v.pitchInputCents / 1200.0) * v.pitchOutputFactor;
    float gain = v.noteGainDb > -100 ? std::pow(10.0f, v.noteGainDb * 0.05f) : 0.0f;
    VoiceLowPass filter = v.lowPass;
    double position = v.position;

    while (frameCount > 0) {
        // Pitch, cutoff and gain are constant within a block, so modulation moves in steps of at
        // most 64 frames.
        const int32_t block = std::min(frameCount, kBlockFrames);
        frameCount -= block;
        if (dynamicCutoff) {
            const double cents = r.filterCutoff + v.modLfo.level * r.modLfoToFilterCutoff +
                                 v.modulationEnvelope.level * r.modEnvToFilterCutoff;
            SetLowPassCutoff(filter, cents, rate);
        }
        if (dynamicPitch) {
            step = std::exp2((v.pitchInputCents + v.modLfo.level * r.modLfoToPitch + v.vibLfo.level * r.vibLfoToPitch +
                              v.modulationEnvelope.level * r.modEnvToPitch) /
                             1200.0) *
                   v.pitchOutputFactor;
        }
        if (dynamicGain) {
            const float decibels = v.noteGainDb + v.modLfo.level * r.modLfoToVolume * 0.1f;
            gain = decibels > -100 ? std::pow(10.0f, decibels * 0.05f) : 0.0f;
        }
        // Taken before the envelope advances, so the block sounds at the level it started with.
        const float gainMono = gain * v.volumeEnvelope.level;
        ProcessEnvelope(v.volumeEnvelope, block, rate);
        if (updateModEnv) ProcessEnvelope(v.modulationEnvelope, block, rate);
        if (updateModLfo) ProcessLfo(v.modLfo, block);
        if (updateVibLfo) ProcessLfo(v.vibLfo, block);

        const float left = gainMono * v.panLeft, right = gainMono * v.panRight;
        for (int32_t i = 0; i < block && position < end; ++i, out += 2) {
            const uint32_t index = static_cast<uint32_t>(position);
            // loopEnd is the last sample inside the loop, so its neighbour for interpolation is
            // loopStart. Without a loop, index + 1 can equal the region's end, so the pool must
            // hold an element there.
            const uint32_t next = loops && index >= v.loopEnd ? v.loopStart : index + 1;
            const double alpha = position - index;
            double value = samples[index] * (1.0 - alpha) + samples[next] * alpha;
            if (filter.active) {
                const double filtered = value * filter.a0 + filter.z1;
                filter.z1 = value * filter.a1 + filter.z2 - filter.b1 * filtered;
                filter.z2 = value * filter.a0 - filter.b2 * filtered;
                value = filtered;
            }
            out[0] += static_cast<float>(value) * left;
            out[1] += static_cast<float>(value) * right;
            position += step;
            // For a loop from 100 to 199 the length is 100, and position 200.25 wraps to 100.25,
            // keeping the fraction.
            if (loops && position >= loopEnd + 1) position -= loopEnd - loopStart + 1;
        }
        // The slot is freed without saving position or filter, since StartVoice resets both.
        if (position >= end || v.volumeEnvelope.segment == EnvelopeSegment::Done) {
            v.playingPreset = -1;
            return;
        }
    }
    v.position = position;
    // Also saved while a moving cutoff has the filter bypassed, because the cutoff may come down
    // again and go on from this history.
    if (filter.active || dynamicCutoff) v.lowPass = filter;
}

}  // namespace

void SetSoundFontOutput(SoundFontSynth& synth, int32_t outputMode, float sampleRate, float globalGainDb) {
    synth.outputMode = outputMode;
    // Sounding voices keep the pitch factor and segment lengths computed for the earlier rate, so
    // set this before the first note.
    synth.outputSampleRate = sampleRate;
    synth.globalGainDb = globalGainDb;
}

bool SetSoundFontVoicePool(SoundFontSynth& synth, int32_t count) {
    // Negative counts become 0 before the conversion to an unsigned size. The pool never shrinks,
    // so no sounding voice is dropped.
    const size_t size = std::max(static_cast<size_t>(std::max(count, 0)), synth.voices.size());
    try {
        synth.voices.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Set only after the resize succeeded; a nonzero value switches FindSlot from growing to
    // stealing.
    synth.maxVoices = static_cast<int32_t>(size);
    return true;
}

bool SoundFontNoteOn(SoundFontSynth& synth, int32_t key, float velocity) {
    if (synth.presets.empty()) return true;
    // Written as a negation so that NaN counts as a release too.
    if (!(velocity > 0)) {
        SoundFontNoteOff(synth, key);
        return true;
    }
    velocity = std::min(velocity, 1.0f);
    // All voices of this note-on share one index, by which SoundFontNoteOff finds them together.
    const uint32_t playIndex = synth.voicePlayIndex++;
    const int16_t midiVelocity = static_cast<int16_t>(velocity * 127);
    for (const SoundFontRegion& region : synth.presets[0].regions) {
        if (key < region.lowKey || key > region.highKey || midiVelocity < region.lowVelocity ||
            midiVelocity > region.highVelocity)
            continue;
        SoundFontVoice* slot = nullptr;
        try {
            slot = FindSlot(synth, region);
        } catch (const std::bad_alloc&) {
            // Voices already started for earlier regions keep sounding.
            return false;
        }
        if (slot == nullptr) continue;
        StartVoice(synth, *slot, region, key, velocity, midiVelocity, playIndex);
    }
    return true;
}

void SoundFontNoteOff(SoundFontSynth& synth, int32_t key) {
    const SoundFontVoice* oldest = nullptr;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < synth.voices.size(); ++i) {
        const SoundFontVoice& v = synth.voices[i];
        if (v.playingPreset != 0 || v.key != key || !BeforeRelease(v)) continue;
        // The first loop finds the lowest playIndex and the slots it spans. If note-on 7 holds
        // slots 0 and 3 and note-on 9 slots 1 and 2, the span is 0 to 3, and the second loop
        // compares playIndex again to leave 1 and 2 sounding.
        if (oldest == nullptr || v.playIndex < oldest->playIndex) oldest = &v, first = i;
        if (v.playIndex == oldest->playIndex) last = i;
    }
    if (oldest == nullptr) return;
    const uint32_t playIndex = oldest->playIndex;
    for (size_t i = first; i <= last; ++i) {
        SoundFontVoice& v = synth.voices[i];
        if (v.playingPreset == 0 && v.key == key && v.playIndex == playIndex && BeforeRelease(v))
            ReleaseVoice(synth, v, /*quick=*/false);
    }
}

void SoundFontRender(SoundFontSynth& synth, float* buffer, int32_t frameCount) {
    if (frameCount <= 0) return;
    // RenderVoice adds to the buffer, so it has to start silent.
    std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(frameCount));
    for (SoundFontVoice& v : synth.voices)
        if (v.playingPreset != -1) RenderVoice(synth, v, buffer, frameCount);
}

int32_t SoundFontActiveVoiceCount(const SoundFontSynth& synth) {
    // Releasing voices count too, and the number falls only through SoundFontRender.
    return static_cast<int32_t>(std::count_if(synth.voices.begin(), synth.voices.end(),
                                              [](const SoundFontVoice& v) { return v.playingPreset != -1; }));
}
