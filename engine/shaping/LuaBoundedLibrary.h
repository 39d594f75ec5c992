// Bounded versions of the sandbox's library functions that would otherwise run unchecked: work Lua
// does in C is invisible to the instruction count, and a message handler of xpcall runs with the
// hook switched off when the error comes from the hook itself.
//
// - xpcall runs its handler after the failed call has unwound, as an ordinary limited call; pcall
//   and xpcall pass the error straight on once the call has hit a limit.
// - table.insert, remove, move, concat, unpack, pack and sort are ours, taking work steps per
//   element (sort is a heap sort: n log n comparisons whatever the comparator answers).
// - string.rep is ours (its copies double, so a long result of a short string costs no more than
//   its bytes); string.lower, upper, reverse, format, pack, packsize, unpack, tonumber, the UTF-8
//   functions, the codes iterator and the string arithmetic metamethods take steps for the bytes
//   they walk before the stock function runs.
// Steps come from the running call's work counter (LuaCallLimits.h).
// Internal to the script modifier (LuaModifier.cpp); called once per state while it is set up.
#pragma once

struct lua_State;

namespace Korvane {

// Replaces the functions above in the opened libraries (globals "table", "string", "utf8", the base
// functions and the string metatable).
void RegisterLuaBoundedLibrary(lua_State* L);

}  // namespace Korvane
