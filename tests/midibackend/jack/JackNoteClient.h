// A JACK client of the disruption tests that plays a keyboard or a synth, counting in its
// process callback:
// - sending (port "out"): a numbered stream of short notes at a fixed rate, beside one note held
//   once pressed ("the drone", channel 16), or keys held and let go in turn (for an
//   arpeggiator), noting the frame each number and the final note-offs were sent at; stopped,
//   it sends the note-offs of what it holds (three cycles running: the server may drop a late
//   client's output in an xrun) and nothing more;
// - receiving (port "in"): which numbers of the stream arrived and at which frame, and the keys
//   left sounding per channel, as a synth holds them: a note-on sounds its key (again, if it
//   sounds: the server may hand on a late client's buffer twice), a note-off ends it.
// A stream outlives its clients: a keyboard that leaves and returns goes on with the numbers it
// had reached, and the receiver of another client's lifetime marks the same numbers. The ports
// can be registered again while the client runs (a stand-in for a bridge that renews its ports).
//
// Threads: one test thread; the process callback runs in JACK's thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace JackTest {

// Event k of a stream: pair k/2 as a note-on (even k) or its note-off (odd k); the pair's number
// is spread over channels 1-8, key and velocity, so 260,096 events are told apart.
struct NoteStream {
    static constexpr uint64_t kPairsPerChannel = 128 * 127;
    static constexpr uint64_t kCapacity = 8 * kPairsPerChannel * 2;

    static void Encode(uint64_t k, uint8_t (&bytes)[3]) {
        const uint64_t pair = (k / 2) % (kCapacity / 2);
        const uint64_t inChannel = pair % kPairsPerChannel;
        bytes[0] = uint8_t((k % 2 ? 0x80 : 0x90) | (pair / kPairsPerChannel));
        bytes[1] = uint8_t(inChannel % 128);
        bytes[2] = uint8_t(1 + inChannel / 128);
    }

    // The number of a stream event, if these bytes are one.
    static std::optional<uint64_t> Decode(const uint8_t* bytes, size_t size) {
        if (size != 3 || (bytes[0] & 0x0F) >= 8 || bytes[1] > 127 || bytes[2] < 1 || bytes[2] > 127)
            return std::nullopt;
        const uint8_t kind = bytes[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90) return std::nullopt;
        const uint64_t pair = (bytes[0] & 0x0F) * kPairsPerChannel + (bytes[2] - 1) * 128u + bytes[1];
        return pair * 2 + (kind == 0x80 ? 1 : 0);
    }

    std::atomic<uint64_t> next{0};  // the next number to send
    // Note-offs never sent: a client that begins where another left mid-pair skips its note-off.
    std::vector<std::atomic<bool>> skipped = std::vector<std::atomic<bool>>(kCapacity);
    // Frame of arrival plus one, per number (0: not arrived).
    std::vector<std::atomic<uint32_t>> arrivals = std::vector<std::atomic<uint32_t>>(kCapacity);
    // Frame the sender wrote it at, plus one, per number (0: not sent).
    std::vector<std::atomic<uint32_t>> sendings = std::vector<std::atomic<uint32_t>>(kCapacity);

    bool Arrived(uint64_t k) const { return arrivals[k % kCapacity].load(std::memory_order_acquire) != 0; }
    uint32_t ArrivalFrame(uint64_t k) const { return arrivals[k % kCapacity].load(std::memory_order_acquire) - 1; }
    std::optional<uint32_t> SentFrame(uint64_t k) const {
        const uint32_t frame = sendings[k % kCapacity].load(std::memory_order_acquire);
        if (frame == 0) return std::nullopt;
        return frame - 1;
    }

    // Numbers in [from, to) that did not arrive, as runs of consecutive numbers.
    std::vector<std::pair<uint64_t, uint64_t>> MissingRuns(uint64_t from, uint64_t to) const {
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        for (uint64_t k = from; k < to; ++k) {
            if (Arrived(k)) continue;
            if (!runs.empty() && runs.back().second == k) {
                runs.back().second = k + 1;
            } else {
                runs.emplace_back(k, k + 1);
            }
        }
        return runs;
    }

