// Basic loopback endpoints: four ports of our client per loopback, "<name> A in", "<name> A out",
// "<name> B in", "<name> B out". The process callback forwards A in to B out and B in to A out
// within the cycle; the program's own connection to the loopback stands at side A.
#include <jack/jack.h>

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

bool AllPortsRegistered(const LoopbackSlot& loopback) {
    for (const auto& port : loopback.ports)
        if (port.load() < 0) return false;
    return true;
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
    for (LoopbackSlot& l : b.loopbacks) {
        if (l.state.load() != SlotState::Free) continue;
        l.name = std::string(name);
        l.uniqueId = std::string(uniqueId);
        for (auto& port : l.ports) port.store(-1);
        ReconcileLoopback(l);  // without a server, the ports come when it does
        if (jack_client_t* client = LiveClient(); client != nullptr && !AllPortsRegistered(l)) {
            // The server refused a port (a name too long, most likely): no half-made endpoint.
            for (auto& port : l.ports) ReleasePort(port.exchange(-1));
            const size_t longest = LongestPortName(client) - std::strlen(" A out");
            return LoopbackResult{
                false, 4,
                "JACK refused its ports; a loopback name may have at most " + std::to_string(longest) + " bytes."};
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

}  // namespace MidiServices::Jack
