// Endpoint connections and MIDI 1.0 ports of the in-process registry. Devices deliver on the
// calling thread, with the registry unlocked while the program's handler runs.
#include <cstring>
#include <utility>

#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {
namespace {

// Runs under the caller's lock on the registry mutex; the pointer refers to an element of the
// loopback list, so it must not be used once that lock is released. Loopbacks not marked as ours
// are skipped, so a connection cannot be made to one through this lookup.
Loopback* FindLoopbackByDevice(Registry& r, std::string_view deviceId) {
    for (Loopback& loopback : r.loopbacks) {
        if (loopback.ours && loopback.entry.deviceId == deviceId) return &loopback;
    }
    return nullptr;
}

// Copied out of a connection while the registry is locked, so that its handler can be called
// afterwards without touching the connection map, which may have changed by then.
struct Delivery {
    MessageHandler handler;
    uint64_t tag;
    ConnectionId id;
};

}  // namespace

ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    if (!r.sessionOpen || (!r.devices.contains(deviceId) && !FindLoopbackByDevice(r, deviceId))) return 0;
    // MIDI 1.0 ports draw from the same counter, so the id of a connection is not also handed out
    // for a port.
    const ConnectionId id = r.nextId++;
    r.connections[id] = Connection{std::string(deviceId), handler, tag, false};
    return id;
}

bool OpenConnection(ConnectionId connection, Error* error) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    auto it = r.connections.find(connection);
    if (it == r.connections.end()) {
        if (error) *error = Error{3, "No such connection."};
        return false;
    }
    // An id not found among the devices skips the refusal check and opens. A refused connection
    // stays in the map, closed, and can be tried again.
    auto device = r.devices.find(it->second.deviceId);
    if (device != r.devices.end() && device->second.refuseOpen) {
        if (error) *error = Error{4, "The device refused the connection."};
        return false;
    }
    it->second.open = true;
    return true;
}

std::string ConnectionDeviceId(ConnectionId connection) {
    std::lock_guard lock(State().mutex);
    auto it = State().connections.find(connection);
    return it == State().connections.end() ? std::string() : it->second.deviceId;
}

// Erasing an unknown id does nothing. A delivery that has already gathered its targets still calls
// this connection's handler after the erase.
void Disconnect(ConnectionId connection) {
    std::lock_guard lock(State().mutex);
    State().connections.erase(connection);
}

bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp) {
    if (wordCount < 1 || wordCount > 4) return false;
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    auto it = r.connections.find(connection);
    if (it == r.connections.end() || !it->second.open) return false;
    SentPacket packet;
    std::memcpy(packet.words, words, sizeof packet.words);
    packet.wordCount = wordCount;
    packet.timestamp = timestamp;
    // Loopbacks are looked up before devices, and their side B takes packets without a capacity
    // check. The timestamp is only stored with the packet; nothing here waits for it.
    if (Loopback* loopback = FindLoopbackByDevice(r, it->second.deviceId)) {
        loopback->sideB.push_back(packet);
        return true;
    }
    auto device = r.devices.find(it->second.deviceId);
    // With a capacity of 2, a third packet is refused until TakeReceived empties the queue.
    if (device == r.devices.end() || device->second.received.size() >= device->second.capacity) return false;
    device->second.received.push_back(packet);
    return true;
}

// Delivers to every open connection of the device id; false when none.
bool DeliverToConnections(std::string_view deviceId, const uint32_t (&words)[4], uint32_t wordCount,
                          uint64_t timestamp) {
    std::vector<Delivery> targets;
    {
        std::lock_guard lock(State().mutex);
        for (const auto& [id, c] : State().connections) {
            if (c.open && c.deviceId == deviceId && c.handler) targets.push_back(Delivery{c.handler, c.tag, id});
        }
    }
    // Clears what lies beyond the word count, so handlers see zeros there: with a count of 2,
    // words 2 and 3 arrive as 0 whatever the caller's array held.
    uint32_t copy[4] = {words[0], 0, 0, 0};
    for (uint32_t i = 1; i < wordCount && i < 4; ++i) copy[i] = words[i];
    for (const Delivery& d : targets) d.handler(d.tag, copy, wordCount, timestamp);
    return !targets.empty();
}

