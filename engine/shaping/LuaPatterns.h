// Lua's pattern functions (string.find, match, gmatch, gsub) with their work counted against the
// running script call's work counter (LuaCallLimits.h). Lua's own versions run unchecked in C: backtracking patterns
// take exponential time on short strings and plain search takes time proportional to the product
// of the two lengths, so neither the instruction limit nor the memory limit bounds them.
// Internal to the script modifier (LuaModifier.cpp).
#pragma once

#include <cstdint>

struct lua_State;

namespace Korvane {

// Sets the four functions into the table at the top of the stack (the string library).
void RegisterLuaPatternFunctions(lua_State* L);

}  // namespace Korvane
