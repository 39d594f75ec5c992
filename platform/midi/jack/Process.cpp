// The process callback: JACK's real-time thread. Per cycle: clear our output ports, forward
// each loopback's side A to side B and back, write what connections queued (one period after
// the frame of its timestamp, in due order; packets due later wait for their cycle without
// holding back those due sooner) and read what arrived into the delivery ring. A run again in the
// cycle of the last run (jackd) keeps what that run wrote and adds to it. A cycle that does
// not follow the last directly, or that the server's next cycle overtakes, cuts every SysEx under
// way (it may have lost bytes), so none leaves shorter but finished.
// No allocation, lock, log or wait: slots are found through their atomic states, packets move
// through fixed rings, and the delivery thread is woken with one futex wake when it sleeps.
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/HandOffStamps.h"
#include "platform/midi/jack/CycleClock.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

void SignalDelivery();

namespace {

struct Cycle {
    jack_nframes_t frames;
    CycleClock clock;  // the first frame's frame time and wake-up time
};

// This cycle on the callback's map of frames to time (CycleClock.h), which follows the server's
// estimate of its wake-ups, never later than now; a new client's map starts no earlier than the
// last one's ended.
CycleClock ClockOfCycle(Backend& b, jack_client_t* client, jack_nframes_t frames) {
    const uint32_t rate = jack_get_sample_rate(client);
    jack_nframes_t frame = 0;
    jack_time_t current = 0, next = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(client, &frame, &current, &next, &periodUsecs) != 0) {
        frame = jack_last_frame_time(client);
        current = jack_frames_to_time(client, frame);
        next = 0;
    }
    const CycleEstimate estimate = NoLaterThan(jack_get_time(), current, next);
    current = estimate.currentUsecs;
    next = estimate.nextUsecs;
    const CycleClock clock = b.clockKnown ? FollowCycleClock(b.clock, frame, current, next, frames, rate)
                                          : StartCycleClock(b.clockFloor, frame, current, next, frames, rate);
    b.clock = clock;
    b.clockKnown = true;
    return clock;
}

PortSlot* ActivePort(int index) {
    if (index < 0 || index >= int(kMaxPorts)) return nullptr;
    PortSlot& slot = State().ports[size_t(index)];
    return slot.state.load(std::memory_order_acquire) == SlotState::Active ? &slot : nullptr;
}

void* Buffer(PortSlot& slot, jack_nframes_t frames) { return jack_port_get_buffer(slot.port, frames); }

bool WriteEvent(PortSlot& slot, void* buffer, uint32_t offset, const uint8_t* bytes, size_t size, const Cycle& cycle) {
    offset = std::max(offset, slot.lastOffset);
    if (offset >= cycle.frames) offset = cycle.frames - 1;
    if (jack_midi_event_write(buffer, offset, bytes, size) != 0) {
        State().outboundDropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    slot.lastOffset = offset;
    State().eventsWritten.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// The events of an input buffer, their frames and bytes, as one FNV-1a digest.
uint64_t EventsDigest(void* buffer) {
    uint64_t digest = kFnv1aOffsetBasis;
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) continue;
        digest = Fnv1a64Bytes(&event.time, sizeof event.time, digest);
        digest = Fnv1a64Bytes(event.buffer, event.size, digest);
    }
    return digest;
}

// again: a run again in the cycle of the last run, whose output is still in the buffers: an input
// holding what that run forwarded is not forwarded twice.
void ForwardLoopback(LoopbackSlot& loopback, const Cycle& cycle, bool again) {
    for (int side = 0; side < 2; ++side) {
        PortSlot* in = ActivePort(loopback.ports[side == 0 ? 0 : 2].load(std::memory_order_acquire));
        PortSlot* out = ActivePort(loopback.ports[side == 0 ? 3 : 1].load(std::memory_order_acquire));
        if (!in || !out) continue;
        void* inBuffer = Buffer(*in, cycle.frames);
        const uint64_t digest = EventsDigest(inBuffer);
        if (std::exchange(loopback.forwardedDigest[size_t(side)], digest) == digest && again) continue;
        void* outBuffer = Buffer(*out, cycle.frames);
        RawSysEx& forwarded = loopback.forwarded[size_t(side)];
        const uint32_t count = jack_midi_get_event_count(inBuffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, inBuffer, i) != 0 || !RawEventPasses(forwarded, event.buffer, event.size))
                continue;
            if (!WriteEvent(*out, outBuffer, event.time, event.buffer, event.size, cycle)) CutSysEx(forwarded);
        }
    }
}

