// Basic loopback endpoints: four ports of our client per loopback, "<name> A in", "<name> A out",
// "<name> B in", "<name> B out". The process callback forwards A in to B out and B in to A out
// within the cycle; the program's own connection to the loopback stands at side A.
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

LoopbackSlot* Find(std::string_view uniqueId) {
    for (LoopbackSlot& l : State().loopbacks) {
        if (l.state.load() == SlotState::Active && l.uniqueId == uniqueId) return &l;
    }
    return nullptr;
}

constexpr const char* kSuffixes[4] = {" A in", " A out", " B in", " B out"};
constexpr size_t kLongestSuffix = 6;  // " A out", " B out"

// The client's own name, or the one it asks for while no server has given it one.
std::string ClientName(jack_client_t* client) { return client ? jack_get_client_name(client) : State().clientName; }

// JACK 2 renames a port to at most this many bytes of short name, cutting a longer one short
// without an error.
constexpr size_t kLongestRenamedShortName = 255;

// Success when every port name of a loopback so named fits. A full port name ("client:port") has at
// most jack_port_name_size() - 2 bytes (JACK 2 counts its terminator in that size and refuses a name
// of that length itself); a rename takes shorter ones only.
LoopbackResult NameTooLong(std::string_view name, jack_client_t* client, bool renaming) {
    const size_t size = size_t(jack_port_name_size());
    const size_t prefix = ClientName(client).size() + 1;
    size_t shortName = size > prefix + 2 ? size - prefix - 2 : 0;
    if (renaming) shortName = std::min(shortName, kLongestRenamedShortName);
    const size_t longest = shortName > kLongestSuffix ? shortName - kLongestSuffix : 0;
    if (name.size() <= longest) return LoopbackResult{true, 0, {}};
    return LoopbackResult{false, kLoopbackNameTooLong,
                          "a loopback name may have at most " + std::to_string(longest) + " bytes", longest};
}

bool AllPortsRegistered(const LoopbackSlot& loopback) {
    for (const auto& port : loopback.ports)
        if (port.load() < 0) return false;
    return true;
}

// PipeWire's JACK renames a port for its own client only: other programs keep seeing the old name.
// There the loopback's ports are registered again under the new name, linked to every port the old
// ones were linked to, and only then let go; a port the server refuses leaves the old ones as they
// were. The loopback's connections move with each port before the old one goes, so the process
// callback finds one port or the other, never none, and never a port that took a freed slot.
LoopbackResult RegisterAgainAs(LoopbackSlot& loopback, jack_client_t* client, std::string_view name) {
    Backend& b = State();
    std::array<int, 4> fresh{-1, -1, -1, -1};
    for (size_t i = 0; i < 4; ++i) {
        if (loopback.ports[i].load() < 0) continue;
        fresh[i] = RegisterPort(client, std::string(name) + kSuffixes[i], i % 2 == 1);
        if (fresh[i] >= 0) continue;
        for (int made : fresh) ReleasePort(made);
        return LoopbackResult{false, 8, "JACK refused the port " + std::string(name) + kSuffixes[i] + "."};
    }
    for (size_t i = 0; i < 4; ++i) {
        const int old = loopback.ports[i].load();
        if (old < 0 || fresh[i] < 0) continue;
        const bool output = i % 2 == 1;
        const char* mine = jack_port_name(b.ports[size_t(fresh[i])].port);
        const char** peers = jack_port_get_all_connections(client, b.ports[size_t(old)].port);
        for (size_t k = 0; peers != nullptr && peers[k] != nullptr; ++k)
            (void)(output ? ConnectPorts(client, mine, peers[k]) : ConnectPorts(client, peers[k], mine));
        jack_free(static_cast<void*>(peers));
        loopback.ports[i].store(int16_t(fresh[i]), std::memory_order_release);
        for (ConnectionSlot& c : b.connections) {
            if (c.state.load() != ConnectionState::Free && c.loopback == &loopback - b.loopbacks.data())
                FollowLoopback(c);
        }
        ReleasePort(old);
    }
    loopback.name = std::string(name);
    NotifyWatcher(WatcherEvent::Updated);
    return LoopbackResult{true, 0, {}};
}

}  // namespace

void ReconcileLoopback(LoopbackSlot& loopback) {
    jack_client_t* client = LiveClient();
    if (!client) return;
    for (size_t i = 0; i < 4; ++i) {
        if (loopback.ports[i].load() >= 0) continue;
        const int slot = RegisterPort(client, loopback.name + kSuffixes[i], i % 2 == 1);
        loopback.ports[i].store(int16_t(slot), std::memory_order_release);
    }
}

bool LoopbackTransportAvailable() { return true; }

bool LoopbackExists(std::string_view uniqueId) {
    std::lock_guard lock(State().mutex);
    return Find(uniqueId) != nullptr;
}

LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    if (!b.sessionOpen.load()) return LoopbackResult{false, 1, "No MIDI session is open."};
    if (Find(uniqueId)) return LoopbackResult{false, 2, "A loopback with this unique id exists."};
    // Also while no server runs: the ports are registered once one does.
    if (LoopbackResult tooLong = NameTooLong(name, LiveClient(), false); !tooLong.success) return tooLong;
    for (LoopbackSlot& l : b.loopbacks) {
        if (l.state.load() != SlotState::Free) continue;
        l.name = std::string(name);
        l.uniqueId = std::string(uniqueId);
        for (auto& port : l.ports) port.store(-1);
        ReconcileLoopback(l);  // without a server, the ports come when it does
        if (jack_client_t* client = LiveClient(); client != nullptr && !AllPortsRegistered(l)) {
            // The server refused a port (a name too long, most likely): no half-made endpoint.
            for (auto& port : l.ports) ReleasePort(port.exchange(-1));
            if (LoopbackResult tooLong = NameTooLong(name, client, false); !tooLong.success) return tooLong;
            return LoopbackResult{false, 5, "JACK refused its ports."};
        }
        RaiseSlotEnd(b.loopbacksEnd, size_t(&l - b.loopbacks.data()));
        l.state.store(SlotState::Active, std::memory_order_release);
        NotifyWatcher(WatcherEvent::Added);
        return LoopbackResult{true, 0, {}};
    }
    return LoopbackResult{false, 3, "Too many loopback endpoints."};
}

std::vector<LoopbackEntry> ListLoopbacks(Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<LoopbackEntry> list;
    for (const LoopbackSlot& l : State().loopbacks) {
        if (l.state.load() == SlotState::Active) {
            list.push_back(LoopbackEntry{l.name, l.uniqueId, std::string(kLoopbackIdPrefix) + l.uniqueId});
        }
    }
    return list;
}

void RemoveLoopback(std::string_view uniqueId) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    LoopbackSlot* l = Find(uniqueId);
    if (!l) return;
    // Connections to it stop using its ports first.
    const int index = int(l - b.loopbacks.data());
    for (ConnectionSlot& c : b.connections) {
        if (c.kind != ConnectionKind::Loopback || c.loopback != index || c.state.load() == ConnectionState::Free)
            continue;
        c.inputs[0].store(-1);
        c.outputs[0].store(-1);
        ConnectionState state = c.state.load();
        if (state != ConnectionState::Closing) c.state.store(ConnectionState::Closing);
    }
    l->state.store(SlotState::Closing, std::memory_order_release);
    for (auto& port : l->ports) ReleasePort(port.exchange(-1));
    l->state.store(SlotState::Free, std::memory_order_release);
    KickHousekeeper();  // its connections finish closing, the tables' ends come down
    NotifyWatcher(WatcherEvent::Removed);
}

LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    LoopbackSlot* l = Find(uniqueId);
    if (!l) return LoopbackResult{false, 6, "No loopback of ours has this unique id."};
    jack_client_t* client = LiveClient();
    if (LoopbackResult tooLong = NameTooLong(name, client, true); !tooLong.success) return tooLong;
    if (client) {
        // JACK would let two ports carry one name; a port already under a new name keeps it.
        const std::string prefix = ClientName(client) + ":" + std::string(name);
        for (size_t i = 0; i < 4; ++i) {
            jack_port_t* holder = jack_port_by_name(client, (prefix + kSuffixes[i]).c_str());
            const int slot = l->ports[i].load();
            if (holder != nullptr && (slot < 0 || b.ports[size_t(slot)].port != holder))
                return LoopbackResult{false, kLoopbackNameTaken, "a port named " + prefix + kSuffixes[i] + " exists"};
        }
        if (PipeWireLibrary()) return RegisterAgainAs(*l, client, name);
        // Renamed in place, so the ports keep their connections; ports not registered yet come
        // under the new name.
        for (size_t i = 0; i < 4; ++i) {
            const int slot = l->ports[i].load();
            if (slot < 0) continue;
            const std::string portName = std::string(name) + kSuffixes[i];
            jack_port_t* port = b.ports[size_t(slot)].port;
            if (jack_port_rename(client, port, portName.c_str()) == 0 && jack_port_short_name(port) == portName)
                continue;
            (void)jack_port_rename(client, port, (l->name + kSuffixes[i]).c_str());
            for (size_t k = 0; k < i; ++k)
                if (const int done = l->ports[k].load(); done >= 0)
                    (void)jack_port_rename(client, b.ports[size_t(done)].port, (l->name + kSuffixes[k]).c_str());
            return LoopbackResult{false, 8, "JACK refused to rename the port " + portName + "."};
        }
    }
    l->name = std::string(name);
    NotifyWatcher(WatcherEvent::Updated);
    return LoopbackResult{true, 0, {}};
}

}  // namespace MidiServices::Jack
