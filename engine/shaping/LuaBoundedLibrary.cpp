#include "engine/shaping/LuaBoundedLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "engine/shaping/LuaCallLimits.h"

// Lua raises errors with longjmp (it is built as C): nothing here holds an object with a destructor
// while Lua code or a Lua error can run.

namespace Korvane {

namespace {

// Steps for one element read and written through the table API (a few table look-ups) and for one
// step of the heap sort (reads, two comparisons, writes).
constexpr int64_t kElementSteps = 8;
constexpr int64_t kSortSteps = 24;
// Steps for one byte quoted by string.format's %q.
constexpr int64_t kQuotedByteSteps = 6;

// ---------------------------------------------------------------- pcall and xpcall

// pcall(f, ...). Once the call has hit a limit the error goes straight on up: each level of a
// deep nest of pcalls would otherwise return to Lua only to fail at its next instruction.
int BoundedPcall(lua_State* L) {
    luaL_checkany(L, 1);
    lua_pushboolean(L, 1);
    lua_insert(L, 1);  // true, f, arguments...
    if (lua_pcall(L, lua_gettop(L) - 2, LUA_MULTRET, 0) == LUA_OK) return lua_gettop(L);
    if (LuaCallLimitHit(L)) return lua_error(L);
    lua_pushboolean(L, 0);
    lua_rotate(L, -2, 1);
    return 2;
}

// xpcall(f, handler, ...): f runs protected; on an error the handler runs once the call has
// unwound, itself protected and under the same limits. Lua's own xpcall runs the handler before
// unwinding, with the hook off when the error came from the hook, so a handler could loop or
// allocate without limit. The handler's error, if any, becomes the error value.
int BoundedXpcall(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_pushboolean(L, 1);
    lua_pushvalue(L, 1);
    lua_rotate(L, 3, 2);  // f, handler, true, f, arguments...
    if (lua_pcall(L, n - 2, LUA_MULTRET, 0) == LUA_OK) return lua_gettop(L) - 2;
    if (LuaCallLimitHit(L)) return lua_error(L);
    lua_pushvalue(L, 2);
    lua_rotate(L, -2, 1);  // ..., handler, error
    if (lua_pcall(L, 1, 1, 0) != LUA_OK && LuaCallLimitHit(L)) return lua_error(L);
    lua_pushboolean(L, 0);
    lua_rotate(L, -2, 1);
    return 2;
}

// ---------------------------------------------------------------- table functions

enum TableUse : int { kRead = 1, kWrite = 2, kLength = 4 };

bool HasMetafield(lua_State* L, const char* name) {
    lua_getfield(L, -1, name);
    const bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    return has;
}

// A table, or a value whose metatable gives the access the function needs (as Lua's table
// library accepts).
void CheckTableLike(lua_State* L, int arg, int use) {
    const int type = lua_type(L, arg);
    if (type == LUA_TTABLE) return;
    if (lua_getmetatable(L, arg)) {
        const bool fits = (!(use & kRead) || HasMetafield(L, "__index")) &&
                          (!(use & kWrite) || HasMetafield(L, "__newindex")) &&
                          (!(use & kLength) || type == LUA_TSTRING || HasMetafield(L, "__len"));
        lua_pop(L, 1);
        if (fits) return;
    }
    luaL_checktype(L, arg, LUA_TTABLE);
}

lua_Integer LengthOf(lua_State* L, int arg, int use) {
    CheckTableLike(L, arg, use | kLength);
    return luaL_len(L, arg);
}

// t[to] = t[from] (or into another table), one element's work.
void MoveElement(lua_State* L, LuaWorkMeter& meter, int from, lua_Integer fromIndex, int to, lua_Integer toIndex) {
    SpendLuaWork(L, meter, kElementSteps);
    lua_geti(L, from, fromIndex);
    lua_seti(L, to, toIndex);
}

int BoundedInsert(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const lua_Integer end = luaL_intop(+, LengthOf(L, 1, kRead | kWrite), 1);  // first empty element
    lua_Integer position = end;
    switch (lua_gettop(L)) {
        case 2:
            break;
        case 3:
            position = luaL_checkinteger(L, 2);
            luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u < static_cast<lua_Unsigned>(end), 2,
                          "position out of bounds");
            for (lua_Integer i = end; i > position; --i) MoveElement(L, meter, 1, i - 1, 1, i);
            break;
        default:
            return luaL_error(L, "wrong number of arguments to 'insert'");
    }
    lua_seti(L, 1, position);
    return 0;
}

int BoundedRemove(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const lua_Integer size = LengthOf(L, 1, kRead | kWrite);
    lua_Integer position = luaL_optinteger(L, 2, size);
    if (position != size)
        luaL_argcheck(L, static_cast<lua_Unsigned>(position) - 1u <= static_cast<lua_Unsigned>(size), 2,
                      "position out of bounds");
    lua_geti(L, 1, position);  // the result
    for (; position < size; ++position) MoveElement(L, meter, 1, position + 1, 1, position);
    lua_pushnil(L);
    lua_seti(L, 1, position);
    return 1;
}

int BoundedMove(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const lua_Integer first = luaL_checkinteger(L, 2);
    const lua_Integer last = luaL_checkinteger(L, 3);
    const lua_Integer to = luaL_checkinteger(L, 4);
    const int target = !lua_isnoneornil(L, 5) ? 5 : 1;
    CheckTableLike(L, 1, kRead);
    CheckTableLike(L, target, kWrite);
    if (last >= first) {
        luaL_argcheck(L, first > 0 || last < LUA_MAXINTEGER + first, 3, "too many elements to move");
        const lua_Integer count = last - first + 1;
        luaL_argcheck(L, to <= LUA_MAXINTEGER - count + 1, 4, "destination wrap around");
        // Forwards unless the ranges overlap with the destination ahead, as Lua does.
        if (to > last || to <= first || (target != 1 && !lua_compare(L, 1, target, LUA_OPEQ))) {
            for (lua_Integer i = 0; i < count; ++i) MoveElement(L, meter, 1, first + i, target, to + i);
        } else {
            for (lua_Integer i = count - 1; i >= 0; --i) MoveElement(L, meter, 1, first + i, target, to + i);
        }
    }
    lua_pushvalue(L, target);
    return 1;
}

void AddConcatField(lua_State* L, LuaWorkMeter& meter, luaL_Buffer& buffer, lua_Integer i) {
    SpendLuaWork(L, meter, kElementSteps);
    lua_geti(L, 1, i);
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid value (%s) at index %I in table for 'concat'", luaL_typename(L, -1),
                   static_cast<LUAI_UACINT>(i));
    size_t length = 0;
    lua_tolstring(L, -1, &length);
    SpendLuaWork(L, meter, BulkSteps(length));
    luaL_addvalue(&buffer);
}

