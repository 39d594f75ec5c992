// Names of the 128 MIDI notes: pitch class then octave note / 12 - 2, so note 0 is "C-2",
// note 60 "C3" and note 127 "G8". Any thread after the first call (the table is built once).
#pragma once

inline constexpr int kNoteNameCount = 128;

// The twelve pitch classes from C, sharps for the black keys.
inline constexpr const char* kPitchClassNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// A table of kNoteNameCount C strings that lives for the whole run.
const char* const* GetNoteNames();
