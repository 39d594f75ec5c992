/*
 * Checks the note name table: its spelling at chosen notes, the same pointer from a second call,
 * and a bound on each name's length.
 */
#include "ui/NoteNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(GetNoteNames, NamesPitchClassAndOctaveFromCMinus2) {
    struct Case {
        int note;
        const char* name;
    };
    const char* const* names = GetNoteNames();
    // The octave is note / 12 - 2: 70 / 12 is 5, so A#3.
    for (const Case& c : {Case{0, "C-2"}, Case{11, "B-2"}, Case{12, "C-1"}, Case{25, "C#0"}, Case{60, "C3"},
                          Case{70, "A#3"}, Case{127, "G8"}})
        EXPECT_STREQ(names[c.note], c.name) << c.note;
    EXPECT_EQ(GetNoteNames(), names);  // one table for the whole run
    for (int note = 0; note < kNoteNameCount; ++note) EXPECT_LE(std::strlen(names[note]), 7u) << note;
}
