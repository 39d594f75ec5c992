// A JACK client of the tests with MIDI ports of any names, added and removed while it runs: a
// stand-in for the clients that carry many devices (a2jmidid's "a2j", PipeWire's "Midi-Bridge")
// or a device with several ports. Events are sent on and received from ports by short name.
//
// Threads: one test thread; the process callback runs in JACK's thread.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <array>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace JackTest {

// Runs a JACK client whose MIDI ports come and go while its process callback is active. Both
// threads share a table of atomic port slots, and a slot's number identifies the port in every
// queued message. Send queues bytes in one ring buffer, which Process empties into the output
// ports; Process queues incoming events in the other, which Received empties. A cycle counter
// tells Remove when Process can no longer hold a port it took out.
class BridgeClient {
public:
    static constexpr size_t kMaxPorts = 64;

    explicit BridgeClient(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        // JACK may alter a name that is already taken, so the name it granted is kept; Index
        // compares against it.
        name_ = jack_get_client_name(client_);
        // Both queues exist before activation, since Process uses them from its first cycle. A
        // JACK ring buffer holds one byte less than its size, here 65535: a 3-byte message takes
        // 11 with its header, so 5957 fit.
        toSend_ = jack_ringbuffer_create(1 << 16);
        received_ = jack_ringbuffer_create(1 << 16);
        jack_set_process_callback(client_, &BridgeClient::Process, this);
        if (jack_activate(client_) != 0) Close();
    }
    ~BridgeClient() { Close(); }
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Name() const { return name_; }
    std::string FullName(const std::string& shortName) const { return name_ + ":" + shortName; }

    // A port the client sends on (output) or receives on.
    bool Add(const std::string& shortName, bool sends) {
        for (size_t i = 0; i < kMaxPorts; ++i) {
            if (ports_[i].load()) continue;
            jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   sends ? JackPortIsOutput : JackPortIsInput, 0);
            if (!port) return false;
            // Storing the pointer last makes the port visible to Process only once it is
            // registered.
            ports_[i].store(port);
            return true;
        }
        return false;
    }

    // The process callback lets go of the port before it is unregistered.
    void Remove(const std::string& shortName) {
        const int index = Index(shortName);
        if (index < 0) return;
        jack_port_t* port = ports_[size_t(index)].exchange(nullptr);
        // Two more cycles guarantee that one whole callback began after the exchange. With 10
        // seen, a callback already running may still use the port and ends at 11; the one ending
        // at 12 found the slot empty. The count moves only while the client is active.
        const uint64_t seen = cycles_.load();
        while (cycles_.load() < seen + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        jack_port_unregister(client_, port);
    }

    bool Send(const std::string& shortName, const std::vector<uint8_t>& bytes) {
        const int index = Index(shortName);
        const uint32_t header[2] = {uint32_t(index), uint32_t(bytes.size())};
        // The 64-byte limit matches the buffer Process reads into. Checking the space for header
        // and bytes together means a message is queued whole or refused.
        if (index < 0 || bytes.size() > 64 || jack_ringbuffer_write_space(toSend_) < sizeof header + bytes.size()) {
            return false;
        }
        char staging[sizeof header + 64];
        std::memcpy(staging, header, sizeof header);
        std::memcpy(staging + sizeof header, bytes.data(), bytes.size());
        jack_ringbuffer_write(toSend_, staging, sizeof header + bytes.size());
        return true;
    }

    // Whether these bytes arrived on the port since the last call (the rest is dropped).
    bool Received(const std::string& shortName, const std::vector<uint8_t>& bytes) {
        const int index = Index(shortName);
        bool found = false;
        uint32_t header[2];
        while (jack_ringbuffer_read_space(received_) >= sizeof header) {
            jack_ringbuffer_read(received_, reinterpret_cast<char*>(header), sizeof header);
            std::vector<uint8_t> got(header[1]);
            jack_ringbuffer_read(received_, reinterpret_cast<char*>(got.data()), header[1]);
            // Messages for other ports are consumed too: asking about one port discards what
            // waited for another. An unknown name gives -1, which matches no slot, so the queue is
            // emptied and the answer is false.
            if (int(header[0]) == index && got == bytes) found = true;
        }
        return found;
    }

    void Close() {
        if (client_) {
            // Deactivating first ends the callbacks, so nothing uses the ring buffers when they
            // are freed below.
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        client_ = nullptr;
        if (toSend_) jack_ringbuffer_free(toSend_);
        if (received_) jack_ringbuffer_free(received_);
        // Null pointers let the destructor call Close again after an earlier call.
        toSend_ = received_ = nullptr;
    }

private:
    int Index(const std::string& shortName) const {
        const std::string full = FullName(shortName);
        for (size_t i = 0; i < kMaxPorts; ++i) {
            jack_port_t* port = ports_[i].load();
            if (port && full == jack_port_name(port)) return int(i);
        }
        return -1;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<BridgeClient*>(arg);
        for (auto& slot : self->ports_) {
            jack_port_t* port = slot.load();
            // Output buffers must be cleared every cycle, even with nothing to send, and before
            // the queue is emptied, or the clearing would wipe the new events.
            if (port && (jack_port_flags(port) & JackPortIsOutput))
                jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
        }
        uint32_t header[2];
        uint8_t data[64];
        while (jack_ringbuffer_read_space(self->toSend_) >= sizeof header) {
            // The header is only peeked at, so a message whose bytes have not all arrived stays
            // queued for the next cycle.
            jack_ringbuffer_peek(self->toSend_, reinterpret_cast<char*>(header), sizeof header);
            if (jack_ringbuffer_read_space(self->toSend_) < sizeof header + header[1]) break;
            jack_ringbuffer_read_advance(self->toSend_, sizeof header);
            jack_ringbuffer_read(self->toSend_, reinterpret_cast<char*>(data), header[1]);
            jack_port_t* port = self->ports_[header[0]].load();
            // Events all go out at frame 0, in queue order. A message whose port was removed
            // meanwhile is already off the queue and is dropped.
            if (port) jack_midi_event_write(jack_port_get_buffer(port, frames), 0, data, header[1]);
        }
        for (size_t i = 0; i < kMaxPorts; ++i) {
            jack_port_t* port = self->ports_[i].load();
            if (!port || !(jack_port_flags(port) & JackPortIsInput)) continue;
            void* buffer = jack_port_get_buffer(port, frames);
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0) continue;
                const uint32_t out[2] = {uint32_t(i), uint32_t(event.size)};
                // With too little room, the rest of this port's events in this cycle are dropped,
                // but the remaining ports are still tried.
                if (jack_ringbuffer_write_space(self->received_) < sizeof out + event.size) break;
                jack_ringbuffer_write(self->received_, reinterpret_cast<const char*>(out), sizeof out);
                jack_ringbuffer_write(self->received_, reinterpret_cast<const char*>(event.buffer), event.size);
            }
        }
        // Counted after the last use of a port, because Remove takes the count as proof that the
        // callback has finished.
        self->cycles_.fetch_add(1);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    std::array<std::atomic<jack_port_t*>, kMaxPorts> ports_{};
    std::atomic<uint64_t> cycles_{0};
    // Each ring buffer has one writer and one reader, as JACK's lock-free buffers require: here
    // the test thread writes and Process reads, and the other way round for received_.
    jack_ringbuffer_t* toSend_ = nullptr;
    jack_ringbuffer_t* received_ = nullptr;
};

}  // namespace JackTest
