// A JACK MIDI client for end-to-end tests: a named client with named input and output ports that
// sends the bytes it is given and prints what arrives, with JACK frame times.
//
// Usage: korvane_midi_probe CLIENT_NAME [--input PORT]... [--output PORT]...
// stdin, one command a line:
//   send PORT HEX...      queue one MIDI message on output PORT (sent at the start of the next period)
//   quit                  close the client and exit 0 (end of input does the same)
// stdout, one line each, flushed:
//   ready CLIENT_FULL_NAME            once every port is registered and the client is active
//   sent PORT FRAME USEC AT HEX...    a queued message went out at that frame
//   recv PORT FRAME USEC AT HEX...    a message arrived on input PORT at that frame
// USEC is CLOCK_MONOTONIC in microseconds when the period carrying the message was processed:
// when it reached this client, whenever the test gets to read the line. AT is the time the server
// gives the message's frame, in microseconds on JACK's own clock (jack_get_time, which need not be
// CLOCK_MONOTONIC): its estimate of the period's wake-up plus the frames before the message at its
// estimated rate. A server that fell behind (the dummy driver on a loaded machine) skips time
// without frames, so frames alone do not measure time; its estimate then runs ahead of the clock
// for seconds, so the wake-up is taken no later than this callback's own time.
//   missed FROM TO                    the server ran no cycle of this client for frames [FROM, TO)
//                                     (skipped, or started late into a later cycle): what reached
//                                     its inputs then is lost
//   error TEXT                        a command could not be done
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxMessage = 64;

// One message crossing a ring: which port, when, and its bytes.
struct Message {
    uint32_t port = 0;
    uint32_t frame = 0;
    uint64_t usec = 0;
    uint64_t at = 0;
    uint32_t size = 0;
    uint8_t bytes[kMaxMessage] = {};
};

struct Probe {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs;
    std::vector<std::string> inputNames;
    std::vector<jack_port_t*> outputs;
    std::vector<std::string> outputNames;
    jack_ringbuffer_t* toSend = nullptr;   // main thread -> process callback
    jack_ringbuffer_t* arrived = nullptr;  // process callback -> main thread (received)
    jack_ringbuffer_t* sentOut = nullptr;  // process callback -> main thread (sent)
    jack_ringbuffer_t* missed = nullptr;   // process callback -> main thread ([from, to) frames)
    std::atomic<bool> serverGone{false};
    // Process callback only: where the next cycle should begin.
    jack_nframes_t nextFrame = 0;
    bool nextFrameKnown = false;
};

int Process(jack_nframes_t frames, void* argument) {
    auto& probe = *static_cast<Probe*>(argument);
    const jack_nframes_t periodStart = jack_last_frame_time(probe.client);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t usec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
    jack_nframes_t cycleFrame = periodStart;
    jack_time_t wakeUp = usec, nextWakeUp = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(probe.client, &cycleFrame, &wakeUp, &nextWakeUp, &periodUsecs) != 0 ||
        nextWakeUp <= wakeUp)
        nextWakeUp = wakeUp + static_cast<jack_time_t>(1e6 * frames / jack_get_sample_rate(probe.client));
    if (const jack_time_t callback = jack_get_time(); wakeUp > callback) {
        nextWakeUp -= wakeUp - callback;
        wakeUp = callback;
    }
    const auto timeOf = [&](jack_nframes_t offset) {
        return wakeUp + static_cast<uint64_t>(double(nextWakeUp - wakeUp) * offset / frames);
    };
    // A cycle past the next expected one: those between ran without this client. (A run again in
    // the same cycle reads that cycle's buffers once more.)
    if (probe.nextFrameKnown && periodStart != probe.nextFrame && periodStart != probe.nextFrame - frames) {
        const jack_nframes_t range[2] = {probe.nextFrame, periodStart};
        if (jack_ringbuffer_write_space(probe.missed) >= sizeof range)
            jack_ringbuffer_write(probe.missed, reinterpret_cast<const char*>(range), sizeof range);
    }
    probe.nextFrame = periodStart + frames;
    probe.nextFrameKnown = true;
    for (jack_port_t* port : probe.outputs) jack_midi_clear_buffer(jack_port_get_buffer(port, frames));
    Message message;
    while (jack_ringbuffer_read_space(probe.toSend) >= sizeof(Message)) {
        jack_ringbuffer_read(probe.toSend, reinterpret_cast<char*>(&message), sizeof(Message));
        void* buffer = jack_port_get_buffer(probe.outputs[message.port], frames);
        if (jack_midi_event_write(buffer, 0, message.bytes, message.size) != 0) continue;
        message.frame = periodStart;
        message.usec = usec;
        message.at = timeOf(0);
        if (jack_ringbuffer_write_space(probe.sentOut) >= sizeof(Message))
            jack_ringbuffer_write(probe.sentOut, reinterpret_cast<const char*>(&message), sizeof(Message));
    }
    for (uint32_t index = 0; index < probe.inputs.size(); ++index) {
        void* buffer = jack_port_get_buffer(probe.inputs[index], frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t n = 0; n < count; ++n) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, n) != 0) continue;
            Message in;
            in.port = index;
            in.frame = periodStart + event.time;
            in.usec = usec;
            in.at = timeOf(event.time);
            in.size = static_cast<uint32_t>(event.size < kMaxMessage ? event.size : kMaxMessage);
            std::memcpy(in.bytes, event.buffer, in.size);
            if (jack_ringbuffer_write_space(probe.arrived) >= sizeof(Message))
                jack_ringbuffer_write(probe.arrived, reinterpret_cast<const char*>(&in), sizeof(Message));
        }
    }
    return 0;
}

