/*
 * Plays notes on small fonts written for each test and checks the rendered sound together with the
 * state of the voices. The pitch test measures zero crossings of a looped sine, while the envelope
 * tests use a constant sample, so that the output level is the envelope itself. The order of
 * note-on, render and note-off calls matters: rendering is what moves time on, and a new
 * RenderLeft continues where the last one stopped.
 */
#include "audio/SoundFontVoices.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/SoundFontLoader.h"
#include "tests/audio/SoundFontTestSupport.h"

namespace {

constexpr double kRate = 44100.0;
// A 440 Hz sine: 100-sample periods at 44000 Hz, root key 69.
constexpr int kPeriod = 100;
constexpr uint32_t kSineRate = 44000;

size_t Frames(double seconds) { return static_cast<size_t>(seconds * kRate); }

struct PitchCase {
    const char* name;
    int key;
    std::vector<SoundFontGenerator> generators;
    int8_t pitchCorrection;
    double expectedHz;
};

TEST(SoundFontVoicesTest, PitchIsMeasuredWithinTwoCents) {
    // Expected values are worked out from the root key, 69 = 440 Hz. Key 60 lies 9 semitones below
    // it and gains half a semitone, about 269.3 Hz. With 50 cents a key, the 12 keys up to 81
    // raise the pitch by 6 semitones, about 622.3 Hz. A root key of 57 puts key 69 an octave up.
    const std::vector<PitchCase> cases = {
        {"low key", 33, {}, 0, 55.0},
        {"root key", 69, {}, 0, 440.0},
        {"high key", 105, {}, 0, 3520.0},
        {"root key generator", 69, {Generator(58, 57)}, 0, 880.0},
        {"fine tune +50 cents", 60, {Generator(52, 50)}, 0, 440.0 * std::exp2((-9 + 0.5) / 12.0)},
        {"coarse tune -12", 81, {Generator(51, -12)}, 0, 440.0},
        {"key tracking 50 cents a key", 81, {Generator(56, 50)}, 0, 440.0 * std::exp2(6 / 12.0)},
        {"sample pitch correction -20 cents", 69, {}, -20, 440.0 * std::exp2(-20 / 1200.0)},
    };
    for (const PitchCase& c : cases) {
        SCOPED_TRACE(c.name);
        SoundFontContents contents = OneSampleFont(SinePcm(kPeriod, 100), kSineRate, 69, c.generators);
        contents.samples[0].pitchCorrection = c.pitchCorrection;
        auto synth = LoadTestFont(WriteSoundFont(contents));
        ASSERT_TRUE(synth);
        ASSERT_TRUE(SoundFontNoteOn(*synth, c.key, 1.0f));
        // 0.6 s less the 4096 frames dropped leaves about half a second, some 27 periods even at
        // 55 Hz.
        std::vector<float> left = RenderLeft(*synth, static_cast<int>(Frames(0.6)));
        left.erase(left.begin(), left.begin() + 4096);  // past the filter's settling
        EXPECT_NEAR(CentsBetween(MeasureFrequency(left, kRate), c.expectedHz), 0.0, 2.0);
    }
}

// A constant sample makes the left channel trace the volume envelope.
class EnvelopeTest : public ::testing::Test {
protected:
    std::unique_ptr<SoundFontSynth> Load(std::vector<SoundFontGenerator> generators, int32_t voices = 64) {
        return LoadTestFont(WriteSoundFont(OneSampleFont(ConstantPcm(4000), 44100, 60, std::move(generators))), voices);
    }
    // Left output of a full-level voice (velocity 1, centre pan, 0 dB).
    static double Level(float left) { return left / (16384.0 / 32767.0 * std::sqrt(0.5)); }
};

TEST_F(EnvelopeTest, StagesFollowTheGeneratorTimes) {
    // Stage starts in seconds: attack 0.05, hold 0.15, decay 0.2; the key is released at 0.5, well
    // after the sustain level is reached.
    const double delay = 0.05, attack = 0.1, hold = 0.05, decay = 0.2, release = 0.3;
    auto synth =
        Load({Generator(33, Timecents(delay)), Generator(34, Timecents(attack)), Generator(35, Timecents(hold)),
              Generator(36, Timecents(decay)), Generator(37, 60), Generator(38, Timecents(release))});
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    const double noteOff = 0.5;
    std::vector<float> held = RenderLeft(*synth, static_cast<int>(Frames(noteOff)));
    SoundFontNoteOff(*synth, 60);
    // Rendered after the note-off, so index 0 is the start of the release.
    std::vector<float> released = RenderLeft(*synth, static_cast<int>(Frames(0.4)));

    const size_t tolerance = 130;  // two blocks of modulation updates
    EXPECT_EQ(Peak(held, 0, Frames(delay) - tolerance), 0.0f) << "silent during the delay";
    // Half level is due at 0.05 + 0.1 / 2 = 0.1 s, frame 4410.
    size_t halfway = 0;
    while (halfway < held.size() && Level(held[halfway]) < 0.5) ++halfway;
    EXPECT_NEAR(static_cast<double>(halfway), static_cast<double>(Frames(delay + attack / 2)), tolerance)
        << "the attack is linear over its time";
    for (double t = delay + attack + 0.005; t < delay + attack + hold - 0.005; t += 0.005)
        EXPECT_NEAR(Level(held[Frames(t)]), 1.0, 0.02) << "hold at full level, t = " << t;
    // 60 centibels are 6 dB, a gain of about 0.501.
    const double sustain = std::pow(10.0, -60 / 200.0);  // 60 centibels
    // Segments change at block boundaries, so each may end up to a block late.
    size_t decayStart = Frames(delay + attack + hold / 2);
    while (decayStart < held.size() && Level(held[decayStart]) > 0.99) ++decayStart;
    EXPECT_NEAR(static_cast<double>(decayStart), static_cast<double>(Frames(delay + attack + hold)), 3 * tolerance / 2);
    // Exponential decay falls 80 dB over the decay time, so it meets 6 dB after 6/80 of it.
    const double decayHalf = decay * std::log(sustain) / -9.226 / 2;
    // -9.226 is roughly the natural logarithm of the 80 dB fall, so decayHalf is 0.2 x 0.691 /
    // 9.226 / 2, about 7.5 ms. Halfway in decibels means the square root of the sustain gain,
    // about 0.708.
    EXPECT_NEAR(Level(held[decayStart + Frames(decayHalf)]), std::sqrt(sustain), 0.06);
    for (double t = 0.3; t < noteOff; t += 0.05) EXPECT_NEAR(Level(held[Frames(t)]), sustain, 0.01) << "sustain";
    // Release: 80 dB over its time, so 40 dB below the sustain after half of it.
    const double halfRelease = 20 * std::log10(Level(released[Frames(release / 2)]) / sustain);
    EXPECT_NEAR(halfRelease, -40.0, 1.5);
    EXPECT_EQ(Peak(released, Frames(release) + tolerance, released.size()), 0.0f) << "silent after the release";
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 0);
}

