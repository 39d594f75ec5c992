#include "engine/shaping/LuaModifier.h"

#include <algorithm>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

#include <lua.hpp>

#include "engine/shaping/LuaPatterns.h"
#include "engine/shaping/LuaBlockPool.h"
#include "engine/shaping/LuaBoundedLibrary.h"
#include "engine/shaping/LuaCallLimits.h"
#include "engine/shaping/LuaInterpreterLimits.h"

// Lua raises errors with longjmp (it is built as C): the functions Lua calls back into (hook,
// sandbox set-up, callback runner, helpers) hold no object with a destructor.

namespace Korvane {

std::string LuaTestError;

namespace {

constexpr const char* kLimitMessage = "modifier instruction limit exceeded";
constexpr const char* kCallbackNames[] = {"onNoteOn", "onCC", "onAftertouch"};

enum class Callback : uint8_t { NoteOn = 0, CC = 1, Aftertouch = 2 };

CompiledLuaScript* ScriptOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<CompiledLuaScript*>(ud);
}

// The hook counts instructions in steps of this many and looks at the clock at each step and at
// each function call (a library function's own work is not counted in instructions). While the
// state holds a large block, an operator (concatenation, comparison, a string coerced to a number)
// can take tens of microseconds, so then the hook looks after every instruction.
constexpr int kHookInterval = 100;
constexpr int kLargeStateHookInterval = 1;
constexpr int kHookMask = LUA_MASKCOUNT | LUA_MASKCALL;
constexpr const char* kTimeLimitMessage = "modifier time limit exceeded";

int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time used by the calling thread; the wall clock where it cannot be read.
int64_t ThreadCpuNowNs() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
        const auto ticks = [](const FILETIME& t) {
            return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
        };
        return (ticks(kernel) + ticks(user)) * 100;
    }
#else
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) == 0)
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + static_cast<int64_t>(now.tv_nsec);
#endif
    return SteadyNowNs();
}

void SetHookInterval(lua_State* L, CompiledLuaScript& script, int interval) {
    script.hookInterval = interval;
    lua_sethook(L, LuaInstructionLimitHook, kHookMask, interval);
}

// Fresh limits for one call (chunk, callback, or closing).
void BeginLimitedCall(CompiledLuaScript& script) {
    script.limitedCall = true;
    script.limitHit = false;
    script.timeLimitHit = false;
    script.instructionsLeft = kLuaInstructionLimit;
    script.work.stepsLeft = kLuaWorkStepLimit;
    script.work.checkBelow = kLuaWorkStepLimit - kLuaWorkStepsPerClockCheck;
    script.clock = LuaCallClock{};
    script.emergencyCollected = false;
    SetHookInterval(script.state, script, script.largeBlockBytes > 0 ? kLargeStateHookInterval : kHookInterval);
}

void EndLimitedCall(CompiledLuaScript& script) {
    script.limitedCall = false;
    lua_sethook(script.state, nullptr, 0, 0);
}

// ---------------------------------------------------------------- sandbox

lua_Integer CheckMidiNote(lua_State* L) {
    const lua_Integer note = luaL_checkinteger(L, 1);
    if (note < 0 || note > 127) luaL_argerror(L, 1, "MIDI note must be between 0 and 127");
    return note;
}

bool IsBlack(lua_Integer note) {
    switch (note % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10:
            return true;
        default:
            return false;
    }
}

int LuaIsBlackKey(lua_State* L) {
    lua_pushboolean(L, IsBlack(CheckMidiNote(L)));
    return 1;
}

int LuaIsWhiteKey(lua_State* L) {
    lua_pushboolean(L, !IsBlack(CheckMidiNote(L)));
    return 1;
}

int LuaToNoteString(lua_State* L) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const lua_Integer note = CheckMidiNote(L);
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld", names[note % 12], static_cast<long long>(note / 12 - 2));
    lua_pushstring(L, text);
    return 1;
}

int LuaPitchClass(lua_State* L) {
    lua_pushinteger(L, CheckMidiNote(L) % 12);
    return 1;
}

int LuaNoteOctave(lua_State* L) {
    lua_pushinteger(L, CheckMidiNote(L) / 12 - 2);
    return 1;
}

