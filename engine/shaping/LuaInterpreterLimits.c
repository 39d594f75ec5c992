/* Limits inside Lua's interpreter itself, for the script modifier: work it does within a single
 * instruction or a collection step, where no hook or counter can interrupt it.
 * The Lua library is compiled with strtod and strcoll renamed to the functions here
 * (cmake/Dependencies.cmake):
 * - A numeral longer than 200 characters is not read as a number (Lua's own limit for numerals it
 *   rereads): glibc's strtod takes milliseconds over a few hundred thousand digits.
 * - Strings compare byte by byte, as in the "C" locale, whatever locale the host process chose: a
 *   locale's collation can take far longer per byte, and scripts behave the same everywhere.
 * And korvane_lua_ignore_weak_modes turns weak tables off in one state, and
 * korvane_lua_gate_emergency_collections lets the embedder refuse the full collection Lua runs when
 * an allocation fails (see below). */
#undef strtod
#undef strcoll

#include <stdlib.h>
#include <string.h>

#include "engine/shaping/LuaInterpreterLimits.h"

#include "lgc.h"
#include "lstate.h"
#include "lstring.h"
#include "ltm.h"

#define KORVANE_LUA_MAX_NUMERAL 200

double korvane_lua_strtod(const char* s, char** end);
int korvane_lua_strcoll(const char* a, const char* b);

double korvane_lua_strtod(const char* s, char** end) {
    if (strnlen(s, KORVANE_LUA_MAX_NUMERAL + 1) > KORVANE_LUA_MAX_NUMERAL) {
        if (end != NULL) *end = (char*)s; /* nothing read: not a number */
        return 0.0;
    }
    return strtod(s, end);
}

int korvane_lua_strcoll(const char* a, const char* b) { return strcmp(a, b); }

/* The collector finds a table's weak mode by looking its metatable up with the interned name
 * "__mode". Keys that are weak while their values are strong (ephemerons) make the collector's
 * atomic step quadratic in the number of entries: milliseconds inside one allocation. The name is
 * replaced by a string object that is not interned, so no key a script can make ever matches it,
 * whenever the metatable gets its field; the object is fixed like the other names. */
void korvane_lua_ignore_weak_modes(lua_State* L) {
    TString* name = luaS_createlngstrobj(L, 6);
    memcpy(getlngstr(name), "__mode", 6);
    luaC_fix(L, obj2gco(name));
    G(L)->tmname[TM_MODE] = name;
}

/* The gate lives in the main thread's extra space, which lstate.c clears as the last step of
 * building a state (korvane_lua_state_opened): before that no emergency
 * collection can run, and after it a state without a gate collects as Lua always does. */
static korvane_lua_collection_gate* gate_slot(lua_State* L) {
    return (korvane_lua_collection_gate*)lua_getextraspace(mainthread(G(L)));
}

void korvane_lua_state_opened(lua_State* L) { *gate_slot(L) = NULL; }

void korvane_lua_gate_emergency_collections(lua_State* L, korvane_lua_collection_gate gate) { *gate_slot(L) = gate; }

/* lmem.c calls this (renamed from luaC_fullgc) when the allocator refused a block; a refused
 * collection leaves the allocation failed, so the script gets "not enough memory". */
void korvane_lua_emergency_collect(lua_State* L, int isemergency);

void korvane_lua_emergency_collect(lua_State* L, int isemergency) {
    korvane_lua_collection_gate gate = *gate_slot(L);
    if (gate == NULL || gate(L)) luaC_fullgc(L, isemergency);
}