TEST_F(EnvelopeTest, VelocityScalesTheLevel) {
    auto synth = Load({});
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    const float full = Peak(RenderLeft(*synth, 2048), 1024, 2048);
    SoundFontNoteOff(*synth, 60);
    // Lets the first note die away; its tail would otherwise add to the second peak.
    RenderLeft(*synth, 4096);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 0.5f));
    const float half = Peak(RenderLeft(*synth, 2048), 1024, 2048);
    EXPECT_NEAR(full / half, 2.0, 0.01);
}

TEST_F(EnvelopeTest, SilenceAfterEveryNoteEnds) {
    auto synth = Load({Generator(38, Timecents(0.05))});
    ASSERT_TRUE(synth);
    for (int key : {48, 60, 72}) ASSERT_TRUE(SoundFontNoteOn(*synth, key, 0.8f));
    EXPECT_GT(Peak(RenderLeft(*synth, 1024), 0, 1024), 0.1f);
    for (int key : {48, 60, 72}) SoundFontNoteOff(*synth, key);
    RenderLeft(*synth, static_cast<int>(Frames(0.06)));
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 0);
    EXPECT_EQ(Peak(RenderLeft(*synth, 4096), 0, 4096), 0.0f);
}

TEST_F(EnvelopeTest, VelocityZeroReleasesAndTheOlderOfTwoNotesGoesFirst) {
    auto synth = Load({Generator(38, Timecents(1.0))});
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    RenderLeft(*synth, 256);
    // One note-off releases one voice, so two notes on a key need two. A note-on with velocity 0
    // does the work of the second.
    SoundFontNoteOff(*synth, 60);
    EXPECT_EQ(synth->voices[0].volumeEnvelope.segment, EnvelopeSegment::Release) << "older note";
    EXPECT_EQ(synth->voices[1].volumeEnvelope.segment, EnvelopeSegment::Sustain) << "newer note still held";
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 0.0f));
    EXPECT_EQ(synth->voices[1].volumeEnvelope.segment, EnvelopeSegment::Release);
}

