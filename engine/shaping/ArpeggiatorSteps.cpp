// Runs once per arpeggiator step on the MIDI or audio thread: bounded loops, no allocation once
// the caller's step record has room for the held notes.
#include "engine/shaping/ArpeggiatorSteps.h"

#include <algorithm>

#include "engine/shaping/Scales.h"

namespace Korvane {

namespace {

constexpr uint64_t kZeroStateReplacement = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kXorshiftMultiplier = 0x2545F4914F6CDD1Dull;

// Entry i of a lane, or fallback where the lane is shorter.
template <class T>
int LaneAt(const std::vector<T>& lane, uint64_t i, int fallback = 0) {
    return i < lane.size() ? static_cast<int>(lane[i]) : fallback;
}

// A tie at step i joins it to step i + 1; steps past the end of the lane are untied.
bool TiedAt(const std::vector<uint8_t>& ties, uint64_t i) { return i < ties.size() && ties[i] != 0; }

// A 7-bit value on the 16-bit velocity scale, truncated toward zero.
int To16Bit(int value) { return value * 65535 / 127; }

// Keeps the range symmetric: -128 would scale to -66051, beyond the 16-bit velocity span.
int NoMinus128(int value) { return value == -128 ? -127 : value; }

struct SwingPair {
    uint32_t even;
    uint32_t odd;
};

// Moves up to half a step length from the odd step to the even one; the pair always adds up to two
// plain steps, so swing does not shift the beat. Rate 24 gives 24 and 24 at 0 percent, 30 and 18
// at 50, and 36 and 12 at 100. Even rate 3 at full swing leaves the odd step a length of 1.
SwingPair SwingLengths(uint8_t stepRateIndex, uint8_t swingPercent) {
    const uint32_t rate = ArpeggiatorStepRateLength(stepRateIndex);
    const uint32_t s = std::min<uint32_t>(swingPercent, 100);
    const uint32_t q = (s * 25 + 50) / 100;
    const uint32_t longLength = (rate * (100 + 2 * q) + 50) / 100;
    return {longLength, 2 * rate - longLength};
}

}  // namespace

uint32_t ArpeggiatorStepRateLength(uint8_t stepRateIndex) {
    return ArpeggiatorStepRates[std::min<size_t>(stepRateIndex, ArpeggiatorStepRates.size() - 1)].length;
}

uint32_t ArpeggiatorSwingStepLength(uint8_t stepRateIndex, uint8_t swingPercent, uint64_t stepNumber) {
    const SwingPair pair = SwingLengths(stepRateIndex, swingPercent);
    return stepNumber % 2 == 0 ? pair.even : pair.odd;
}

int DrawArpeggiatorRandom(uint64_t& rngState, int a, int b) {
    if (a == b) return a;
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    // Xorshift maps zero to zero, so a zero state would give the same draw forever.
    uint64_t x = rngState != 0 ? rngState : kZeroStateReplacement;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rngState = x;
    const uint64_t r = (x * kXorshiftMultiplier) >> 32;
    // Computed in 64 bits so that a wide range cannot overflow int. For -12 and 12 the width is
    // 25, and the remainder 0..24 lands on -12..12.
    const uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo + 1);
    return static_cast<int>(lo + static_cast<int64_t>(r % width));
}