    // The first number at or after `from` that arrived, if one did before `to`.
    std::optional<uint64_t> FirstArrivedFrom(uint64_t from, uint64_t to) const {
        for (uint64_t k = from; k < to; ++k) {
            if (Arrived(k)) return k;
        }
        return std::nullopt;
    }
};

// Where a client's cycles may have lost messages, over its lifetimes: frames [begin, end) of the
// cycles its callback missed or ran again and the one after, and of the cycles it finished after
// the server began the next, with that next (the last 4096 such ranges).
class CycleLog {
public:
    void Add(uint32_t begin, uint32_t end) {  // one process callback at a time
        const uint64_t at = count_.load(std::memory_order_relaxed);
        ranges_[at % ranges_.size()].store(uint64_t(begin) << 32 | end, std::memory_order_relaxed);
        count_.store(at + 1, std::memory_order_release);
    }
    // A range meeting [from, to), if any.
    std::optional<std::pair<uint32_t, uint32_t>> Meets(uint32_t from, uint32_t to) const {
        const uint64_t count = count_.load(std::memory_order_acquire);
        for (uint64_t i = count > ranges_.size() ? count - ranges_.size() : 0; i < count; ++i) {
            const uint64_t range = ranges_[i % ranges_.size()].load(std::memory_order_relaxed);
            const uint32_t begin = uint32_t(range >> 32), end = uint32_t(range);
            if (int32_t(begin - to) < 0 && int32_t(from - end) < 0) return std::pair{begin, end};
        }
        return std::nullopt;
    }

private:
    std::array<std::atomic<uint64_t>, 4096> ranges_{};
    std::atomic<uint64_t> count_{0};
};

class NoteClient {
public:
    enum class Plays { Nothing, Stream, HeldKeys };
    static constexpr uint8_t kDroneStatus = 0x9F;
    static constexpr std::array<uint8_t, 2> kDefaultKeys{60, 64};

    struct Options {
        Plays plays = Plays::Nothing;
        NoteStream* sends = nullptr;     // Plays::Stream
        uint32_t notesPerSecond = 1000;  // Plays::Stream
        uint8_t droneKey = 100;          // Plays::Stream
        // Plays::HeldKeys: held together, then let go. Copied from an array: GCC 12 at -O2 takes an
        // initializer list here for a read of uninitialised memory.
        std::vector<uint8_t> keys = std::vector<uint8_t>(kDefaultKeys.begin(), kDefaultKeys.end());
        double holdSeconds = 0.3, restSeconds = 0.1;
        bool receives = false;
        NoteStream* marks = nullptr;             // the stream whose numbers arrive here, if any
        std::atomic<uint64_t>* xruns = nullptr;  // counted here too, shared across clients
        CycleLog* cycleLog = nullptr;            // where this client's cycles were disturbed
    };