// Whether two input ports hold the same events this cycle, and any.
bool SameEvents(PortSlot& one, PortSlot& other, jack_nframes_t frames) {
    void* a = Buffer(one, frames);
    void* b = Buffer(other, frames);
    const uint32_t count = jack_midi_get_event_count(a);
    if (count == 0 || count != jack_midi_get_event_count(b)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t x, y;
        if (jack_midi_event_get(&x, a, i) != 0 || jack_midi_event_get(&y, b, i) != 0 || x.time != y.time ||
            x.size != y.size || std::memcmp(x.buffer, y.buffer, x.size) != 0)
            return false;
    }
    return true;
}

// A loopback's input registered again under a new name carries its links' events once it holds
// what the old port holds in a cycle that brought any: PipeWire's JACK tells a client of a link a
// few cycles before the link brings anything.
void LookForCarriedInputs(LoopbackSlot& loopback, const Cycle& cycle) {
    for (size_t i : {size_t(0), size_t(2)}) {
        if (loopback.carries[i].load(std::memory_order_relaxed)) continue;
        PortSlot* fresh = ActivePort(loopback.incoming[i].load(std::memory_order_acquire));
        PortSlot* old = ActivePort(loopback.ports[i].load(std::memory_order_acquire));
        if (fresh && old && SameEvents(*old, *fresh, cycle.frames))
            loopback.carries[i].store(true, std::memory_order_release);
    }
}

// Frames from the cycle's first frame to where the item is due; 0 when due at once or overdue
// (all of which keep their queue order). The output runs one period behind the timestamps: a
// message stamped t leaves at t's frame plus one period, so messages received spread over a
// cycle leave spread the same way one period later, and stamped ones keep their spacing.
// Timestamp 0 is due at once.
int64_t DueAhead(const OutItem& item, const Cycle& cycle) {
    if (item.timestamp == 0) return 0;
    return std::max<int64_t>(0, FramesFromCycleStart(cycle.clock, item.timestamp) + int64_t(cycle.frames));
}

// A note message's group, channel and key (notes of one key keep the order they were queued
// in, so a release never overtakes its note); -1 for other messages.
int32_t NoteKey(const OutItem& item) {
    uint8_t status = 0, key = 0, group = 0;
    if (item.rawSize) {
        if (item.rawSize < 2) return -1;
        status = item.raw[0];
        key = item.raw[1];
    } else {
        const uint8_t type = uint8_t(item.words[0] >> 28);
        if (type != 2 && type != 4) return -1;
        status = uint8_t(item.words[0] >> 16);
        key = uint8_t(item.words[0] >> 8);
        group = uint8_t((item.words[0] >> 24) & 0xF);
    }
    if ((status & 0xE0) != 0x80) return -1;  // note off (8n) or note on (9n)
    return int32_t(group) << 12 | int32_t(status & 0x0F) << 8 | (key & 0x7F);
}

// Bytes the packet may write at most: a short message, or the SysEx reassembled so far plus
// this packet's six bytes and F7, with room for a second event when that makes two pieces.
size_t RoomNeeded(const PortSlot& port, const OutItem& item) {
    if (item.rawSize) return item.rawSize;
    if ((item.words[0] >> 28) != 3) return 3;
    const StreamWriter& writer = port.writer;
    return (writer.fragmentOut ? writer.sysExSize - kMaxSysExBytes : writer.sysExSize) + 7 + 32;
}

