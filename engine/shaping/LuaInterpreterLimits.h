// Limits built into the Lua library for the script modifier (LuaInterpreterLimits.c, compiled into
// the Lua library itself).
#pragma once

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Makes the state ignore "__mode" in metatables: every table is strong. Call once on a new state,
// protected (it allocates).
void korvane_lua_ignore_weak_modes(struct lua_State *L);

#ifdef __cplusplus
}
#endif
