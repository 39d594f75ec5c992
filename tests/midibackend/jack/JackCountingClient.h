// An exact JACK client for loss and order measurements: it sends a numbered stream of note-ons
// and note-offs at a fixed rate from its process callback (with a clock pulse after every eighth
// event if asked), and counts in its process callback what arrives on its input, checking the
// numbering and each pulse's place. Every figure is counted where JACK hands the events over, so
// nothing between the callback and a test thread can blur it.
//
// Threads: Start/Figures from one thread; the counting runs in JACK's process thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <thread>

#include "tests/midibackend/jack/JackMidiClient.h"

namespace JackTest {

class CountingClient {
public:
    explicit CountingClient(const std::string& name) {
        const MidiClient opened = OpenMidiClient(name, &CountingClient::Process, &CountingClient::Xrun, this);
        client_ = opened.client;
        name_ = opened.name;
        in_ = opened.in;
        out_ = opened.out;
        ready_.store(true, std::memory_order_release);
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
        uint64_t skipped = 0;           // cycles of the server the callback did not run in
        uint64_t reordered = 0;         // first arrivals of a number after a later number's
        uint64_t clocks = 0;            // clock pulses that arrived
        uint64_t clocksOutOfPlace = 0;  // pulses that arrived among notes they were not sent between
    };

    // Sends `events` events at `perSecond` from the next cycle on, with `clocks` a clock pulse
    // right after each event k with k % 8 == 7; the counts start afresh.
    void Start(uint64_t events, uint64_t perSecond, bool clocks = false) {
        total_.store(0, std::memory_order_relaxed);
        rate_.store(perSecond, std::memory_order_relaxed);
        sendClocks_.store(clocks, std::memory_order_relaxed);
        reset_.store(true, std::memory_order_relaxed);
        total_.store(events, std::memory_order_release);
    }

    // The counts started afresh (Start's reset reached the process callback).
    bool Counting() const { return !reset_.load(std::memory_order_acquire); }

    // Sends no more; the counts stay.
    void Stop() { total_.store(0, std::memory_order_release); }