int LuaMidiNoteToFrequency(lua_State* L) {
    const lua_Integer note = CheckMidiNote(L);
    lua_pushnumber(L, 440.0 * std::pow(2.0, static_cast<double>(note - 69) / 12.0));
    return 1;
}

// setmetatable that refuses finalizers: Lua runs __gc with hooks switched off, so no limit could
// stop a finalizer that loops, at a collection during a call or when the state is closed. A
// metatable that gains __gc after setmetatable marks nothing, so checking here is enough. Weak
// tables are refused too (the state ignores a "__mode" set later; see LuaInterpreterLimits.h).
// Otherwise the base library's setmetatable.
int LuaGuardedSetMetatable(lua_State* L) {
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table");
    if (luaL_getmetafield(L, 1, "__metatable") != LUA_TNIL) return luaL_error(L, "cannot change a protected metatable");
    if (type == LUA_TTABLE) {
        lua_pushstring(L, "__gc");
        if (lua_rawget(L, 2) != LUA_TNIL) return luaL_error(L, "finalizers (__gc) are not allowed in modifier scripts");
        lua_pushstring(L, "__mode");
        if (lua_rawget(L, 2) != LUA_TNIL)
            return luaL_error(L, "weak tables (__mode) are not allowed in modifier scripts");
    }
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

int OpenSandbox(lua_State* L) {
    korvane_lua_ignore_weak_modes(L);
    luaL_openselectedlibs(L, LUA_GLIBK | LUA_MATHLIBK | LUA_STRLIBK | LUA_TABLIBK | LUA_UTF8LIBK, 0);
    for (const char* name : {"dofile", "loadfile", "load", "collectgarbage", "print"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_getglobal(L, "string");
    RegisterLuaPatternFunctions(L);
    // Binary chunks are the usual way out of a Lua sandbox; nothing here loads them, and nothing
    // should make them either.
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    lua_pop(L, 1);
    RegisterLuaBoundedLibrary(L);
    lua_register(L, "setmetatable", LuaGuardedSetMetatable);
    lua_register(L, "isBlackKey", LuaIsBlackKey);
    lua_register(L, "isWhiteKey", LuaIsWhiteKey);
    lua_register(L, "toNoteString", LuaToNoteString);
    lua_register(L, "pitchClass", LuaPitchClass);
    lua_register(L, "noteOctave", LuaNoteOctave);
    lua_register(L, "midiNoteToFrequency", LuaMidiNoteToFrequency);
    return 0;
}

int FindCallbacks(lua_State* L) {
    auto* script = static_cast<CompiledLuaScript*>(lua_touserdata(L, 1));
    bool* const found[] = {&script->hasOnNoteOn, &script->hasOnCC, &script->hasOnAftertouch};
    for (int i = 0; i < 3; ++i) {
        *found[i] = lua_getglobal(L, kCallbackNames[i]) == LUA_TFUNCTION;
        lua_pop(L, 1);
    }
    return 0;
}

// ---------------------------------------------------------------- running a callback

// One callback call: its four arguments in, its three checked results out.
struct CallbackRun {
    Callback callback = Callback::NoteOn;
    bool callWhenMissing = false;  // the test calls the global whatever it holds
    bool firstIsNil = false;
    lua_Integer first = 0;
    double second = 0.0;
    lua_Integer channel = 0;
    lua_Integer inputIndex = 0;
    bool ran = false;
    bool resultsValid = false;
    bool given[3] = {};
    double results[3] = {};
};

bool ReadResult(lua_State* L, int index, bool& given, double& result) {
    switch (lua_type(L, index)) {
        case LUA_TNONE:
        case LUA_TNIL:
            given = false;
            return true;
        case LUA_TNUMBER:
        case LUA_TSTRING: {
            int isNumber = 0;
            result = lua_tonumberx(L, index, &isNumber);
            given = true;
            return isNumber != 0 && std::isfinite(result);
        }
        default:
            return false;
    }
}

int RunCallbackInLua(lua_State* L) {
    auto* run = static_cast<CallbackRun*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    if (lua_getglobal(L, kCallbackNames[static_cast<int>(run->callback)]) != LUA_TFUNCTION && !run->callWhenMissing)
        return 0;
    if (run->firstIsNil)
        lua_pushnil(L);
    else
        lua_pushinteger(L, run->first);
    lua_pushnumber(L, run->second);
    lua_pushinteger(L, run->channel);
    lua_pushinteger(L, run->inputIndex);
    lua_call(L, 4, 3);
    run->ran = true;
    run->resultsValid = true;
    for (int i = 0; i < 3; ++i)
        run->resultsValid = ReadResult(L, i - 3, run->given[i], run->results[i]) && run->resultsValid;
    return 0;
}

// Runs one callback protected and limited; leaves the error value (if any) on the stack.
int RunCallback(CompiledLuaScript& script, CallbackRun& run) {
    lua_State* L = script.state;
    lua_settop(L, 0);
    BeginLimitedCall(script);
    lua_pushcfunction(L, RunCallbackInLua);
    lua_pushlightuserdata(L, &run);
    const int status = lua_pcall(L, 1, 0, 0);
    EndLimitedCall(script);
    return status;
}

// Lua's text form of a number ("%.14g", integers as integers, ".0" after an integral float),
// made here because lua_tostring could fail for want of memory outside protection.
std::string NumberText(lua_State* L, int index) {
    char text[64];
    if (lua_isinteger(L, index)) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(lua_tointeger(L, index)));
        return text;
    }
    const int length = std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, index));
    std::string result(text, static_cast<size_t>(std::max(length, 0)));
    if (result.find_first_not_of("-0123456789") == std::string::npos) result += ".0";
    return result;
}

