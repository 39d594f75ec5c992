// The script modifier per event: the default script on note-ons, the cache lookup alone, scripts
// that run into each limit, and a compile. Heap allocations are counted on the C++ side only
// (each state's own heap is the limited allocator's).
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "bench/AllocationCounter.h"
#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"

using namespace Korvane;

namespace {

void ReportAllocations(benchmark::State& state, uint64_t before) {
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                      static_cast<double>(state.iterations()));
}

std::array<ModifierValues, 256> MakeNoteOns(bool on) {
    std::array<ModifierValues, 256> inputs;
    for (uint32_t i = 0; i < inputs.size(); ++i) {
        inputs[i].note = static_cast<uint8_t>(36 + (i % 60));
        inputs[i].velocity = 1 + (i * 37) % 127;
        inputs[i].channel = static_cast<uint8_t>(i & 15);
        inputs[i].isNoteOn = on;
    }
    return inputs;
}

// Runs one script modifier per iteration; the first call (the compile) happens before timing.
void RunScript(benchmark::State& state, const std::string& script, bool noteOn, size_t otherEntries = 0) {
    static const std::array<ModifierValues, 256> noteOns = MakeNoteOns(true);
    static const std::array<ModifierValues, 256> noteOffs = MakeNoteOns(false);
    const auto& inputs = noteOn ? noteOns : noteOffs;
    ClearLuaScriptCache();
    for (size_t i = 0; i < otherEntries; ++i) {
        ModifierValues v = noteOns[0];
        ApplyLuaModifier(1000 + i, DefaultLuaScript, v);
    }
    const uint64_t id = 42;
    {
        ModifierValues warm = inputs[0];
        ApplyLuaModifier(id, script, warm);
    }
    uint32_t i = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        ModifierValues values = inputs[i++ & 255];
        ApplyLuaModifier(id, script, values);
        benchmark::DoNotOptimize(values);
    }
    ReportAllocations(state, before);
    ClearLuaScriptCache();
}

// Goal: at most 1 µs per note-on.
void BM_LuaDefaultScriptNoteOn(benchmark::State& state) { RunScript(state, DefaultLuaScript, true); }

// A note-off runs no script: what is left is the cache lookup and the text comparison (goal 30 ns),
// with the cache holding range(0) other modifiers.
void BM_LuaCacheLookup(benchmark::State& state) {
    RunScript(state, DefaultLuaScript, false, static_cast<size_t>(state.range(0)));
}

// The same through Modifier::Apply in a chain.
void BM_LuaDefaultScriptInChain(benchmark::State& state) {
    static const std::array<ModifierValues, 256> inputs = MakeNoteOns(true);
    Modifier modifier;
    modifier.type = ModifierType::LuaScript;
    const std::vector<Modifier> chain{modifier};
    ModifierValues warm = inputs[0];
    ApplyModifierChain(chain, warm);
    uint32_t i = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        ModifierValues values = inputs[i++ & 255];
        ApplyModifierChain(chain, values);
        benchmark::DoNotOptimize(values);
    }
    ReportAllocations(state, before);
    ClearLuaScriptCache();
}

// Scripts that hit a limit on every event. Goal for the endless loop: at most 100 µs per call.
void BM_LuaEndlessLoop(benchmark::State& state) { RunScript(state, "function onNoteOn() while true do end end", true); }
void BM_LuaEndlessLoopInsidePcall(benchmark::State& state) {
    RunScript(state, "function onNoteOn() while true do pcall(function() while true do end end) end end", true);
}
// Backtracking that would take exponential time; stopped by the pattern step limit.
void BM_LuaPatternBomb(benchmark::State& state) {
    RunScript(state, "function onNoteOn() return string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b') end",
              true);
}
// Plain search whose cost is the product of two long lengths (150,000 x 300,000 bytes).
void BM_LuaPlainFindBomb(benchmark::State& state) {
    RunScript(state,
              "s = string.rep('aaaaaaaaaa', 30000) p = string.rep('aaaaaaaaaa', 15000) .. 'b'\n"
              "function onNoteOn() return s:find(p, 1, true) end",
              true);
}
// Library work the instruction count does not see (each utf8.len scans 900,000 bytes); stopped by
// the time limit.
void BM_LuaLibraryLoop(benchmark::State& state) {
    RunScript(state,
              "s = string.rep(string.rep('a', 1000), 900)\n"
              "local len = utf8.len\n"
              "function onNoteOn() for i = 1, 100000 do len(s) end end",
              true);
}

// The first event of a modifier: creating, filling and running a state.
void BM_LuaCompileDefaultScript(benchmark::State& state) {
    for (auto _ : state) {
        CompiledLuaScript compiled;
        CompileLuaScript(DefaultLuaScript, compiled);
        benchmark::DoNotOptimize(compiled.valid);
    }
}

}  // namespace

BENCHMARK(BM_LuaDefaultScriptNoteOn);
BENCHMARK(BM_LuaCacheLookup)->ArgName("otherEntries")->Arg(0)->Arg(16)->Arg(127);
BENCHMARK(BM_LuaDefaultScriptInChain);
BENCHMARK(BM_LuaEndlessLoop);
BENCHMARK(BM_LuaEndlessLoopInsidePcall);
BENCHMARK(BM_LuaPatternBomb);
BENCHMARK(BM_LuaPlainFindBomb);
BENCHMARK(BM_LuaLibraryLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LuaCompileDefaultScript);