int BoundedConcat(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    lua_Integer last = LengthOf(L, 1, kRead);
    size_t separatorLength = 0;
    const char* separator = luaL_optlstring(L, 2, "", &separatorLength);
    lua_Integer i = luaL_optinteger(L, 3, 1);
    last = luaL_optinteger(L, 4, last);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (; i < last; ++i) {
        AddConcatField(L, meter, buffer, i);
        SpendLuaWork(L, meter, BulkSteps(separatorLength));
        luaL_addlstring(&buffer, separator, separatorLength);
    }
    if (i == last) AddConcatField(L, meter, buffer, i);
    luaL_pushresult(&buffer);
    return 1;
}

int BoundedPack(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const int n = lua_gettop(L);
    SpendLuaWork(L, meter, kElementSteps * n);
    lua_createtable(L, n, 1);
    lua_insert(L, 1);
    for (int i = n; i >= 1; --i) lua_seti(L, 1, i);
    lua_pushinteger(L, n);
    lua_setfield(L, 1, "n");
    return 1;
}

int BoundedUnpack(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const lua_Integer length = LengthOf(L, 1, kRead);
    lua_Integer i = luaL_optinteger(L, 2, 1);
    const lua_Integer last = luaL_opt(L, luaL_checkinteger, 3, length);
    if (i > last) return 0;
    const lua_Unsigned countLessOne = static_cast<lua_Unsigned>(last) - static_cast<lua_Unsigned>(i);
    if (countLessOne >= static_cast<lua_Unsigned>(INT_MAX)) return luaL_error(L, "too many results to unpack");
    const int count = static_cast<int>(countLessOne) + 1;
    // Paid before the stack grows for the results.
    SpendLuaWork(L, meter, kElementSteps * count);
    if (!lua_checkstack(L, count)) return luaL_error(L, "too many results to unpack");
    for (; i < last; ++i) lua_geti(L, 1, i);
    lua_geti(L, 1, last);
    return count;
}

