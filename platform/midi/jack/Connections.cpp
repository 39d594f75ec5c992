// Endpoint connections and MIDI 1.0 ports: each registers a port of our own client for the
// device's port (group 0) and connects it. The housekeeper keeps
// them registered and connected while the connection is open, across a device leaving and
// coming back and across server restarts.
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/shaping/HandOffStamps.h"
#include "platform/midi/jack/CallbackFence.h"
#include "platform/midi/jack/PollUntil.h"
#include "platform/midi/jack/PortList.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

// 1 when another client's MIDI port of that full name sends, 0 when it receives, -1 when none.
int DevicePortDirection(jack_client_t* client, const std::string& fullName);

namespace {

constexpr size_t kMaxShortName = 120;

std::string PortNameFor(std::string_view peerPort, bool output) {
    std::string name(peerPort.substr(0, kMaxShortName));
    std::replace(name.begin(), name.end(), ':', '/');
    return name + (output ? " out" : " in");
}

// Our port of one group, registered when missing and connected to the device's port.
// False when the link is still missing (JACK refuses links to a client not yet active, and
// tells nobody when it becomes active).
bool Link(std::unique_lock<std::mutex>& lock, jack_client_t* client, std::atomic<int16_t>& ours,
          const std::string& peerPort, bool output) {
    int slot = ours.load();
    if (slot < 0) {
        // A port of ours still carrying the name (a closed connection's, about to go) would be
        // taken for the new one by the links client: the new one waits for it to go.
        const std::string name = PortNameFor(peerPort, output);
        const std::string full = std::string(jack_get_client_name(client)) + ":" + name;
        if (jack_port_t* holder = jack_port_by_name(client, full.c_str()); holder && jack_port_is_mine(client, holder))
            return false;
        slot = RegisterPort(lock, client, name, output);
        if (slot < 0) return false;
        ours.store(int16_t(slot), std::memory_order_release);
    }
    jack_port_t* port = State().ports[size_t(slot)].port;
    if (jack_port_connected_to(port, peerPort.c_str())) return true;
    const std::string mine = jack_port_name(port), peer = peerPort;
    lock.unlock();
    const int result =
        output ? ConnectPorts(client, mine.c_str(), peer.c_str()) : ConnectPorts(client, peer.c_str(), mine.c_str());
    lock.lock();
    return result == 0 || result == EEXIST;
}

ConnectionSlot* NewConnection(ConnectionKind kind, std::string_view deviceId) {
    Backend& b = State();
    for (size_t i = 0; i < kMaxConnections; ++i) {
        ConnectionSlot& c = b.connections[i];
        if (c.state.load() != ConnectionState::Free) continue;
        c.kind = kind;
        c.handler = nullptr;
        c.legacyHandler = nullptr;
        c.tag = 0;
        c.deviceId = std::string(deviceId);
        c.devicePeer.clear();
        c.loopback = -1;
        for (auto& slot : c.inputs) slot.store(-1);
        for (auto& slot : c.outputs) slot.store(-1);
        if (!c.out) c.out = std::make_unique<SequencedRing<OutItem, kOutRingSize>>();
        if (!c.held) c.held = std::make_unique<HeldItems>();
        c.out->Reset();
        c.held->count = 0;
        c.flush.store(false);
        c.sentSysEx = {};
        RaiseSlotEnd(b.connectionsEnd, i);
        c.id.store((b.nextGeneration++ << 8) | (i + 1), std::memory_order_release);
        c.state.store(ConnectionState::Created, std::memory_order_release);
        return &c;
    }
    return nullptr;
}

bool Queue(ConnectionId id, OutItem&& item) {
    ConnectionSlot* connection = FindConnection(id);
    if (!connection || connection->state.load(std::memory_order_acquire) != ConnectionState::Open) return false;
    const bool packet = item.rawSize == 0;
    if (packet && !SysExPasses(connection->sentSysEx, item.words)) return false;
    const uint32_t first[4] = {item.words[0], item.words[1], 0, 0};
    if (packet) {
        Korvane::StampHandOff(Korvane::HandOff::QueuedForOutput, item.words[0]);
    } else {
        Korvane::StampHandOff(Korvane::HandOff::QueuedForOutput, item.raw, item.rawSize);
    }
    if (connection->out->TryPush(std::move(item))) return true;
    if (packet) SysExLost(connection->sentSysEx, first);
    State().outboundDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void Close(ConnectionId id) {
    ConnectionSlot* connection = FindConnection(id);
    if (!connection) return;
    ConnectionState state = connection->state.load();
    while (state == ConnectionState::Created || state == ConnectionState::Open) {
        if (connection->state.compare_exchange_weak(state, ConnectionState::Closing)) {
            KickHousekeeper();
            return;
        }
    }
}

}  // namespace

size_t LongestPortName(jack_client_t* client) {
    // jackd takes a full name ("client:port") of at most jack_port_name_size() - 2 bytes;
    // PipeWire's JACK cuts a longer name short without a word.
    const size_t limit = size_t(jack_port_name_size()), taken = std::strlen(jack_get_client_name(client)) + 3;
    return limit > taken ? limit - taken : 0;
}

// Only the housekeeper registers and lets go of ports, one at a time: a slot it chose stays free
// to no one else while it waits on the server without the lock.
int RegisterPort(std::unique_lock<std::mutex>& lock, jack_client_t* client, const std::string& shortName, bool output) {
    Backend& b = State();
    const size_t longest = LongestPortName(client);
    const unsigned long flags = output ? JackPortIsOutput : JackPortIsInput;
    const auto registerNamed = [&](const std::string& name) {
        return name.size() <= longest ? jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0)
                                      : nullptr;
    };
    for (size_t i = 0; i < kMaxPorts; ++i) {
        PortSlot& slot = b.ports[i];
        // A free slot still holding a port: one the callback let go of, not yet unregistered.
        if (slot.state.load() != SlotState::Free || slot.port) continue;
        lock.unlock();
        jack_port_t* port = registerNamed(shortName);
        if (!port) port = registerNamed(shortName + " ~" + std::to_string(i));
        lock.lock();
        if (!port) return -1;
        slot.port = port;
        slot.output = output;
        ResetReader(slot.reader);
        slot.writer = StreamWriter{};
        slot.receivedSysEx = {};
        slot.lastRead = {};
        slot.lastOffset = 0;
        RaiseSlotEnd(b.portsEnd, i);
        slot.state.store(SlotState::Active, std::memory_order_release);
        return int(i);
    }
    return -1;
}

