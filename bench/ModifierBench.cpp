// Modifier::Apply per modifier type and a four-modifier chain, in time and heap allocations
// per message. Velocities and notes vary per iteration so no branch or table is always hot.
#include <benchmark/benchmark.h>

#include <array>
#include <functional>

#include "bench/AllocationCounter.h"
#include "engine/shaping/Curves.h"
#include "engine/shaping/ModifierChain.h"

using namespace Korvane;

namespace {

// Measures what one message costs through a modifier chain, as time and heap allocations. Each
// benchmark function builds its chain with Make or PointCurve and hands it to RunChain, which
// sends one input through ApplyModifierChain per iteration and then calls ReportAllocations. The
// chain exists before the loop starts, so building it enters neither figure. The prepared inputs
// are shared by the benchmarks and stay unchanged.
Modifier Make(ModifierType type, const std::function<void(Modifier&)>& setUp) {
    Modifier modifier;
    modifier.type = type;
    setUp(modifier);
    return modifier;
}

Modifier PointCurve(int pointCount) {
    return Make(ModifierType::VelocityCurve, [pointCount](Modifier& m) {
        m.curveType = CurveType::Custom;
        m.calibrationInterpolation = CurveInterpolation::MonotoneCubic;
        for (int i = 0; i < pointCount; ++i) {
            // Multiplying before dividing lands the last point exactly on 127: with 8 points the
            // inputs are 1, 19, 37 and so on in steps of 18. pointCount must be at least 2, since
            // one point would divide by zero.
            const int in = 1 + i * 126 / (pointCount - 1);
            m.curvePoints.push_back({static_cast<uint8_t>(in), static_cast<uint8_t>(1 + in * in / 127)});
        }
    });
}

// Call it after the timing loop, when the iteration count is final; before is the counter's
// reading from just ahead of the loop.
void ReportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                      static_cast<double>(state.iterations()));
}

// 256 note-ons spread over notes, velocities and channels, made before timing starts.
std::array<ModifierValues, 256> MakeInputs() {
    std::array<ModifierValues, 256> inputs;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        inputs[i].note = static_cast<uint8_t>(36 + (i % 60));
        // Stays within 1 to 127, so no note-on has velocity 0. As 37 and 127 share no factor, 127
        // inputs in a row all differ: i = 4 gives 148 % 127 + 1 = 22.
        inputs[i].velocity = 1 + (i * 37) % 127;
        inputs[i].channel = static_cast<uint8_t>(i & 15);
        inputs[i].isNoteOn = true;
    }
    return inputs;
}

void RunChain(benchmark::State& state, const std::vector<Modifier>& chain) {
    static const std::array<ModifierValues, 256> inputs = MakeInputs();
    uint32_t i = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        // The chain changes values in place, so each iteration needs a fresh copy. The mask wraps
        // the index and relies on the array holding exactly 256 inputs.
        ModifierValues values = inputs[i++ & 255];
        ApplyModifierChain(chain, values);
        benchmark::DoNotOptimize(values);
    }
    ReportAllocations(state, before);
}

// The harness alone: copying an input and an empty chain. Subtract it from the figures below.
void BM_EmptyChain(benchmark::State& state) { RunChain(state, {}); }
void BM_Transpose(benchmark::State& state) {
    RunChain(state, {Make(ModifierType::Transpose, [](Modifier& m) { m.transpose = 7; })});
}
void BM_Channel(benchmark::State& state) {
    RunChain(state, {Make(ModifierType::Channel, [](Modifier& m) { m.channelOut = 3; })});
}
void BM_Scale(benchmark::State& state) {
    RunChain(state, {Make(ModifierType::Scale, [](Modifier& m) {
                 m.scaleType = 11;  // minor pentatonic: long gaps to search
                 m.scaleRoot = 2;
             })});
}
void BM_ParametricCurve(benchmark::State& state) {
    RunChain(state, {Make(ModifierType::VelocityCurve, [](Modifier& m) {
                 m.curveType = CurveType::Sigmoid;
                 m.curveStrength = 12.0;
                 m.strength = 0.8;
             })});
}
void BM_ParametricFamily(benchmark::State& state) {
    // The argument is cast unchecked, so the numbers registered for this benchmark must follow
    // CurveType if its values are renumbered.
    const auto family = static_cast<CurveType>(state.range(0));
    RunChain(state, {Make(ModifierType::VelocityCurve, [family](Modifier& m) {
                 m.curveType = family;
                 m.curveStrength = 3.0;
             })});
}
void BM_MonotoneCubic8(benchmark::State& state) { RunChain(state, {PointCurve(8)}); }
void BM_MonotoneCubic16(benchmark::State& state) { RunChain(state, {PointCurve(16)}); }
void BM_FourModifierChain(benchmark::State& state) {
    // Transposing by -5 moves the input notes 36 to 95 down to 31 to 90, still inside the MIDI
    // range.
    RunChain(state, {PointCurve(8), Make(ModifierType::Transpose, [](Modifier& m) { m.transpose = -5; }),
                     Make(ModifierType::Scale, [](Modifier& m) { m.scaleType = 1; }),
                     Make(ModifierType::Channel, [](Modifier& m) { m.channelOut = 9; })});
}

}  // namespace

BENCHMARK(BM_EmptyChain);
BENCHMARK(BM_Transpose);
BENCHMARK(BM_Channel);
BENCHMARK(BM_Scale);
BENCHMARK(BM_ParametricCurve);
BENCHMARK(BM_ParametricFamily)->ArgName("curveType")->Arg(0)->Arg(1)->Arg(2)->Arg(7)->Arg(8)->Arg(9);
BENCHMARK(BM_MonotoneCubic8);
BENCHMARK(BM_MonotoneCubic16);
BENCHMARK(BM_FourModifierChain);