// Whether the value at a is ordered before the one at b: the comparator (argument 2) or '<'.
bool SortLess(lua_State* L, int a, int b) {
    a = lua_absindex(L, a);
    b = lua_absindex(L, b);
    if (lua_isnil(L, 2)) return lua_compare(L, a, b, LUA_OPLT) != 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, a);
    lua_pushvalue(L, b);
    lua_call(L, 2, 1);
    const bool less = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return less;
}

// Moves t[root] down the max-heap t[1..end].
void SiftDown(lua_State* L, LuaWorkMeter& meter, lua_Integer root, lua_Integer end) {
    for (lua_Integer child = root * 2; child <= end; child = root * 2) {
        SpendLuaWork(L, meter, kSortSteps);
        lua_geti(L, 1, child);
        if (child < end) {
            lua_geti(L, 1, child + 1);
            if (SortLess(L, -2, -1)) {
                lua_remove(L, -2);
                ++child;
            } else {
                lua_pop(L, 1);
            }
        }
        lua_geti(L, 1, root);  // ..., larger child, root value
        if (!SortLess(L, -1, -2)) {
            lua_pop(L, 2);
            return;
        }
        lua_seti(L, 1, child);
        lua_seti(L, 1, root);
        root = child;
    }
}

// A heap sort: at most about 2 n log2 n comparisons whatever the comparator answers, so an
// inconsistent comparator cannot make it loop or read outside 1..n.
int BoundedSort(lua_State* L) {
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    const lua_Integer n = LengthOf(L, 1, kRead | kWrite);
    if (n <= 1) return 0;
    luaL_argcheck(L, n < INT_MAX, 1, "array too big");
    if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
    lua_settop(L, 2);
    for (lua_Integer root = n / 2; root >= 1; --root) SiftDown(L, meter, root, n);
    for (lua_Integer end = n; end > 1; --end) {
        SpendLuaWork(L, meter, kElementSteps);
        lua_geti(L, 1, 1);
        lua_geti(L, 1, end);
        lua_seti(L, 1, 1);
        lua_seti(L, 1, end);
        SiftDown(L, meter, 1, end - 1);
    }
    return 0;
}

// ---------------------------------------------------------------- string.rep

int BoundedRep(lua_State* L) {
    size_t length = 0;
    size_t separatorLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const char* separator = luaL_optlstring(L, 3, "", &separatorLength);
    if (n <= 0 || (length | separatorLength) == 0) {
        lua_pushliteral(L, "");
        return 1;
    }
    const size_t unit = length + separatorLength;
    const size_t maxSize = static_cast<size_t>(LUA_MAXINTEGER) / 2;
    if (length > maxSize - separatorLength || unit > maxSize / static_cast<size_t>(n))
        return luaL_error(L, "resulting string too large");
    const size_t total = static_cast<size_t>(n) * unit - separatorLength;
    SpendLuaWork(L, LuaWorkMeterOf(L), 1 + BulkSteps(total));
    luaL_Buffer buffer;
    char* out = luaL_buffinitsize(L, &buffer, total);
    std::memcpy(out, s, length);
    size_t filled = length;
    if (total > length) {
        std::memcpy(out + filled, separator, separatorLength);
        filled += separatorLength;
    }
    // The result repeats with period `unit`: copy what is written, doubling each time.
    while (filled < total) {
        const size_t chunk = std::min(filled, total - filled);
        std::memcpy(out + filled, out, chunk);
        filled += chunk;
    }
    luaL_pushresultsize(&buffer, total);
    return 1;
}