void ReleasePort(std::unique_lock<std::mutex>& lock, int index) {
    if (index < 0 || index >= int(kMaxPorts)) return;
    Backend& b = State();
    PortSlot& slot = b.ports[size_t(index)];
    if (slot.state.load() != SlotState::Active) return;
    // Closing: the process callback only clears an output's buffer (a receiver still linked would
    // read its last events again every cycle), for two whole cycles; then it lets go of the port,
    // and may still be inside its buffer until the next cycle begins.
    slot.state.store(SlotState::Closing, std::memory_order_release);
    jack_client_t* client = LiveClient();
    jack_port_t* port = slot.port;
    const auto letCyclesPass = [&](uint64_t count) {
        const uint64_t seen = b.cycles.load(std::memory_order_acquire);
        PollUntil([&] { return b.cycles.load(std::memory_order_acquire) >= seen + count || b.clientDead.load(); },
                  std::chrono::milliseconds(500));
    };
    lock.unlock();
    if (client) letCyclesPass(2);
    slot.state.store(SlotState::Free, std::memory_order_seq_cst);  // no one registers meanwhile
    // A callback that saw the port may still be inside its buffer: the port goes once a cycle has
    // ended since, or no callback is inside. One held there keeps it registered, in its slot, for
    // a later round (UnregisterLeftPorts) or the client's own end.
    bool left = !client;
    if (client) {
        const uint64_t seen = b.cycles.load(std::memory_order_acquire);
        left = PollUntil([&] { return b.cycles.load(std::memory_order_acquire) > seen || NoCallbackInside(); },
                         std::chrono::milliseconds(500));
        if (left) UnregisterPort(client, port);
    }
    lock.lock();
    // The client may have gone meanwhile, and every slot with it.
    if (left && slot.port == port) slot.port = nullptr;
    UpdateSlotEnds();
}