std::string ErrorValueText(lua_State* L, int index, const char* otherwise) {
    switch (lua_type(L, index)) {
        case LUA_TSTRING: {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            return std::string(text, length);
        }
        case LUA_TNUMBER:
            return NumberText(L, index);
        default:
            return otherwise;
    }
}

// r clamped to lo..hi, then rounded half away from zero.
double RoundedInRange(double r, double lo, double hi) { return std::round(std::clamp(r, lo, hi)); }

// ---------------------------------------------------------------- per-thread cache

struct LuaScriptCache {
    std::unordered_map<uint64_t, std::unique_ptr<CompiledLuaScript>> entries;
};

LuaScriptCache& ThisThreadCache() {
    thread_local LuaScriptCache cache;
    return cache;
}

bool SameText(const std::string& cached, std::string_view script) {
    return cached.size() == script.size() && std::memcmp(cached.data(), script.data(), script.size()) == 0;
}

CompiledLuaScript& CachedScript(uint64_t modifierId, std::string_view script) {
    std::unique_ptr<CompiledLuaScript>& entry = ThisThreadCache().entries[modifierId];
    if (entry == nullptr || !SameText(entry->scriptText, script)) {
        auto fresh = std::make_unique<CompiledLuaScript>();
        CompileLuaScript(script, *fresh);
        entry = std::move(fresh);  // closes the old state
    }
    return *entry;
}

}  // namespace

// ---------------------------------------------------------------- limits

void* LuaLimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize) {
    auto* script = static_cast<CompiledLuaScript*>(ud);
    // For a new block Lua passes the object's type tag as oldSize: it holds no bytes yet.
    const uint64_t held = block != nullptr ? oldSize : 0;
    const auto large = [](uint64_t size) { return size >= kLuaLargeBlockBytes ? size : 0; };
    if (newSize == 0) {
        FreeLuaBlock(block);
        script->bytesInUse -= std::min<uint64_t>(script->bytesInUse, held);
        script->largeBlockBytes -= std::min(script->largeBlockBytes, large(held));
        return nullptr;
    }
    void* result = nullptr;
    if (newSize <= held) {
        void* shrunk = ResizeLuaBlock(block, newSize);
        script->bytesInUse -= std::min<uint64_t>(script->bytesInUse, held - newSize);
        result = shrunk != nullptr ? shrunk : block;  // the old block is large enough
    } else {
        const uint64_t growth = newSize - held;
        if (script->bytesInUse + growth > kLuaMemoryLimitBytes) return nullptr;
        result = ResizeLuaBlock(block, newSize);
        if (result == nullptr) return nullptr;
        script->bytesInUse += growth;
    }
    script->largeBlockBytes -= std::min(script->largeBlockBytes, large(held));
    script->largeBlockBytes += large(newSize);
    // A call that makes its first large block is watched after every instruction from now on.
    if (script->largeBlockBytes > 0 && script->limitedCall && script->state != nullptr && !script->limitHit &&
        script->hookInterval > kLargeStateHookInterval)
        SetHookInterval(script->state, *script, kLargeStateHookInterval);
    return result;
}