// ---------------------------------------------------------------- charged stock functions

// How a wrapped stock function's work is estimated before it runs.
enum class Cost : int {
    StringBytes,    // every string argument's bytes
    FirstArgument,  // the first argument's bytes (a format or a subject)
    Utf8Range,      // bytes i..j of the first argument, j by default its end (utf8.len)
    Utf8Points,     // bytes i..j of the first argument, j by default i (utf8.codepoint)
    Format,         // string.format: the format's bytes, and the arguments' bytes, which %q
                    // quotes one by one (a control character takes a formatted escape)
};

size_t StringBytes(lua_State* L, int index) {
    size_t length = 0;
    if (lua_type(L, index) == LUA_TSTRING) lua_tolstring(L, index, &length);
    return length;
}

// Bytes i..j (1-based, negative from the end) of a string of the given length, clipped to it.
size_t RangeBytes(lua_State* L, size_t length, bool lastDefaultsToFirst) {
    const auto position = [length](lua_Integer pos) -> lua_Integer {
        if (pos >= 0) return pos;
        if (static_cast<lua_Unsigned>(0) - static_cast<lua_Unsigned>(pos) > length) return 0;
        return static_cast<lua_Integer>(length) + pos + 1;
    };
    const lua_Integer given = luaL_optinteger(L, 2, 1);
    const lua_Integer first = std::max<lua_Integer>(position(given), 1);
    const lua_Integer last = std::min<lua_Integer>(position(luaL_optinteger(L, 3, lastDefaultsToFirst ? given : -1)),
                                                   static_cast<lua_Integer>(length));
    return last >= first ? static_cast<size_t>(last - first + 1) : 0;
}

// Upvalues: the stock function, its Cost, and the bytes one step pays for.
int ChargedCall(lua_State* L) {
    const auto cost = static_cast<Cost>(lua_tointeger(L, lua_upvalueindex(2)));
    const auto bytesPerStep = static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3)));
    size_t bytes = 0;
    switch (cost) {
        case Cost::StringBytes:
            for (int i = 1, top = lua_gettop(L); i <= top; ++i) bytes += StringBytes(L, i);
            break;
        case Cost::FirstArgument:
            bytes = StringBytes(L, 1);
            break;
        case Cost::Format: {
            size_t formatLength = 0;
            const char* format = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &formatLength) : "";
            size_t arguments = 0;
            for (int i = 2, top = lua_gettop(L); i <= top; ++i) arguments += StringBytes(L, i);
            const bool quoting = std::memchr(format, 'q', formatLength) != nullptr;
            SpendLuaWork(L, LuaWorkMeterOf(L),
                         static_cast<int64_t>(formatLength + arguments * (quoting ? kQuotedByteSteps : 0)));
            bytes = arguments;
            break;
        }
        case Cost::Utf8Range:
        case Cost::Utf8Points:
            if (lua_type(L, 1) == LUA_TSTRING) bytes = RangeBytes(L, StringBytes(L, 1), cost == Cost::Utf8Points);
            break;
    }
    SpendLuaWork(L, LuaWorkMeterOf(L), 1 + lua_gettop(L) + static_cast<int64_t>(bytes / bytesPerStep));
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// Wraps the function in field `name` of the table at `table` (a stock C function).
void Charge(lua_State* L, int table, const char* name, Cost cost, int bytesPerStep) {
    table = lua_absindex(L, table);
    if (lua_getfield(L, table, name) != LUA_TFUNCTION || lua_tocfunction(L, -1) == nullptr) {
        lua_pop(L, 1);
        return;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(cost));
    lua_pushinteger(L, bytesPerStep);
    lua_pushcclosure(L, ChargedCall, 3);
    lua_setfield(L, table, name);
}