    NoteClient(const std::string& name, Options options) : options_(std::move(options)) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        name_ = jack_get_client_name(client_);
        sampleRate_ = jack_get_sample_rate(client_);
        RegisterPorts();
        jack_set_process_callback(client_, &NoteClient::Process, this);
        jack_set_xrun_callback(client_, &NoteClient::Xrun, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~NoteClient() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    NoteClient(const NoteClient&) = delete;
    NoteClient& operator=(const NoteClient&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Name() const { return name_; }
    std::string OutPort() const { return name_ + ":out"; }
    std::string InPort() const { return name_ + ":in"; }
    jack_client_t* Client() const { return client_; }
    // The server's frame time, once this client has run a cycle: until then PipeWire's JACK
    // counts a new client's frame time from another start (bounded: a stalled server waits 30 s).
    uint32_t Now() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Cycles() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jack_frame_time(client_);
    }
    uint32_t SampleRate() const { return sampleRate_; }
    uint64_t Cycles() const { return cycles_.load(std::memory_order_acquire); }

    // Plays on no more: what is held is let go in the next cycle, a stream ends with its pair.
    void Stop() {
        stop_.store(true, std::memory_order_release);
        if (options_.plays == Plays::Nothing) stopped_.store(true, std::memory_order_release);
    }
    bool Stopped() const { return stopped_.load(std::memory_order_acquire); }
    // Holds the drone from the next cycle on (once the route to the listener is known to run).
    void PressDrone() { pressDrone_.store(true, std::memory_order_release); }
    // Whether keys (or the drone) are held right now.
    bool Holding() const { return holding_.load(std::memory_order_acquire); }
    // The frames of the first and the last cycle that sent the final note-offs, once stopped.
    std::pair<uint32_t, uint32_t> FinalFrames() const {
        return {finalFrom_.load(std::memory_order_acquire), finalTo_.load(std::memory_order_acquire)};
    }

    // The ports go and come again under the same names; the callback lets go of them first.
    bool RegisterPortsAgain() {
        jack_port_t* out = out_.exchange(nullptr);
        jack_port_t* in = in_.exchange(nullptr);
        const uint64_t seen = Cycles();
        while (Cycles() < seen + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (out) jack_port_unregister(client_, out);
        if (in) jack_port_unregister(client_, in);
        // Behind a port that went, a new device: silent.
        for (auto& count : counts_) count.store(0, std::memory_order_relaxed);
        sounding_.store(0, std::memory_order_release);
        return RegisterPorts();
    }

    // Notes sounding here now, over every channel and key.
    int Sounding() const { return sounding_.load(std::memory_order_acquire); }
    bool Sounds(uint8_t channel, uint8_t key) const {
        return counts_[size_t(channel) * 128 + key].load(std::memory_order_acquire) != 0;
    }
    // Which channel/key pairs sound, for messages.
    std::string DescribeSounding() const {
        std::string text;
        for (size_t i = 0; i < counts_.size(); ++i) {
            if (const int n = counts_[i].load(std::memory_order_acquire); n > 0) {
                text += "ch" + std::to_string(i / 128 + 1) + "/" + std::to_string(i % 128) + " ";
            }
        }
        return text;
    }
    uint64_t EventsReceived() const { return received_.load(std::memory_order_acquire); }
    // Note-ons received, and those of them at the first frame of their cycle (where a message
    // already overdue when its cycle ran is written).
    uint64_t NoteOns() const { return noteOns_.load(std::memory_order_relaxed); }
    uint64_t NoteOnsAtFirstFrame() const { return noteOnsAtFirstFrame_.load(std::memory_order_relaxed); }
    // Frame of the last event received (valid once one came).
    uint32_t LastEventFrame() const { return lastEventFrame_.load(std::memory_order_acquire); }
    // The frame of the first note-on that arrives at or after `frame` (see FirstNoteOnSince).
    void WatchFrom(uint32_t frame) {
        firstNoteOnSince_.store(0, std::memory_order_relaxed);
        watchFrom_.store(frame, std::memory_order_release);
        watching_.store(true, std::memory_order_release);
    }
    std::optional<uint32_t> FirstNoteOnSince() const {
        const uint32_t frame = firstNoteOnSince_.load(std::memory_order_acquire);
        if (frame == 0) return std::nullopt;
        return frame - 1;
    }

private:
    bool RegisterPorts() {
        jack_port_t* out = nullptr;
        jack_port_t* in = nullptr;
        if (options_.plays != Plays::Nothing)
            out = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (options_.receives) in = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_.store(out);
        in_.store(in);
        return (options_.plays == Plays::Nothing || out) && (!options_.receives || in);
    }

    static int Xrun(void* arg) {
        auto* self = static_cast<NoteClient*>(arg);
        if (self->options_.xruns) self->options_.xruns->fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<NoteClient*>(arg);
        const jack_nframes_t start = jack_last_frame_time(self->client_);
        CycleLog* log = self->options_.cycleLog;
        if (log && self->cycles_.load(std::memory_order_relaxed) > 0 && start != self->nextStart_) {
            const bool ahead = int32_t(start - self->nextStart_) > 0;
            log->Add(ahead ? self->nextStart_ : start, start + frames);
        }
        self->nextStart_ = start + frames;
        if (jack_port_t* out = self->out_.load(std::memory_order_acquire)) {
            void* buffer = jack_port_get_buffer(out, frames);
            jack_midi_clear_buffer(buffer);
            if (!self->stopped_.load(std::memory_order_relaxed))
                self->Play(buffer, frames, start, jack_port_connected(out) > 0);
        }
        if (jack_port_t* in = self->in_.load(std::memory_order_acquire)) {
            void* buffer = jack_port_get_buffer(in, frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) == 0) self->Count(event, start + event.time);
            }
        }
        // Finished after the server began its next cycle: what it wrote may never be read.
        jack_nframes_t now = 0;
        jack_time_t current = 0, next = 0;
        float periodUsecs = 0;
        if (log && jack_get_cycle_times(self->client_, &now, &current, &next, &periodUsecs) == 0 && now != start)
            log->Add(start, start + 2 * frames);
        self->cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    void Play(void* buffer, jack_nframes_t frames, jack_nframes_t start, bool connected) {
        const bool stopping = stop_.load(std::memory_order_acquire);
        if (stopping) {
            if (finalCycles_ == 0) finalFrom_.store(start, std::memory_order_release);
            finalTo_.store(start, std::memory_order_release);
        }
        if (options_.plays == Plays::Stream) {
            NoteStream& stream = *options_.sends;
            if (!droneSent_ && !stopping && pressDrone_.load(std::memory_order_acquire)) {
                const uint8_t on[3] = {kDroneStatus, options_.droneKey, 100};
                droneSent_ = jack_midi_event_write(buffer, 0, on, 3) == 0;
                holding_.store(droneSent_, std::memory_order_release);
                return;
            }
            // A client that begins where another left mid-pair skips that pair's note-off.
            if (!begun_) {
                begun_ = true;
                if (const uint64_t k = stream.next.load(); k % 2) {
                    stream.skipped[k % NoteStream::kCapacity].store(true, std::memory_order_release);
                    stream.next.store(k + 1, std::memory_order_release);
                }
            }
            const uint64_t perPair = uint64_t(sampleRate_) / options_.notesPerSecond;
            // Pair p's note-on at p * perPair from this client's start, its note-off half way on.
            uint64_t k = stream.next.load(std::memory_order_relaxed);
            for (;;) {
                const uint64_t due = emitted_ * perPair / 2;
                if (stopping && k % 2 == 0) break;
                if (due >= elapsed_ + frames) break;
                uint8_t bytes[3];
                NoteStream::Encode(k, bytes);
                const uint32_t offset = due > elapsed_ ? uint32_t(due - elapsed_) : 0;
                if (jack_midi_event_write(buffer, offset, bytes, 3) != 0) break;
                stream.sendings[k % NoteStream::kCapacity].store(start + offset + 1, std::memory_order_release);
                ++k;
                ++emitted_;
                stream.next.store(k, std::memory_order_release);
            }
            elapsed_ += frames;
            if (stopping && k % 2 == 0) {
                const uint8_t off[3] = {uint8_t(kDroneStatus & 0x8F), options_.droneKey, 0};
                if (droneSent_) jack_midi_event_write(buffer, frames - 1, off, 3);
                holding_.store(false, std::memory_order_release);
                if (++finalCycles_ == 3) stopped_.store(true, std::memory_order_release);
            }
            return;
        }
        // Held keys: down for holdSeconds, up for restSeconds, round after round, from shortly
        // after someone listens (a player starts once the synth is heard; the server makes a new
        // link part of its graph from a later cycle on).
        if (elapsed_ == 0 && !stopping && (connected ? ++connectedCycles_ : 0) < 4) return;
        const uint64_t hold = uint64_t(options_.holdSeconds * sampleRate_),
                       rest = uint64_t(options_.restSeconds * sampleRate_);
        const uint64_t phase = elapsed_ % (hold + rest);
        const bool down = !stopping && phase < hold;
        if (down != keysDown_ || stopping) {
            for (const uint8_t key : options_.keys) {
                const uint8_t bytes[3] = {uint8_t(down ? 0x90 : 0x80), key, uint8_t(down ? 100 : 0)};
                jack_midi_event_write(buffer, 0, bytes, 3);
            }
            keysDown_ = down;
            holding_.store(down, std::memory_order_release);
        }
        elapsed_ += frames;
        if (stopping && ++finalCycles_ == 3) stopped_.store(true, std::memory_order_release);
    }

    void Count(const jack_midi_event_t& event, uint32_t frame) {
        received_.fetch_add(1, std::memory_order_relaxed);
        lastEventFrame_.store(frame, std::memory_order_release);
        if (options_.marks) {
            if (const auto k = NoteStream::Decode(event.buffer, event.size)) {
                auto& arrival = options_.marks->arrivals[*k % NoteStream::kCapacity];
                if (arrival.load(std::memory_order_relaxed) == 0) arrival.store(frame + 1, std::memory_order_release);
            }
        }
        if (event.size != 3) return;
        const uint8_t kind = event.buffer[0] & 0xF0;
        if (kind != 0x80 && kind != 0x90) return;
        const bool on = kind == 0x90 && event.buffer[2] > 0;
        std::atomic<int>& count = counts_[size_t(event.buffer[0] & 0x0F) * 128 + (event.buffer[1] & 0x7F)];
        if (on) {
            noteOns_.fetch_add(1, std::memory_order_relaxed);
            if (event.time == 0) noteOnsAtFirstFrame_.fetch_add(1, std::memory_order_relaxed);
            if (count.exchange(1, std::memory_order_acq_rel) == 0) sounding_.fetch_add(1, std::memory_order_release);
            if (watching_.load(std::memory_order_acquire) && firstNoteOnSince_.load(std::memory_order_relaxed) == 0 &&
                int32_t(frame - watchFrom_.load(std::memory_order_relaxed)) >= 0) {
                firstNoteOnSince_.store(frame + 1, std::memory_order_release);
            }
        } else if (count.exchange(0, std::memory_order_acq_rel) == 1) {
            sounding_.fetch_sub(1, std::memory_order_release);
        }
    }

    Options options_;
    jack_client_t* client_ = nullptr;
    std::string name_;
    uint32_t sampleRate_ = 48000;
    std::atomic<jack_port_t*> out_{nullptr};
    std::atomic<jack_port_t*> in_{nullptr};
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<bool> holding_{false};
    std::atomic<bool> pressDrone_{false};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint32_t> finalFrom_{0}, finalTo_{0};
    // Process callback only.
    jack_nframes_t nextStart_ = 0;
    uint64_t elapsed_ = 0;
    uint64_t emitted_ = 0;
    bool begun_ = false;
    bool droneSent_ = false;
    bool keysDown_ = false;
    int finalCycles_ = 0;
    int connectedCycles_ = 0;
    // Written by the process callback.
    std::array<std::atomic<int>, 16 * 128> counts_{};
    std::atomic<int> sounding_{0};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint64_t> noteOns_{0}, noteOnsAtFirstFrame_{0};
    std::atomic<uint32_t> lastEventFrame_{0};
    std::atomic<bool> watching_{false};
    std::atomic<uint32_t> watchFrom_{0};
    std::atomic<uint32_t> firstNoteOnSince_{0};
};

}  // namespace JackTest