void ServerGone(void* argument) { static_cast<Probe*>(argument)->serverGone = true; }

void PrintMessage(const char* kind, const std::string& port, const Message& message) {
    std::printf("%s %s %u %llu %llu", kind, port.c_str(), message.frame, static_cast<unsigned long long>(message.usec),
                static_cast<unsigned long long>(message.at));
    for (uint32_t i = 0; i < message.size; ++i) std::printf(" %02x", message.bytes[i]);
    std::printf("\n");
}

void Drain(Probe& probe) {
    // Before the arrivals: a cycle notes what it missed before it takes what arrived.
    jack_nframes_t range[2];
    while (jack_ringbuffer_read_space(probe.missed) >= sizeof range) {
        jack_ringbuffer_read(probe.missed, reinterpret_cast<char*>(range), sizeof range);
        std::printf("missed %u %u\n", range[0], range[1]);
    }
    Message message;
    while (jack_ringbuffer_read_space(probe.sentOut) >= sizeof(Message)) {
        jack_ringbuffer_read(probe.sentOut, reinterpret_cast<char*>(&message), sizeof(Message));
        PrintMessage("sent", probe.outputNames[message.port], message);
    }
    while (jack_ringbuffer_read_space(probe.arrived) >= sizeof(Message)) {
        jack_ringbuffer_read(probe.arrived, reinterpret_cast<char*>(&message), sizeof(Message));
        PrintMessage("recv", probe.inputNames[message.port], message);
    }
    std::fflush(stdout);
}

// Returns false for "quit".
bool Command(Probe& probe, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb.empty()) return true;
    if (verb == "quit") return false;
    if (verb == "connections") {
        // How many ports the named port is linked with, as JACK sees it now.
        std::string name;
        words >> name;
        int count = -1;
        for (size_t i = 0; i < probe.inputNames.size(); ++i)
            if (probe.inputNames[i] == name) count = jack_port_connected(probe.inputs[i]);
        for (size_t i = 0; i < probe.outputNames.size(); ++i)
            if (probe.outputNames[i] == name) count = jack_port_connected(probe.outputs[i]);
        if (count < 0)
            std::printf("error no port %s\n", name.c_str());
        else
            std::printf("connections %s %d\n", name.c_str(), count);
        return true;
    }
    if (verb != "send") {
        std::printf("error unknown command %s\n", verb.c_str());
        return true;
    }
    std::string port;
    words >> port;
    Message message;
    bool found = false;
    for (uint32_t i = 0; i < probe.outputNames.size(); ++i) {
        if (probe.outputNames[i] == port) {
            message.port = i;
            found = true;
        }
    }
    std::string hex;
    while (found && words >> hex && message.size < kMaxMessage) {
        message.bytes[message.size++] = static_cast<uint8_t>(std::stoul(hex, nullptr, 16));
    }
    if (!found || message.size == 0) {
        std::printf("error send needs an output port and bytes: %s\n", line.c_str());
    } else if (jack_ringbuffer_write_space(probe.toSend) < sizeof(Message)) {
        std::printf("error the send queue is full\n");
    } else {
        jack_ringbuffer_write(probe.toSend, reinterpret_cast<const char*>(&message), sizeof(Message));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLIENT_NAME [--input PORT]... [--output PORT]...\n", argv[0]);
        return 2;
    }
    Probe probe;
    jack_status_t status{};
    probe.client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (probe.client == nullptr) {
        std::fprintf(stderr, "cannot open JACK client %s (status 0x%x)\n", argv[1], static_cast<unsigned>(status));
        return 1;
    }
    for (int i = 2; i + 1 < argc; i += 2) {
        const bool input = std::strcmp(argv[i], "--input") == 0;
        if (!input && std::strcmp(argv[i], "--output") != 0) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
        jack_port_t* port = jack_port_register(probe.client, argv[i + 1], JACK_DEFAULT_MIDI_TYPE,
                                               input ? JackPortIsInput : JackPortIsOutput, 0);
        if (port == nullptr) {
            std::fprintf(stderr, "cannot register port %s\n", argv[i + 1]);
            return 1;
        }
        (input ? probe.inputs : probe.outputs).push_back(port);
        (input ? probe.inputNames : probe.outputNames).push_back(argv[i + 1]);
    }
    probe.toSend = jack_ringbuffer_create(256 * sizeof(Message));
    probe.arrived = jack_ringbuffer_create(4096 * sizeof(Message));
    probe.sentOut = jack_ringbuffer_create(256 * sizeof(Message));
    probe.missed = jack_ringbuffer_create(1024 * 2 * sizeof(jack_nframes_t));
    jack_set_process_callback(probe.client, Process, &probe);
    jack_on_shutdown(probe.client, ServerGone, &probe);
    if (jack_activate(probe.client) != 0) {
        std::fprintf(stderr, "cannot activate the client\n");
        return 1;
    }
    std::printf("ready %s\n", jack_get_client_name(probe.client));
    std::fflush(stdout);

    std::string pending;
    bool running = true;
    while (running && !probe.serverGone) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // A short poll so arrivals are printed promptly while no command comes.
        if (poll(&input, 1, 5) > 0) {
            char chunk[1024];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) break;
            pending.append(chunk, static_cast<size_t>(got));
            size_t end;
            while (running && (end = pending.find('\n')) != std::string::npos) {
                running = Command(probe, pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        Drain(probe);
    }
    jack_deactivate(probe.client);
    Drain(probe);
    jack_client_close(probe.client);
    jack_ringbuffer_free(probe.toSend);
    jack_ringbuffer_free(probe.arrived);
    jack_ringbuffer_free(probe.sentOut);
    jack_ringbuffer_free(probe.missed);
    return probe.serverGone ? 1 : 0;
}