// The codes iterator skips a run of continuation bytes in one call: pay for the run first, so a
// string of them costs steps whether it comes from codes or from calling the iterator directly.
// Upvalue: the stock iterator.
int ChargedCodesStep(lua_State* L) {
    size_t length = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const auto n = static_cast<lua_Unsigned>(lua_tointeger(L, 2));
    LuaWorkMeter& meter = LuaWorkMeterOf(L);
    SpendLuaWork(L, meter, 1);
    if (n < length) {
        size_t run = 0;
        while (n + run < length && (static_cast<unsigned char>(s[n + run]) & 0xC0) == 0x80) {
            if ((++run & 1023) == 0) SpendLuaWork(L, meter, 1024 / 4);
        }
    }
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// utf8.codes with the stock iterator wrapped. Upvalue: the stock codes.
int ChargedCodes(lua_State* L) {
    const int results = lua_tocfunction(L, lua_upvalueindex(1))(L);  // iterator, string, 0
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, ChargedCodesStep, 1);
    lua_replace(L, -4);
    return results;
}

// ---------------------------------------------------------------- registration

void SetFunctions(lua_State* L, const char* global, const luaL_Reg* functions) {
    lua_getglobal(L, global);
    luaL_setfuncs(L, functions, 0);
    lua_pop(L, 1);
}

}  // namespace

void RegisterLuaBoundedLibrary(lua_State* L) {
    lua_pushcfunction(L, BoundedPcall);
    lua_setglobal(L, "pcall");
    lua_pushcfunction(L, BoundedXpcall);
    lua_setglobal(L, "xpcall");

    const luaL_Reg table[] = {{"insert", BoundedInsert}, {"remove", BoundedRemove}, {"move", BoundedMove},
                              {"concat", BoundedConcat}, {"pack", BoundedPack},     {"unpack", BoundedUnpack},
                              {"sort", BoundedSort},     {nullptr, nullptr}};
    SetFunctions(L, "table", table);

    lua_getglobal(L, "string");
    lua_pushcfunction(L, BoundedRep);
    lua_setfield(L, -2, "rep");
    // Byte loops: a step pays for a few bytes (case mapping, quoting, reading formats).
    for (const char* name : {"lower", "upper", "reverse"}) Charge(L, -1, name, Cost::StringBytes, 4);
    Charge(L, -1, "format", Cost::Format, kBytesPerStep);
    for (const char* name : {"pack", "packsize", "unpack"}) Charge(L, -1, name, Cost::FirstArgument, 1);
    lua_pop(L, 1);

    lua_getglobal(L, "_G");
    // Scanning a numeral (leading spaces, special characters); longer numerals are not read.
    Charge(L, -1, "tonumber", Cost::FirstArgument, 16);
    lua_pop(L, 1);

    lua_getglobal(L, "utf8");
    Charge(L, -1, "len", Cost::Utf8Range, 1);
    Charge(L, -1, "codepoint", Cost::Utf8Points, 1);
    Charge(L, -1, "offset", Cost::FirstArgument, 4);
    lua_getfield(L, -1, "codes");
    lua_pushcclosure(L, ChargedCodes, 1);
    lua_setfield(L, -2, "codes");
    lua_pop(L, 1);

    // Arithmetic on strings goes through the string metatable's metamethods, which read numerals.
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        for (const char* name : {"__add", "__sub", "__mul", "__mod", "__pow", "__div", "__idiv", "__unm"})
            Charge(L, -1, name, Cost::StringBytes, 16);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

}  // namespace Korvane
