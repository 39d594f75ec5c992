#include "audio/PianoPlayback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "miniaudio.h"

#include "audio/AudioOutputs.h"
#include "audio/SoundFontLoader.h"
#include "audio/SoundFontVoices.h"
#include "tests/audio/SoundFontTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace {

TEST(PianoPlaybackTest, BuiltInPianoLoadsAndSoundsItsFirstPreset) {
    const std::string_view resource = FindAudioResource(kPianoSoundFontResource);
    ASSERT_FALSE(resource.empty());
    SoundFontLoadResult loaded = LoadSoundFont(resource);
    ASSERT_TRUE(loaded.synth) << loaded.error;
    ASSERT_FALSE(loaded.synth->presets.empty());
    SoundFontSynth& synth = *loaded.synth;
    ASSERT_TRUE(SetSoundFontVoicePool(synth, 64));
    for (int key : {21, 60, 108}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(SoundFontNoteOn(synth, key, 0.8f));
        EXPECT_GT(Peak(RenderLeft(synth, 4096), 0, 4096), 0.01f);
        SoundFontNoteOff(synth, key);
    }
}

// The callback's request handling, offline.
class PianoRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        synth =
            LoadTestFont(WriteSoundFont(OneSampleFont(ConstantPcm(4000), 44100, 60, {Generator(38, Timecents(1.0))})));
        ASSERT_TRUE(synth);
        state.synth = synth.get();
        for (auto& r : requests) r.store(0);
    }
    void Callback() { RenderPianoPlayback(state, requests, buffer.data(), 256); }
    const SoundFontVoice* VoiceOf(int key) const {
        for (const SoundFontVoice& v : synth->voices)
            if (v.playingPreset == 0 && v.key == key) return &v;
        return nullptr;
    }

    std::unique_ptr<SoundFontSynth> synth;
    PianoPlaybackState state;
    PianoRequests requests;
    std::array<float, 512> buffer{};
};

TEST_F(PianoRequestsTest, VelocityChangeKeepsTheNoteAndZeroReleasesIt) {
    requests[60].store(64);
    Callback();
    ASSERT_NE(VoiceOf(60), nullptr);
    const uint32_t playIndex = VoiceOf(60)->playIndex;
    requests[60].store(100);
    Callback();
    EXPECT_EQ(SoundFontActiveVoiceCount(*synth), 1) << "no new note";
    EXPECT_EQ(VoiceOf(60)->playIndex, playIndex);
    EXPECT_EQ(state.previous[60], 100);
    requests[60].store(0);
    Callback();
    EXPECT_EQ(VoiceOf(60)->volumeEnvelope.segment, EnvelopeSegment::Release);
}

TEST_F(PianoRequestsTest, WithoutASynthesiserTheOutputIsSilent) {
    state.synth = nullptr;
    buffer.fill(1.0f);
    requests[60].store(100);
    Callback();
    for (float sample : buffer) ASSERT_EQ(sample, 0.0f);
}

TEST(PianoPlaybackTest, PeriodSizes) {
    EXPECT_EQ(PlaybackPeriodFrames(300), 512u);
    EXPECT_EQ(PlaybackPeriodFrames(0), 512u);
    for (uint32_t size : PlaybackBufferSizes) EXPECT_EQ(PlaybackPeriodFrames(size), size);
}

TEST(PianoPlaybackTest, HexEncodeIsLowerCaseHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    EXPECT_EQ(HexEncode(bytes, sizeof bytes), "00ab7f10");
    EXPECT_EQ(HexEncode(bytes, 0), "");
}

TEST(PianoPlaybackTest, StopWhenNothingRunsClearsTheRequests) {
    PianoNoteRequests[40].store(90);
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
    EXPECT_EQ(PianoNoteRequests[40].load(), 0);
}

// The null back end runs the callback on its own thread with no device.
TEST(PianoPlaybackTest, StartsOnTheNullBackEndAndStops) {
    ASSERT_TRUE(StartPianoPlayback("Null", "no such device", 300, /*exclusive=*/true));
    EXPECT_TRUE(PianoPlaybackRunning());
    EXPECT_TRUE(StartPianoPlayback("JACK", "", 64, false)) << "already running: true at once";
    PianoNoteRequests[60].store(100);
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
    EXPECT_EQ(PianoNoteRequests[60].load(), 0);
}