// False when the port's buffer is too full for this cycle: the item waits for the next one.
bool WriteItem(ConnectionSlot& connection, const OutItem& item, uint32_t offset, const Cycle& cycle) {
    const uint8_t group = item.rawSize ? 0 : uint8_t((item.words[0] >> 24) & 0xF);
    PortSlot* port = ActivePort(connection.outputs[group].load(std::memory_order_acquire));
    if (!port) {  // none registered (the device's port went): dropped
        State().outboundDropped.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    void* buffer = Buffer(*port, cycle.frames);
    if (jack_midi_max_event_size(buffer) < RoomNeeded(*port, item)) return false;
    if (item.rawSize) {
        if (WriteEvent(*port, buffer, offset, item.raw, item.rawSize, cycle))
            Korvane::StampHandOff(Korvane::HandOff::Written, item.raw, item.rawSize);
        return true;
    }
    uint8_t scratch[3];
    size_t size = 0;
    if (const uint8_t* bytes = WritePacket(port->writer, item.words, item.wordCount, scratch, size)) {
        const bool written = WriteEvent(*port, buffer, offset, bytes, size, cycle);
        if (written && (item.words[0] >> 28) != 3)
            Korvane::StampHandOff(Korvane::HandOff::Written, bytes, uint32_t(size));
        const uint8_t* rest = TakeSysExRest(port->writer, size);
        if (written && rest) {
            WriteEvent(*port, buffer, offset, rest, size, cycle);
        } else if (!written && (item.words[0] >> 28) == 3) {
            // A piece that did not go: the rest of its SysEx must not follow as if it were whole.
            port->writer.dropping = port->writer.inSysEx;
        }
    }
    return true;
}

// Takes what the ring holds into the held items while there is room; true when it took any.
bool Refill(ConnectionSlot& connection) {
    HeldItems& held = *connection.held;
    bool took = false;
    while (held.count < kHeldItems && connection.out->TryTake(held.items[held.count])) {
        ++held.count;
        took = true;
    }
    return took;
}

// One pass over the held items: those due in this cycle are written in the order of their due
// frames (queue order among equal ones), the rest keep their places. False when a port's buffer
// was full.
bool WriteDue(ConnectionSlot& connection, const Cycle& cycle) {
    HeldItems& held = *connection.held;
    struct Due {
        int64_t ahead;
        uint16_t index;
    };
    std::array<Due, kHeldItems> due;
    // The latest due frame of each key's notes so far (open addressing): linear in the held items,
    // which pile up in the cycles after skipped ones, when the callback must be quickest; only the
    // slots twice the items need are cleared, since a cycle mostly holds a few.
    constexpr size_t kKeySlots = std::bit_ceil(2 * kHeldItems);
    std::array<int32_t, kKeySlots> keys;
    std::array<int64_t, kKeySlots> keyAheads;
    const size_t slots = std::bit_ceil(std::max<size_t>(2 * held.count, 2));
    const int shift = 32 - std::countr_zero(slots);  // the product's high bits mix best
    std::fill_n(keys.begin(), slots, -1);
    size_t dueCount = 0;
    for (size_t i = 0; i < held.count; ++i) {
        int64_t ahead = DueAhead(held.items[i], cycle);
        if (const int32_t key = NoteKey(held.items[i]); key >= 0) {
            size_t slot = (uint32_t(key) * 2654435761u) >> shift;
            while (keys[slot] >= 0 && keys[slot] != key) slot = (slot + 1) & (slots - 1);
            if (keys[slot] == key) ahead = std::max(ahead, keyAheads[slot]);
            keys[slot] = key;
            keyAheads[slot] = ahead;
        }
        if (ahead >= int64_t(cycle.frames)) continue;  // due in a later cycle
        // Insertion in due order; after equal ones, which were queued earlier.
        size_t at = dueCount++;
        while (at > 0 && due[at - 1].ahead > ahead) {
            due[at] = due[at - 1];
            --at;
        }
        due[at] = Due{ahead, uint16_t(i)};
    }
    if (dueCount == 0) return true;
    std::array<bool, kHeldItems> written;
    std::fill_n(written.begin(), held.count, false);
    bool room = true;
    for (size_t d = 0; d < dueCount && room; ++d) {
        const uint32_t offset = uint32_t(std::clamp<int64_t>(due[d].ahead, 0, int64_t(cycle.frames) - 1));
        room = WriteItem(connection, held.items[due[d].index], offset, cycle);
        written[due[d].index] = room;
    }
    size_t kept = 0;
    for (size_t i = 0; i < held.count; ++i) {
        if (written[i]) continue;
        if (kept != i) held.items[kept] = held.items[i];
        ++kept;
    }
    held.count = kept;
    return room;
}

void WriteOutgoing(ConnectionSlot& connection, const Cycle& cycle) {
    if (connection.flush.exchange(false, std::memory_order_acq_rel)) {
        OutItem dropped;
        while (connection.out->TryTake(dropped)) {}
        connection.held->count = 0;
    }
    // The held items fill up only with packets not yet due; once full, the rest wait in the ring.
    for (bool more = Refill(connection) || connection.held->count > 0; more;) {
        const size_t before = connection.held->count;
        if (!WriteDue(connection, cycle)) return;  // a buffer is full: the rest next cycle
        more = connection.held->count < before && Refill(connection);
    }
}

bool Push(InItem& item) {
    if (State().inbound.TryPush(std::move(item))) return true;
    State().inboundDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

// One event's bytes through the port's byte-stream reader into the delivery ring.
void ReadEvent(ConnectionSlot& connection, PortSlot& port, int group, uint64_t timestamp, const uint8_t* bytes,
               size_t size, bool& pushed) {
    const bool legacy = connection.kind == ConnectionKind::Legacy;
    for (size_t b = 0; b < size; ++b) {
        StreamMessage message;
        if (!ReadByte(port.reader, bytes[b], message)) continue;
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
            if (item.size == 0 || !SysExPasses(port.receivedSysEx, item.words)) continue;
        }
        State().messagesRead.fetch_add(1, std::memory_order_relaxed);
        if (message.kind == StreamMessage::Kind::Message)
            Korvane::StampHandOff(Korvane::HandOff::Read, message.bytes, message.size);
        const uint32_t first[4] = {item.words[0], item.words[1], 0, 0};
        if (!Push(item) && !legacy) SysExLost(port.receivedSysEx, first);
        pushed = true;
    }
}

bool SameEvent(const jack_midi_event_t& event, const InputCopy& copy, size_t index) {
    const InputCopy::Event& copied = copy.events[index];
    return event.time == copied.time && event.size == copied.size &&
           std::memcmp(event.buffer, copy.bytes.data() + copied.at, copied.size) == 0;
}

// Notes frames [begin, end) of the server where messages may have been lost (Diagnostics.h).
void NoteDisturbed(uint32_t begin, uint32_t end) {
    Backend& b = State();
    const uint64_t at = b.disturbedCount.load(std::memory_order_relaxed);
    b.disturbed[at % kDisturbedRanges].store(uint64_t(begin) << 32 | end, std::memory_order_relaxed);
    b.disturbedCount.store(at + 1, std::memory_order_release);
}

// The frame time of the cycle the server is in now; it moves on when the server begins the next.
jack_nframes_t ServerFrame(jack_client_t* client) {
    jack_nframes_t frame = 0;
    jack_time_t current = 0, next = 0;
    float periodUsecs = 0;
    if (jack_get_cycle_times(client, &frame, &current, &next, &periodUsecs) == 0) return frame;
    return jack_last_frame_time(client);
}

// Copies the buffer's events (what an event read failing leaves out was cleared under us); a copy
// is over in a moment. False when they do not fit.
bool CopyEvents(void* buffer, InputCopy& copy) {
    copy.count = 0;
    size_t used = 0;
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) break;
        if (copy.count == copy.events.size() || event.size > copy.bytes.size() - used) return false;
        std::memcpy(copy.bytes.data() + used, event.buffer, event.size);
        copy.events[copy.count++] = InputCopy::Event{event.time, uint32_t(event.size), uint32_t(used)};
        used += event.size;
    }
    return true;
}

