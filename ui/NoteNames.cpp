/*
 * Formats the 128 note names once, on the first GetNoteNames call, and returns the same pointer
 * array on later calls.
 */
#include "ui/NoteNames.h"

#include <array>
#include <cstdio>

namespace {

struct NoteNameTable {
    std::array<std::array<char, 8>, kNoteNameCount> text{};
    // These point into this object's own text, so a copied table would still refer to the
    // original.
    std::array<const char*, kNoteNameCount> pointers{};

    NoteNameTable() {
        for (int note = 0; note < kNoteNameCount; ++note) {
            std::snprintf(text[note].data(), text[note].size(), "%s%d", kPitchClassNames[note % 12], note / 12 - 2);
            pointers[note] = text[note].data();
        }
    }
};

}  // namespace

const char* const* GetNoteNames() {
    static const NoteNameTable table;
    return table.pointers.data();
}
