// The values a modifier chain is handed, as the shaping tests build them.
#pragma once

#include <cstdint>

#include "engine/shaping/ModifierChain.h"

// isNoteOn is derived from the velocity, so NoteOn(60, 0) gives values that are not marked as a
// note-on.
inline Korvane::ModifierValues NoteOn(uint8_t note, double velocity, uint8_t channel = 0, uint64_t inputIndex = 1) {
    Korvane::ModifierValues v;
    v.note = note;
    v.velocity = velocity;
    v.channel = channel;
    v.inputIndex = inputIndex;
    v.isNoteOn = velocity > 0;
    return v;
}

// The flag is cleared after NoteOn has set it, so a release velocity above 0 still counts as a
// note-off; inputIndex stays at NoteOn's default of 1.
inline Korvane::ModifierValues NoteOff(uint8_t note, double velocity, uint8_t channel = 0) {
    Korvane::ModifierValues v = NoteOn(note, velocity, channel);
    v.isNoteOn = false;
    return v;
}

inline Korvane::ModifierValues ControlChange(uint8_t number, double value, uint8_t channel) {
    Korvane::ModifierValues v;
    v.channel = channel;
    v.ccNumber = number;
    v.ccValue = value;
    return v;
}
