// The chain notes sounding now, remembered for their note-offs: a note-off leaves on its note-on's
// output pitch and channel even when the chain changed in between. Found by the host's note id,
// else by input pitch and channel, oldest first; a note-on with an id already held replaces that
// entry. Bounded: beyond kMaxNoteMappings the oldest is forgotten, so a host that never sends
// note-offs cannot grow it.
//
// Threads: the audio thread only (constructed on the main thread); nothing allocates after that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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
        for (const NoteMapping& entry : entries) end(entry);
        entries.clear();
        idCounts.fill(0);
        keyCounts.fill(0);
    }
    size_t size() const { return entries.size(); }

private:
    static constexpr size_t kIdBuckets = 1024;
    void Count(const NoteMapping& entry, int by);
    void Erase(std::vector<NoteMapping>::iterator entry);

    std::vector<NoteMapping> entries;  // oldest first
    // Entries per bucket of note ids and per input channel and pitch: a zero spares the search,
    // which is the usual case for a note-on's id.
    std::array<uint16_t, kIdBuckets> idCounts{};
    std::array<uint16_t, 16 * 128> keyCounts{};
};

}  // namespace Korvane::Vst3