namespace {

// Once a call has hit a limit, every further instruction, function call and unit of library work
// of that call fails too, so a script that catches the error with pcall or xpcall cannot run on.
[[noreturn]] void RaiseLimit(lua_State* L, CompiledLuaScript& script, bool timeLimit) {
    const char* message = timeLimit ? kTimeLimitMessage : kLimitMessage;
    if (!script.limitHit) {
        script.limitHit = true;
        script.timeLimitHit = timeLimit;
        script.work.stepsLeft = -1;
        script.work.checkBelow = INT64_MAX;
        SetHookInterval(L, script, 1);
        luaL_error(L, "%s", message);  // with the script's position
    }
    // Raised again at every level of pcall the error unwinds through: keep that cheap.
    lua_pushstring(L, script.timeLimitHit ? kTimeLimitMessage : kLimitMessage);
    lua_error(L);
    std::abort();  // lua_error does not return
}

// Ends the call when its processor time is up (LuaCallClock.h).
void CheckCallTime(lua_State* L, CompiledLuaScript& script) {
    if (!script.limitedCall) return;
    if (LuaCallTimeUp(script.clock, SteadyNowNs(), kLuaCallTimeLimitNs, ThreadCpuNowNs)) RaiseLimit(L, script, true);
}

// Processor time the running call has counted so far; before the first reading, the wall-clock
// time since its first check (no less than the processor time).
int64_t CallTimeSpentNs(const CompiledLuaScript& script) {
    const LuaCallClock& clock = script.clock;
    if (clock.cpuDeadlineNs != 0) return ThreadCpuNowNs() - (clock.cpuDeadlineNs - kLuaCallTimeLimitNs);
    return clock.startNs != 0 ? SteadyNowNs() - clock.startNs : 0;
}

// The state's gate for emergency collections (see kLuaEmergencyCollectionBeforeNs). Outside a
// limited call (building the sandbox) every collection may run.
int MayCollectInEmergency(lua_State* L) {
    CompiledLuaScript& script = *ScriptOf(L);
    if (!script.limitedCall) return 1;
    if (script.limitHit || script.emergencyCollected || CallTimeSpentNs(script) > kLuaEmergencyCollectionBeforeNs)
        return 0;
    script.emergencyCollected = true;
    return 1;
}

}  // namespace

void LuaInstructionLimitHook(lua_State* L, lua_Debug* ar) {
    CompiledLuaScript& script = *ScriptOf(L);
    if (script.limitHit) RaiseLimit(L, script, false);
    if (ar->event == LUA_HOOKCOUNT) {
        script.instructionsLeft -= script.hookInterval;
        if (script.instructionsLeft <= 0) RaiseLimit(L, script, false);
    }
    CheckCallTime(L, script);
}

void RaiseLuaInstructionLimit(lua_State* L) { RaiseLimit(L, *ScriptOf(L), false); }

LuaWorkMeter& LuaWorkMeterOf(lua_State* L) { return ScriptOf(L)->work; }

bool LuaCallLimitHit(lua_State* L) { return ScriptOf(L)->limitHit; }

void LuaWorkCheckpoint(lua_State* L) {
    CompiledLuaScript& script = *ScriptOf(L);
    if (script.limitHit || script.work.stepsLeft < 0) RaiseLimit(L, script, false);
    script.work.checkBelow = script.work.stepsLeft - kLuaWorkStepsPerClockCheck;
    CheckCallTime(L, script);
}

// ---------------------------------------------------------------- compile, apply, test

