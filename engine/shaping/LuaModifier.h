// The script modifier: a user's Lua script run on note-on, control-change and aftertouch values,
// in a sandboxed state per (thread, modifier) with a 1 MiB memory limit and a limit of 10,000
// instructions per call.
//
// Threads: ApplyLuaModifier and the cache calls work on the calling thread's own cache (the MIDI
// thread, the UI thread's curve plot, a plug-in's audio thread), never on another's.
// TestLuaModifier and LuaTestError belong to the UI thread. CompileLuaScript and a
// CompiledLuaScript may be used on any one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/shaping/ModifierChain.h"

struct lua_State;
struct lua_Debug;

namespace Korvane {

inline constexpr size_t kLuaScriptMaxBytes = 32768;
inline constexpr uint64_t kLuaMemoryLimitBytes = 1048576;
inline constexpr int kLuaInstructionLimit = 10000;
// Work allowed to the pattern functions (find, match, gmatch, gsub) in one call: they run
// outside the instruction count, and backtracking can otherwise take exponential time.
inline constexpr int64_t kLuaPatternStepLimit = 250000;
// Processor time allowed to one call, a backstop for work the instruction count does not see:
// library functions working through long strings or large tables, and operators on long strings.
// Checked at each function call and every 100 instructions; time the thread is preempted for does
// not count.
inline constexpr int64_t kLuaCallTimeLimitNs = 2000000;

// One compiled script; owns its Lua state and closes it when destroyed. Not copyable or movable:
// the state's allocator and hook find the record by its address.
struct CompiledLuaScript {
    uint64_t bytesInUse = 0;  // bytes held by the state (the allocator's counter)
    lua_State* state = nullptr;
    std::string scriptText;
    std::string errorText;  // why compiling failed; empty when it did not
    bool hasOnNoteOn = false;
    bool hasOnCC = false;
    bool hasOnAftertouch = false;
    bool valid = false;  // loaded and defines at least one callback

    // The limits of the call running now (see BeginLimitedCall in LuaModifier.cpp).
    bool limitHit = false;
    bool timeLimitHit = false;  // the limit hit was the time limit
    int instructionsLeft = kLuaInstructionLimit;
    int64_t patternStepsLeft = kLuaPatternStepLimit;
    int64_t deadlineNs = 0;     // steady clock; 0 until the call's first hook event
    int64_t cpuDeadlineNs = 0;  // thread processor time; 0 until the steady deadline first passes

    CompiledLuaScript() = default;
    CompiledLuaScript(const CompiledLuaScript&) = delete;
    CompiledLuaScript& operator=(const CompiledLuaScript&) = delete;
    ~CompiledLuaScript();
};

// Compiles text into out (closing a state out already held). Never throws.
void CompileLuaScript(std::string_view text, CompiledLuaScript& out);

// Runs the modifier's script on one event's values (note-on, control change or aftertouch; other
// events run nothing). Compiles into this thread's cache on first use or when the text changed.
// Script faults leave the values unchanged. Never throws; in the steady state (cache hit) it
// allocates nothing outside the state's own limited heap.
void ApplyLuaModifier(uint64_t modifierId, std::string_view script, ModifierValues& values);

// What a test reports, starting at the test inputs. Channels are 1..16 as the script sees them.
struct LuaTestResults {
    int noteOnNote = 60;
    double noteOnVelocity = 64.0;
    int noteOnChannel = 1;
    int ccNumber = 74;
    double ccValue = 64.0;
    int ccChannel = 4;
    int aftertouchNote = 60;
    double aftertouchPressure = 64.0;
    int aftertouchChannel = 4;
};

// UI thread: the text of the last test failure; emptied when a test starts.
extern std::string LuaTestError;

// UI thread: compiles its own state (not the cache) and runs each defined callback once on fixed
// sample events. False with the reason in LuaTestError when a callback fails.
bool TestLuaModifier(std::string_view text, LuaTestResults& results);

// This thread's cache. Entries are kept per modifier id; an entry is dropped when the owner prunes
// it, when it has been idle for idleCalls calls of this thread while a new script compiles, or
// (least recently used first) when a new script would exceed maxEntries.
struct LuaScriptCacheLimits {
    size_t maxEntries = 128;
    uint64_t idleCalls = 1u << 20;
};
void SetLuaScriptCacheLimits(const LuaScriptCacheLimits& limits);
// Drops every entry whose modifier id isInUse rejects. For the runtime when the routes change
// (called on the thread that owns the cache); allocates nothing.
using LuaScriptInUse = bool (*)(uint64_t modifierId, const void* context);
void PruneLuaScriptCache(LuaScriptInUse isInUse, const void* context);
void ClearLuaScriptCache();
size_t LuaScriptCacheSize();

// The state's allocator (ud is its CompiledLuaScript) and its instruction-limit hook.
void* LuaLimitedAlloc(void* ud, void* block, size_t oldSize, size_t newSize);
void LuaInstructionLimitHook(lua_State* L, lua_Debug* ar);

}  // namespace Korvane
