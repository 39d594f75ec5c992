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
};

int Process(jack_nframes_t count, void* arg) {
    auto& listener = *static_cast<Listener*>(arg);
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(listener.input, count));
    uint64_t loud = 0;
    for (jack_nframes_t i = 0; i < count; ++i) loud += std::fabs(samples[i]) > 0.001f;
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

TEST(PianoPlaybackJackTest, PianoSoundsThroughTheJackServer) {
    if (std::getenv("KORVANE_JACK_SERVER") == nullptr) GTEST_SKIP() << "run under scripts/with-jack";
    Listener listener;
    listener.client = jack_client_open("korvane-test-listener", JackNoStartServer, nullptr);
    ASSERT_NE(listener.client, nullptr) << "the JACK server is not reachable";
    listener.input = jack_port_register(listener.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_NE(listener.input, nullptr);
    jack_set_process_callback(listener.client, Process, &listener);
    ASSERT_EQ(jack_activate(listener.client), 0);

    ASSERT_TRUE(StartPianoPlayback("JACK", "default", 256, false));
    // The piano's first output port: a port of a client that is neither ours nor the server's.
    std::string piano;
    ASSERT_TRUE(Eventually([&] {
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
    }));
    ASSERT_EQ(jack_connect(listener.client, piano.c_str(), jack_port_name(listener.input)), 0) << piano;

    PianoNoteRequests[60].store(110);
    EXPECT_TRUE(Eventually([&] { return listener.loudFrames.load() > 4410; })) << "the note reached the server";
    const uint64_t before = listener.frames.load();
    EXPECT_TRUE(Eventually([&] { return listener.frames.load() > before + 44100; })) << "frames keep flowing";
    PianoNoteRequests[60].store(0);
    StopPianoPlayback();
    EXPECT_FALSE(PianoPlaybackRunning());
    jack_client_close(listener.client);
}

}  // namespace
