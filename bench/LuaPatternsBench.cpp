// The counted pattern functions: how long runaway pattern work takes to reach the step limit (each
// kind of unit the counter charges for), and ordinary pattern calls beside Lua's own functions.
// Goal for every runaway case: at most 2 ms per call (the call's processor-time limit).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/LuaPatterns.h"

using namespace Korvane;

namespace {

// ---------------------------------------------------------------- runaway work, in the sandbox

// A script whose callback runs one pattern call that reaches the step limit; the subject strings
// are built when the script loads, so each event times the pattern call alone.
void RunRunaway(benchmark::State& state, const std::string& setup, const std::string& call) {
    const std::string script = setup + "\nfunction onNoteOn() " + call + " return 1 end";
    CompiledLuaScript check;
    CompileLuaScript(script, check);
    if (!check.valid) {
        state.SkipWithError(check.errorText.c_str());
        return;
    }
    ClearLuaScriptCache();
    const uint64_t id = 77;
    ModifierValues values;
    values.isNoteOn = true;
    values.note = 60;
    values.velocity = 100;
    ApplyLuaModifier(id, script, values);
    if (values.note != 60) {  // the call finished within its limits instead of failing
        state.SkipWithError("the call did not reach a limit");
        return;
    }
    for (auto _ : state) {
        ModifierValues v = values;
        ApplyLuaModifier(id, script, v);
        benchmark::DoNotOptimize(v);
    }
    ClearLuaScriptCache();
}

void BM_PatternExponential(benchmark::State& state) {
    RunRunaway(state, "s = ('a'):rep(30) p = ('a*'):rep(10) .. 'b'", "s:find(p)");
}
void BM_PatternPlainFind300K(benchmark::State& state) {
    RunRunaway(state, "s = ('a'):rep(300000) p = ('a'):rep(150000) .. 'b'", "s:find(p, 1, true)");
}
void BM_PatternShortNeedle300K(benchmark::State& state) {
    RunRunaway(state, "s = ('a'):rep(300000)", "s:find('ab', 1, true)");
}
void BM_PatternLazyScan300K(benchmark::State& state) { RunRunaway(state, "s = ('a'):rep(300000)", "s:find('.-b')"); }
void BM_PatternBalanceScan300K(benchmark::State& state) {
    RunRunaway(state, "s = ('('):rep(300000)", "s:find('%b()')");
}
void BM_PatternBackReference(benchmark::State& state) {
    RunRunaway(state, "s = ('a'):rep(20000)", "s:find('(a-)%1b')");
}
void BM_PatternLargeSet(benchmark::State& state) {
    RunRunaway(state, "s = ('x'):rep(1000) p = '[' .. ('ab'):rep(20000) .. ']'", "s:find(p)");
}
// Replacing with nothing, so that the memory limit does not end the call first.
void BM_PatternGsubEveryByte300K(benchmark::State& state) {
    RunRunaway(state, "s = ('a'):rep(300000)", "s:gsub('a', '')");
}

// ---------------------------------------------------------------- ordinary calls, ours and Lua's

void* PlainAlloc(void*, void* block, size_t, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, newSize);
}

// Runs `code` (a chunk returning a function) once per iteration in a plain state, with the stock
// string functions or ours in the string table; ours get a fresh budget before each call.
void RunOrdinary(benchmark::State& state, const char* code) {
    const bool counted = state.range(0) != 0;
    CompiledLuaScript limits;
    lua_State* L = lua_newstate(PlainAlloc, &limits, 0);
    luaL_openlibs(L);
    if (counted) {
        lua_getglobal(L, "string");
        RegisterLuaPatternFunctions(L);
        lua_pop(L, 1);
    }
    if (luaL_loadbuffer(L, code, std::strlen(code), "bench") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    for (auto _ : state) {
        limits.work = LuaWorkMeter{};
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
    }
    state.SetLabel(counted ? "counted" : "stock");
    lua_close(L);
}

void BM_PatternMatchCaptures(benchmark::State& state) {
    RunOrdinary(state, "return function() return ('note=61 vel=99 ch=3'):match('note=(%d+) vel=(%d+)') end");
}
void BM_PatternGsubWords(benchmark::State& state) {
    RunOrdinary(state,
                "local s = ('hello world from Lua '):rep(10) return function() return s:gsub('%a+', '<%0>') end");
}
void BM_PatternGmatchPairs(benchmark::State& state) {
    RunOrdinary(state,
                "local s = ('key=value; '):rep(20) return function() for k, v in s:gmatch('(%w+)=(%w+)') do end end");
}
void BM_PatternFindPlain(benchmark::State& state) {
    RunOrdinary(state,
                "local s = ('abcdefgh'):rep(1000) .. 'needle' return function() return s:find('needle', 1, true) end");
}

}  // namespace

BENCHMARK(BM_PatternExponential)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternPlainFind300K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternShortNeedle300K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternLazyScan300K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternBalanceScan300K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternBackReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternLargeSet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternGsubEveryByte300K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternMatchCaptures)->ArgName("counted")->Arg(0)->Arg(1);
BENCHMARK(BM_PatternGsubWords)->ArgName("counted")->Arg(0)->Arg(1);
BENCHMARK(BM_PatternGmatchPairs)->ArgName("counted")->Arg(0)->Arg(1);
BENCHMARK(BM_PatternFindPlain)->ArgName("counted")->Arg(0)->Arg(1);
