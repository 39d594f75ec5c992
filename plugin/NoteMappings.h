// The chain notes sounding now, remembered for their note-offs: a note-off leaves on its note-on's
// output pitch and channel even when the chain changed in between. Found by the host's note id,
// else by input pitch and channel, oldest first; a note-on with an id already held replaces that
// entry (and counts as the newest). Bounded: beyond kMaxNoteMappings the oldest is forgotten, so a
// host that never sends note-offs cannot grow it.
//
// Every entry sits in three lists threaded through one fixed pool: all entries oldest first, the
// entries of its input channel and pitch oldest first, and the entries of its note id's hash
// bucket. So a note-on or note-off costs the same however full the table is.
//
// Threads: the audio thread only (constructed on the main thread); nothing allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Korvane::Vst3 {

struct NoteMapping {
    int32_t noteId = -1;
    uint8_t inputPitch = 0;
    uint8_t inputChannel = 0;
    uint8_t outputPitch = 0;
    uint8_t outputChannel = 0;
};

inline constexpr size_t kMaxNoteMappings = 2048;

class NoteMappings {
public:
    NoteMappings();
    // Removes and returns the entry a note-off with this id (-1 for none), pitch and channel ends.
    std::optional<NoteMapping> Take(int32_t noteId, uint8_t pitch, uint8_t channel);
    void Record(const NoteMapping& entry);
    // Forgets every entry, handing each to end (oldest first) so that its note can be ended.
    template <class End>
    void TakeAll(End&& end) {
        for (Index i = byAge.head; i != kNone; i = nodes[i].age.next) end(nodes[i].mapping);
        Reset();
    }
    size_t size() const { return count; }

private:
    using Index = uint16_t;
    static constexpr Index kNone = 0xFFFF;
    static constexpr size_t kIdBuckets = 2 * kMaxNoteMappings;
    static constexpr size_t kKeys = 16 * 128;

    struct Link {
        Index prev = kNone;
        Index next = kNone;
    };
    struct List {
        Index head = kNone;
        Index tail = kNone;
    };
    struct Node {
        NoteMapping mapping;
        Link age;  // in byAge, or the free list (next only)
        Link key;  // in keys[its input key]
        Link id;   // in ids[its id's bucket] when it has an id
    };

    void Reset();
    void PushBack(List& list, Link Node::*link, Index i);
    void Unlink(List& list, Link Node::*link, Index i);
    Index FindId(int32_t noteId) const;
    void Erase(Index i);

    std::array<Node, kMaxNoteMappings> nodes;
    List byAge;
    std::array<List, kKeys> keys;
    std::array<List, kIdBuckets> ids;
    Index freeHead = kNone;
    size_t count = 0;
};

}  // namespace Korvane::Vst3
