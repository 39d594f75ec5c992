// Arpeggiator step generation: what one step plays (notes, velocities, lengths, gate), or that it
// rests or continues a tie. A pure function of the settings, the held notes and the step state,
// shared by the program's runtime (MIDI thread) and the plug-in (audio thread).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/shaping/Records.h"

namespace Korvane {

// Patterns are bounded to the editor's longest pattern, so a step count read from a file or a
// bridge message cannot make one step loop over (or read) billions of lanes entries.
inline constexpr uint32_t kMaxArpeggiatorSteps = 128;

struct ArpeggiatorStepRate {
    const char* label;
    uint32_t length;  // 1/96 quarter note
};

// Row = stepRateIndex; indices above 19 act as 19 (ArpeggiatorStepRateLength).
inline constexpr std::array<ArpeggiatorStepRate, 20> ArpeggiatorStepRates{{
    {"1/1", 384},        {"1/2", 192},         {"1/4", 96},         {"1/8", 48},          {"1/16", 24},
    {"1/32", 12},        {"1/64", 6},          {"1/128", 3},        {"1/2 Triplet", 128}, {"1/4 Triplet", 64},
    {"1/8 Triplet", 32}, {"1/16 Triplet", 16}, {"1/32 Triplet", 8}, {"1/64 Triplet", 4},  {"1/2 Dotted", 288},
    {"1/4 Dotted", 144}, {"1/8 Dotted", 72},   {"1/16 Dotted", 36}, {"1/32 Dotted", 18},  {"1/64 Dotted", 9},
}};

enum class ArpeggiatorStepKind : uint8_t { Play = 0, Rest = 1, Tie = 2 };

struct ArpeggiatorStepNote {
    uint64_t heldIndex = 0;  // position in the runtime's held-note list
    uint8_t note = 0;
    uint8_t channel = 0;
    uint16_t velocity = 0;  // 0..65535
};

struct ArpeggiatorStep {
    ArpeggiatorStepKind kind = ArpeggiatorStepKind::Play;
    std::vector<ArpeggiatorStepNote> notes;  // used only by Play; may be empty
    uint32_t stepLength = 0;                 // 1/96 quarter note, swing applied
    uint64_t spanLength = 0;                 // this step plus the tied steps after it (Play)
    uint8_t gatePercent = 100;               // the notes end after this share of spanLength
    bool releaseAtGate = false;              // the span ends untied, so the notes end at the gate
};

// The step fields of an arpeggiator's runtime state. The runtimes' own state records start with
// these fields in this order; deriving from this record lets them be passed directly.
struct ArpeggiatorStepState {
    uint64_t heldCursor = 0;        // held-order position of the next Up/Down note
    uint64_t cycleStartCursor = 0;  // heldCursor at the start of the pattern cycle
    uint32_t stepIndex = 0;         // next step, taken modulo the step count
    uint8_t octaveRepeat = 0;       // 0 .. abs(octaveRepeats)
    uint64_t rngState = 0;          // xorshift64* state; seeded by the runtime
    bool gateOpen = false;          // read only here: notes of this arpeggiator sound
};

// Any thread. Length of the rate row min(stepRateIndex, 19).
uint32_t ArpeggiatorStepRateLength(uint8_t stepRateIndex);

// Any thread. Length of step number stepNumber with swing: even steps long, odd steps short.
uint32_t ArpeggiatorSwingStepLength(uint8_t stepRateIndex, uint8_t swingPercent, uint64_t stepNumber);

// Any thread. A xorshift64* draw in [a, b] (bounds in either order); a == b returns a and leaves
// rngState as it is.
int DrawArpeggiatorRandom(uint64_t& rngState, int a, int b);

// MIDI or audio thread (the thread that owns the state). Fills step for the next step and
// advances state. step.notes is cleared and refilled, so a step record the caller keeps reuses
// its capacity: once it holds as many notes as are held, no call allocates.
void ComputeArpeggiatorStep(const ArpeggiatorSettings& settings, ArpeggiatorStepState& state,
                            std::span<const ArpeggiatorStepNote> heldNotes, uint16_t globalScaleMask,
                            uint8_t globalScaleRoot, ArpeggiatorStep& step);

// Same, returning a fresh record: allocates its notes vector once on every step with notes.
ArpeggiatorStep ComputeArpeggiatorStep(const ArpeggiatorSettings& settings, ArpeggiatorStepState& state,
                                       std::span<const ArpeggiatorStepNote> heldNotes, uint16_t globalScaleMask,
                                       uint8_t globalScaleRoot);

}  // namespace Korvane