// With the chosen server unreachable the start falls back to the default order, which must not end
// on the null back end: playing into nothing looked like a start, with no sound and nothing to log.
// A machine whose sound card opens plays there instead. A driver text that names no back end (case
// matters) uses the default order.
TEST(PianoPlaybackTest, AStartThatReachesNoOutputFailsInsteadOfPlayingIntoNothing) {
    const ScopedEnv noJackServer("JACK_DEFAULT_SERVER", "korvane-no-such-server");
    const ScopedEnv noJackStart("JACK_NO_START_SERVER", "1");
    const ScopedEnv noPulseServer("PULSE_SERVER", "unix:/nonexistent/korvane-no-such-server");
    for (const std::string_view driver : {"JACK", "", "null"}) {
        SCOPED_TRACE(driver);
        if (StartPianoPlayback(driver, "", 512, false)) {
            EXPECT_NE(PianoPlaybackBackend(), "");
            EXPECT_NE(PianoPlaybackBackend(), "Null");
        } else {
            EXPECT_FALSE(PianoPlaybackRunning());
            EXPECT_EQ(PianoPlaybackBackend(), "");
        }
        StopPianoPlayback();
    }
    ASSERT_TRUE(StartPianoPlayback("Null", "", 512, false)) << "named, the null back end still plays";
    EXPECT_EQ(PianoPlaybackBackend(), "Null");
    StopPianoPlayback();
}

// A requested start runs beside the caller: Starting until the device runs, Started told once,
// then Running; a stop while a start is still under way waits for it and leaves nothing running.
TEST(PianoPlaybackTest, RequestedStartRunsBesideTheCallerAndStopWaitsForIt) {
    ASSERT_EQ(RequestPianoPlayback("Null", "", 256, false), PianoStart::Starting);
    std::vector<PianoStart> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        const PianoStart answer = RequestPianoPlayback("Null", "", 256, false);
        if (answer != PianoStart::Starting) answers.push_back(answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answers, (std::vector<PianoStart>{PianoStart::Started, PianoStart::Running}));
    EXPECT_TRUE(PianoPlaybackRunning());
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());

    ASSERT_EQ(RequestPianoPlayback("Null", "", 256, false), PianoStart::Starting);
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
    EXPECT_EQ(RequestPianoPlayback("Null", "", 256, false), PianoStart::Starting) << "a stop ends the start";
    StopPianoPlayback();
}

// A double of an audio server that accepts the connection and never answers: the custom back
// end's context start blocks inside the audio library until the test releases it, then fails.
struct HangingServer {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};
HangingServer* Hanging = nullptr;

ma_result HangingContextInit(ma_context*, const ma_context_config*, ma_backend_callbacks*) {
    std::unique_lock lock(Hanging->mutex);
    Hanging->entered = true;
    Hanging->changed.notify_all();
    Hanging->changed.wait(lock, [] { return Hanging->released; });
    return MA_NO_BACKEND;
}

// A start hanging in the audio library (the double above) for the call under test. Only a safety
// net releases the server: once the call returned (Release), or else after a minute, so that a
// call that waits for the start fails its test instead of hanging.
class PianoPlaybackHangingStart : public ::testing::Test {
protected:
    void SetUp() override {
        Hanging = &server;
        ma_backend_callbacks callbacks{};
        callbacks.onContextInit = HangingContextInit;
        SetPianoCustomBackend(callbacks);
        ASSERT_EQ(RequestPianoPlayback("Custom", "", 256, false), PianoStart::Starting);
        {
            std::unique_lock lock(server.mutex);
            ASSERT_TRUE(server.changed.wait_for(lock, std::chrono::seconds(60), [&] { return server.entered; }))
                << "the start never reached the server";
        }
        releaser = std::thread([this] {
            std::unique_lock lock(server.mutex);
            server.changed.wait_for(lock, std::chrono::seconds(60), [&] { return callReturned; });
            server.released = true;
            server.changed.notify_all();
        });
    }
    void TearDown() override {
        if (releaser.joinable()) Release();
        StopPianoPlayback();
        SetPianoCustomBackend(ma_backend_callbacks{});
        Hanging = nullptr;
    }
    bool StillHanging() {
        std::lock_guard lock(server.mutex);
        return !server.released;
    }
    void Release() {
        {
            std::lock_guard lock(server.mutex);
            callReturned = true;
            server.changed.notify_all();
        }
        releaser.join();
    }

