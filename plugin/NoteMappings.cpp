/*
 * Keeps note-on entries in a fixed pool of nodes linked by 16-bit indices. Recording threads a
 * node into the age list, its key's list and, for an id of 0 or more, its bucket's list; taking
 * one unlinks it from the same lists. The key fields and id of a held entry must therefore not
 * change, as they tell which lists to unlink from.
 */
#include "plugin/NoteMappings.h"

#include <bit>

namespace Korvane::Vst3 {

namespace {

size_t KeyOf(uint8_t pitch, uint8_t channel) { return size_t{channel & 15u} * 128 + (pitch & 127u); }

// Fibonacci hashing: host ids are usually consecutive, and even patterned ids spread.
template <size_t Buckets>
size_t BucketOf(int32_t noteId) {
    static_assert((Buckets & (Buckets - 1)) == 0);
    // The top bits of the product pick the bucket: with 4096 buckets the shift is 20, so id 1 goes
    // to 2531 and id 2 to 966.
    return (static_cast<uint32_t>(noteId) * 2654435769u) >> (32 - std::countr_zero(Buckets));
}

}  // namespace

NoteMappings::NoteMappings() { Reset(); }

void NoteMappings::Reset() {
    byAge = {};
    keys.fill({});
    ids.fill({});
    for (size_t i = 0; i < kMaxNoteMappings; ++i)
        nodes[i].age.next = i + 1 < kMaxNoteMappings ? static_cast<Index>(i + 1) : kNone;
    freeHead = 0;
    count = 0;
}

void NoteMappings::PushBack(List& list, Link Node::*link, Index i) {
    Link& l = nodes[i].*link;
    l.prev = list.tail;
    l.next = kNone;
    if (list.tail != kNone)
        (nodes[list.tail].*link).next = i;
    else
        list.head = i;
    list.tail = i;
}

void NoteMappings::Unlink(List& list, Link Node::*link, Index i) {
    const Link l = nodes[i].*link;
    if (l.prev != kNone)
        (nodes[l.prev].*link).next = l.next;
    else
        list.head = l.next;
    if (l.next != kNone)
        (nodes[l.next].*link).prev = l.prev;
    else
        list.tail = l.prev;
}

NoteMappings::Index NoteMappings::FindId(int32_t noteId) const {
    if (noteId < 0) return kNone;
    Index i = ids[BucketOf<kIdBuckets>(noteId)].head;
    while (i != kNone && nodes[i].mapping.noteId != noteId) i = nodes[i].id.next;
    return i;
}

void NoteMappings::Erase(Index i) {
    const NoteMapping& m = nodes[i].mapping;
    Unlink(byAge, &Node::age, i);
    Unlink(keys[KeyOf(m.inputPitch, m.inputChannel)], &Node::key, i);
    if (m.noteId >= 0) Unlink(ids[BucketOf<kIdBuckets>(m.noteId)], &Node::id, i);
    // The age link doubles as the free-list link, so it is overwritten only after the node has
    // left byAge.
    nodes[i].age = {kNone, freeHead};
    freeHead = i;
    --count;
}

std::optional<NoteMapping> NoteMappings::Take(int32_t noteId, uint8_t pitch, uint8_t channel) {
    Index found = FindId(noteId);
    // An unknown id falls back to the key, even if the entry found there has another id.
    if (found == kNone) found = keys[KeyOf(pitch, channel)].head;
    if (found == kNone) return std::nullopt;
    const NoteMapping mapping = nodes[found].mapping;
    Erase(found);
    return mapping;
}

void NoteMappings::Record(const NoteMapping& entry) {
    // Replacing comes before the check for a full pool, so it frees the node needed and the oldest
    // entry survives.
    if (const Index same = FindId(entry.noteId); same != kNone) Erase(same);
    if (freeHead == kNone) Erase(byAge.head);
    const Index i = freeHead;
    freeHead = nodes[i].age.next;
    nodes[i].mapping = entry;
    PushBack(byAge, &Node::age, i);
    PushBack(keys[KeyOf(entry.inputPitch, entry.inputChannel)], &Node::key, i);
    if (entry.noteId >= 0) PushBack(ids[BucketOf<kIdBuckets>(entry.noteId)], &Node::id, i);
    ++count;
}

}  // namespace Korvane::Vst3