// Each input port's events of this cycle, read once (InputCopy.h): the server's frame is read
// before and after the copy, so a copy the writer overtook, or took wholly in its next cycle,
// is known.
void ReadIncoming(ConnectionSlot& connection, const Cycle& cycle, jack_client_t* client, bool& pushed) {
    InputCopy& copy = State().inputCopy;
    for (int group = 0; group < kGroups; ++group) {
        PortSlot* port = ActivePort(connection.inputs[size_t(group)].load(std::memory_order_acquire));
        if (!port) continue;
        void* buffer = Buffer(*port, cycle.frames);
        const jack_nframes_t before = ServerFrame(client);
        std::atomic_thread_fence(std::memory_order_acquire);
        const bool copied = CopyEvents(buffer, copy);
        std::atomic_thread_fence(std::memory_order_acquire);
        const jack_nframes_t after = ServerFrame(client);
        if (!copied) {  // long SysEx pieces: read in place
            port->lastRead = {};
            const uint32_t count = jack_midi_get_event_count(buffer);
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, i) != 0) continue;
                ReadEvent(connection, *port, group, TimeOfCycleFrame(cycle.clock, event.time), event.buffer, event.size,
                          pushed);
            }
            continue;
        }
        const ReadSpan span = EventsToRead(
            copy, jack_midi_get_event_count(buffer),
            [&](size_t i) {
                jack_midi_event_t event;
                return jack_midi_event_get(&event, buffer, uint32_t(i)) == 0 && SameEvent(event, copy, i);
            },
            cycle.clock.frame, before, after, port->lastRead);
        for (size_t i = span.first; i < span.end; ++i) {
            const InputCopy::Event& event = copy.events[i];
            ReadEvent(connection, *port, group, TimeOfCycleFrame(cycle.clock, event.time), copy.bytes.data() + event.at,
                      event.size, pushed);
        }
        if (span.end < copy.count) {  // this cycle's later events were lost under the copy
            State().inputsRewritten.fetch_add(1, std::memory_order_relaxed);
            NoteDisturbed(cycle.clock.frame, cycle.clock.frame + cycle.frames);
            if (CutSysEx(port->reader)) State().sysExCut.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Every SysEx under way on our ports is cut rather than finished short: `outputs` those being
// written (once a piece of one has gone), `inputs` those being read; either, those the loopbacks
// are passing on.
void CutSysExUnderWay(uint32_t portsEnd, uint32_t loopbacksEnd, bool inputs, bool outputs) {
    Backend& b = State();
    uint64_t cut = 0;
    for (uint32_t i = 0; i < portsEnd; ++i) {
        PortSlot& slot = b.ports[i];
        if (slot.state.load(std::memory_order_acquire) != SlotState::Active) continue;
        cut += slot.output ? outputs && CutSysEx(slot.writer) : inputs && CutSysEx(slot.reader);
    }
    for (uint32_t i = 0; i < loopbacksEnd; ++i) {
        LoopbackSlot& loopback = b.loopbacks[i];
        if (loopback.state.load(std::memory_order_acquire) != SlotState::Active) continue;
        for (RawSysEx& forwarded : loopback.forwarded) cut += CutSysEx(forwarded);
    }
    if (cut) b.sysExCut.fetch_add(cut, std::memory_order_relaxed);
}

}  // namespace

