// The process callback: JACK's real-time thread. Per cycle: clear our output ports, forward
// each loopback's side A to side B and back, write what connections queued (at the frame of its
// timestamp; later packets wait for their cycle) and read what arrived into the delivery ring.
// No allocation, lock, log or wait: slots are found through their atomic states, packets move
// through fixed rings, and the delivery thread is woken with one futex wake when it sleeps.
#include <jack/midiport.h>

#include <algorithm>
#include <cstring>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

void SignalDelivery();

namespace {

struct Cycle {
    jack_client_t* client;
    jack_nframes_t frames;
    jack_nframes_t start;  // frame time of the cycle's first frame
};

PortSlot* ActivePort(int index) {
    if (index < 0 || index >= int(kMaxPorts)) return nullptr;
    PortSlot& slot = State().ports[size_t(index)];
    return slot.state.load(std::memory_order_acquire) == SlotState::Active ? &slot : nullptr;
}

void* Buffer(PortSlot& slot, jack_nframes_t frames) { return jack_port_get_buffer(slot.port, frames); }

void WriteEvent(PortSlot& slot, void* buffer, uint32_t offset, const uint8_t* bytes, size_t size,
                const Cycle& cycle) {
    offset = std::max(offset, slot.lastOffset);
    if (offset >= cycle.frames) offset = cycle.frames - 1;
    if (jack_midi_event_write(buffer, offset, bytes, size) != 0) {
        State().outboundDropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    slot.lastOffset = offset;
}

void ForwardLoopback(LoopbackSlot& loopback, const Cycle& cycle) {
    for (int side = 0; side < 2; ++side) {
        PortSlot* in = ActivePort(loopback.ports[side == 0 ? 0 : 2].load(std::memory_order_acquire));
        PortSlot* out = ActivePort(loopback.ports[side == 0 ? 3 : 1].load(std::memory_order_acquire));
        if (!in || !out) continue;
        void* inBuffer = Buffer(*in, cycle.frames);
        void* outBuffer = Buffer(*out, cycle.frames);
        const uint32_t count = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) == 0) {
                WriteEvent(*out, outBuffer, event.time, event.buffer, event.size, cycle);
            }
        }
    }
}

// The frame offset of a timestamp in this cycle; false when it falls in a later one.
bool OffsetOf(uint64_t timestamp, const Cycle& cycle, uint32_t& offset) {
    offset = 0;
    if (timestamp == 0) return true;
    const jack_nframes_t frame = jack_time_to_frames(cycle.client, timestamp);
    const auto ahead = static_cast<int32_t>(frame - cycle.start);
    if (ahead <= 0) return true;
    if (uint32_t(ahead) >= cycle.frames) return false;
    offset = uint32_t(ahead);
    return true;
}

// Bytes the packet may write at most: a short message, or the SysEx reassembled so far plus
// this packet's six bytes and F7.
size_t RoomNeeded(const PortSlot& port, const OutItem& item) {
    if (item.rawSize) return item.rawSize;
    return (item.words[0] >> 28) == 3 ? port.writer.sysExSize + 8 : 3;
}

// False when the port's buffer is too full for this cycle: the item waits for the next one.
bool WriteItem(ConnectionSlot& connection, const OutItem& item, uint32_t offset, const Cycle& cycle) {
    const uint8_t group = item.rawSize ? 0 : uint8_t((item.words[0] >> 24) & 0xF);
    PortSlot* port = ActivePort(connection.outputs[group].load(std::memory_order_acquire));
    if (!port) return true;
    void* buffer = Buffer(*port, cycle.frames);
    if (jack_midi_max_event_size(buffer) < RoomNeeded(*port, item)) return false;
    if (item.rawSize) {
        WriteEvent(*port, buffer, offset, item.raw, item.rawSize, cycle);
        return true;
    }
    uint8_t scratch[3];
    size_t size = 0;
    if (const uint8_t* bytes = WritePacket(port->writer, item.words, item.wordCount, scratch, size)) {
        WriteEvent(*port, buffer, offset, bytes, size, cycle);
    }
    return true;
}

void WriteOutgoing(ConnectionSlot& connection, const Cycle& cycle) {
    if (connection.flush.exchange(false, std::memory_order_acq_rel)) {
        OutItem dropped;
        while (connection.out->TryTake(dropped)) {
        }
        connection.hasPending = false;
    }
    for (;;) {
        if (!connection.hasPending) {
            if (!connection.out->TryTake(connection.pending)) return;
            connection.hasPending = true;
        }
        uint32_t offset = 0;
        if (!OffsetOf(connection.pending.timestamp, cycle, offset)) return;  // due in a later cycle
        if (!WriteItem(connection, connection.pending, offset, cycle)) return;  // buffer full
        connection.hasPending = false;
    }
}

void Push(InItem& item) {
    if (!State().inbound.TryPush(std::move(item))) State().inboundDropped.fetch_add(1, std::memory_order_relaxed);
}

void ReadIncoming(ConnectionSlot& connection, const Cycle& cycle, bool& pushed) {
    const bool legacy = connection.kind == ConnectionKind::Legacy;
    for (int group = 0; group < kGroups; ++group) {
        PortSlot* port = ActivePort(connection.inputs[size_t(group)].load(std::memory_order_acquire));
        if (!port) continue;
        void* buffer = Buffer(*port, cycle.frames);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) continue;
            const uint64_t timestamp = jack_frames_to_time(cycle.client, cycle.start + event.time);
            for (size_t b = 0; b < event.size; ++b) {
                StreamMessage message;
                if (!ReadByte(port->reader, event.buffer[b], message)) continue;
                InItem item;
                item.tag = connection.tag;
                item.timestamp = timestamp;
                if (legacy) {
                    if (message.kind != StreamMessage::Kind::Message) continue;  // no SysEx on MIDI 1.0 ports
                    item.legacyHandler = connection.legacyHandler;
                    std::memcpy(item.raw, message.bytes, message.size);
                    item.size = message.size;
                } else {
                    item.handler = connection.handler;
                    item.size = uint8_t(PacketOf(message, uint8_t(group), item.words));
                    if (item.size == 0) continue;
                }
                Push(item);
                pushed = true;
            }
        }
    }
}

}  // namespace

int Process(jack_nframes_t frames, void*) {
    Backend& b = State();
    jack_client_t* client = b.client.load(std::memory_order_acquire);
    if (!client) return 0;
    const Cycle cycle{client, frames, jack_last_frame_time(client)};
    for (PortSlot& slot : b.ports) {
        if (slot.state.load(std::memory_order_acquire) != SlotState::Active || !slot.output) continue;
        jack_midi_clear_buffer(Buffer(slot, frames));
        slot.lastOffset = 0;
    }
    for (LoopbackSlot& loopback : b.loopbacks) {
        if (loopback.state.load(std::memory_order_acquire) == SlotState::Active) ForwardLoopback(loopback, cycle);
    }
    bool pushed = false;
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load(std::memory_order_acquire) != ConnectionState::Open) continue;
        WriteOutgoing(connection, cycle);
        ReadIncoming(connection, cycle, pushed);
    }
    if (pushed) SignalDelivery();
    b.cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

}  // namespace MidiServices::Jack
