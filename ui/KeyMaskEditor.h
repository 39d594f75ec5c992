// The editors of the note filters: the key-mask toolbar and keyboard, the note-range row, and
// the modifier's whole filter block (channels, note range, keys). UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/shaping/Records.h"

struct KeyboardHeldNote;

// What the summary shows, from a mask whose range bytes may hold anything: the ends clamped to
// the table (lo = min(min, 127) or min(min, 11), hi = max clamped to lo..127 or lo..11) and the
// number of set bits inside them. Never indexes or shifts past the mask.
struct KeyMaskSummary {
    int first = 0;
    int last = 0;
    int count = 0;
};
KeyMaskSummary SummarizeKeyMask(const KeyMask& mask, bool pitchClass);

enum class KeyMaskAction { None, SelectAll, Clear, Invert, WhiteKeys, BlackKeys };
// On bits 0..11 in pitch-class mode, else on all 128 notes; the range is left alone.
void ApplyKeyMaskAction(KeyMask& mask, KeyMaskAction action, bool pitchClass);

void DrawKeyMaskEditor(KeyMask& mask, uint64_t routeFilter, bool pitchClass, bool fixedRange, uint8_t firstNote,
                       uint8_t lastNote, bool showNoteNames, uint8_t root,
                       const std::vector<KeyboardHeldNote>* heldNotes = nullptr);
// One row of the current property table: the first and last note knobs.
void DrawNoteRangeRow(KeyMask& mask);
void DrawKeyChannelFilter(uint16_t& channelMask, KeyMask& mask, uint64_t routeFilter, const char* channelTableId,
                          const char* rangeTableId, const std::vector<KeyboardHeldNote>* heldNotes = nullptr);
