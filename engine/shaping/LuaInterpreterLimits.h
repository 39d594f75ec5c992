// Limits built into the Lua library for the script modifier (LuaInterpreterLimits.c, compiled into
// the Lua library itself).
#pragma once

struct lua_State;

#ifdef __cplusplus
extern "C" {
#endif

// Makes the state ignore "__mode" in metatables: every table is strong. Call once on a new state,
// protected (it allocates).
void korvane_lua_ignore_weak_modes(struct lua_State* L);

// Asked, on the thread running the state, when an allocation failed and Lua would collect the whole
// heap before trying again: nonzero lets it, zero fails the allocation at once. It must not raise
// errors or touch the state's stack. A new state has none (every collection runs); set it right
// after lua_newstate, before which no collection can run.
typedef int (*korvane_lua_collection_gate)(struct lua_State* L);
void korvane_lua_gate_emergency_collections(struct lua_State* L, korvane_lua_collection_gate gate);

// Lua calls this (as luai_userstateopen) as the last step of building a state: no gate yet.
void korvane_lua_state_opened(struct lua_State* L);

#ifdef __cplusplus
}
#endif
