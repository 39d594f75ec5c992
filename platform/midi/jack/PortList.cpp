// The other clients' MIDI ports (PortList.h). On PipeWire's library the read runs in the latency
// callback, on the library's own thread, and stands aside while a port of ours is unregistered:
// each side announces itself before it looks at the other (both sequentially consistent), so at
// most one of them goes on; a read that stood aside is asked for again once the port is gone.
#include "platform/midi/jack/PortList.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

struct PortList {
    std::mutex mutex;                 // held only to copy the lists in or out
    jack_client_t* client = nullptr;  // under mutex: whose lists these are
    OtherPorts ports;                 // under mutex
    std::atomic<bool> changed{true};
    std::atomic<bool> reading{false};
    std::atomic<int> unregistering{0};
    std::atomic<bool> missed{false};
};

PortList& List() {
    static PortList* list = new PortList;  // JACK threads may outlive the program's statics
    return *list;
}

OtherPorts ReadPorts(jack_client_t* client) {
    OtherPorts ports;
    const char* self = jack_get_client_name(client);
    const size_t selfLength = self ? std::strlen(self) : 0;
    for (const bool sending : {true, false}) {
        const char** names =
            jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, sending ? JackPortIsOutput : JackPortIsInput);
        for (size_t i = 0; names && names[i]; ++i) {
            if (self && std::strncmp(names[i], self, selfLength) == 0 && names[i][selfLength] == ':') continue;
            (sending ? ports.sending : ports.receiving).emplace_back(names[i]);
        }
        if (names) jack_free(names);
    }
    return ports;
}

// PipeWire's library, on its own thread, after every change of the graph.
void OnLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    // It asks for both directions in turn; a client let go reads nothing.
    if (mode != JackCaptureLatency || client != State().client.load()) return;
    PortList& list = List();
    if (!list.changed.exchange(false)) return;
    list.reading.store(true);
    if (list.unregistering.load() > 0) {
        list.changed.store(true);
        list.missed.store(true);
        list.reading.store(false);
        return;
    }
    OtherPorts ports = ReadPorts(client);
    list.reading.store(false);
    bool differs = false;
    {
        std::lock_guard lock(list.mutex);
        differs = list.client != client || !(list.ports == ports);
        list.client = client;
        list.ports = std::move(ports);
    }
    // The notice that brought this read may have been followed before it.
    if (differs) NotifyWatcher(WatcherEvent::Updated);
}

void WaitForNoRead(const PortList& list) {
    while (list.reading.load()) std::this_thread::yield();  // a read never waits on us
}

}  // namespace

void InstallPortList(jack_client_t* client) {
    if (PipeWireLibrary()) jack_set_latency_callback(client, &OnLatency, client);
}

void AskForPortList(jack_client_t* client) {
    if (!PipeWireLibrary()) return;
    PortList& list = List();
    {
        std::lock_guard lock(list.mutex);
        if (list.client != client) list.ports = {};
    }
    list.changed.store(true);
    jack_recompute_total_latencies(client);  // runs the latency callback on the library's thread
}

void PortListChanged() { List().changed.store(true); }

OtherPorts OtherMidiPorts(jack_client_t* client) {
    if (!PipeWireLibrary()) return ReadPorts(client);
    PortList& list = List();
    std::lock_guard lock(list.mutex);
    return list.client == client ? list.ports : OtherPorts{};
}

void UnregisterPort(jack_client_t* client, jack_port_t* port) {
    if (!PipeWireLibrary()) {
        jack_port_unregister(client, port);
        return;
    }
    PortList& list = List();
    list.unregistering.fetch_add(1);
    WaitForNoRead(list);
    jack_port_unregister(client, port);
    list.unregistering.fetch_sub(1);
    WaitForNoRead(list);  // one that saw us has said so before it ends
    if (list.missed.exchange(false)) AskForPortList(client);
}

}  // namespace MidiServices::Jack