void UnregisterLeftPorts(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* client = LiveClient();
    if (!client) return;  // its end takes its ports
    std::vector<jack_port_t*> left;
    for (PortSlot& slot : b.ports) {
        if (slot.state.load() == SlotState::Free && slot.port) left.push_back(slot.port);
    }
    if (left.empty() || !NoCallbackInside()) return;
    lock.unlock();
    for (jack_port_t* port : left) UnregisterPort(client, port);
    lock.lock();
    for (PortSlot& slot : b.ports) {
        if (slot.state.load() == SlotState::Free && std::find(left.begin(), left.end(), slot.port) != left.end())
            slot.port = nullptr;
    }
}

void ForgetAllPorts() {
    Backend& b = State();
    for (PortSlot& slot : b.ports) {
        slot.state.store(SlotState::Free, std::memory_order_release);
        slot.port = nullptr;
    }
    for (ConnectionSlot& c : b.connections) {
        for (auto& slot : c.inputs) slot.store(-1);
        for (auto& slot : c.outputs) slot.store(-1);
    }
    for (LoopbackSlot& l : b.loopbacks) {
        for (auto& slot : l.ports) slot.store(-1);
    }
    UpdateSlotEnds();
}

void RaiseSlotEnd(std::atomic<uint32_t>& end, size_t index) {
    if (end.load(std::memory_order_relaxed) <= index) end.store(uint32_t(index + 1), std::memory_order_release);
}

void UpdateSlotEnds() {
    Backend& b = State();
    const auto highest = [](const auto& table, auto free) {
        uint32_t end = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            if (table[i].state.load(std::memory_order_acquire) != free) end = uint32_t(i + 1);
        }
        return end;
    };
    b.portsEnd.store(highest(b.ports, SlotState::Free), std::memory_order_release);
    b.connectionsEnd.store(highest(b.connections, ConnectionState::Free), std::memory_order_release);
    b.loopbacksEnd.store(highest(b.loopbacks, SlotState::Free), std::memory_order_release);
}

ConnectionSlot* FindConnection(ConnectionId id) {
    const uint64_t index = (id & 0xFF);
    if (index == 0 || index > kMaxConnections) return nullptr;
    ConnectionSlot& slot = State().connections[index - 1];
    return slot.id.load(std::memory_order_acquire) == id ? &slot : nullptr;
}

bool ReconcileConnection(std::unique_lock<std::mutex>& lock, ConnectionSlot& c) {
    jack_client_t* client = LiveClient();
    if (!client) return true;
    switch (c.kind) {
        case ConnectionKind::Endpoint: {
            const int sends = DevicePortDirection(client, c.devicePeer);
            if (sends >= 0) return Link(lock, client, sends ? c.inputs[0] : c.outputs[0], c.devicePeer, sends == 0);
            break;
        }
        case ConnectionKind::Legacy:
            if (jack_port_by_name(client, c.devicePeer.c_str())) {
                const bool input = c.legacyDirection == Direction::Input;
                return Link(lock, client, input ? c.inputs[0] : c.outputs[0], c.devicePeer, !input);
            }
            break;
        case ConnectionKind::Loopback:
            FollowLoopback(c);
            break;
    }
    return true;
}