int Process(jack_nframes_t frames, void*) {
    Backend& b = State();
    jack_client_t* client = b.client.load(std::memory_order_acquire);
    if (!client) return 0;
    if (void (*probe)() = b.cycleProbe.load(std::memory_order_acquire)) probe();
    if (b.cycleClient != client) {  // a new client: a new server's frames
        b.cycleClient = client;
        if (b.clockKnown) b.clockFloor = TimeOfCycleFrame(b.clock, b.clock.frames);
        b.clockKnown = false;
        b.nextFrameKnown = false;
        b.lastCycleLate = false;
        for (LoopbackSlot& loopback : b.loopbacks) loopback.forwarded = {};
        for (PortSlot& slot : b.ports) slot.lastRead = {};  // of the last server's frames
    }
    const Cycle cycle{frames, ClockOfCycle(b, client, frames)};
    // Only up to each table's highest slot in use: an idle period looks at a handful of slots.
    const uint32_t portsEnd = std::min<uint32_t>(b.portsEnd.load(std::memory_order_acquire), kMaxPorts);
    // Bytes may have been lost since the last cycle: cycles were skipped (a gap in the frames:
    // what reached our inputs in them is gone, and a receiver may have read our last buffer
    // again), or the last one ran late. Every SysEx under way, both ways, is cut before this
    // cycle adds to it.
    const bool skipped = b.nextFrameKnown && cycle.clock.frame != b.nextFrame;
    // jackd's default server starts a client again within one cycle when a client feeding it
    // finished late (that client's late end and its next run each count as the awaited input):
    // receivers woken by our first run may not have read what it wrote yet, so a run again keeps
    // it and adds to it. (PipeWire's JACK, which also runs a cycle again now and then, takes our
    // output from the buffer after each run.)
    const bool again = b.nextFrameKnown && cycle.clock.frame + frames == b.nextFrame && !PipeWireLibrary();
    const bool unsure = skipped || b.lastCycleLate;
    const uint32_t loopbacksEnd = std::min<uint32_t>(b.loopbacksEnd.load(std::memory_order_acquire), kMaxLoopbacks);
    if (skipped) {
        // Ahead: the cycles between were skipped, each counted; behind (PipeWire runs a cycle
        // again now and then): what the last run wrote may never have been read.
        const bool ahead = int32_t(cycle.clock.frame - b.nextFrame) > 0;
        const uint32_t gap = cycle.clock.frame - b.nextFrame;
        b.skippedCycles.fetch_add(ahead && frames > 0 ? (uint64_t(gap) + frames - 1) / frames : 1,
                                  std::memory_order_relaxed);
        NoteDisturbed(ahead ? b.nextFrame : cycle.clock.frame, cycle.clock.frame + frames);
    }
    if (unsure) CutSysExUnderWay(portsEnd, loopbacksEnd, true, true);
    b.nextFrame = cycle.clock.frame + frames;
    b.nextFrameKnown = true;
    // Closing ones too: a receiver still linked to one must not read its last events again.
    for (uint32_t i = 0; i < portsEnd && !again; ++i) {
        PortSlot& slot = b.ports[i];
        if (slot.state.load(std::memory_order_acquire) == SlotState::Free || !slot.output) continue;
        jack_midi_clear_buffer(Buffer(slot, frames));
        slot.lastOffset = 0;
    }
    for (uint32_t i = 0; i < loopbacksEnd; ++i) {
        LoopbackSlot& loopback = b.loopbacks[i];
        if (loopback.state.load(std::memory_order_acquire) != SlotState::Active) continue;
        LookForCarriedInputs(loopback, cycle);
        ForwardLoopback(loopback, cycle, again);
    }
    bool pushed = false;
    const uint32_t connectionsEnd =
        std::min<uint32_t>(b.connectionsEnd.load(std::memory_order_acquire), kMaxConnections);
    for (uint32_t i = 0; i < connectionsEnd; ++i) {
        ConnectionSlot& connection = b.connections[i];
        if (connection.state.load(std::memory_order_acquire) != ConnectionState::Open) continue;
        WriteOutgoing(connection, cycle);
        ReadIncoming(connection, cycle, client, pushed);
    }
    if (pushed) SignalDelivery();
    // Finished after the server began its next cycle: what this cycle wrote may never reach the
    // receivers, and what it read may have been overwritten while it read. After a cycle that
    // began unsure, what it wrote may be lost as well. (A cycle past its period on a server that
    // waits for late clients loses nothing: that server begins no cycle before ours ends.)
    const bool late = ServerFrame(client) != cycle.clock.frame;
    if (late) {
        b.lateCycles.fetch_add(1, std::memory_order_relaxed);
        NoteDisturbed(cycle.clock.frame, cycle.clock.frame + 2 * frames);
    }
    if (late || unsure) CutSysExUnderWay(portsEnd, loopbacksEnd, late, true);
    b.lastCycleLate = late;
    b.cycles.fetch_add(1, std::memory_order_release);
    return 0;
}

}  // namespace MidiServices::Jack
