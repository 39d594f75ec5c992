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
// Threads: the process callback only; pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace MidiServices::Jack
