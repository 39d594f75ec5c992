// An exact JACK client for loss measurements: it sends a numbered stream of note-ons and
// note-offs at a fixed rate from its process callback, and counts in its process callback what
// arrives on its input, checking the numbering. Every figure is counted where JACK hands the
// events over, so nothing between the callback and a test thread can blur it.
//
// Threads: Start/Figures from one thread; the counting runs in JACK's process thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace JackTest {

class CountingClient {
public:
    explicit CountingClient(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        name_ = jack_get_client_name(client_);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &CountingClient::Process, this);
        jack_set_xrun_callback(client_, &CountingClient::Xrun, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~CountingClient() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    CountingClient(const CountingClient&) = delete;
    CountingClient& operator=(const CountingClient&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Name() const { return name_; }
    jack_client_t* Client() const { return client_; }

    struct Counts {
        uint64_t sent = 0;        // events the callback wrote to its output
        uint64_t received = 0;    // events that arrived on its input, each number once
        uint64_t missing = 0;     // numbers skipped (an event after them came)
        uint64_t duplicates = 0;  // arrivals of a number already counted
        uint64_t strays = 0;      // arrivals that are no event of the stream near where it is
        uint64_t xruns = 0;
    };

    // Sends `events` events at `perSecond` from the next cycle on; the counts start afresh.
    void Start(uint64_t events, uint64_t perSecond) {
        total_.store(0, std::memory_order_relaxed);
        rate_.store(perSecond, std::memory_order_relaxed);
        reset_.store(true, std::memory_order_relaxed);
        total_.store(events, std::memory_order_release);
    }

    Counts Figures() const {
        return {sent_.load(std::memory_order_acquire),    received_.load(std::memory_order_acquire),
                missing_.load(std::memory_order_acquire), duplicates_.load(std::memory_order_acquire),
                strays_.load(std::memory_order_acquire),  xruns_.load(std::memory_order_acquire)};
    }

    // Event k: pair k/2 as a note-on (even k) or its note-off (odd k), both with the pair's
    // number in key and velocity.
    static void Encode(uint64_t k, uint8_t (&bytes)[3]) {
        const uint64_t pair = (k / 2) % (128 * 127);
        bytes[0] = k % 2 ? 0x80 : 0x90;
        bytes[1] = uint8_t(pair % 128);
        bytes[2] = uint8_t(1 + pair / 128);
    }

private:
    static int Xrun(void* arg) {
        static_cast<CountingClient*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<CountingClient*>(arg);
        const uint64_t total = self->total_.load(std::memory_order_acquire);
        if (self->reset_.exchange(false, std::memory_order_acq_rel)) {
            self->next_ = self->expected_ = self->elapsed_ = 0;
            self->sent_.store(0, std::memory_order_relaxed);
            self->received_.store(0, std::memory_order_relaxed);
            self->missing_.store(0, std::memory_order_relaxed);
            self->duplicates_.store(0, std::memory_order_relaxed);
            self->strays_.store(0, std::memory_order_relaxed);
        }
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        if (total) {
            const uint64_t rate = self->rate_.load(std::memory_order_relaxed);
            const uint64_t sampleRate = jack_get_sample_rate(self->client_);
            // Event k is due at frame k * sampleRate / rate from the start.
            while (self->next_ < total) {
                const uint64_t due = self->next_ * sampleRate / rate;
                if (due >= self->elapsed_ + frames) break;
                uint8_t bytes[3];
                Encode(self->next_, bytes);
                const uint32_t offset = due > self->elapsed_ ? uint32_t(due - self->elapsed_) : 0;
                if (jack_midi_event_write(out, offset, bytes, 3) != 0) break;  // full: the rest next cycle
                ++self->next_;
                self->sent_.fetch_add(1, std::memory_order_release);
            }
            self->elapsed_ += frames;
        }
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0) continue;
            self->Count(event);
        }
        return 0;
    }

    static bool Is(const jack_midi_event_t& event, uint64_t k) {
        uint8_t bytes[3];
        Encode(k, bytes);
        return event.size == 3 && event.buffer[0] == bytes[0] && event.buffer[1] == bytes[1] &&
               event.buffer[2] == bytes[2];
    }

    // The next number expected, one further on (what came between is missing), or one already
    // counted (a duplicate: JACK hands on a late client's last buffer again after an xrun).
    void Count(const jack_midi_event_t& event) {
        constexpr uint64_t kWindow = 4096;
        for (uint64_t j = 0; j < kWindow; ++j) {
            if (!Is(event, expected_ + j)) continue;
            missing_.fetch_add(j, std::memory_order_relaxed);
            expected_ += j + 1;
            received_.fetch_add(1, std::memory_order_release);
            return;
        }
        for (uint64_t j = 1; j <= kWindow && j <= expected_; ++j) {
            if (Is(event, expected_ - j)) {
                duplicates_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
        }
        strays_.fetch_add(1, std::memory_order_relaxed);
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> rate_{1};
    std::atomic<bool> reset_{false};
    // Process callback only.
    uint64_t next_ = 0;
    uint64_t expected_ = 0;
    uint64_t elapsed_ = 0;
    // Written by the process callback.
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> missing_{0};
    std::atomic<uint64_t> duplicates_{0};
    std::atomic<uint64_t> strays_{0};
    std::atomic<uint64_t> xruns_{0};
};

}  // namespace JackTest
