// The script modifier: a user's Lua script run on note-on, control-change and aftertouch values,
// in a sandboxed state per (thread, modifier) with a 1 MiB memory limit and a limit of 10,000
// instructions per call.
//
// Threads: ApplyLuaModifier and the cache calls work on the calling thread's own cache (the MIDI
// thread, the UI thread's curve plot), never on another's. TestLuaModifier and LuaTestError
// belong to the UI thread. CompileLuaScript, RunLuaModifier and a CompiledLuaScript may be used on
// any one thread at a time (a plug-in compiles on its main or bridge thread and runs the script
// on its audio thread after handing it over).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/shaping/LuaCallClock.h"
#include "engine/shaping/LuaCallLimits.h"
#include "engine/shaping/ModifierChain.h"

struct lua_State;
struct lua_Debug;

namespace Korvane {

inline constexpr size_t kLuaScriptMaxBytes = 32768;
inline constexpr uint64_t kLuaMemoryLimitBytes = 1048576;
inline constexpr int kLuaInstructionLimit = 10000;
// Processor time allowed to one call, a backstop for work the instruction count does not see:
// operators on long strings, the collector, library work below the step limit. Checked at each
// function call, every 100 instructions (every instruction while the state holds a large block,
// whose operators can each take tens of microseconds) and every few thousand work steps; time the
// thread is preempted for does not count after the call's first 250 microseconds, nor time a
// virtual machine's host takes from the processor (LuaCallClock.h). A call ends within this limit
// plus a small margin (goal: 3 ms of processor time in all).
// Builds with sanitizers run every step about ten times slower: there the limit is ten times
// longer, so that the same scripts pass or stop in every build.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_LUA_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(KORVANE_LUA_SANITIZED_BUILD)
inline constexpr int64_t kLuaCallTimeLimitNs = 20000000;
#else
inline constexpr int64_t kLuaCallTimeLimitNs = 2000000;
#endif
// Blocks from this size up (long strings, big tables) make the hook watch every instruction.
inline constexpr uint64_t kLuaLargeBlockBytes = 16384;
// When the allocator refuses a block, Lua would collect the whole heap before trying again, and
// nothing can stop that pass (about 0.2 ms over a full 1 MiB heap here). A call gets at most one,
// and only while it has used no more than this much of its time; otherwise the allocation fails
// ("not enough memory"). A state kept at its limit would otherwise collect at nearly every
// allocation, and the last collection would run past the time limit.
inline constexpr int64_t kLuaEmergencyCollectionBeforeNs = kLuaCallTimeLimitNs / 2;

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
    bool limitedCall = false;  // a limited call is running: the clock is watched
    bool limitHit = false;
    bool timeLimitHit = false;  // the limit hit was the time limit
    int instructionsLeft = kLuaInstructionLimit;
    int hookInterval = 0;  // instructions between count-hook events of the running call
    LuaWorkMeter work;
    LuaCallClock clock;               // its processor time
    uint64_t largeBlockBytes = 0;     // bytes in blocks of kLuaLargeBlockBytes or more
    bool emergencyCollected = false;  // the running call has had its one emergency collection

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

// As ApplyLuaModifier with a script the caller compiled and owns (on any thread, handed over
// before this runs): never compiles. Allocates nothing outside the state's own limited heap.
void RunLuaModifier(CompiledLuaScript& compiled, ModifierValues& values);
// Grows the compiled state now to the call depth a callback needs (Lua keeps it), so that the first
// callback, on the thread it is handed to, does not grow it. Runs no script code.
void ReadyLuaScriptForCallbacks(CompiledLuaScript& compiled);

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

// This thread's cache. An entry is kept per modifier id until its text changes (then it is compiled
// afresh), the owner prunes it, or the thread ends: a state is never dropped while its modifier is in
// use, so what a script keeps in its globals lasts. Memory is bounded by the owner: at most 1 MiB per
// script modifier in its routes, as long as it prunes when its set of modifiers changes.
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
