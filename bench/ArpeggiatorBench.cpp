// ComputeArpeggiatorStep per step, in time and heap allocations per step, with one step record
// reused as a runtime keeps it. Every randomness lane has distinct bounds so every draw happens.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/shaping/ArpeggiatorSteps.h"

using namespace Korvane;

namespace {

constexpr uint32_t kSteps = 16;

// Builds a pattern whose offsets vary from step to step, with a nonzero range for each kind of
// randomness. Only the mode and the scale switch differ between the benchmarks, so their times can
// be compared.
ArpeggiatorSettings RandomisedSettings(ArpeggiatorMode mode, bool scaleMode) {
    ArpeggiatorSettings s;
    s.mode = mode;
    s.stepCount = kSteps;
    s.swingPercent = 40;
    s.octaveRepeats = 2;
    s.velocityHumanizeMinOffset = -12;
    s.velocityHumanizeMaxOffset = 12;
    s.scaleMode = scaleMode;
    s.scaleType = 11;  // minor pentatonic: long gaps between degrees
    s.scaleRoot = 2;
    // The loop below writes the per-step lists by index, so they must have their size first, and
    // stepCount must be set before that.
    s.ResizeSteps();
    for (uint32_t i = 0; i < kSteps; ++i) {
        // Cycles through -2 to 2. The subtraction is unsigned and wraps for i = 0, but the cast to
        // eight bits brings it back to -2.
        s.stepOffsets[i] = static_cast<int8_t>(i % 5 - 2);
        s.stepVelocityOffsets[i] = static_cast<int8_t>(i % 7 - 3);
        s.stepPitchRandomnessMin[i] = -3;
        s.stepPitchRandomnessMax[i] = 3;
        s.stepVelocityRandomnessMin[i] = -10;
        s.stepVelocityRandomnessMax[i] = 10;
        // Runs from 50 at the first step to 65 at the last.
        s.stepGateLength[i] = static_cast<uint8_t>(50 + i);
        s.stepGateRandomnessMin[i] = -20;
        s.stepGateRandomnessMax[i] = 20;
    }
    s.stepTies[5] = 1;  // one span of two steps, one tie step per pattern
    return s;
}

// The ids follow the list order from 0 to 7, and the last field rises from 30000 to 37000, within
// 16 bits.
std::vector<ArpeggiatorStepNote> EightHeldNotes() {
    std::vector<ArpeggiatorStepNote> held;
    const uint8_t notes[8] = {48, 52, 55, 59, 60, 64, 67, 71};
    for (uint64_t i = 0; i < 8; ++i) held.push_back({i, notes[i], 0, static_cast<uint16_t>(30000 + 1000 * i)});
    return held;
}

void RunSteps(benchmark::State& state, const ArpeggiatorSettings& settings) {
    const std::vector<ArpeggiatorStepNote> held = EightHeldNotes();
    ArpeggiatorStepState stepState;
    // A fixed seed makes each run start from the same random state.
    stepState.rngState = 0x243F6A8885A308D3ull;
    ArpeggiatorStep step;
    // Reserved before the counter is read, so this allocation is not charged to the steps. A later
    // growth of the list would show in the result.
    step.notes.reserve(held.size());
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        ComputeArpeggiatorStep(settings, stepState, held, 0x0FFF, 0, step);
        // The caller carries the gate from step to step. A tie leaves it as it was; a step that
        // plays notes opens it, and one without notes closes it.
        if (step.kind != ArpeggiatorStepKind::Tie)
            stepState.gateOpen = step.kind == ArpeggiatorStepKind::Play && !step.notes.empty();
        // Keeps the compiler from dropping the computed notes as unused.
        benchmark::DoNotOptimize(step.notes.data());
        benchmark::ClobberMemory();
    }
    // An average over all iterations: 3 allocations in 1000 steps show as 0.003, so even a rare
    // one is visible.
    state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                       static_cast<double>(state.iterations()));
}

// The case with the goal: eight held notes, chord mode, every randomness lane.
void BM_ChordEightNotesAllRandomness(benchmark::State& state) {
    RunSteps(state, RandomisedSettings(ArpeggiatorMode::Chord, false));
}
// The same chord load with the scale on, so the difference from the case above is the cost of
// scale mode.
void BM_ChordEightNotesAllRandomnessScaleMode(benchmark::State& state) {
    RunSteps(state, RandomisedSettings(ArpeggiatorMode::Chord, true));
}
void BM_UpEightNotesAllRandomness(benchmark::State& state) {
    RunSteps(state, RandomisedSettings(ArpeggiatorMode::Up, false));
}

// The form that returns a fresh record: one allocation per step with notes.
void BM_ChordEightNotesReturningForm(benchmark::State& state) {
    const ArpeggiatorSettings settings = RandomisedSettings(ArpeggiatorMode::Chord, false);
    const std::vector<ArpeggiatorStepNote> held = EightHeldNotes();
    ArpeggiatorStepState stepState;
    stepState.rngState = 0x243F6A8885A308D3ull;
    // Read after the settings and held notes are built, so only the loop's allocations count.
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        // The record dies at the end of each iteration, so its note storage cannot be reused by
        // the next step as it is in RunSteps.
        const ArpeggiatorStep step = ComputeArpeggiatorStep(settings, stepState, held, 0x0FFF, 0);
        if (step.kind != ArpeggiatorStepKind::Tie)
            stepState.gateOpen = step.kind == ArpeggiatorStepKind::Play && !step.notes.empty();
        benchmark::DoNotOptimize(step.notes.data());
    }
    state.counters["allocs/step"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                       static_cast<double>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_ChordEightNotesAllRandomness);
BENCHMARK(BM_ChordEightNotesAllRandomnessScaleMode);
BENCHMARK(BM_UpEightNotesAllRandomness);
BENCHMARK(BM_ChordEightNotesReturningForm);
