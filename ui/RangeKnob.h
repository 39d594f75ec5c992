// Three widgets on the knob drawing: the range knob, which edits an integer interval by dragging
// it whole or (Shift) widening it about its centre; the knob grid, which lays out captioned groups
// of knobs in one or two columns; and the MIDI channel mask, sixteen round buttons toggled by a
// click or painted by a drag. Transient state lives in the window's ImGui storage. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "ui/Knobs.h"

struct IntRange {
    int lower = 0;
    int upper = 0;
};

// The interval [startLower, startUpper] moved (or, with widen, grown about its centre) by delta
// value units, kept inside lo..hi and ordered.
IntRange AdjustIntRange(int startLower, int startUpper, int lo, int hi, float delta, bool widen);

// The caption is the label's part before "##"; the whole label is the id. valueFormat takes the
// two ends as ints. Draws nothing and returns false when a pointer is null or lo >= hi. True when
// an end changed this frame.
bool DrawBipolarKnob(const char* label, int* lower, int* upper, int lo, int hi, const char* valueFormat,
                     std::string_view helpKey, std::string_view minimumLabel, std::string_view maximumLabel,
                     KnobSize size, float captionWidth = 0.0f);

// Valid for one drawing pass; positions are screen coordinates.
struct KnobGridLayout {
    float originX = 0.0f;
    float originY = 0.0f;
    float xOffset = 0.0f;
    int groupCount = 0;
    int columns = 1;
    int knobsPerRow = 1;
    float diameter = 0.0f;
    float slotWidth = 0.0f;
    float groupWidth = 0.0f;
    float knobSpacing = 0.0f;
    float groupSpacing = 0.0f;
    std::vector<int> knobCounts;
    std::vector<float> rowOffsets;  // one more than there are rows; entry 0 is 0

    void DrawGroupLabel(int group, const char* caption) const;
    // knobCount <= 0: the group's stored count.
    void SetKnobCursor(int group, int knob, int knobCount = 0) const;
    void End() const;
    // Top-left of a group's cell (the last row, when short, is centred).
    ImVec2 CellOrigin(int group) const;
};

// captions and knobCounts may be shorter than groupCount (missing captions are empty, missing
// counts max(1, wanted)).
KnobGridLayout ComputeKnobGridLayout(int groupCount, int wantedKnobsPerRow, const std::vector<const char*>& captions,
                                     const std::vector<int>& knobCounts);

// Bit i is MIDI channel i + 1. True when the mask changed this frame.
bool DrawChannelMaskEditor(uint16_t& mask);
// A one-row property table: "Active channels" and the channel buttons.
void DrawActiveChannelsRow(uint16_t& mask, const char* tableId);