// The order of the random draws is part of the result: pitch, velocity, one humanize draw per
// note, then gate. Reordering them changes what a given rngState plays.
void ComputeArpeggiatorStep(const ArpeggiatorSettings& settings, ArpeggiatorStepState& state,
                            std::span<const ArpeggiatorStepNote> heldNotes, uint16_t globalScaleMask,
                            uint8_t globalScaleRoot, ArpeggiatorStep& step) {
    step.kind = ArpeggiatorStepKind::Play;
    step.notes.clear();
    step.spanLength = 0;
    step.gatePercent = 100;
    step.releaseAtGate = false;

    const uint32_t count = std::clamp<uint32_t>(settings.stepCount, 1, kMaxArpeggiatorSteps);
    // The stored index may lie past the end after the pattern was shortened.
    const uint32_t pos = state.stepIndex % count;
    const SwingPair swing = SwingLengths(settings.stepRateIndex, settings.swingPercent);
    const auto lengthOf = [&swing](uint64_t stepNumber) { return stepNumber % 2 == 0 ? swing.even : swing.odd; };
    // Swing follows the position in the pattern, so with an odd step count the last step and the
    // first are both long.
    step.stepLength = lengthOf(pos);

    const int repeats = std::clamp<int>(settings.octaveRepeats, -4, 4);
    const int maxRepeat = repeats < 0 ? -repeats : repeats;
    // The setting may have been lowered since the last step; start again from the unshifted pass.
    if (state.octaveRepeat > maxRepeat) state.octaveRepeat = 0;
    // Remembered on the first pass only, so that each octave pass replays the same held notes.
    if (pos == 0 && state.octaveRepeat == 0) state.cycleStartCursor = state.heldCursor;

    const uint64_t n = heldNotes.size();
    const bool chord = settings.mode == ArpeggiatorMode::Chord;
    const auto advance = [&] {
        const uint32_t next = (pos + 1) % count;
        // With octave repeats on, every wrap returns to the remembered cursor; with them off, the
        // cursor runs on through the held notes across pattern ends.
        if (next == 0 && maxRepeat > 0) {
            state.octaveRepeat = static_cast<uint8_t>((state.octaveRepeat + 1) % (maxRepeat + 1));
            state.heldCursor = n == 0 ? 0 : state.cycleStartCursor % n;
        }
        state.stepIndex = next;
    };

    const std::vector<uint8_t>& ties = settings.stepTies;
    // If every step is tied, each would continue the one before and no note would ever start. At
    // step 0 with nothing sounding, the step is therefore played instead.
    bool allTiedStart = pos == 0 && !state.gateOpen && ties.size() >= count;
    for (uint32_t i = 0; allTiedStart && i < count; ++i) allTiedStart = ties[i] != 0;

    // Wraps around, so a tie on the last step carries into step 0.
    const uint32_t prev = (pos + count - 1) % count;
    if (TiedAt(ties, prev) && !allTiedStart) {
        step.kind = ArpeggiatorStepKind::Tie;
        advance();
        return;
    }

    // Without held notes the step index does not advance, so the pattern waits at this step; tied
    // steps above do advance.
    if (n == 0) return;

    // Notes may have been released since the cursor was stored.
    state.heldCursor %= n;
    const int shift = 12 * state.octaveRepeat * (repeats < 0 ? -1 : 1);
    const auto appendCandidate = [&](const ArpeggiatorStepNote& held) {
        const int shifted = held.note + shift;
        // A note shifted out of range is dropped, not clamped, so a Play step can end up with no
        // notes.
        if (shifted < 0 || shifted > 127) return;
        ArpeggiatorStepNote note = held;
        note.note = static_cast<uint8_t>(shifted);
        step.notes.push_back(note);
    };
    if (chord) {
        step.notes.reserve(heldNotes.size());  // one allocation at most; none once the record has room
        for (const ArpeggiatorStepNote& held : heldNotes) appendCandidate(held);
    } else {
        const bool down = settings.mode == ArpeggiatorMode::Down;
        appendCandidate(heldNotes[down ? n - 1 - state.heldCursor : state.heldCursor]);
    }

    const auto moveCursor = [&] {
        if (!chord) state.heldCursor = (state.heldCursor + 1) % n;
    };

    // A muted step still uses up its held note but draws no random numbers. The candidates remain
    // in step.notes, so readers must check kind first.
    if (LaneAt(settings.stepMuted, pos) != 0) {
        step.kind = ArpeggiatorStepKind::Rest;
        moveCursor();
        advance();
        return;
    }

    const int velOffset = To16Bit(LaneAt(settings.stepVelocityOffsets, pos));
    // Drawn once per step and shared by all notes of a chord; only the humanize draw differs per
    // note.
    const int pitchRandom =
        DrawArpeggiatorRandom(state.rngState, std::clamp(LaneAt(settings.stepPitchRandomnessMin, pos), -12, 12),
                              std::clamp(LaneAt(settings.stepPitchRandomnessMax, pos), -12, 12));
    const int pitchOffset = LaneAt(settings.stepOffsets, pos) + pitchRandom;
    const int velRandom =
        DrawArpeggiatorRandom(state.rngState, NoMinus128(LaneAt(settings.stepVelocityRandomnessMin, pos)),
                              NoMinus128(LaneAt(settings.stepVelocityRandomnessMax, pos)));
    const int velRandom16 = To16Bit(velRandom);
    const int humanizeLo = NoMinus128(settings.velocityHumanizeMinOffset);
    const int humanizeHi = NoMinus128(settings.velocityHumanizeMaxOffset);

    const uint16_t scaleMask =
        settings.scaleUsesGlobal ? globalScaleMask : ScaleMaskForRoot(settings.scaleRoot, settings.scaleType);
    const uint8_t scaleRoot = settings.scaleUsesGlobal ? globalScaleRoot : settings.scaleRoot;
    for (ArpeggiatorStepNote& note : step.notes) {
        if (settings.scaleMode)
            note.note = TransposeInScale(note.note, pitchOffset, scaleMask, scaleRoot, settings.scaleSnappingMode);
        else
            note.note = static_cast<uint8_t>(std::clamp(note.note + pitchOffset, 0, 127));
        // Clamped before humanizing, so excess does not hide it: 65535 plus an offset of 33025
        // becomes 65535, and a humanize of -10 then gives 60375. The floor of 1 keeps a note-on
        // from reading as a note-off.
        int velocity = std::clamp(note.velocity + velOffset + velRandom16, 1, 65535);
        const int h = DrawArpeggiatorRandom(state.rngState, humanizeLo, humanizeHi);
        velocity = std::clamp(velocity + To16Bit(h), 1, 65535);
        note.velocity = static_cast<uint16_t>(velocity);
    }

    // With ties on steps 2 and 3 of 8, step 2 spans three steps and the notes end at the gate. The
    // span stops at one full pattern, and only a fully tied pattern leaves releaseAtGate false.
    uint32_t span = 1;
    while (span < count && TiedAt(ties, (pos + span - 1) % count)) ++span;
    step.releaseAtGate = !TiedAt(ties, (pos + span - 1) % count);

    const int gateBase = LaneAt(settings.stepGateLength, pos, 100);
    const int gateRandom =
        DrawArpeggiatorRandom(state.rngState, std::clamp(LaneAt(settings.stepGateRandomnessMin, pos), -100, 100),
                              std::clamp(LaneAt(settings.stepGateRandomnessMax, pos), -100, 100));
    step.gatePercent = static_cast<uint8_t>(std::clamp(gateBase + gateRandom, 0, 100));

    // At rate 24 with full swing, three steps from position 2 add up to 36 + 12 + 36 = 84.
    for (uint32_t i = 0; i < span; ++i) step.spanLength += lengthOf(static_cast<uint64_t>(pos) + i);

    // The cursor moves first, because advance may replace it with the cycle start when the pattern
    // wraps.
    moveCursor();
    advance();
}

ArpeggiatorStep ComputeArpeggiatorStep(const ArpeggiatorSettings& settings, ArpeggiatorStepState& state,
                                       std::span<const ArpeggiatorStepNote> heldNotes, uint16_t globalScaleMask,
                                       uint8_t globalScaleRoot) {
    ArpeggiatorStep step;
    ComputeArpeggiatorStep(settings, state, heldNotes, globalScaleMask, globalScaleRoot, step);
    return step;
}

}  // namespace Korvane
