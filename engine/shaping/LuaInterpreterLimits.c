/* Limits inside Lua's interpreter itself, for the script modifier: work it does within a single
 * instruction or a collection step, where no hook or counter can interrupt it.
 * The Lua library is compiled with strtod and strcoll renamed to the functions here
 * (cmake/Dependencies.cmake):
 * - A numeral longer than 200 characters is not read as a number (Lua's own limit for numerals it
 *   rereads): glibc's strtod takes milliseconds over a few hundred thousand digits.
 * - Strings compare byte by byte, as in the "C" locale, whatever locale the host process chose: a
 *   locale's collation can take far longer per byte, and scripts behave the same everywhere.
 * And korvane_lua_ignore_weak_modes turns weak tables off in one state (see below). */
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

double korvane_lua_strtod(const char *s, char **end);
int korvane_lua_strcoll(const char *a, const char *b);

double korvane_lua_strtod(const char *s, char **end) {
    if (strnlen(s, KORVANE_LUA_MAX_NUMERAL + 1) > KORVANE_LUA_MAX_NUMERAL) {
        if (end != NULL) *end = (char *)s; /* nothing read: not a number */
        return 0.0;
    }
    return strtod(s, end);
}

int korvane_lua_strcoll(const char *a, const char *b) { return strcmp(a, b); }

/* The collector finds a table's weak mode by looking its metatable up with the interned name
 * "__mode". Keys that are weak while their values are strong (ephemerons) make the collector's
 * atomic step quadratic in the number of entries: milliseconds inside one allocation. The name is
 * replaced by a string object that is not interned, so no key a script can make ever matches it,
 * whenever the metatable gets its field; the object is fixed like the other names. */
void korvane_lua_ignore_weak_modes(lua_State *L) {
    TString *name = luaS_createlngstrobj(L, 6);
    memcpy(getlngstr(name), "__mode", 6);
    luaC_fix(L, obj2gco(name));
    G(L)->tmname[TM_MODE] = name;
}