namespace {

void CloseState(CompiledLuaScript& script) {
    if (script.state == nullptr) return;
    // Closing runs no script code (finalizers are refused), but keep the limit on regardless.
    BeginLimitedCall(script);
    lua_close(script.state);
    script.state = nullptr;
    script.limitedCall = false;
}

}  // namespace

CompiledLuaScript::~CompiledLuaScript() { CloseState(*this); }

void CompileLuaScript(std::string_view text, CompiledLuaScript& out) {
    CloseState(out);
    out.bytesInUse = 0;
    out.largeBlockBytes = 0;
    out.hasOnNoteOn = out.hasOnCC = out.hasOnAftertouch = out.valid = false;
    out.limitHit = false;
    out.errorText.clear();
    try {
        out.scriptText.assign(text.data(), text.size());
        if (text.empty()) {
            out.errorText = "Script is empty.";
            return;
        }
        if (text.size() > kLuaScriptMaxBytes) {
            out.errorText = "Script exceeds the 32 KiB limit.";
            return;
        }
        lua_State* L = lua_newstate(LuaLimitedAlloc, &out, luaL_makeseed(nullptr));
        if (L == nullptr) {
            out.errorText = "Unable to create Lua state.";
            return;
        }
        out.state = L;
        korvane_lua_gate_emergency_collections(L, MayCollectInEmergency);
        lua_pushcfunction(L, OpenSandbox);
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            lua_settop(L, 0);
            out.errorText = "Unable to create Lua state.";
            return;
        }

        BeginLimitedCall(out);
        int status = luaL_loadbufferx(L, text.data(), text.size(), "modifier", "t");
        if (status == LUA_OK) status = lua_pcall(L, 0, 0, 0);
        EndLimitedCall(out);
        if (status == LUA_OK) {
            // The globals may have metamethods: look them up protected and limited too.
            BeginLimitedCall(out);
            lua_pushcfunction(L, FindCallbacks);
            lua_pushlightuserdata(L, &out);
            status = lua_pcall(L, 1, 0, 0);
            EndLimitedCall(out);
        }
        if (status != LUA_OK) {
            out.hasOnNoteOn = out.hasOnCC = out.hasOnAftertouch = false;
            out.errorText = ErrorValueText(L, -1, "Unable to load Lua script.");
            lua_settop(L, 0);
            return;
        }
        out.valid = out.hasOnNoteOn || out.hasOnCC || out.hasOnAftertouch;
        if (!out.valid) out.errorText = "Script must define at least one of onNoteOn, onCC, or onAftertouch.";
        lua_settop(L, 0);
    } catch (...) {
        out.valid = false;
        if (out.state != nullptr) lua_settop(out.state, 0);
    }
}

void ApplyLuaModifier(uint64_t modifierId, std::string_view script, ModifierValues& values) {
    if (modifierId == 0 || script.empty() || script.size() > kLuaScriptMaxBytes) return;
    try {
        RunLuaModifier(CachedScript(modifierId, script), values);
    } catch (...) {
        // Compiling failed for want of memory: nothing changed.
    }
}

void RunLuaModifier(CompiledLuaScript& compiled, ModifierValues& values) {
    try {
        if (!compiled.valid) return;

        CallbackRun run;
        run.channel = static_cast<lua_Integer>(values.channel) + 1;
        run.inputIndex = static_cast<lua_Integer>(values.inputIndex);
        if (values.pressure) {
            run.callback = Callback::Aftertouch;
            run.firstIsNil = values.note == kNoNote;
            run.first = values.note;
            run.second = *values.pressure;
        } else if (values.ccNumber && values.ccValue) {
            run.callback = Callback::CC;
            run.first = *values.ccNumber;
            run.second = *values.ccValue;
        } else if (values.isNoteOn) {
            run.callback = Callback::NoteOn;
            run.first = values.note;
            run.second = values.velocity;
        } else {
            return;
        }

        const int status = RunCallback(compiled, run);
        lua_settop(compiled.state, 0);
        if (status != LUA_OK || !run.ran || !run.resultsValid) return;

        if (run.given[0]) {
            const auto first = static_cast<uint8_t>(RoundedInRange(run.results[0], 0, 127));
            if (run.callback == Callback::CC)
                values.ccNumber = first;
            else if (run.callback == Callback::NoteOn || values.note != kNoNote)
                values.note = first;
        }
        if (run.given[1]) {
            const double second = std::clamp(run.results[1], 0.0, 127.0);
            if (run.callback == Callback::NoteOn)
                values.velocity = second;
            else if (run.callback == Callback::CC)
                values.ccValue = second;
            else
                values.pressure = second;
        }
        if (run.given[2]) values.channel = static_cast<uint8_t>(RoundedInRange(run.results[2], 1, 16) - 1);
    } catch (...) {
        // The values are written only after every check passed, so nothing changed.
    }
}

