#include "plugin/NoteMappings.h"

#include <algorithm>

namespace Korvane::Vst3 {

namespace {

size_t KeyOf(uint8_t pitch, uint8_t channel) { return size_t{channel & 15u} * 128 + (pitch & 127u); }

}  // namespace

NoteMappings::NoteMappings() { entries.reserve(kMaxNoteMappings); }

void NoteMappings::Count(const NoteMapping& entry, int by) {
    if (entry.noteId >= 0) idCounts[static_cast<size_t>(entry.noteId) % kIdBuckets] += by;
    keyCounts[KeyOf(entry.inputPitch, entry.inputChannel)] += by;
}

void NoteMappings::Erase(std::vector<NoteMapping>::iterator entry) {
    Count(*entry, -1);
    entries.erase(entry);
}

std::optional<NoteMapping> NoteMappings::Take(int32_t noteId, uint8_t pitch, uint8_t channel) {
    auto found = entries.end();
    if (noteId >= 0 && idCounts[static_cast<size_t>(noteId) % kIdBuckets] > 0)
        found = std::find_if(entries.begin(), entries.end(), [&](const NoteMapping& m) { return m.noteId == noteId; });
    if (found == entries.end() && keyCounts[KeyOf(pitch, channel)] > 0)
        found = std::find_if(entries.begin(), entries.end(), [&](const NoteMapping& m) {
            return m.inputPitch == pitch && m.inputChannel == channel;
        });
    if (found == entries.end()) return std::nullopt;
    const NoteMapping mapping = *found;
    Erase(found);
    return mapping;
}

void NoteMappings::Record(const NoteMapping& entry) {
    if (entry.noteId >= 0 && idCounts[static_cast<size_t>(entry.noteId) % kIdBuckets] > 0) {
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const NoteMapping& m) { return m.noteId == entry.noteId; });
        if (same != entries.end()) {
            Count(*same, -1);
            *same = entry;
            Count(entry, 1);
            return;
        }
    }
    if (entries.size() == kMaxNoteMappings) Erase(entries.begin());
    entries.push_back(entry);
    Count(entry, 1);
}

}  // namespace Korvane::Vst3
