// The floor of key-to-sound latency: piano playback started as the desktop program starts it (on
// the JACK back end), each note requested directly (as the UI's pass does after a key press), and
// the time from the request to the first loud frame leaving the JACK server, heard by a JACK client of
// this program connected to the playback's outputs.
//
// Usage (beside a JACK server): korvane_piano_floor [PRESSES] [AUDIO_BUFFER_SIZE]
// Prints each latency in microseconds on one line, then p50, p99 and the largest.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/PianoPlayback.h"

namespace {

constexpr float kThreshold = 0.001f;  // -60 dBFS, as the end-to-end audio probe

jack_client_t* Client = nullptr;
jack_port_t* Inputs[2] = {};
std::atomic<jack_time_t> LoudSince{0};  // JACK time of the first loud frame; 0 while silent

int Process(jack_nframes_t frames, void*) {
    jack_nframes_t first = frames;
    for (jack_port_t* port : Inputs) {
        const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
        for (jack_nframes_t i = 0; i < first; ++i)
            if (samples[i] > kThreshold || samples[i] < -kThreshold) first = i;
    }
    if (first == frames) {
        LoudSince.store(0, std::memory_order_relaxed);
    } else if (LoudSince.load(std::memory_order_relaxed) == 0) {
        // This cycle's buffer leaves the server during the next one, as the end-to-end audio probe counts.
        LoudSince.store(jack_frames_to_time(Client, jack_last_frame_time(Client) + frames + first),
                        std::memory_order_relaxed);
    }
    return 0;
}

void ConnectOtherOutputs() {
    const char** ports = jack_get_ports(Client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (ports == nullptr) return;
    for (int i = 0; ports[i] != nullptr; ++i) {
        jack_port_t* port = jack_port_by_name(Client, ports[i]);
        if (port == nullptr || jack_port_is_mine(Client, port)) continue;
        if (!jack_port_connected_to(Inputs[i % 2], ports[i]))
            (void)jack_connect(Client, ports[i], jack_port_name(Inputs[i % 2]));
    }
    jack_free(ports);
}

bool WaitFor(bool loud, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if ((LoudSince.load(std::memory_order_relaxed) != 0) == loud) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::atoi(argv[1]) : 200;
    const uint32_t bufferSize = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 512;
    jack_status_t status{};
    Client = jack_client_open("PianoFloor", JackNoStartServer, &status);
    if (Client == nullptr) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        const char* name = c == 0 ? "in_1" : "in_2";
        Inputs[c] = jack_port_register(Client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }
    jack_set_process_callback(Client, Process, nullptr);
    if (jack_activate(Client) != 0 || !StartPianoPlayback("JACK", "", bufferSize, false)) {
        std::fprintf(stderr, "cannot start the client or the piano on JACK\n");
        return 1;
    }
    ConnectOtherOutputs();
    std::vector<double> latencies;
    for (int n = 0; n < presses; ++n) {
        if (!WaitFor(false, 10.0)) break;
        const jack_time_t requested = jack_get_time();
        PianoNoteRequests[60].store(100, std::memory_order_relaxed);
        if (!WaitFor(true, 10.0)) {
            std::fprintf(stderr, "no sound for request %d\n", n);
            break;
        }
        latencies.push_back(static_cast<double>(static_cast<int64_t>(LoudSince.load() - requested)));
        PianoNoteRequests[60].store(0, std::memory_order_relaxed);
    }
    const jack_nframes_t period = jack_get_buffer_size(Client), rate = jack_get_sample_rate(Client);
    StopPianoPlayback();
    jack_client_close(Client);
    if (latencies.empty()) return 1;
    for (double l : latencies) std::printf("%.0f\n", l);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
    };
    std::printf("presses %zu p50 %.2f ms p99 %.2f ms max %.2f ms (JACK period %u frames at %u Hz)\n", latencies.size(),
                at(0.5) / 1e3, at(0.99) / 1e3, latencies.back() / 1e3, period, rate);
    return 0;
}
