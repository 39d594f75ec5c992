// Basic loopback endpoints: four ports of our client per loopback, "<name> A in", "<name> A out",
// "<name> B in", "<name> B out". The process callback forwards A in to B out and B in to A out
// within the cycle; the program's own connection to the loopback stands at side A.
#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/shaping/Seams.h"

#include "platform/midi/jack/PollUntil.h"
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

// A renamed loopback's new ports (PipeWire's JACK) wait for their links: at least this many of our
// cycles once we have heard of them, at most these long for the inputs to be seen carrying.
constexpr uint64_t kSettlingCycles = 2;
constexpr auto kSettlingLimit = std::chrono::milliseconds(100);
constexpr auto kCarryingLimit = std::chrono::milliseconds(500);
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

// A port of one of our connections to a device (its name is no loopback's to take).
bool ConnectionPort(const jack_port_t* port) {
    const Backend& b = State();
    for (const ConnectionSlot& c : b.connections) {
        if (c.kind == ConnectionKind::Loopback || c.state.load() == ConnectionState::Free) continue;
        for (const auto* table : {&c.inputs, &c.outputs})
            for (const auto& slot : *table)
                if (const int index = slot.load(); index >= 0 && b.ports[size_t(index)].port == port) return true;
    }
    return false;
}

bool AnyPortRegistered(const LoopbackSlot& loopback) {
    for (const auto& port : loopback.ports)
        if (port.load() >= 0) return true;
    return false;
}

// The loopback's own connections take its side B ports as they are now.
void FollowPorts(const LoopbackSlot& loopback) {
    Backend& b = State();
    const int index = int(&loopback - b.loopbacks.data());
    for (ConnectionSlot& c : b.connections) {
        const ConnectionState state = c.state.load();
        if ((state == ConnectionState::Created || state == ConnectionState::Open) && c.loopback == index)
            FollowLoopback(c);
    }
}

// JACK would let two ports carry one name: a loopback's ports take a name only once no other of
// ours carries it (one renamed or removed a moment ago, whose ports go first).
bool NameCarried(const LoopbackSlot& loopback, const std::string& name) {
    for (const LoopbackSlot& other : State().loopbacks) {
        if (&other != &loopback && other.state.load() != SlotState::Free && other.portsName == name &&
            AnyPortRegistered(other))
            return true;
    }
    return false;
}

// A refusal by a server on its way out is none: the ports come again with the next client.
void SayRefused(LoopbackSlot& loopback, const std::string& why) {
    if (!LiveClient() || std::exchange(loopback.refusalSaid, true)) return;
    Korvane::EngineLog(Korvane::LogLevel::Warning,
                       "The loopback \u201c" + loopback.name + "\u201d has no ports: " + why);
}

// A rename the server refused late: the loopback keeps the name its ports carry, and the user
// hears why.
void RenameRefused(LoopbackSlot& loopback, const std::string& wanted, const std::string& why) {
    if (loopback.name == wanted) loopback.name = loopback.portsName;
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The loopback \u201c" + loopback.portsName +
                                                       "\u201d keeps its name: the MIDI system refused the new one (" +
                                                       why + ")");
    NotifyWatcher(WatcherEvent::Updated);
}