namespace {

int CallNothing(lua_State*) { return 0; }

// As deep as a callback runs: the protected call, RunCallbackInLua, the script's function.
int CallOneDeeper(lua_State* L) {
    lua_pushcfunction(L, CallNothing);
    lua_call(L, 0, 0);
    return 0;
}

}  // namespace

void ReadyLuaScriptForCallbacks(CompiledLuaScript& compiled) {
    if (!compiled.valid || compiled.state == nullptr) return;
    lua_pushcfunction(compiled.state, CallOneDeeper);
    (void)lua_pcall(compiled.state, 0, 0, 0);
    lua_settop(compiled.state, 0);
}

bool TestLuaModifier(std::string_view text, LuaTestResults& results) {
    try {
        LuaTestError.clear();
        CompiledLuaScript script;
        CompileLuaScript(text, script);
        if (!script.valid) {
            LuaTestError = script.errorText.empty() ? "Unable to load Lua script." : script.errorText;
            return false;
        }
        results = LuaTestResults{};

        struct TestCase {
            Callback callback;
            bool defined;
            const char* prefix;
            const char* resultError;
            int* first;
            double* second;
            int* channel;
        };
        const TestCase cases[] = {
            {Callback::NoteOn, script.hasOnNoteOn,
             "onNoteOn test: ", "onNoteOn must return numbers or nil for note, velocity, and channel.",
             &results.noteOnNote, &results.noteOnVelocity, &results.noteOnChannel},
            {Callback::CC, script.hasOnCC,
             "onCC test: ", "onCC must return numbers or nil for CC number, CC value, and channel.", &results.ccNumber,
             &results.ccValue, &results.ccChannel},
            {Callback::Aftertouch, script.hasOnAftertouch,
             "onAftertouch test: ", "onAftertouch must return numbers or nil for note, pressure, and channel.",
             &results.aftertouchNote, &results.aftertouchPressure, &results.aftertouchChannel},
        };
        for (const TestCase& test : cases) {
            if (!test.defined) continue;
            CallbackRun run;
            run.callback = test.callback;
            run.callWhenMissing = true;
            run.first = test.callback == Callback::CC ? 74 : 60;
            run.second = 64.0;
            run.channel = test.callback == Callback::NoteOn ? 1 : 4;
            run.inputIndex = 1;
            const int status = RunCallback(script, run);
            if (status != LUA_OK) {
                LuaTestError = test.prefix + ErrorValueText(script.state, -1, "Lua callback execution failed.");
                return false;
            }
            if (!run.resultsValid) {
                LuaTestError = test.resultError;
                return false;
            }
            if (run.given[0]) *test.first = static_cast<int>(RoundedInRange(run.results[0], 0, 127));
            if (run.given[1]) *test.second = std::clamp(run.results[1], 0.0, 127.0);
            if (run.given[2]) *test.channel = static_cast<int>(RoundedInRange(run.results[2], 1, 16));
        }
        return true;
    } catch (...) {
        LuaTestError = "Unable to test Lua modifier.";
        return false;
    }
}

// ---------------------------------------------------------------- cache control

void PruneLuaScriptCache(LuaScriptInUse isInUse, const void* context) {
    std::erase_if(ThisThreadCache().entries, [&](const auto& item) { return !isInUse(item.first, context); });
}

void ClearLuaScriptCache() { ThisThreadCache().entries.clear(); }

size_t LuaScriptCacheSize() { return ThisThreadCache().entries.size(); }

}  // namespace Korvane
