// A relay client: copies its input to its output in the same callback, a path of two hops
// through JACK, like a route's, with nothing in between. Beside a route it shows what two hops
// lose on the same server in the same run.
//
// Threads: constructed and destroyed on a test thread; copies on JACK's process thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <string>

#include "tests/midibackend/jack/JackMidiClient.h"

namespace JackTest {

class Relay {
public:
    explicit Relay(const std::string& name) {
        const MidiClient opened = OpenMidiClient(name, &Relay::Process, nullptr, this);
        client_ = opened.client;
        name_ = opened.name;
        in_ = opened.in;
        out_ = opened.out;
        ready_.store(true, std::memory_order_release);
    }
    ~Relay() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    bool Ok() const { return client_ != nullptr; }
    std::string Name() const { return name_; }
    // The server's cycles its callback did not run in.
    const CycleGaps& Gaps() const { return gaps_; }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Relay*>(arg);
        // The client is active before its handle and ports are stored.
        if (!self->ready_.load(std::memory_order_acquire)) return 0;
        self->gaps_.Missed(jack_last_frame_time(self->client_), frames);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) jack_midi_event_write(out, e.time, e.buffer, e.size);
        }
        return 0;
    }
    std::atomic<bool> ready_{false};
    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    CycleGaps gaps_;  // fed on JACK's thread
};

}  // namespace JackTest
