// The piano through a real audio server: miniaudio's JACK back end into the private JACK server
// that scripts/with-jack starts. A JACK client of the test's own listens on the piano's ports.
#include <jack/jack.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "audio/PianoPlayback.h"

namespace {

struct Listener {
    jack_client_t* client = nullptr;
    jack_port_t* input = nullptr;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> loudFrames{0};
    std::atomic<uint64_t> cycles{0};
    std::atomic<uint64_t> lastLoudCycle{0};  // 1-based; 0 before any
    // A note to request from inside a cycle (0: none). The piano runs before the listener in a
    // cycle (it feeds it), so a request made here is first seen by the piano's next cycle.
    std::atomic<int> noteToRequest{0};
    std::atomic<uint64_t> requestCycle{0};
    std::atomic<uint64_t> firstLoudAfterRequest{0};
};

int Process(jack_nframes_t count, void* arg) {
    auto& listener = *static_cast<Listener*>(arg);
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(listener.input, count));
    uint64_t loud = 0;
    for (jack_nframes_t i = 0; i < count; ++i) loud += std::fabs(samples[i]) > 0.001f;
    const uint64_t cycle = listener.cycles.fetch_add(1, std::memory_order_relaxed) + 1;
    if (loud > 0) {
        listener.lastLoudCycle.store(cycle, std::memory_order_relaxed);
        if (listener.requestCycle.load(std::memory_order_relaxed) != 0 &&
            listener.firstLoudAfterRequest.load(std::memory_order_relaxed) == 0)
            listener.firstLoudAfterRequest.store(cycle, std::memory_order_relaxed);
    }
    if (const int note = listener.noteToRequest.exchange(0, std::memory_order_relaxed); note != 0) {
        PianoNoteRequests[note].store(110, std::memory_order_relaxed);
        listener.requestCycle.store(cycle, std::memory_order_release);
    }
    listener.frames.fetch_add(count, std::memory_order_relaxed);
    listener.loudFrames.fetch_add(loud, std::memory_order_relaxed);
    return 0;
}

// Polls until the condition holds or a generous deadline passes (never a fixed wait).
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Opens the listener, starts the piano with the given buffer size and connects its first output
// to the listener.
::testing::AssertionResult ListenToThePiano(Listener& listener, uint32_t audioBufferSize) {
    listener.client = jack_client_open("korvane-test-listener", JackNoStartServer, nullptr);
    if (listener.client == nullptr) return ::testing::AssertionFailure() << "the JACK server is not reachable";
    listener.input = jack_port_register(listener.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (listener.input == nullptr) return ::testing::AssertionFailure() << "no listener port";
    jack_set_process_callback(listener.client, Process, &listener);
    if (jack_activate(listener.client) != 0) return ::testing::AssertionFailure() << "listener not activated";

    if (!StartPianoPlayback("JACK", "default", audioBufferSize, false))
        return ::testing::AssertionFailure() << "the piano did not start";
    // The piano's first output port: a port of a client that is neither ours nor the server's.
    std::string piano;
    const bool found = Eventually([&] {
        const char** ports = jack_get_ports(listener.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        for (size_t i = 0; ports != nullptr && ports[i] != nullptr; ++i) {
            const std::string name = ports[i];
            if (name.rfind("system:", 0) != 0 && name.rfind("korvane-test-listener:", 0) != 0) {
                piano = name;
                break;
            }
        }
        jack_free(ports);
        return !piano.empty();
    });
    if (!found) return ::testing::AssertionFailure() << "the piano registered no output port";
    if (jack_connect(listener.client, piano.c_str(), jack_port_name(listener.input)) != 0)
        return ::testing::AssertionFailure() << "cannot connect " << piano;
    return ::testing::AssertionSuccess();
}

TEST(PianoPlaybackJackTest, PianoSoundsThroughTheJackServer) {
    if (std::getenv("KORVANE_JACK_SERVER") == nullptr) GTEST_SKIP() << "run under scripts/with-jack";
    Listener listener;
    ASSERT_TRUE(ListenToThePiano(listener, 256));

    PianoNoteRequests[60].store(110);
    EXPECT_TRUE(Eventually([&] { return listener.loudFrames.load() > 4410; })) << "the note reached the server";
    const uint64_t before = listener.frames.load();
    EXPECT_TRUE(Eventually([&] { return listener.frames.load() > before + 44100; })) << "frames keep flowing";
    PianoNoteRequests[60].store(0);
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
    jack_client_close(listener.client);
}

// A key's note is heard in the server's next cycle, whatever the audio buffer size: the piano
// renders what each cycle asks for, with no buffer of its own period in front of the server (with
// one, a note waited up to that period longer, here two or three of the server's cycles).
TEST(PianoPlaybackJackTest, ARequestSoundsInTheServersNextCycle) {
    if (std::getenv("KORVANE_JACK_SERVER") == nullptr) GTEST_SKIP() << "run under scripts/with-jack";
    Listener listener;
    ASSERT_TRUE(ListenToThePiano(listener, 512));
    const auto quietFor = [&](uint64_t cycles) {
        return Eventually([&] { return listener.cycles.load() >= listener.lastLoudCycle.load() + cycles; });
    };
    // Each note in its own phase of the piano's rendering against the server's cycles; keys whose
    // samples are loud from their first frames (some of this piano's samples rise over more than
    // one cycle).
    const int notes[] = {60, 62, 64, 72, 74, 76};
    for (const int note : notes) {
        SCOPED_TRACE(note);
        ASSERT_TRUE(quietFor(20)) << "the last note fell silent";
        listener.firstLoudAfterRequest.store(0);
        listener.requestCycle.store(0);
        listener.noteToRequest.store(note);
        ASSERT_TRUE(Eventually([&] { return listener.firstLoudAfterRequest.load() != 0; })) << "the note sounded";
        EXPECT_EQ(listener.firstLoudAfterRequest.load(), listener.requestCycle.load() + 1);
        PianoNoteRequests[note].store(0);
    }
    StopPianoPlayback();
    jack_client_close(listener.client);
}

}  // namespace
