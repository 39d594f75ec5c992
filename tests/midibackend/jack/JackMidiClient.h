// Opens the test clients' common shape: a JACK client with one MIDI input "in" and one MIDI output
// "out", its process (and optional xrun) callback set, active.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace JackTest {

struct MidiClient {
    jack_client_t* client = nullptr;  // none when the server refused it
    std::string name;                 // as the server named it
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
};

// The server's cycles a client's process callback did not run in (PipeWire's JACK, loaded, skips a
// client's cycle now and then and says nothing of it; what such a cycle brought is lost). Fed each
// cycle's first frame from the callback.
struct CycleGaps {
    bool ran = false;
    jack_nframes_t lastStart = 0;

    uint64_t Missed(jack_nframes_t start, jack_nframes_t frames) {
        const uint64_t missed = ran && start - lastStart > frames ? (start - lastStart) / frames - 1 : 0;
        if (missed > 0) {
            const uint64_t at = gaps.load(std::memory_order_relaxed);
            ranges[at % ranges.size()].store(uint64_t(lastStart + frames) << 32 | start, std::memory_order_relaxed);
            gaps.store(at + 1, std::memory_order_release);
        }
        ran = true;
        lastStart = start;
        return missed;
    }

    // Whether a cycle missed lies in the server's frames [begin, end) (of the last gaps kept; any
    // thread).
    bool Touches(jack_nframes_t begin, jack_nframes_t end) const {
        const uint64_t count = gaps.load(std::memory_order_acquire);
        for (uint64_t i = count > ranges.size() ? count - ranges.size() : 0; i < count; ++i) {
            const uint64_t range = ranges[i % ranges.size()].load(std::memory_order_relaxed);
            if (FramesOverlap(uint32_t(range >> 32), uint32_t(range), begin, end)) return true;
        }
        return false;
    }

    // The runs of cycles missed, as below (the last ones kept; any thread).
    std::vector<std::pair<uint32_t, uint32_t>> Runs() const {
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        const uint64_t count = gaps.load(std::memory_order_acquire);
        for (uint64_t i = count > ranges.size() ? count - ranges.size() : 0; i < count; ++i) {
            const uint64_t range = ranges[i % ranges.size()].load(std::memory_order_relaxed);
            runs.emplace_back(uint32_t(range >> 32), uint32_t(range));
        }
        return runs;
    }

    // [a, b) and [c, d) of the server's frame counter, which wraps.
    static bool FramesOverlap(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return int32_t(b - c) > 0 && int32_t(d - a) > 0;
    }

    // Written by the process callback: each run of missed cycles as [first frame, first frame of
    // the next cycle run).
    std::array<std::atomic<uint64_t>, 256> ranges{};
    std::atomic<uint64_t> gaps{0};
};

// attempts > 1: jackd's default server gives a client it cannot reach within its time-out (a
// loaded machine, a server just started) no activation, and the client is opened again after a
// pause, as a user plugs a device in again. A client that cannot open at all is not retried.
inline MidiClient OpenMidiClient(const std::string& name, JackProcessCallback process, JackXRunCallback xrun, void* arg,
                                 int attempts = 1) {
    MidiClient opened;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        opened.client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!opened.client) return {};
        opened.name = jack_get_client_name(opened.client);
        opened.out = jack_port_register(opened.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        opened.in = jack_port_register(opened.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(opened.client, process, arg);
        if (xrun) jack_set_xrun_callback(opened.client, xrun, arg);
        if (jack_activate(opened.client) == 0) return opened;
        jack_client_close(opened.client);
    }
    return {};
}

}  // namespace JackTest