// The lock ends with the inner block because DeliverToConnections takes the same mutex itself.
// False means either an unknown device or no open connection with a handler.
bool DeviceSend(std::string_view deviceId, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp) {
    {
        std::lock_guard lock(State().mutex);
        if (!State().devices.contains(deviceId)) return false;
    }
    return DeliverToConnections(deviceId, words, wordCount, timestamp);
}

std::vector<SentPacket> TakeReceived(std::string_view deviceId) {
    std::lock_guard lock(State().mutex);
    auto it = State().devices.find(deviceId);
    if (it == State().devices.end()) return {};
    // Leaves an empty queue behind, so each packet is handed out once and the device has its full
    // capacity again.
    return std::exchange(it->second.received, {});
}

size_t OpenConnectionCount() {
    std::lock_guard lock(State().mutex);
    size_t count = 0;
    for (const auto& [id, c] : State().connections) count += c.open ? 1 : 0;
    return count;
}

// ---- MIDI 1.0 ports

ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler, uint64_t tag,
                            Error* error) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    for (const LegacyDevice& device : r.legacyDevices) {
        if (device.info.deviceId == deviceId && device.info.direction == direction) {
            const ConnectionId id = r.nextId++;
            // Opening the same port twice gives two entries, each with its own id and handler.
            r.legacyPorts[id] = LegacyPort{std::string(deviceId), direction, handler, tag, {}};
            return id;
        }
    }
    if (error) *error = Error{5, "No such MIDI 1.0 port."};
    return 0;
}

bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size) {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    auto it = r.legacyPorts.find(port);
    if (it == r.legacyPorts.end() || it->second.direction != Direction::Output || size < 1 || size > 3) return false;
    for (LegacyDevice& device : r.legacyDevices) {
        if (device.info.deviceId == it->second.deviceId && device.info.direction == Direction::Output) {
            // Bytes are appended as they come, with no message boundaries kept: sends of 3 and 2
            // bytes read back as one run of 5.
            device.received.insert(device.received.end(), bytes, bytes + size);
            return true;
        }
    }
    return false;
}

void CloseLegacyPort(ConnectionId port) {
    std::lock_guard lock(State().mutex);
    State().legacyPorts.erase(port);
}

// Each open input port of the device parses the bytes with its own reader, which keeps its state
// between calls: 90 3C in one call and 40 in the next give one message, and a following 3E 40
// gives 90 3E 40 by running status.
bool DeviceSendBytes(std::string_view deviceId, const std::vector<uint8_t>& bytes) {
    struct Message {
        LegacyMessageHandler handler;
        uint64_t tag;
        ConnectionId id;
        uint8_t bytes[3];
        uint8_t size;
    };
    std::vector<Message> messages;
    bool found = false;
    {
        std::lock_guard lock(State().mutex);
        for (auto& [id, port] : State().legacyPorts) {
            if (port.deviceId != deviceId || port.direction != Direction::Input || !port.handler) continue;
            found = true;
            for (uint8_t byte : bytes) {
                StreamMessage message;
                // SysEx chunks are discarded here, but their bytes still go through the reader so
                // that it knows where the SysEx ends.
                if (!ReadByte(port.reader, byte, message) || message.kind != StreamMessage::Kind::Message) continue;
                Message m{port.handler, port.tag, id, {}, message.size};
                std::memcpy(m.bytes, message.bytes, message.size);
                messages.push_back(m);
            }
        }
    }
    // Called after the lock is released, one port's messages after another's, each port's in
    // stream order. The result is true once a port with a handler was found, even if no message
    // was completed.
    for (const Message& m : messages) m.handler(m.tag, m.bytes, m.size);
    return found;
}

std::vector<uint8_t> TakeReceivedBytes(std::string_view deviceId) {
    std::lock_guard lock(State().mutex);
    for (LegacyDevice& device : State().legacyDevices) {
        if (device.info.deviceId == deviceId && device.info.direction == Direction::Output) {
            return std::exchange(device.received, {});
        }
    }
    return {};
}

size_t OpenLegacyPortCount() {
    std::lock_guard lock(State().mutex);
    // A port has no separate open flag: it is in the map from OpenLegacyPort until
    // CloseLegacyPort, so the map's size is the count.
    return State().legacyPorts.size();
}

}  // namespace MidiServices::InProcess