    // Released, the start falls back to the default order: keep it off servers this machine runs.
    const ScopedEnv noJackServer{"JACK_DEFAULT_SERVER", "korvane-no-such-server"};
    const ScopedEnv noJackStart{"JACK_NO_START_SERVER", "1"};
    const ScopedEnv noPulseServer{"PULSE_SERVER", "unix:/nonexistent/korvane-no-such-server"};
    HangingServer server;
    bool callReturned = false;
    std::thread releaser;
};

// The quit's stop returns while a start hangs in the audio library, leaving it be; a start that
// ends is waited for and stopped as by StopPianoPlayback.
TEST_F(PianoPlaybackHangingStart, QuitLeavesAStartThatHangsAndStopsOneThatEnds) {
    const PianoQuit quit = StopPianoPlaybackForQuit(std::chrono::milliseconds(0));
    const bool stillBlocked = StillHanging();
    Release();
    EXPECT_EQ(quit, PianoQuit::StartLeftRunning);
    EXPECT_TRUE(stillBlocked) << "the quit returned only once the server answered";
    StopPianoPlayback();  // collects the released start and whatever it opened
    EXPECT_FALSE(PianoPlaybackRunning());

    // A start that ends is waited for, then stopped: the quit as it always was.
    ASSERT_EQ(RequestPianoPlayback("Null", "", 256, false), PianoStart::Starting);
    PianoNoteRequests[60].store(100);
    EXPECT_EQ(StopPianoPlaybackForQuit(std::chrono::seconds(60)), PianoQuit::Stopped);
    EXPECT_FALSE(PianoPlaybackRunning());
    EXPECT_EQ(PianoNoteRequests[60].load(), 0);
    EXPECT_EQ(StopPianoPlaybackForQuit(std::chrono::milliseconds(0)), PianoQuit::Stopped) << "nothing under way";
}

// Turning the piano off, or changing its output, while a start hangs leaves the UI thread free;
// once the start ends it is stopped, and the next request starts again with its own settings.
TEST_F(PianoPlaybackHangingStart, AStopWithoutWaitingLeavesAHangingStartAndStopsItOnceItEnds) {
    StopPianoPlaybackWithoutWaiting();
    EXPECT_TRUE(StillHanging()) << "the stop returned only once the server answered";
    EXPECT_EQ(RequestPianoPlayback("Null", "", 256, false), PianoStart::Starting) << "the old start still runs";
    Release();

    std::vector<PianoStart> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answers.empty() && std::chrono::steady_clock::now() < deadline) {
        const PianoStart answer = RequestPianoPlayback("Null", "", 256, false);
        if (answer != PianoStart::Starting) answers.push_back(answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answers, std::vector<PianoStart>{PianoStart::Started});
    EXPECT_EQ(PianoPlaybackBackend(), "Null") << "the start after the stop takes the new settings";
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
}

TEST(PianoPlaybackTest, SystemDefaultListComesFirst) {
    const std::vector<AudioOutputList> lists = ListAudioOutputs();
    if (lists.empty()) GTEST_SKIP() << "no audio back end opens here";
    EXPECT_EQ(lists[0].key, "");
    EXPECT_EQ(lists[0].label, "System Default");
    ASSERT_FALSE(lists[0].devices.empty());
    EXPECT_EQ(lists[0].devices[0].id, "");
    EXPECT_TRUE(lists[0].devices[0].isDefault);
    for (const AudioOutputList& list : lists) {
        EXPECT_NE(list.key, "Null");
        for (size_t i = 2; i < list.devices.size(); ++i)
            EXPECT_FALSE(!list.devices[i - 1].isDefault && list.devices[i].isDefault) << "defaults first";
    }
}

}  // namespace
