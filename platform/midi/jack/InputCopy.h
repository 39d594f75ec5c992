// One input port's events, copied out of its buffer before they are read, and how many of them
// are the cycle's own.
//
// On a server that does not wait for late clients, the client feeding the port may run its next
// cycle while ours is still copying: it clears the buffer and writes it again from its first
// event on, so a copy holds this cycle's first events and, where the writer overtook the copy, the
// next cycle's after them. Those come again, whole, in our next cycle; read now as well, they
// would come twice, and ahead of their own predecessors. The writer only appends within a cycle,
// so the copy's events that still match the buffer from the end back are the next cycle's, and
// everything before the last one that does not is this cycle's.
//
// A copy taken wholly after the writer began its next cycle matches the buffer throughout, and
// that buffer is read again in our next cycle. The writer begins a cycle only after the server
// did, so the server's frame, read before and after each copy, tells how far a copy can reach
// (seqlock fashion): one taken while the frame stood still holds a single cycle of the writer's,
// and a port remembers what its last read took and the frame it could reach, so that what a
// later read finds again at the buffer's start is not read twice.
//
// The trade-off: the buffer alone cannot tell the writer's next cycle from the one a late read
// already took when both hold the same events at the same offsets (a steady clock, a repeated
// controller). After a late read such a cycle is taken for that one and its events are lost, once;
// reading them instead would repeat the events of every cycle a late read had already taken.
//
// Threads: the process callback only; pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/shaping/Fnv1a.h"

namespace MidiServices::Jack {

struct InputCopy {
    struct Event {
        uint32_t time = 0;
        uint32_t size = 0;
        uint32_t at = 0;  // first byte in `bytes`
    };
    std::array<Event, 1024> events;
    std::array<uint8_t, 32768> bytes;
    size_t count = 0;
};

// How many of the copy's first events are this cycle's, the buffer holding `now` events after
// the copy and `same(i)` telling whether its event i is the copy's event i. All of them when the
// copy ends before the writer got there: its last event is not the buffer's any more (or lies past
// the buffer's end), or nothing changed. Where everything after some event still matches, those
// events may be this cycle's too (the writer wrote the same again): they are left to the next
// cycle, which reads them once.
template <typename Same>
size_t EventsOfThisCycle(const InputCopy& copy, uint32_t now, Same same) {
    if (copy.count == 0 || now < copy.count) return copy.count;
    for (size_t i = copy.count; i-- > 0;) {
        if (!same(i)) return i + 1;
    }
    return copy.count;
}

// A port's last read: how many events from the buffer's start it took, their hash, and the
// server's frame after its copy (the writer's events in it are of that cycle or an earlier one).
struct ReadMark {
    uint64_t hash = 0;
    uint32_t count = 0;
    uint32_t frame = 0;
    bool known = false;
};

// The copy's first `count` events: times, sizes and bytes.
inline uint64_t HashOfEvents(const InputCopy& copy, size_t count) {
    uint64_t hash = kFnv1aOffsetBasis;
    for (size_t i = 0; i < count; ++i) {
        const InputCopy::Event& event = copy.events[i];
        hash = Fnv1a64Bytes(&event.time, sizeof event.time, hash);
        hash = Fnv1a64Bytes(&event.size, sizeof event.size, hash);
        hash = Fnv1a64Bytes(copy.bytes.data() + event.at, event.size, hash);
    }
    return hash;
}

struct ReadSpan {
    size_t first = 0;
    size_t end = 0;
};

// The copy's events to read in the cycle whose frame is `cycle`, the server's frame having been
// `before` and `after` around the copy and `now`/`same` the buffer after it (as above); `mark`
// is the port's last read and becomes this one. A copy taken while the frame stood still holds
// one cycle of the writer's (its first events at least); one across a new cycle keeps only what
// precedes the writer's rewrite. What the last read took is skipped when the copy begins with
// it again and that read came late enough to have taken this cycle's events already.
template <typename Same>
ReadSpan EventsToRead(const InputCopy& copy, uint32_t now, Same same, uint32_t cycle, uint32_t before, uint32_t after,
                      ReadMark& mark) {
    const size_t end = before == after ? copy.count : EventsOfThisCycle(copy, now, same);
    size_t first = 0;
    if (mark.known && int32_t(mark.frame - cycle) >= 0 && mark.count <= end &&
        HashOfEvents(copy, mark.count) == mark.hash) {
        first = mark.count;
    }
    mark = ReadMark{HashOfEvents(copy, end), uint32_t(end), after, true};
    return ReadSpan{first, end};
}

}  // namespace MidiServices::Jack