TEST_F(EnvelopeTest, SixtyFifthNoteStealsTheVoiceFurthestIntoItsRelease) {
    auto synth = Load({Generator(38, Timecents(1.0))});
    ASSERT_TRUE(synth);
    // Notes fill the fresh pool in order, so voice n plays key n, which the checks on voices 5 and
    // 9 rely on.
    for (int key = 0; key < 64; ++key) ASSERT_TRUE(SoundFontNoteOn(*synth, key, 1.0f));
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 64);
    // The call still returns true although the note is dropped.
    ASSERT_TRUE(SoundFontNoteOn(*synth, 100, 1.0f));
    for (const SoundFontVoice& v : synth->voices) EXPECT_NE(v.key, 100) << "no voice is in release: silent";

    SoundFontNoteOff(*synth, 5);
    RenderLeft(*synth, 1024);
    SoundFontNoteOff(*synth, 9);
    RenderLeft(*synth, 256);
    // Key 5 was released 1280 frames ago and key 9 only 256, both well inside the one-second
    // release, so neither voice is free yet.
    ASSERT_TRUE(SoundFontNoteOn(*synth, 100, 1.0f));
    EXPECT_EQ(synth->voices[5].key, 100) << "the earlier release is further along";
    EXPECT_EQ(synth->voices[5].volumeEnvelope.segment, EnvelopeSegment::Sustain);
    EXPECT_EQ(synth->voices[9].key, 9);
    EXPECT_EQ(synth->voices[9].volumeEnvelope.segment, EnvelopeSegment::Release);
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 64);
}

TEST_F(EnvelopeTest, ExclusiveGroupCutsTheEarlierVoice) {
    auto synth = Load({Generator(57, 3), Generator(38, Timecents(2.0))});
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    RenderLeft(*synth, 256);
    // Both notes use the same font, so they share group 3 and the second cuts the first even
    // though the keys differ.
    ASSERT_TRUE(SoundFontNoteOn(*synth, 62, 1.0f));
    EXPECT_EQ(synth->voices[0].volumeEnvelope.segment, EnvelopeSegment::Release);
    EXPECT_EQ(synth->voices[1].key, 62);
    RenderLeft(*synth, static_cast<int>(Frames(0.02)));  // a cut releases in 10 ms, not 2 s
    // -1 marks a voice as free.
    EXPECT_EQ(synth->voices[0].playingPreset, -1);
    EXPECT_EQ(synth->voices[1].playingPreset, 0);
}

TEST(SoundFontVoicesTest, LoopUntilReleasePlaysTheTailThenEnds) {
    // 4410 samples: loops over the first 1000 while held, then plays to the end.
    std::vector<int16_t> pcm = ConstantPcm(4410);
    SoundFontContents contents = OneSampleFont(pcm, 44100, 60, {Generator(38, Timecents(5.0))});
    contents.samples[0].loopEnd = 1000;
    // OneSampleFont has already added mode 1, so it is replaced in place instead of adding a
    // second one.
    for (SoundFontGenerator& g : contents.instruments[0].zones[0].generators)
        if (g.number == 54) g = Generator(54, 3);
    auto synth = LoadTestFont(WriteSoundFont(contents));
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    // Twice the sample's length: without a loop the voice would have ended at 4410.
    RenderLeft(*synth, 8820);
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 1) << "still looping past the sample's length";
    SoundFontNoteOff(*synth, 60);
    // From a position inside the loop at most 4410 frames remain, with 128 to spare for block
    // boundaries; the release alone would take 220500.
    RenderLeft(*synth, 4410 + 128);
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 0) << "ended at the sample end, long before its release";
}

TEST(SoundFontVoicesTest, UnloopedSampleStopsAtItsEnd) {
    SoundFontContents contents = OneSampleFont(ConstantPcm(1000), 44100, 60, {Generator(38, Timecents(5.0))});
    // The loop mode stands just before the final sample generator.
    contents.instruments[0].zones[0].generators.erase(contents.instruments[0].zones[0].generators.end() -
                                                      2);  // no loop
    auto synth = LoadTestFont(WriteSoundFont(contents));
    ASSERT_TRUE(synth);
    ASSERT_TRUE(SoundFontNoteOn(*synth, 60, 1.0f));
    const std::vector<float> left = RenderLeft(*synth, 2048);
    EXPECT_GT(Peak(left, 900, 990), 0.1f);
    // Silence cannot come from a release, as the note is never let go. The voice frees itself once
    // the sample runs out.
    EXPECT_EQ(Peak(left, 1010, 2048), 0.0f);
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 0);
}

}  // namespace