    Counts Figures() const {
        Counts counts;
        counts.sent = sent_.load(std::memory_order_acquire);
        counts.received = received_.load(std::memory_order_acquire);
        counts.missing = missing_.load(std::memory_order_acquire);
        counts.duplicates = duplicates_.load(std::memory_order_acquire);
        counts.strays = strays_.load(std::memory_order_acquire);
        counts.xruns = xruns_.load(std::memory_order_acquire);
        counts.skipped = skipped_.load(std::memory_order_acquire);
        counts.reordered = reordered_.load(std::memory_order_acquire);
        counts.clocks = clocks_.load(std::memory_order_acquire);
        counts.clocksOutOfPlace = clocksOutOfPlace_.load(std::memory_order_acquire);
        return counts;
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
        // The client is active before its handle and ports are stored.
        if (!self->ready_.load(std::memory_order_acquire)) return 0;
        self->skipped_.fetch_add(self->gaps_.Missed(jack_last_frame_time(self->client_), frames),
                                 std::memory_order_relaxed);
        const uint64_t total = self->total_.load(std::memory_order_acquire);
        if (self->reset_.exchange(false, std::memory_order_acq_rel)) {
            self->next_ = self->expected_ = self->elapsed_ = 0;
            self->clockOwed_ = self->lastWasNew_ = self->clockPending_ = false;
            self->seen_.fill(false);
            for (auto* count : {&self->skipped_, &self->sent_, &self->received_, &self->missing_, &self->duplicates_,
                                &self->strays_, &self->reordered_, &self->clocks_, &self->clocksOutOfPlace_})
                count->store(0, std::memory_order_relaxed);
        }
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        if (total) {
            const uint64_t rate = self->rate_.load(std::memory_order_relaxed);
            const uint64_t sampleRate = jack_get_sample_rate(self->client_);
            const bool clocks = self->sendClocks_.load(std::memory_order_relaxed);
            const uint8_t pulse = 0xF8;
            // Event k is due at frame k * sampleRate / rate from the start.
            while (self->next_ < total) {
                const uint64_t due = self->next_ * sampleRate / rate;
                const uint32_t offset = due > self->elapsed_ ? uint32_t(due - self->elapsed_) : 0;
                if (self->clockOwed_) {  // the pulse after the last event, which did not fit
                    if (jack_midi_event_write(out, 0, &pulse, 1) != 0) break;
                    self->clockOwed_ = false;
                }
                if (due >= self->elapsed_ + frames) break;
                uint8_t bytes[3];
                Encode(self->next_, bytes);
                if (jack_midi_event_write(out, offset, bytes, 3) != 0) break;  // full: the rest next cycle
                self->clockOwed_ = clocks && self->next_ % 8 == 7;
                if (self->clockOwed_ && jack_midi_event_write(out, offset, &pulse, 1) == 0) self->clockOwed_ = false;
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

    // The next number expected, one further on (what came between is missing), one already
    // counted (a duplicate: JACK hands on a late client's last buffer again after an xrun) or one
    // that was missing (reordered). A clock pulse is in its place when a pulse was sent between
    // the new numbers that arrived right before and after it.
    void Count(const jack_midi_event_t& event) {
        constexpr uint64_t kWindow = 4096;
        if (event.size == 1 && event.buffer[0] == 0xF8) {
            clocks_.fetch_add(1, std::memory_order_relaxed);
            clockPending_ = lastWasNew_;  // after a duplicate or a reordered one: no telling
            lastWasNew_ = false;
            return;
        }
        for (uint64_t j = 0; j < kWindow; ++j) {
            const uint64_t k = expected_ + j;
            if (!Is(event, k)) continue;
            missing_.fetch_add(j, std::memory_order_relaxed);
            for (uint64_t m = expected_; m < k; ++m) seen_[m % seen_.size()] = false;
            seen_[k % seen_.size()] = true;
            // The first pulse sent after the last new number must have been sent before this one.
            if (clockPending_ && lastNew_ / 8 * 8 + 7 >= k) clocksOutOfPlace_.fetch_add(1, std::memory_order_relaxed);
            clockPending_ = false;
            lastNew_ = k;
            lastWasNew_ = true;
            expected_ = k + 1;
            received_.fetch_add(1, std::memory_order_release);
            return;
        }
        lastWasNew_ = clockPending_ = false;
        for (uint64_t j = 1; j <= kWindow && j <= expected_; ++j) {
            const uint64_t k = expected_ - j;
            if (!Is(event, k)) continue;
            if (seen_[k % seen_.size()]) {
                duplicates_.fetch_add(1, std::memory_order_relaxed);
            } else {
                seen_[k % seen_.size()] = true;
                missing_.fetch_sub(1, std::memory_order_relaxed);
                reordered_.fetch_add(1, std::memory_order_relaxed);
                received_.fetch_add(1, std::memory_order_release);
            }
            return;
        }
        strays_.fetch_add(1, std::memory_order_relaxed);
    }

    std::atomic<bool> ready_{false};
    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* out_ = nullptr;
    jack_port_t* in_ = nullptr;
    std::atomic<uint64_t> total_{0};
    std::atomic<uint64_t> rate_{1};
    std::atomic<bool> reset_{false};
    std::atomic<bool> sendClocks_{false};
    // Process callback only.
    uint64_t next_ = 0;
    uint64_t expected_ = 0;
    uint64_t elapsed_ = 0;
    bool clockOwed_ = false;         // the pulse after the last event sent is still to go
    std::array<bool, 8192> seen_{};  // numbers up to the window behind `expected_` that arrived
    uint64_t lastNew_ = 0;           // the last number that arrived first
    bool lastWasNew_ = false;        // the last arrival was that number
    bool clockPending_ = false;      // a pulse came right after it: its place is told by the next new one
    CycleGaps gaps_;
    // Written by the process callback.
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> missing_{0};
    std::atomic<uint64_t> duplicates_{0};
    std::atomic<uint64_t> strays_{0};
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> skipped_{0};
    std::atomic<uint64_t> reordered_{0};
    std::atomic<uint64_t> clocks_{0};
    std::atomic<uint64_t> clocksOutOfPlace_{0};
};

// Until the receivers' arrivals stop: their counts stay the same over a pause.
inline void UntilQuiet(std::initializer_list<const CountingClient*> receivers,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(300)) {
    const auto arrived = [&] {
        uint64_t sum = 0;
        for (const CountingClient* receiver : receivers) sum += receiver->Figures().received;
        return sum;
    };
    for (uint64_t seen = ~0ull; arrived() != seen;) {
        seen = arrived();
        std::this_thread::sleep_for(pause);
    }
}

}  // namespace JackTest
