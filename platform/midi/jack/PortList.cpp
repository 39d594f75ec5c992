// The other clients' MIDI ports (PortList.h). On PipeWire's library the whole list is read once a
// client is active, in the latency callback (which the library runs on its own thread when asked),
// and then kept by the port notices, which come on that thread: one port looked up by its id
// each, so a burst of devices costs the thread no more than the notices themselves. The whole
// read stands aside while a port of ours is unregistered: each side announces itself before it
// looks at the other (both sequentially consistent), so at most one goes on; a read that stood
// aside is asked for again once the port is gone.
#include "platform/midi/jack/PortList.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

struct PortList {
    std::mutex mutex;                 // held only to change or copy the lists
    jack_client_t* client = nullptr;  // under mutex: whose lists these are (none before its first read)
    OtherPorts ports;                 // under mutex
    std::atomic<bool> readWanted{false};
    std::atomic<bool> reading{false};
    std::atomic<int> unregistering{0};
    std::atomic<bool> missed{false};
};

PortList& List() {
    static PortList* list = new PortList;  // JACK threads may outlive the program's statics
    return *list;
}

bool IsSelf(const char* name, const char* self, size_t selfLength) {
    return self && std::strncmp(name, self, selfLength) == 0 && name[selfLength] == ':';
}

OtherPorts ReadPorts(jack_client_t* client) {
    OtherPorts ports;
    const char* self = jack_get_client_name(client);
    const size_t selfLength = self ? std::strlen(self) : 0;
    for (const bool sending : {true, false}) {
        const char** names =
            jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, sending ? JackPortIsOutput : JackPortIsInput);
        for (size_t i = 0; names && names[i]; ++i) {
            if (!IsSelf(names[i], self, selfLength)) (sending ? ports.sending : ports.receiving).emplace_back(names[i]);
        }
        if (names) jack_free(names);
    }
    return ports;
}

// PipeWire's library, on its own thread: after every change of the graph, and when asked.
void OnLatency(jack_latency_callback_mode_t mode, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    PortList& list = List();
    // It asks for both directions in turn; a client let go reads nothing.
    if (mode != JackCaptureLatency || client != State().client.load() || !list.readWanted.exchange(false)) return;
    list.reading.store(true);
    if (list.unregistering.load() > 0) {
        list.readWanted.store(true);
        list.missed.store(true);
        list.reading.store(false);
        return;
    }
    OtherPorts ports = ReadPorts(client);
    list.reading.store(false);
    {
        std::lock_guard lock(list.mutex);
        list.client = client;
        list.ports = std::move(ports);
    }
    NotifyWatcher(WatcherEvent::Updated);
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
    List().readWanted.store(true);
    // Runs the latency callback on the library's thread; its queue takes one writer at a time.
    static std::mutex asking;
    std::lock_guard ask(asking);
    jack_recompute_total_latencies(client);
}

bool AskAgainUntilRead(jack_client_t* client) {
    if (!PipeWireLibrary()) return false;
    {
        PortList& list = List();
        std::lock_guard lock(list.mutex);
        if (list.client == client) return false;
    }
    AskForPortList(client);
    return true;
}

void PortNoticed(jack_client_t* client, jack_port_id_t id, bool registered) {
    if (!PipeWireLibrary()) return;
    PortList& list = List();
    jack_port_t* port = jack_port_by_id(client, id);
    const char* name = port ? jack_port_name(port) : nullptr;
    if (!name || jack_port_is_mine(client, port)) return;
    const char* type = jack_port_type(port);
    const int flags = jack_port_flags(port);
    std::lock_guard lock(list.mutex);
    if (list.client != client) return;  // its first read is still to come
    for (std::vector<std::string>* names : {&list.ports.sending, &list.ports.receiving})
        std::erase(*names, std::string(name));
    if (!registered || !type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return;
    if (flags & JackPortIsOutput)
        list.ports.sending.emplace_back(name);
    else if (flags & JackPortIsInput)
        list.ports.receiving.emplace_back(name);
}

void ClientLeft(jack_client_t* client, const char* name) {
    if (!PipeWireLibrary() || !name) return;
    const std::string prefix = std::string(name) + ":";
    PortList& list = List();
    std::lock_guard lock(list.mutex);
    if (list.client != client) return;
    for (std::vector<std::string>* names : {&list.ports.sending, &list.ports.receiving})
        std::erase_if(*names, [&](const std::string& port) { return port.starts_with(prefix); });
}

void PortRenamed(jack_client_t* client, const char* oldName, const char* newName) {
    if (!PipeWireLibrary() || !oldName || !newName) return;
    PortList& list = List();
    std::lock_guard lock(list.mutex);
    if (list.client != client) return;
    for (std::vector<std::string>* names : {&list.ports.sending, &list.ports.receiving})
        std::replace(names->begin(), names->end(), std::string(oldName), std::string(newName));
}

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