// PipeWire's JACK renames a port for its own client only: other programs keep seeing the old name.
// There the loopback's ports are registered again under the new name, linked to every port the old
// ones were linked to, and only then let go; a port the server refuses leaves the old ones as they
// were. The library tells us of a link a few cycles before the link carries anything, so the old
// ports stay in use until the new inputs are seen carrying what the old ones do (the outputs'
// links, which we cannot watch, are made first and have had as long), or until a moment has
// passed with nothing to show. The loopback's connections then move to the new ports
// before the old ones go, so the process callback finds one port or the other, never none, and
// never a port that took a freed slot.
bool RegisterAgainAs(std::unique_lock<std::mutex>& lock, LoopbackSlot& loopback, jack_client_t* client,
                     const std::string& name) {
    Backend& b = State();
    std::array<int, 4> fresh{-1, -1, -1, -1};
    for (size_t i = 0; i < 4; ++i) {
        if (loopback.ports[i].load() < 0) continue;
        fresh[i] = RegisterPort(lock, client, name + kSuffixes[i], i % 2 == 1);
        if (fresh[i] >= 0) continue;
        for (int made : fresh) ReleasePort(lock, made);
        RenameRefused(loopback, name, "JACK refused the port " + name + kSuffixes[i] + ".");
        return false;
    }
    struct Links {
        std::string mine;
        std::vector<std::string> peers;
    };
    std::array<Links, 4> links;
    std::array<int, 4> old{};
    bool awaited = false;
    for (size_t i : {size_t(1), size_t(3), size_t(0), size_t(2)}) {  // outputs first
        old[i] = loopback.ports[i].load();
        if (old[i] < 0 || fresh[i] < 0) continue;
        links[i].mine = jack_port_name(b.ports[size_t(fresh[i])].port);
        const char** linked = jack_port_get_all_connections(client, b.ports[size_t(old[i])].port);
        for (size_t k = 0; linked != nullptr && linked[k] != nullptr; ++k) links[i].peers.emplace_back(linked[k]);
        jack_free(static_cast<void*>(linked));
        const bool input = i % 2 == 0;
        if (!input || links[i].peers.empty()) continue;
        loopback.carries[i].store(false, std::memory_order_relaxed);
        loopback.incoming[i].store(int16_t(fresh[i]), std::memory_order_release);
        awaited = true;
    }
    lock.unlock();
    for (size_t i : {size_t(1), size_t(3), size_t(0), size_t(2)}) {
        const bool output = i % 2 == 1;
        for (const std::string& peer : links[i].peers)
            (void)(output ? ConnectPorts(client, links[i].mine.c_str(), peer.c_str())
                          : ConnectPorts(client, peer.c_str(), links[i].mine.c_str()));
    }
    const auto carried = [&] {
        for (size_t i : {size_t(0), size_t(2)})
            if (loopback.incoming[i].load() >= 0 && !loopback.carries[i].load(std::memory_order_acquire)) return false;
        return true;
    };
    const uint64_t linkedAt = b.cycles.load(std::memory_order_acquire);
    PollUntil([&] { return b.clientDead.load() || (carried() && b.cycles.load() >= linkedAt + kSettlingCycles); },
              awaited ? kCarryingLimit : kSettlingLimit);
    lock.lock();
    for (size_t i = 0; i < 4; ++i) {
        loopback.incoming[i].store(-1, std::memory_order_relaxed);
        if (old[i] >= 0 && fresh[i] >= 0) loopback.ports[i].store(int16_t(fresh[i]), std::memory_order_release);
    }
    FollowPorts(loopback);
    for (size_t i = 0; i < 4; ++i)
        if (old[i] >= 0 && fresh[i] >= 0) ReleasePort(lock, old[i]);
    return true;
}

// Renamed in place, so the ports keep their connections; false (each port back under its old
// name) when the server refused one.
bool RenameInPlace(std::unique_lock<std::mutex>& lock, LoopbackSlot& loopback, jack_client_t* client,
                   const std::string& name) {
    Backend& b = State();
    const std::string old = loopback.portsName;
    std::array<jack_port_t*, 4> ports{};
    for (size_t i = 0; i < 4; ++i)
        if (const int slot = loopback.ports[i].load(); slot >= 0) ports[i] = b.ports[size_t(slot)].port;
    lock.unlock();
    std::string refused;
    for (size_t i = 0; i < 4 && refused.empty(); ++i) {
        if (!ports[i]) continue;
        const std::string portName = name + kSuffixes[i];
        if (jack_port_rename(client, ports[i], portName.c_str()) == 0 && jack_port_short_name(ports[i]) == portName)
            continue;
        refused = "JACK refused to rename the port " + portName + ".";
        for (size_t k = 0; k <= i; ++k)
            if (ports[k]) (void)jack_port_rename(client, ports[k], (old + kSuffixes[k]).c_str());
    }
    lock.lock();
    if (refused.empty()) return true;
    RenameRefused(loopback, name, refused);
    return false;
}

// Brings one loopback's ports to what its slot says. False when it has to wait for another's.
bool ReconcileLoopback(std::unique_lock<std::mutex>& lock, LoopbackSlot& loopback, jack_client_t* client) {
    if (loopback.state.load() == SlotState::Closing) {
        for (auto& port : loopback.ports) ReleasePort(lock, port.exchange(-1));
        loopback.state.store(SlotState::Free, std::memory_order_release);
        UpdateSlotEnds();
        return true;
    }
    if (loopback.state.load() != SlotState::Active) return true;
    const std::string wanted = loopback.name;
    if (!AnyPortRegistered(loopback)) loopback.portsName = wanted;
    if (loopback.portsName != wanted) {
        if (NameCarried(loopback, wanted)) return false;
        const bool renamed = PipeWireLibrary() ? RegisterAgainAs(lock, loopback, client, wanted)
                                               : RenameInPlace(lock, loopback, client, wanted);
        if (renamed) loopback.portsName = wanted;
        return true;
    }
    if (NameCarried(loopback, loopback.portsName)) return false;
    for (size_t i = 0; i < 4; ++i) {
        if (loopback.ports[i].load() >= 0) continue;
        const std::string name = loopback.portsName;
        const int slot = RegisterPort(lock, client, name + kSuffixes[i], i % 2 == 1);
        if (slot < 0) {
            SayRefused(loopback, "JACK refused the port " + name + kSuffixes[i] + ".");
            return true;
        }
        // Removed or renamed while its port was made: the next pass sees to it.
        loopback.ports[i].store(int16_t(slot), std::memory_order_release);
        FollowPorts(loopback);
    }
    return true;
}

