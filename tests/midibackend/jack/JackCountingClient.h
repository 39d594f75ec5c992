// An exact JACK client for loss and order measurements: it sends a numbered stream of note-ons
// and note-offs at a fixed rate from its process callback (with a clock pulse after every eighth
// event if asked), and counts in its process callback what arrives on its input, checking the
// numbering and each pulse's place. Every figure is counted where JACK hands the events over, so
// nothing between the callback and a test thread can blur it.
//
// Threads: Start/Figures from one thread; the counting runs in JACK's process thread.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/midi/jack/Diagnostics.h"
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

    // Whether the server skipped a cycle of it in its frames [begin, end).
    bool SkippedWithin(jack_nframes_t begin, jack_nframes_t end) const { return gaps_.Touches(begin, end); }
    // The server's cycles its callback did not run in.
    const CycleGaps& Gaps() const { return gaps_; }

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

// When the machine kept the program's process thread from running: a probe at the start of each
// of the program's cycles reads how long the thread has waited, runnable, for a processor (the
// kernel's run-queue wait, which slowness of our own code does not add to) and keeps the time of
// each cycle before which it waited half a period or more. One at a time.
class ProcessThreadWaits {
public:
    explicit ProcessThreadWaits(jack_client_t* client) : client_(client) {
        const uint64_t periodNs = uint64_t(jack_get_buffer_size(client)) * 1000000000ull / jack_get_sample_rate(client);
        Threshold().store(periodNs / 2, std::memory_order_relaxed);
        Count().store(0, std::memory_order_relaxed);
        LastWait().store(0, std::memory_order_relaxed);
        MidiServices::Jack::SetCycleProbe(&Probe);
    }
    ~ProcessThreadWaits() { MidiServices::Jack::SetCycleProbe(nullptr); }
    ProcessThreadWaits(const ProcessThreadWaits&) = delete;
    ProcessThreadWaits& operator=(const ProcessThreadWaits&) = delete;

    // Whether such a cycle began in the server's frames [begin, end + 2 periods): a run of
    // disturbed cycles ends with the one after it.
    bool Within(uint32_t begin, uint32_t end) const {
        const uint32_t slack = 2 * jack_get_buffer_size(client_);
        const uint64_t count = Count().load(std::memory_order_acquire);
        for (uint64_t i = count > Stamps().size() ? count - Stamps().size() : 0; i < count; ++i) {
            const uint32_t frame = jack_time_to_frames(client_, Stamps()[i % Stamps().size()].load());
            if (CycleGaps::FramesOverlap(frame, frame + 1, begin, end + slack)) return true;
        }
        return false;
    }
    uint64_t Cycles() const { return Count().load(std::memory_order_acquire); }

private:
    static void Probe() {
        char text[128] = {};
        const int fd = open("/proc/thread-self/schedstat", O_RDONLY);
        if (fd < 0) return;
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        unsigned long long onCpu = 0, waited = 0;
        if (got <= 0 || std::sscanf(text, "%llu %llu", &onCpu, &waited) != 2) return;
        const uint64_t last = LastWait().exchange(waited, std::memory_order_relaxed);
        if (last == 0 || waited - last < Threshold().load(std::memory_order_relaxed)) return;
        const uint64_t at = Count().load(std::memory_order_relaxed);
        Stamps()[at % Stamps().size()].store(jack_get_time(), std::memory_order_relaxed);
        Count().store(at + 1, std::memory_order_release);
    }
    static std::array<std::atomic<jack_time_t>, 1024>& Stamps() {
        static std::array<std::atomic<jack_time_t>, 1024> stamps{};
        return stamps;
    }
    static std::atomic<uint64_t>& Count() {
        static std::atomic<uint64_t> count{0};
        return count;
    }
    static std::atomic<uint64_t>& LastWait() {
        static std::atomic<uint64_t> wait{0};
        return wait;
    }
    static std::atomic<uint64_t>& Threshold() {
        static std::atomic<uint64_t> threshold{0};
        return threshold;
    }