void FollowLoopback(ConnectionSlot& c) {
    // The program is side A: it hears what enters side B and speaks out of side B.
    if (c.kind != ConnectionKind::Loopback || c.loopback < 0) return;
    const LoopbackSlot& loopback = State().loopbacks[size_t(c.loopback)];
    c.inputs[0].store(loopback.ports[2].load(), std::memory_order_release);
    c.outputs[0].store(loopback.ports[3].load(), std::memory_order_release);
}

ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    if (!b.sessionOpen.load()) return 0;
    ConnectionSlot* c = nullptr;
    if (deviceId.starts_with(kLoopbackIdPrefix)) {
        const std::string_view uniqueId = deviceId.substr(kLoopbackIdPrefix.size());
        for (size_t i = 0; i < kMaxLoopbacks; ++i) {
            LoopbackSlot& l = b.loopbacks[i];
            if (l.state.load() != SlotState::Active || l.uniqueId != uniqueId) continue;
            if ((c = NewConnection(ConnectionKind::Loopback, deviceId))) c->loopback = int(i);
            break;
        }
    } else if (deviceId.starts_with(kEndpointIdPrefix)) {
        if ((c = NewConnection(ConnectionKind::Endpoint, deviceId))) {
            c->devicePeer = std::string(deviceId.substr(kEndpointIdPrefix.size()));
        }
    }
    if (!c) return 0;
    c->handler = handler;
    c->tag = tag;
    return c->id.load();
}

bool OpenConnection(ConnectionId id, Error* error) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    ConnectionSlot* c = FindConnection(id);
    if (!c || c->state.load() != ConnectionState::Created) {
        if (error) *error = Error{3, "No such MIDI connection."};
        return false;
    }
    jack_client_t* client = LiveClient();
    if (!client) {
        if (error) *error = Error{2, "The JACK server is not running."};
        return false;
    }
    if (c->kind == ConnectionKind::Endpoint && DevicePortDirection(client, c->devicePeer) < 0) {
        if (error) *error = Error{4, "No such JACK MIDI port: " + c->devicePeer};
        return false;
    }
    // The housekeeper registers its ports and links them.
    FollowLoopback(*c);
    c->state.store(ConnectionState::Open, std::memory_order_release);
    KickHousekeeper();
    return true;
}

std::string ConnectionDeviceId(ConnectionId id) {
    std::lock_guard lock(State().mutex);
    ConnectionSlot* c = FindConnection(id);
    return c ? c->deviceId : std::string();
}

void Disconnect(ConnectionId id) { Close(id); }

bool SendPacket(ConnectionId id, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp) {
    if (wordCount < 1 || wordCount > 4) return false;
    OutItem item;
    std::memcpy(item.words, words, sizeof item.words);
    item.wordCount = uint8_t(wordCount);
    item.timestamp = timestamp;
    return Queue(id, std::move(item));
}

ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler, uint64_t tag,
                            Error* error) {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    jack_client_t* client = LiveClient();
    if (!client) {
        if (error) *error = Error{2, "The JACK server is not running."};
        return 0;
    }
    const std::string peer(deviceId.substr(std::min(deviceId.size(), kLegacyIdPrefix.size())));
    if (!deviceId.starts_with(kLegacyIdPrefix) || direction == Direction::Both ||
        !jack_port_by_name(client, peer.c_str())) {
        if (error) *error = Error{4, "No such JACK MIDI port: " + std::string(deviceId)};
        return 0;
    }
    ConnectionSlot* c = NewConnection(ConnectionKind::Legacy, deviceId);
    if (!c) {
        if (error) *error = Error{5, "Too many MIDI connections."};
        return 0;
    }
    c->devicePeer = peer;
    c->legacyDirection = direction;
    c->legacyHandler = handler;
    c->tag = tag;
    c->state.store(ConnectionState::Open, std::memory_order_release);
    KickHousekeeper();  // it registers the port and links it
    return c->id.load();
}

bool SendLegacyBytes(ConnectionId id, const uint8_t* bytes, uint32_t size) {
    if (size < 1 || size > 3) return false;
    OutItem item;
    std::memcpy(item.raw, bytes, size);
    item.rawSize = uint8_t(size);
    return Queue(id, std::move(item));
}

void CloseLegacyPort(ConnectionId id) { Close(id); }

}  // namespace MidiServices::Jack
