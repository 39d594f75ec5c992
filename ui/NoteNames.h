// Names of the 128 MIDI notes: pitch class then octave note / 12 - 2, so note 0 is "C-2",
// note 60 "C3" and note 127 "G8". Any thread after the first call (the table is built once).
#pragma once

inline constexpr int kNoteNameCount = 128;

// A table of kNoteNameCount C strings that lives for the whole run.
const char* const* GetNoteNames();