    jack_client_t* client_;
};

// Cycles in which a path through the program may have lost messages for reasons not its own: each
// run of frames the program marked disturbed (its skipped or late cycles) or the path's receiver
// skipped counts, in cycles, where a client off that path skipped a cycle in the same frames too
// (the server ran that cycle without more than our path), or where the machine kept our process
// thread from running just before (ProcessThreadWaits), or, where given, within the frames of a
// change of the graph around our client (PipeWire's graph reconfigures a client whose ports are
// registered anew or whose linked client closes, and now and then runs a cycle without it). But jackd skips the next cycle for every
// client when one ran past a cycle's end, and names that client in its log: for each time it
// named ours, the longest such run is put down to our lateness and does not count.
struct MissedBeside {
    uint64_t cycles = 0;         // what counts
    uint64_t runs = 0;           // runs of the path's, in all
    uint64_t runsBeside = 0;     // of which a client off the path skipped cycles too
    uint64_t runsAtChanges = 0;  // of the others, those within a change of the graph around ours
    uint64_t runsWithheld = 0;   // of the others, those the machine kept our process thread from
    uint64_t namedLate = 0;      // the server's lines naming our client late
    std::vector<std::pair<uint32_t, uint32_t>> unexplained;  // the runs that do not count
};

// The lines of the server's log (scripts/with-jack's KORVANE_JACK_LOG) in which jackd says the
// client ran past a cycle's end: still running when the cycle ran out, or finished after the next
// began. (A client it names "Triggered" waited for one before it.)
inline uint64_t ServerNamedLate(const std::string& client) {
    const char* path = std::getenv("KORVANE_JACK_LOG");
    if (!path) return 0;
    std::ifstream log(path);
    uint64_t lines = 0;
    for (std::string line; std::getline(log, line);) {
        lines += line.find("client = " + client + " was not finished, state = Running") != std::string::npos ||
                 line.find("client " + client + " finished after current callback") != std::string::npos;
    }
    return lines;
}

inline MissedBeside CyclesMissedBeside(const std::vector<std::pair<uint32_t, uint32_t>>& path,
                                       std::initializer_list<const CycleGaps*> offPath, const ProcessThreadWaits& waits,
                                       uint32_t from, uint32_t to, uint32_t period, uint64_t namedLate,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& graphChanges = {}) {
    MissedBeside found;
    found.namedLate = namedLate;
    std::vector<uint64_t> beside;  // each such run's cycles
    for (const auto& [begin, end] : path) {
        if (!CycleGaps::FramesOverlap(begin, end, from, to)) continue;
        ++found.runs;
        if (std::any_of(offPath.begin(), offPath.end(),
                        [&](const CycleGaps* other) { return other->Touches(begin, end); })) {
            ++found.runsBeside;
        } else if (waits.Within(begin, end)) {
            ++found.runsWithheld;
        } else if (std::any_of(graphChanges.begin(), graphChanges.end(), [&](const auto& change) {
                       return CycleGaps::FramesOverlap(begin, end, change.first, change.second);
                   })) {
            ++found.runsAtChanges;
        } else {
            found.unexplained.emplace_back(begin, end);
            continue;
        }
        beside.push_back((uint32_t(end - begin) + period - 1) / period);
    }
    std::sort(beside.begin(), beside.end(), std::greater<>());
    for (size_t i = size_t(std::min<uint64_t>(namedLate, beside.size())); i < beside.size(); ++i)
        found.cycles += beside[i];
    return found;
}

// The runs, as frames from `from`, and the changes of the graph likewise, for a failure's output.
inline std::string DescribeRuns(const std::vector<std::pair<uint32_t, uint32_t>>& runs, uint32_t from) {
    std::string text;
    for (const auto& [begin, end] : runs)
        text += " [" + std::to_string(int32_t(begin - from)) + ", " + std::to_string(int32_t(end - from)) + ")";
    return text.empty() ? " none" : text;
}

}  // namespace JackTest