// Loopbacks whose names went round (one took another's, which took the first's) wait for each
// other: the first of them moves its ports to a name no one asks for. False when none waits so.
bool StepAside(std::unique_lock<std::mutex>& lock) {
    jack_client_t* client = LiveClient();
    if (!client) return false;
    for (LoopbackSlot& loopback : State().loopbacks) {
        if (loopback.state.load() != SlotState::Active || loopback.portsName == loopback.name ||
            !AnyPortRegistered(loopback) || !NameCarried(loopback, loopback.name))
            continue;
        const std::string aside = "~" + loopback.uniqueId;
        if (NameCarried(loopback, aside)) continue;
        const bool moved = PipeWireLibrary() ? RegisterAgainAs(lock, loopback, client, aside)
                                             : RenameInPlace(lock, loopback, client, aside);
        if (moved) loopback.portsName = aside;
        return moved;
    }
    return false;
}

}  // namespace

void ReconcileLoopbacks(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    // Removed ones first, so their names are free for others; again while a pass made way for one
    // that waited.
    for (bool waited = true, progress = true; waited;) {
        if (!progress && !StepAside(lock)) return;
        waited = progress = false;
        for (LoopbackSlot& loopback : b.loopbacks) {
            if (loopback.state.load() != SlotState::Closing) continue;
            ReconcileLoopback(lock, loopback, LiveClient());
            progress = true;
        }
        for (LoopbackSlot& loopback : b.loopbacks) {
            jack_client_t* client = LiveClient();
            if (!client) return;
            const std::string before = loopback.portsName;
            const bool anyBefore = AnyPortRegistered(loopback);
            if (!ReconcileLoopback(lock, loopback, client)) {
                waited = true;
            } else if (before != loopback.portsName || anyBefore != AnyPortRegistered(loopback)) {
                progress = true;
            }
        }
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
        l.portsName = l.name;
        l.uniqueId = std::string(uniqueId);
        l.refusalSaid = false;
        for (auto& port : l.ports) port.store(-1);
        for (auto& port : l.incoming) port.store(-1);
        RaiseSlotEnd(b.loopbacksEnd, size_t(&l - b.loopbacks.data()));
        l.state.store(SlotState::Active, std::memory_order_release);
        KickHousekeeper();  // it registers the ports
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
    // The housekeeper lets go of its ports, then of the slot.
    l->state.store(SlotState::Closing, std::memory_order_release);
    KickHousekeeper();
    NotifyWatcher(WatcherEvent::Removed);
}

LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    LoopbackSlot* l = Find(uniqueId);
    if (!l) return LoopbackResult{false, 6, "No loopback of ours has this unique id."};
    jack_client_t* client = LiveClient();
    if (LoopbackResult tooLong = NameTooLong(name, client, true); !tooLong.success) return tooLong;
    const std::string wanted(name);
    for (const LoopbackSlot& other : b.loopbacks) {
        if (&other != l && other.state.load() == SlotState::Active && other.name == wanted)
            return LoopbackResult{false, kLoopbackNameTaken,
                                  "a port named " + ClientName(client) + ":" + wanted + kSuffixes[0] + " exists"};
    }
    if (client) {
        // A connection's port keeps its name; a loopback's takes another before this one takes it.
        const std::string prefix = ClientName(client) + ":" + wanted;
        for (size_t i = 0; i < 4; ++i) {
            jack_port_t* holder = jack_port_by_name(client, (prefix + kSuffixes[i]).c_str());
            if (holder != nullptr && ConnectionPort(holder))
                return LoopbackResult{false, kLoopbackNameTaken, "a port named " + prefix + kSuffixes[i] + " exists"};
        }
    }
    // The program sees the new name at once; the housekeeper moves the ports to it.
    l->name = wanted;
    KickHousekeeper();
    NotifyWatcher(WatcherEvent::Updated);
    return LoopbackResult{true, 0, {}};
}

}  // namespace MidiServices::Jack
