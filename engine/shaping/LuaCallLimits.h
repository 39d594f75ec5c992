// The running script call's limits, for the library functions of the script modifier's sandbox
// that do their work in C (LuaPatterns.cpp, LuaBoundedLibrary.cpp). Internal to the script
// modifier; the calls are made on the thread running the script, from inside a Lua C function.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Korvane {

// Work allowed to the library functions that loop in C (pattern functions, table functions, string
// building, UTF-8 decoding) in one call: none of it is seen by the instruction count, and pattern
// backtracking can otherwise take exponential time. A step is a few nanoseconds of such work.
inline constexpr int64_t kLuaWorkStepLimit = 250000;

// The running call's work counter. The library functions take steps from stepsLeft; when it drops
// below checkBelow they call LuaWorkCheckpoint (below), which raises the limit or looks
// at the clock.
struct LuaWorkMeter {
    int64_t stepsLeft = kLuaWorkStepLimit;
    int64_t checkBelow = kLuaWorkStepLimit;
};

// Steps between two looks at the clock while library work runs (tens of microseconds).
inline constexpr int64_t kLuaWorkStepsPerClockCheck = 4096;

// The running call's work counter (LuaModifier.cpp).
LuaWorkMeter& LuaWorkMeterOf(lua_State* L);

// Called when the counter drops below its check mark: raises the instruction-limit error when the
// steps are spent, the time-limit error when the call's processor time is up; otherwise sets the
// next check mark (LuaModifier.cpp).
void LuaWorkCheckpoint(lua_State* L);

// Whether the running call has hit a limit: it fails from then on, whatever catches the error.
bool LuaCallLimitHit(lua_State* L);

// Raises the instruction-limit error and keeps it raised for the rest of the call (LuaModifier.cpp).
[[noreturn]] void RaiseLuaInstructionLimit(lua_State* L);

// Bulk work done in C (memchr, memcmp, copying) takes one step per this many bytes.
inline constexpr int64_t kBytesPerStep = 16;
inline int64_t BulkSteps(size_t bytes) { return static_cast<int64_t>(bytes / kBytesPerStep); }

// Takes steps for a unit of library work; raises (does not return) when the call must end.
inline void SpendLuaWork(lua_State* L, LuaWorkMeter& meter, int64_t steps) {
    meter.stepsLeft -= steps;
    if (meter.stepsLeft < meter.checkBelow) LuaWorkCheckpoint(L);
}

}  // namespace Korvane
