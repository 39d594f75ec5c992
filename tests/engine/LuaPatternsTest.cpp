// The counted pattern functions (find, match, gmatch, gsub) against Lua's own. Two states run the
// same calls: one with the stock string library, one with ours put into its string table (so
// names in argument errors read the same). Every result and every error message must be equal,
// on hand-picked cases covering each feature and error and on random patterns and subjects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <lua.hpp>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/LuaPatterns.h"

using namespace Korvane;

namespace {

// Gives the comparison cases 2^60 steps, far more than they use, so a difference between the two
// states comes from the matching itself and never from the step limit. It still lies well below
// the largest int64_t.
constexpr int64_t kLargeBudget = int64_t{1} << 60;
// The bare message, without a position. A function called straight from C gives just this text,
// while one called from a Lua chunk may have the chunk's name and line in front, so those tests
// compare only the end.
constexpr const char* kLimitError = "modifier instruction limit exceeded";

// Follows Lua's allocator contract: a null block with a new size is a fresh allocation, which
// realloc handles. The first argument is ignored here, so the stock state can pass null and ours
// can pass the address of the limits.
void* PlainAlloc(void*, void* block, size_t, size_t newSize) {
    // Lua asks for size zero to free a block and expects null back. What realloc does with size
    // zero differs between C libraries, so this case is split off; freeing a null block does
    // nothing.
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    // On failure realloc returns null and leaves the old block alone, which is what Lua expects
    // when memory runs out.
    return std::realloc(block, newSize);
}

// Helpers loaded into both states. Show turns values into text that tells integers from floats;
// Each drains a gmatch iterator (going on after errors). Repl and ReplTable are replacements for gsub.
constexpr const char* kPrelude = R"lua(
function Show(...)
  local parts = {tostring(select('#', ...))}
  for i = 1, select('#', ...) do
    local v = select(i, ...)
    local kind = math.type(v) or type(v)
    if kind == 'string' then parts[#parts + 1] = string.format('%q', v)
    elseif kind == 'integer' or kind == 'float' or kind == 'boolean' or kind == 'nil' then
      parts[#parts + 1] = kind .. ':' .. tostring(v)
    else parts[#parts + 1] = kind end
  end
  return table.concat(parts, ' ')
end
function Each(it, limit)
  local out = {}
  for _ = 1, limit or 20 do
    local r = table.pack(pcall(it))
    out[#out + 1] = Show(table.unpack(r, 1, r.n))
    if r[1] and r.n == 1 then break end
  end
  return table.concat(out, ' | ')
end
function Repl(...)
  local a = ...
  if a == 'a' then return nil end
  if a == 'b' then return false end
  if math.type(a) == 'integer' then return a * 10 end
  if a == '' then return '<>' end
  if a == '.' then return 2.5 end
  if a == '(' then return {} end
  return '[' .. table.concat({...}, ',') .. ']'
end
ReplTable = {a = 'A', b = false, ab = 7, ['.'] = 1.5, [1] = 'one', [2] = {}, ['('] = true, ['%'] = '%1'}
AllBytes = {}
for i = 0, 255 do AllBytes[#AllBytes + 1] = string.char(i) end
AllBytes = table.concat(AllBytes)
)lua";

// Makes a state with the standard libraries untouched. The seed is 0 here and for the other state,
// so hashing doesn't vary between them or between runs. The caller must close the state.
lua_State* NewStockState() {
    lua_State* L = lua_newstate(PlainAlloc, nullptr, 0);
    luaL_openlibs(L);
    return L;
}

// Holds the two states under comparison and the counter of ours. Tests go through ExpectSame,
// RunCall or RunLimited, and each of those paths needs the counter set to a known value before the
// call.
class LuaPatterns : public ::testing::Test {
protected:
    // The order matters: the libraries are opened, our functions replace the stock ones in the
    // string table, the prelude is loaded into both states, and last the budget is set.
    void SetUp() override {
        stock_ = NewStockState();
        // LuaWorkMeterOf finds the counter through the allocator's data: a CompiledLuaScript
        // (which owns no state here).
        ours_ = lua_newstate(PlainAlloc, &limits_, 0);
        // Must come before the string table is fetched, since this call creates that table.
        luaL_openlibs(ours_);
        lua_getglobal(ours_, "string");
        // The string table is on top of the stack at this point and is popped afterwards. Method
        // calls such as ('abc'):find('b') look their function up in the same table, so they reach
        // ours too.
        RegisterLuaPatternFunctions(ours_);
        lua_pop(ours_, 1);
        // Both states get the same prelude, so a different answer can't come from the helpers.
        // Running it only defines functions and tables and builds AllBytes with string.char and
        // table.concat, so it needs no pattern function and no budget yet.
        for (lua_State* L : {stock_, ours_}) {
            ASSERT_EQ(luaL_loadbuffer(L, kPrelude, std::strlen(kPrelude), "prelude"), LUA_OK);
            ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK) << lua_tostring(L, -1);
        }
        // Each test starts from this state unless it sets its own budget.
        ResetBudget(kLargeBudget);
    }

    // The states are closed here, while limits_ is still alive. Its address is the allocator data
    // of ours_, so it has to outlast the lua_close call.
    void TearDown() override {
        lua_close(stock_);
        lua_close(ours_);
    }

    // A fresh budget, and the limit's after-effects (a hook that fails every call) cleared.
    void ResetBudget(int64_t steps) {
        // Both flags, the counter and the hook are reset together. If one of them stayed behind
        // after a limit was hit, the next case in ours_ could fail for a reason that has nothing
        // to do with its pattern.
        limits_.limitHit = false;
        limits_.timeLimitHit = false;
        limits_.work = {steps, steps};
        lua_sethook(ours_, nullptr, 0, 0);
    }

    // Runs `return <expression>` under pcall and gives Show's text of the results.
    static std::string Evaluate(lua_State* L, const std::string& expression) {
        // The inner function delays the expression until pcall runs it, so an error becomes a
        // false and a message that Show can print. For string.find('hello', 'l') the text is "3
        // boolean:true integer:3 integer:3": three values, the first being pcall's own true.
        const std::string code = "return Show(pcall(function() return " + expression + " end))";
        // An earlier call may have returned early and left an error message on the stack.
        lua_settop(L, 0);
        // The chunk name ends up in error positions as [string "case"]:1:. Both states use the
        // same name and the code is on one line, so complete messages can be compared, and the
        // known answers spell this prefix out.
        if (luaL_loadbuffer(L, code.data(), code.size(), "case") != LUA_OK) return "load error";
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) return std::string("error ") + lua_tostring(L, -1);
        // Copied into a std::string before the stack is cleared, since Lua may free its own string
        // after that. Reading up to the first zero byte loses nothing, because Show writes strings
        // with %q, which turns a zero byte into an escape.
        std::string text = lua_tostring(L, -1);
        lua_settop(L, 0);
        return text;
    }

    // Both states' answers to an expression, expected equal.
    void ExpectSame(const std::string& expression) {
        SCOPED_TRACE(expression);
        // A fresh budget for each expression keeps the cases independent of their order and
        // number.
        ResetBudget(kLargeBudget);
        // Equal text means the same number of results, the same types, integer or float, and the
        // same error message.
        EXPECT_EQ(Evaluate(ours_, expression), Evaluate(stock_, expression));
    }

    // Runs the stock string library and gives the reference answer.
    lua_State* stock_ = nullptr;
    // Runs our pattern functions. Its allocator data points at limits_, which is how the functions
    // find their counter.
    lua_State* ours_ = nullptr;
    // Is read and written by the functions while ours_ runs, and by the tests between calls. Its
    // address was handed to lua_newstate, so it must stay in place as long as ours_ is open.
    CompiledLuaScript limits_;
};

// ---------------------------------------------------------------- hand-picked cases

// Answers worked out by hand from the manual's rules (Show's text of pcall's results); each is
// also compared with the stock library.
struct KnownCase {
    // A Lua expression, placed after "return" by Evaluate, so it can't be a statement.
    const char* expression;
    // Show's text: first the count of values, pcall's boolean included, then each value with its
    // type, strings being quoted instead.
    const char* expected;
};

// Checks both states against a fixed text. This catches a mistake in the helpers or in the test's
// setup that would change both answers alike and so pass a plain comparison.
TEST_F(LuaPatterns, KnownAnswersMatchTheManual) {
    // To read an entry, take '()aa()' on 'flaaap': the first "aa" covers positions 3 to 4, and the
    // empty captures give the positions before and after it, 3 and 5. With pcall's true that makes
    // five values: "5 boolean:true integer:3 integer:4 integer:3 integer:5".
    const KnownCase cases[] = {
        {"string.find('hello world', 'o w')", "3 boolean:true integer:5 integer:7"},
        {"string.find('hello', 'l')", "3 boolean:true integer:3 integer:3"},
        {"string.find('hello', 'xyz')", "2 boolean:true nil:nil"},
        {"string.find('hello', '')", "3 boolean:true integer:1 integer:0"},
        {"string.find('hello', '', 6)", "3 boolean:true integer:6 integer:5"},
        {"string.find('hello', '', 7)", "2 boolean:true nil:nil"},
        {"string.find('hello', 'l', -2)", "3 boolean:true integer:4 integer:4"},
        {"string.find('hello', 'h', -100)", "3 boolean:true integer:1 integer:1"},
        {"string.find('a.b', '.', 1, true)", "3 boolean:true integer:2 integer:2"},
        {"string.find('a)b', ')')", "3 boolean:true integer:2 integer:2"},  // no special: plain search
        {"string.find('flaaap', '()aa()')", "5 boolean:true integer:3 integer:4 integer:3 integer:5"},
        {"string.match('key = value', '(%w+)%s*=%s*(%w+)')", "3 boolean:true \"key\" \"value\""},
        {"string.match(' x1 yy2', '%a+%d', 3)", "2 boolean:true \"yy2\""},
        {"string.match('abc', '^(a)(b)(c)$')", "4 boolean:true \"a\" \"b\" \"c\""},
        {"string.match('a$b', 'a$b')", "2 boolean:true \"a$b\""},
        {"string.match('f(a(b)c) d', '%b()')", "2 boolean:true \"(a(b)c)\""},
        {"string.match('THE (quick) fox', '%f[%a]%a+%f[%A]', 5)", "2 boolean:true \"quick\""},
        {"string.match([[say \"hi\" now]], '([\"\\'])(.-)%1')", "3 boolean:true \"\\\"\" \"hi\""},
        {"string.match('aaab', 'a-b')", "2 boolean:true \"aaab\""},
        {"string.match('aaab', '(a-)(a*)b')", "3 boolean:true \"\" \"aaa\""},
        {"string.match('[x]', '[]x[]+')", "2 boolean:true \"[x]\""},
        {"string.match('a-b', '[a-]+')", "2 boolean:true \"a-\""},
        {"string.gsub('hello world', '(%w+)', '%1 %1')", "3 boolean:true \"hello hello world world\" integer:2"},
        {"string.gsub('hello world', '%w+', '%0 %0', 1)", "3 boolean:true \"hello hello world\" integer:1"},
        {"string.gsub('hello world from Lua', '(%w+)%s*(%w+)', '%2 %1')",
         "3 boolean:true \"world hello Lua from\" integer:2"},
        {"string.gsub('$name-$version.tar.gz', '%$(%w+)', {name = 'lua', version = '5.5'})",
         "3 boolean:true \"lua-5.5.tar.gz\" integer:2"},
        {"string.gsub('abc', '', '-')", "3 boolean:true \"-a-b-c-\" integer:4"},
        {"string.gsub('abc', 'b*', '-')", "3 boolean:true \"-a-c-\" integer:3"},
        {"string.gsub('abc', '()', '%1')", "3 boolean:true \"1a2b3c4\" integer:4"},
        {"string.gsub('aaa', '^a', 'b')", "3 boolean:true \"baa\" integer:1"},
        {"string.gsub('50%', '%%', '%%%%')", "3 boolean:true \"50%%\" integer:1"},
        {"string.gsub('abc', '%w', 'x', 0)", "3 boolean:true \"abc\" integer:0"},
        {"string.gsub('a b', '%w', {a = false})", "3 boolean:true \"a b\" integer:2"},
        {"Each(string.gmatch('from=world, to=Lua', '(%w+)=(%w+)'))",
         "2 boolean:true \"3 boolean:true \\\"from\\\" \\\"world\\\" | 3 boolean:true \\\"to\\\" \\\"Lua\\\" | 1 "
         "boolean:true\""},
        {"Each(string.gmatch('^a^a', '^a'))",
         "2 boolean:true \"2 boolean:true \\\"^a\\\" | 2 boolean:true \\\"^a\\\" | 1 boolean:true\""},
        {"string.find('abc', '[a')", "2 boolean:false \"[string \\\"case\\\"]:1: malformed pattern (missing ']')\""},
        {"string.find('', 'a[')", "2 boolean:true nil:nil"},  // never reached, so no error
        {"string.find('abc', '%')", "2 boolean:false \"[string \\\"case\\\"]:1: malformed pattern (ends with '%')\""},
        {"string.gsub('abc', 'a', '%')",
         "2 boolean:false \"[string \\\"case\\\"]:1: invalid use of '%' in replacement string\""},
        {"string.find(('a'):rep(199), ('a?'):rep(199))", "3 boolean:true integer:1 integer:199"},
        {"string.find(('a'):rep(200), ('a?'):rep(200))",
         "2 boolean:false \"[string \\\"case\\\"]:1: pattern too complex\""},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.expression);
        // Only ours_ draws on the budget; the stock state has no counter.
        ResetBudget(kLargeBudget);
        // Two separate checks, so a failure shows which of the two states departs from the
        // expected text.
        EXPECT_EQ(Evaluate(ours_, c.expression), c.expected);
        EXPECT_EQ(Evaluate(stock_, c.expression), c.expected);
    }
}

// Gives no expected answers: the stock library decides. A new case needs only its expression,
// which may also be one that raises an error.
TEST_F(LuaPatterns, EveryFeatureMatchesStockLua) {
    // Backslashes are doubled for C++, so '\\0' reaches Lua as \0 and becomes a zero byte there.
    // Pairs that differ by one repeat, such as 199 and 200, sit on the two sides of the depth
    // limit: the known answers show 'a?' matching at 199 and failing with "pattern too complex" at
    // 200.
    const char* const expressions[] = {
        // init: negative, zero, beyond the end, not an integer, a numeric string
        "string.find('abc', 'c', 3)",
        "string.find('abc', 'c', 4)",
        "string.find('abc', '', 4)",
        "string.find('abc', '', 5)",
        "string.find('abc', 'a', 0)",
        "string.find('abc', 'b', -2)",
        "string.find('abc', 'b', -1)",
        "string.find('abc', '', math.maxinteger)",
        "string.find('abc', 'a', math.mininteger)",
        "string.find('abc', 'b', '2')",
        "string.find('abc', 'b', 1.0)",
        "string.find('abc', 'b', 1.5)",
        "string.find('abc', 'b', 'x')",
        "string.match('abc', '.', 3)",
        "string.match('abc', '.', 4)",
        "string.match('abc', '()', 4)",
        "string.match('abc', '()', 5)",
        "string.match('abc', '^b', 2)",
        "string.match('abc', '^b', -2)",
        // plain find and patterns without specials
        "string.find('a+b', '+', 1, true)",
        "string.find('a+b', '+', 1, false)",
        "string.find('a[b', '[', 1, 1)",
        "string.find('', '', 1, true)",
        "string.find('', 'a', 1, true)",
        "string.find('abc', 'bc', -2, true)",
        "string.find('abc', 'abcd', 1, true)",
        "string.find('abc', 'c', 4, true)",
        "string.find('a\\0b', '\\0')",
        "string.find('a\\0b\\0c', 'b\\0c')",
        "string.find('x]y', ']')",
        "string.find('aab', 'ab', 1, nil)",
        "string.find('abab', 'ba', 3, true)",
        // numbers for strings
        "string.find(12345, 34)",
        "string.gsub(12345, 3, 9.5)",
        "string.match(3.5, '%d')",
        "string.gsub('x', 'x', 2)",
        "string.gsub('x', 'x', 2.0)",
        "string.gsub(1e100, '%d', 'x')",
        "string.match(-0.0, '.+')",
        // classes and sets
        "string.match('  hello123', '%a+')",
        "string.match('x = 0x1F;', '%x+', 5)",
        "string.gsub('a1 B2_c3!', '%W', '.')",
        "string.gsub('a1 B2_c3!', '[%w_]', '')",
        "string.gsub('a1 B2_c3!', '[^%d%s]', '')",
        "string.gsub('abcxyz', '[b-y]', '.')",
        "string.gsub('abcxyz', '[^b-y]', '.')",
        "string.gsub('a]b', '[]]', '.')",
        "string.gsub('a]b^', '[^]]', '.')",
        "string.gsub('a-b', '[a-]', '.')",
        "string.gsub('a-b', '[-a]', '.')",
        "string.gsub('a-b', '[%-]', '.')",
        "string.gsub('a]b', '[%]]', '.')",
        "string.gsub('a%]b', '[a-%%]', '.')",
        "string.gsub('a-zq', '[%a-z]', '.')",
        "string.gsub('a^b', '[%^]', '.')",
        "string.gsub('a^b', '[b^]', '.')",
        "string.gsub('a.b', '[.]', '!')",
        "string.gsub('a\\0b', '%z', '0')",
        "string.gsub('a\\0b', '%Z', '0')",
        "string.gsub('a\\0b', '[\\0]', '0')",
        "string.gsub('a\\200b', '[\\100-\\250]', '.')",
        "string.gsub('abc', '%q', '.')",
        "string.gsub('q%', '%q', '.')",
        "string.gsub('{x}', '%{', '(')",
        "string.gsub('a.b', '%.', '')",
        // quantifiers
        "string.match('aaa', 'a*')",
        "string.match('aaa', 'a+')",
        "string.match('aaa', 'a-')",
        "string.match('aaa', 'a?')",
        "string.match('baaa', 'a*')",
        "string.match('baaa', 'a+')",
        "string.match('xaby', '.-b')",
        "string.match('xaby', '(.-)b')",
        "string.match('aab', '^(a-)$')",
        "string.match('aab', '^(a-)b$')",
        "string.match('ab', 'a?a?b')",
        "string.match('b', 'a?b')",
        "string.match('aaa', '(a*)(a)')",
        "string.match('aaa', '(a+)(a+)')",
        "string.match('aaa', '(a-)(a+)')",
        "string.match('', 'a*')",
        "string.match('', 'a+')",
        "string.match('ab', 'a**')",
        "string.match('a*', 'a**')",
        "string.match('+', '+')",
        "string.match('a', '*')",
        "string.match('-', '-')",
        "string.match('?', '?a')",
        "string.match('aa', '.?.?.?')",
        // anchors
        "string.find('aaa', '^a')",
        "string.find('baa', '^a')",
        "string.find('aaa', 'a$')",
        "string.find('', '^$')",
        "string.find('x', '^$')",
        "string.find('$a', '$a')",
        "string.find('a$b', 'a$b')",
        "string.find('^^', '^^')",
        "string.find('a^', 'a^')",
        "string.find('ab', 'b$', 1)",
        "string.find('ab', '^$', 3)",
        "string.gsub('abc', '^', '-')",
        "string.gsub('abc', '$', '-')",
        "string.gsub('abc', '^$', '-')",
        "string.gsub('', '^$', '-')",
        "string.gsub('aaa', '^a*', '-')",
        // captures
        "string.match('hello world', '(h)(e)(l)(l)(o)')",
        "string.match('abc', '(a*(.)%w(%s*))')",
        "string.find('abc', '(b)()')",
        "string.match('abc', '()')",
        "string.match('abc', '()b()')",
        "string.match('abc', '(())')",
        "string.match('abc', '((a)(b))')",
        "string.find('abc', '()', 4)",
        "string.match('abab', '(ab)%1')",
        "string.match('abac', '(ab)%1')",
        "string.match('aa', '()%1')",
        "string.match('xyxy', '((x)y)%2')",
        "string.match('aa', '(a)(%1)')",
        "string.match('x' .. ('a'):rep(31), ('(.)'):rep(32))",
        "string.match('x', ('()'):rep(32))",
        "string.gsub('abc', '(b)', '[%1%0%%]')",
        // %b and %f
        "string.match('f(a(b)c) d', '%b()')",
        "string.match('f(a(b c', '%b()')",
        "string.match('))', '%b))')",
        "string.match('x<<a>b>', '%b<>')",
        "string.gsub('a(b)(c(d))', '%b()', '')",
        "string.match('', '%b()')",
        "string.gsub('THE (quick) fox', '%f[%a]%a+', 'W')",
        "string.find('hello', '%f[%l]')",
        "string.find('hello', '%f[%z]')",
        "string.find('hello', '%f[^%z]')",
        "string.find('', '%f[%z]')",
        "string.gsub('a b  c', '%f[%S]', '|')",
        "string.gsub('a b  c', '%f[%s]', '|')",
        "string.find('x\\0y', '%f[%z]')",
        "string.match('ab', '%f[b]()', 2)",
        // gmatch
        "Each(string.gmatch('hello world from Lua', '%a+'))",
        "Each(string.gmatch('abc', ''))",
        "Each(string.gmatch('abc', '', 2))",
        "Each(string.gmatch('abc', '', 4))",
        "Each(string.gmatch('abc', '', 5))",
        "Each(string.gmatch('abc', '.', -1))",
        "Each(string.gmatch('abc', '.', -10))",
        "Each(string.gmatch('aaa', '^a'))",
        "Each(string.gmatch('abc', '()'))",
        "Each(string.gmatch('abc', 'b*'))",
        "Each(string.gmatch('a,b,,c', '([^,]*)'))",
        "Each(string.gmatch('k=v, x=y', '(%w+)=(%w+)'))",
        "Each(string.gmatch('abc', '%'))",
        "Each(string.gmatch('abc', '(a'))",
        "Each(string.gmatch('a(a', 'a('))",
        "Each(string.gmatch('', 'x*'))",
        "Each(string.gmatch(123, '%d'))",
        "Each(string.gmatch('a', '(a'))",
        "Each(string.gmatch('aXa', '(a'))",
        "Each(string.gmatch('ab', 'b('))",
        "Each(string.gmatch('ab', '()b('))",
        "Each(string.gmatch('abc', '.', 1.5))",
        "string.gmatch(nil, 'a')",
        "string.gmatch('a')",
        "Each(string.gmatch('aXbX', 'X', 3))",
        "Each(string.gmatch('abc', '$'))",
        // gsub replacements and counts
        "string.gsub('abc', '%w', '%1')",
        "string.gsub('abc', '%w', '%0%0')",
        "string.gsub('abc', '(%w)', '%2')",
        "string.gsub('abc', '%w', '%2')",
        "string.gsub('abc', '%w', '%x')",
        "string.gsub('abc', '%w', '100%')",
        "string.gsub('abc', '%w', '%\\0')",
        "string.gsub('abc', '(%w)()', '%2')",
        "string.gsub('abc', '(b)', '%9')",
        "string.gsub('abc', '%w', 'x', -1)",
        "string.gsub('abc', '%w', 'x', 2.0)",
        "string.gsub('abc', '%w', 'x', 2.5)",
        "string.gsub('abc', '%w', 'x', '2')",
        "string.gsub('abc', '%w', 'x', math.maxinteger)",
        "string.gsub('abc', '%w', 'x', math.mininteger)",
        "string.gsub('abc', '', '', 2)",
        "string.gsub('abc', '%w', Repl)",
        "string.gsub('a.b(c', '.', Repl)",
        "string.gsub('a.b(c', '(.)()', Repl)",
        "string.gsub('abc', '', Repl)",
        "string.gsub('ab.(', '%w+', ReplTable)",
        "string.gsub('a.%', '.', ReplTable)",
        "string.gsub('ab', '()', ReplTable)",
        "string.gsub('ab(', '.', ReplTable)",
        "string.gsub('abc', '.', {})",
        "string.gsub('abc', '.', function() return true end)",
        "string.gsub('abc', '.', function() end)",
        "string.gsub('abc', '.', function(c) return c:upper() .. 1 end)",
        "string.gsub('abc', '.', function() error('boom') end)",
        "string.gsub('abc', '%w', function(c) return (string.gsub('x.y', '%.', c)) end)",
        "string.gsub('a b', '%w', function(c) return string.match(c, '(') end)",
        "string.gsub('abc', '.', setmetatable({}, {__index = function(_, k) return k .. k end}))",
        "string.gsub('abc', '(a)', {a = 1})",
        "string.gsub('aaa', 'a', 'b', 2)",
        "string.gsub('', '', 'x')",
        "string.gsub('', 'a', 'x')",
        "string.gsub('abc', '.-', '-')",
        "string.gsub('abc', 'x*', '-')",
        "string.gsub('a\\0b', '\\0', '%0%0')",
        "string.gsub('abc', 'b', '\\0')",
        // argument errors
        "string.gsub('abc', 'a', nil)",
        "string.gsub('abc', 'a', true)",
        "string.gsub('abc', 'a', 'x', 'y')",
        "string.gsub('abc', 'a', nil, 'y')",
        "string.gsub('abc')",
        "string.find(nil, 'a')",
        "string.find('a', nil)",
        "string.find('a')",
        "string.find({}, 'a')",
        "string.match('a', {})",
        "string.match()",
        "('abc'):find('b')",
        "('abc'):gsub('b', 'x')",
        "('abc'):match('(b)(c)')",
        // malformed patterns, reached and not reached
        "string.find('abc', '[a')",
        "string.find('abc', '[a%')",
        "string.find('abc', '[')",
        "string.find('abc', '[^')",
        "string.find('abc', '[]')",
        "string.find('abc', '[^]')",
        "string.find('abc', '%b')",
        "string.find('abc', '%ba')",
        "string.find('abc', 'x%b')",
        "string.find('abc', '%f')",
        "string.find('abc', '%fa')",
        "string.find('abc', '%f[a')",
        "string.find('abc', '%1')",
        "string.find('abc', '%0')",
        "string.find('abc', '(a)%2')",
        "string.find('abc', '(a%1)')",
        "string.find('abc', 'a)')",
        "string.match('abc', 'a)')",
        "string.find('abc', ')')",
        "string.find('abc', '(a')",
        "string.match('abc', '(a')",
        "string.match('abc', 'x(a')",
        "string.find('a', ('()'):rep(33))",
        "string.find('a', ('()'):rep(32))",
        "string.match('abc', 'x%')",
        "string.match('abc', 'a%')",
        "string.match('', '%')",
        "string.match('abc', 'c[')",
        "string.match('abc', 'c*[')",
        "string.match('abc', '%g[')",
        "string.gsub('abc', 'x[', '')",
        "string.gsub('abc', 'c[', '')",
        "string.gsub('abc', '(a', '%1')",
        "string.gsub('abc', '(a', '%0')",
        "string.gsub('abc', '(a', 'x')",
        "string.gsub('abc', '(a', {})",
        "string.gsub('abc', '(a', Repl)",
        "string.gsub('abc', 'a', {a = {}})",
        "string.gsub('abc', 'a', Repl, 0)",
        // depth
        "string.find(('a'):rep(300), ('a?'):rep(199))",
        "string.find(('a'):rep(300), ('a?'):rep(200))",
        "string.find(('a'):rep(300), ('a*'):rep(199))",
        "string.find(('a'):rep(300), ('a*'):rep(200))",
        "string.find(('a'):rep(300), ('a-'):rep(199))",
        "string.find(('a'):rep(300), ('a-'):rep(200))",
        "string.find(('ab'):rep(300), ('a+b'):rep(199))",
        "string.find(('ab'):rep(300), ('a+b'):rep(200))",
        "string.find(('ab'):rep(300), ('a-b'):rep(199))",
        "string.find(('ab'):rep(300), ('a-b'):rep(200))",
        "string.find(('ab'):rep(300), ('a*b'):rep(199))",
        "string.find(('ab'):rep(300), ('a*b'):rep(200))",
        "string.find(('a'):rep(300), ('a'):rep(1000))",
        "string.find(('b'):rep(300), ('a?'):rep(300))",
        "string.find(('b'):rep(300), ('a*'):rep(300) .. 'b')",
        "string.find('', ('a?'):rep(300))",
        "string.find(('a'):rep(100), ('(a)'):rep(31))",
        "string.find(('a'):rep(100), ('(a)'):rep(33))",
        "string.match(('a'):rep(100), ('(a)'):rep(32))",
        "string.find(('a'):rep(250), ('()a'):rep(15) .. ('a?'):rep(184))",
        "string.find(('a'):rep(250), ('()a'):rep(15) .. ('a?'):rep(185))",
        "string.find(('a'):rep(250), '(a?' .. ('(a?)'):rep(30) .. ')' .. ('a?'):rep(106))",
        "string.find(('a'):rep(250), '(a?' .. ('(a?)'):rep(30) .. ')' .. ('a?'):rep(107))",
        "string.gsub(('a'):rep(10), ('a?'):rep(200), '')",
        "Each(string.gmatch(('a'):rep(10), ('a?'):rep(200)))",
        // longer subjects
        "string.find(('a'):rep(1000) .. 'b', 'a*b')",
        "string.find(('ab'):rep(500), '(ab)%1%1$')",
        "string.gsub(('ab'):rep(100), 'ba', '|')",
        "string.match(('x'):rep(100) .. '(' .. ('()'):rep(50) .. ')', '%b()')",
    };
    // A mismatch is a non-fatal failure, so the remaining expressions still run and one run shows
    // every difference.
    for (const char* expression : expressions) ExpectSame(expression);
}

// Each byte after '%' on its own, inside a set and complemented: the subject holds all 256 bytes.
TEST_F(LuaPatterns, EveryEscapeMatchesStockLua) {
    // Covers 256 byte values in seven forms, each with gsub and gmatch, which makes 3584
    // comparisons.
    for (int c = 0; c < 256; ++c) {
        // The longest escape is a backslash with three digits, such as \255: four characters and
        // the terminator.
        char escaped[8];
        // Writes the byte as a decimal escape, so that 'a' becomes \97 and Lua's own parser makes
        // the byte. Put in raw, a quote, a newline or a backslash would break the string literal
        // in the generated code.
        std::snprintf(escaped, sizeof escaped, "\\%d", c);
        // Four forms put the byte after a percent sign and three use it bare. In none of them does
        // a digit follow the byte: a decimal escape takes up to three digits, so \1 followed by a
        // digit would be read as another byte.
        for (const char* form : {"'%%%s'", "'[%%%s]'", "'[^%%%s]+'", "'%%%s+'", "'[%s]'", "'[a-%s]'", "'%s'"}) {
            char pattern[64];
            std::snprintf(pattern, sizeof pattern, form, escaped);
            // gsub returns what is left of all 256 bytes, so one comparison shows exactly which
            // bytes the pattern matched.
            ExpectSame(std::string("string.gsub(AllBytes, ") + pattern + ", '')");
            // Each stops after 20 calls by default, so this checks the first matches of the
            // iterator while gsub above covers the whole subject.
            ExpectSame(std::string("Each(string.gmatch(AllBytes, ") + pattern + "))");
        }
    }
}

// ---------------------------------------------------------------- random cases

// A fixed-seed generator, the same on every platform.
struct Random {
    // Must not be zero: shifts and exclusive-ors of zero give zero again, and the sequence would
    // never leave it.
    uint64_t state;
    // One xorshift step on unsigned 64-bit numbers, where bits shifted out are simply dropped, so
    // no platform differs. The sequence depends on the three shifts and their order.
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Returns bits 11 to 42 of the state and leaves out the lowest ones.
        return static_cast<uint32_t>(state >> 11);
    }
    // Gives 0 to n - 1. n must not be zero, since the remainder would then be undefined. For the
    // small n used here the remainder's slight unevenness doesn't matter.
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Builds subjects from the same few letters and special characters that the patterns use, so that
// random pairs match often enough to be useful.
std::string RandomSubject(Random& random) {
    // Repeats set the odds: of the 20 entries three are "a" and two are "b", which makes runs of
    // equal letters for the quantifiers to work on.
    static const char* const kBytes[] = {"a", "a", "a", "b", "b", "(", ")", "[", "]", "%",
                                         ".", "-", "^", "$", "1", " ", "d", "f", "*", "\0"};
    std::string s;
    // One subject in eight may have up to 23 bytes, the others up to 11. A length of 0 can come up
    // too, so empty subjects are covered.
    const uint32_t length = random.Below(random.Below(8) == 0 ? 24 : 12);
    for (uint32_t i = 0; i < length; ++i) {
        const char* piece = kBytes[random.Below(sizeof kBytes / sizeof kBytes[0])];
        // Takes the first character instead of appending the piece as a C string, which would add
        // nothing for the zero byte because it ends the string at once.
        s.push_back(piece[0]);  // the last piece is the zero byte
    }
    return s;
}

// Joins pieces without checking that they fit together, so both valid and malformed patterns come
// out, and a piece may change the meaning of the next one.
std::string RandomPattern(Random& random) {
    // Some pieces are left incomplete on purpose for the error paths, such as "[", "[a-", "%b" and
    // "%f". Others are whole items such as "(.-)" and "%b()", without which the longer features
    // would seldom appear complete.
    static const char* const kPieces[] = {
        "a",  "a",  "b",  "b",  ".",  "%",   "(",    ")",    "()",    "[",   "]",     "^",
        "$",  "*",  "+",  "-",  "?",  "%1",  "%2",   "%b()", "%b",    "%f",  "%f[a]", "%f[^a]",
        "%a", "%d", "%s", "%A", "%.", "%%",  "[ab]", "[^a]", "[a-b]", "[]",  "[%a]",  "[%]",
        "d",  "1",  " ",  "a*", "b-", "(a)", "(.-)", "%0",   "%z",    "[a-", "\\0",
    };
    std::string p;
    // Mostly 0 to 8 pieces, and for one pattern in eight up to 14.
    const uint32_t pieces = random.Below(random.Below(8) == 0 ? 15 : 9);
    for (uint32_t i = 0; i < pieces; ++i) {
        const std::string piece = kPieces[random.Below(sizeof kPieces / sizeof kPieces[0])];
        // The entry is the two characters backslash and 0, standing for a zero byte. A real zero
        // byte in the table would turn into an empty std::string and add nothing.
        if (piece == "\\0")
            p.push_back('\0');
        else
            p += piece;
    }
    return p;
}

// One value per stack slot from first to the top, integers told from floats.
std::string Describe(lua_State* L, int first) {
    std::string text;
    for (int i = first; i <= lua_gettop(L); ++i) {
        switch (lua_type(L, i)) {
            case LUA_TNIL:
                text += "nil ";
                break;
            case LUA_TBOOLEAN:
                text += lua_toboolean(L, i) ? "true " : "false ";
                break;
            case LUA_TNUMBER:
                // The letter keeps 3 and 3.0 apart, since to_string sees both as a double: they
                // become "i3.000000" and "f3.000000".
                text += (lua_isinteger(L, i) ? "i" : "f") + std::to_string(lua_tonumber(L, i)) + " ";
                break;
            case LUA_TSTRING: {
                size_t length = 0;
                // The length is asked for because random subjects hold zero bytes, and a plain C
                // string would be cut at the first one.
                const char* s = lua_tolstring(L, i, &length);
                text += "'" + std::string(s, length) + "' ";
                break;
            }
            default:
                // Gives just the type name. An address would differ between the two states even
                // for equal results.
                text += std::string(luaL_typename(L, i)) + " ";
                break;
        }
    }
    return text;
}

// Chooses gsub's third argument: the call's own text, or the prelude's Repl or ReplTable, fetched
// by name from the state that runs the call.
enum class Replacement { Text, Function, Table };

// Keeps one call's arguments free of any Lua state, so the same call can run in both. init and max
// count only when hasInit and hasMax are set. RunCall ignores the fields that the chosen function
// doesn't use.
struct RandomCall {
    // Not owned: points at a string literal, so copying the struct is fine.
    const char* function;
    std::string subject;
    std::string pattern;
    bool hasInit = false;
    lua_Integer init = 0;
    bool plain = false;
    Replacement replacement = Replacement::Text;
    std::string replacementText;
    bool hasMax = false;
    lua_Integer max = 0;
};

// Calls string.<function> in L and describes everything it gave (all results of each iterator
// call for gmatch), or its error.
std::string RunCall(lua_State* L, const RandomCall& call) {
    // Clears what an earlier call left, so that results and errors of this one start at slot 1.
    lua_settop(L, 0);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, call.function);
    // Drops the string table from under the function. The function is then at slot 1 with its
    // arguments directly above it, as lua_pcall needs.
    lua_remove(L, 1);
    // Pushed with its length, so zero bytes inside the subject reach the function; the pattern is
    // treated likewise.
    lua_pushlstring(L, call.subject.data(), call.subject.size());
    lua_pushlstring(L, call.pattern.data(), call.pattern.size());
    // Must rise with every further push, since lua_pcall uses it to find the function below the
    // arguments.
    int args = 2;
    const std::string name = call.function;
    if (name == "gsub") {
        if (call.replacement == Replacement::Text)
            lua_pushlstring(L, call.replacementText.data(), call.replacementText.size());
        else
            lua_getglobal(L, call.replacement == Replacement::Function ? "Repl" : "ReplTable");
        ++args;
        if (call.hasMax) {
            lua_pushinteger(L, call.max);
            ++args;
        }
    } else if (call.hasInit || call.plain) {
        // When plain is wanted without an init, a nil fills the third place so that true still
        // lands in the fourth. string.find reads the nil as the default init of 1.
        if (call.hasInit)
            lua_pushinteger(L, call.init);
        else
            lua_pushnil(L);
        ++args;
        if (call.plain) {
            lua_pushboolean(L, 1);
            ++args;
        }
    }
    // A failed call leaves only its error value in place of the function and arguments, so it is
    // at slot 1.
    if (lua_pcall(L, args, LUA_MULTRET, 0) != LUA_OK) return "error " + Describe(L, 1);
    if (name != "gmatch") return Describe(L, 1);
    std::string text;
    // Matches end at rising positions, so there can be at most one more than the subject has
    // bytes, followed by one call that reports the end. For 'abc' and an empty pattern that is
    // four matches and the end, five calls out of the six allowed. An iterator that goes on longer
    // shows up as "more".
    for (size_t i = 0; i < call.subject.size() + 3; ++i) {
        // Keeps just the iterator at slot 1 and drops the results of the previous round.
        lua_settop(L, 1);
        // lua_pcall removes the function it calls, so a copy is called and the iterator stays for
        // the next round.
        lua_pushvalue(L, 1);
        // The first error ends the text, though the matches before it are kept. Going on after an
        // error is covered by the prelude's Each.
        if (lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) return text + "error " + Describe(L, 2);
        // Nothing above the iterator means that it returned no values, its sign for the end.
        if (lua_gettop(L) == 1) return text + "end";
        text += Describe(L, 2) + "| ";
    }
    return text + "more";
}

// The draws happen in a fixed order from a fixed seed, so case i is the same in every run. Adding,
// removing or moving one draw changes the cases after it.
RandomCall MakeRandomCall(Random& random) {
    static const char* const kFunctions[] = {"find", "match", "gmatch", "gsub"};
    // Includes replacements that are errors once used, such as "%", "a%" and "%a". "%2" is an
    // error too when the pattern has no second capture.
    static const char* const kReplacements[] = {"x", "%0", "%1", "%2", "<%1>", "%%", "%", "a%", "%a", ""};
    RandomCall call;
    call.function = kFunctions[random.Below(4)];
    call.subject = RandomSubject(random);
    call.pattern = RandomPattern(random);
    if (random.Below(3) == 0) {
        call.hasInit = true;
        // Ranges from -15 to 14, so it reaches before the start and past the end of most subjects.
        // The cast comes before the subtraction because an unsigned value below 15 would wrap
        // round.
        call.init = static_cast<lua_Integer>(random.Below(30)) - 15;
    }
    // The draw is made only for find, as && stops early for the other functions, so plain is never
    // set for them.
    call.plain = std::string(call.function) == "find" && random.Below(4) == 0;
    // Of six values one picks the function, one the table and four the text.
    const uint32_t kind = random.Below(6);
    call.replacement = kind == 0 ? Replacement::Function : kind == 1 ? Replacement::Table : Replacement::Text;
    call.replacementText = kReplacements[random.Below(sizeof kReplacements / sizeof kReplacements[0])];
    if (random.Below(4) == 0) {
        call.hasMax = true;
        // Ranges from -1 to 4, which covers a negative count, zero and counts that stop gsub
        // before the end of the subject.
        call.max = static_cast<lua_Integer>(random.Below(6)) - 1;
    }
    return call;
}

// Runs each random call in both states and compares the descriptions, which cover all results or
// the error.
TEST_F(LuaPatterns, RandomPatternsMatchStockLua) {
    constexpr int kCases = 300000;
    Random random{0x9e3779b97f4a7c15ull};
    int failures = 0;
    int errors = 0;
    int matches = 0;
    // Ends after 20 mismatches, since a single mistake in the matcher can break thousands of cases
    // and flood the output.
    for (int i = 0; i < kCases && failures < 20; ++i) {
        const RandomCall call = MakeRandomCall(random);
        ResetBudget(kLargeBudget);
        const std::string ours = RunCall(ours_, call);
        const std::string stock = RunCall(stock_, call);
        // rfind with position 0 asks whether the text starts with the word. A returned string
        // can't be mistaken for an error, because Describe puts a quote in front of it.
        if (stock.rfind("error", 0) == 0) ++errors;
        if (stock.rfind("nil", 0) != 0 && stock.rfind("error", 0) != 0) ++matches;
        // The failure message holds every argument of the call, so a case can be turned into a
        // fixed expression without running the generator again.
        if (ours != stock) {
            ++failures;
            ADD_FAILURE() << "string." << call.function << " subject '" << call.subject << "' pattern '" << call.pattern
                          << "' init " << (call.hasInit ? std::to_string(call.init) : "-") << " plain " << call.plain
                          << " replacement " << static_cast<int>(call.replacement) << " '" << call.replacementText
                          << "' max " << (call.hasMax ? std::to_string(call.max) : "-") << "\n  ours:  " << ours
                          << "\n  stock: " << stock;
        }
    }
    // The cases must reach both the matching and the error paths in good numbers.
    EXPECT_GT(errors, kCases / 20);
    // With 300000 cases this asks for more than 60000 results that are neither nil nor an error,
    // and the line before it for more than 15000 errors. A change to the tables of pieces that
    // made nearly all patterns malformed, or none, would fail here.
    EXPECT_GT(matches, kCases / 5);
}

// ---------------------------------------------------------------- the step limit

// Runs a chunk in our state with the script modifier's own budget; gives its error or "ok".
std::string RunLimited(lua_State* L, CompiledLuaScript& limits, const std::string& code) {
    // A hook left by an earlier limit would fail this chunk at once, so it goes first.
    lua_sethook(L, nullptr, 0, 0);
    limits.limitHit = false;
    limits.instructionsLeft = kLuaInstructionLimit;
    // A default meter in place of ResetBudget's chosen number, so these tests measure the budget
    // that scripts get.
    limits.work = LuaWorkMeter{};
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, code.data(), code.size(), "limited") != LUA_OK) return "load error";
    // Returned as a std::string, so the message is copied and outlasts the next clearing of the
    // stack.
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) return lua_tostring(L, -1);
    return "ok";
}

// Each chunk would run for far too long if its work weren't counted. The test passes only if the
// limit stops it, and a limit that failed to act would show as a very long run.
TEST_F(LuaPatterns, RunawayWorkEndsAtTheStepLimit) {
    // In the first one, ten 'a*' share out up to 30 letters in every possible way before the
    // missing 'b' fails the match: C(40,10), about 848 million ways from the first position alone.
    // In the plain search, 150000 starting points each compare 150000 equal bytes before the
    // mismatch, 22.5 billion in all.
    const char* const bombs[] = {
        // exponential backtracking (28 s with the stock function)
        "string.find(('a'):rep(30), ('a*'):rep(10) .. 'b')",
        "string.match(('a'):rep(40), ('a?'):rep(30) .. 'b')",
        "string.gsub(('a'):rep(40), ('a-'):rep(20) .. 'b', '')",
        "for _ in string.gmatch(('a'):rep(40), ('(a*)'):rep(12) .. 'b') do end",
        // quadratic plain search on 300 KB, asked for as plain and found to be plain
        "local s = ('a'):rep(300000) string.find(s, ('a'):rep(150000) .. 'b', 1, true)",
        "local s = ('a'):rep(300000) string.find(s, ('a'):rep(150000) .. 'b')",
        // quadratic pattern scans on 300 KB
        "string.find(('a'):rep(300000), '.-b')",
        "string.find(('('):rep(300000), '%b()')",
        "string.find(('a'):rep(300000), '(a*)%1b')",
        "string.gsub(('a'):rep(300000), 'a', 'b')",
        "string.find(('x'):rep(300000), '[' .. ('ab'):rep(20000) .. ']')",
        // the same counter across a replacement function's own pattern calls
        "string.gsub(('a'):rep(1000), 'a', function(c) return (('a'):rep(200)):find('b*b*b*c') end)",
    };
    for (const char* bomb : bombs) {
        SCOPED_TRACE(bomb);
        // Compares only the end, since the chunk's name and line may come before the message.
        EXPECT_THAT(RunLimited(ours_, limits_, bomb), ::testing::EndsWith(kLimitError));
        // A limit hit stays hit for the rest of the call, even past pcall.
        EXPECT_THAT(RunLimited(ours_, limits_, std::string("pcall(function() ") + bomb + " end) string.find('a', 'a')"),
                    ::testing::EndsWith(kLimitError));
        // Takes the failing hook away and clears both limit flags before the next chunk or the end
        // of the test.
        ResetBudget(kLargeBudget);
    }
}

// The other side of the limit: work that grows evenly with the subject must fit in the default
// budget, even at 300 KB. A charge per byte that is set too high fails here.
TEST_F(LuaPatterns, OrdinaryWorkStaysWithinTheStepLimit) {
    // Each chunk asserts its own answer, so a wrong result returns an error text in place of "ok",
    // just as reaching the limit does.
    const char* const chunks[] = {
        "assert(string.find(('a'):rep(300000) .. 'x', 'x', 1, true) == 300001)",
        "assert(string.find(('a'):rep(300000) .. 'xyz', 'xyz') == 300001)",
        "assert(string.match(('a'):rep(300000) .. 'key=7', 'key=(%d)') == '7')",
        "assert(select(2, string.gsub(('a'):rep(100000) .. 'x', 'x', 'y')) == 1)",
        "local n = 0 for k, v in string.gmatch(('key=value; '):rep(1000), '(%w+)=(%w+)') do n = n + 1 end "
        "assert(n == 1000)",
        "assert(string.find(('a'):rep(199), ('a?'):rep(199)) == 1)",
    };
    for (const char* chunk : chunks) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(RunLimited(ours_, limits_, chunk), "ok");
    }
}

// Looks at the counter itself, first to see that a small match is charged a small amount, then to
// see that an empty budget stops the call.
TEST_F(LuaPatterns, StepsAreTakenFromTheRunningCallsCounter) {
    // 'abc' against 'b': a match attempt at positions 1 and 2 (the first byte of the pattern is
    // searched for), a handful of steps in all.
    limits_.work = {1000, 1000};
    // Evaluate and Show add nothing to the count, as Show uses string.format and table.concat and
    // none of the four pattern functions.
    ASSERT_EQ(Evaluate(ours_, "string.match('abc', 'b.')"), "2 boolean:true \"bc\"");
    EXPECT_LT(limits_.work.stepsLeft, 1000);
    // Together with the line before, this allows 1 to 19 steps. The upper bound leaves room for
    // small changes in what counts as a step.
    EXPECT_GT(limits_.work.stepsLeft, 980);
    // With no steps left the first step fails.
    ResetBudget(0);
    lua_settop(ours_, 0);
    lua_getglobal(ours_, "string");
    lua_getfield(ours_, -1, "find");
    lua_pushstring(ours_, "abc");
    // A dot is a special character, so this goes through the matcher and not the plain search.
    lua_pushstring(ours_, ".");
    ASSERT_NE(lua_pcall(ours_, 2, 0, 0), LUA_OK);
    // With no Lua code on the stack there is no position to put in front, so the whole message can
    // be compared.
    EXPECT_STREQ(lua_tostring(ours_, -1), kLimitError);
    // The error alone isn't enough: the flag has to be set too, as it records that the limit was
    // hit after the message is gone.
    EXPECT_TRUE(limits_.limitHit);
}

// Goes through TestLuaModifier instead of the fixture's states, so it shows that scripts really
// get the counted functions and not only that the functions work.
TEST_F(LuaPatterns, TheSandboxUsesTheCountedFunctions) {
    LuaTestResults results;
    // The script wraps the costly search in pcall and then returns normally. The test expects
    // failure all the same, so a script can't swallow the limit and carry on.
    EXPECT_FALSE(TestLuaModifier(
        "function onNoteOn() pcall(string.find, ('a'):rep(30), ('a*'):rep(10) .. 'b') return 1 end", results));
    // The step limit, or the time limit where the build is slow enough to reach it first.
    EXPECT_NE(LuaTestError.find("limit exceeded"), std::string::npos) << LuaTestError;
    // An ordinary script whose three return values all come from pattern functions: two captures
    // turned into numbers and a replacement count.
    EXPECT_TRUE(
        TestLuaModifier("function onNoteOn(n, v, c)\n"
                        "  local a, b = ('note=61 vel=99'):match('note=(%d+) vel=(%d+)')\n"
                        "  return tonumber(a), tonumber(b), select(2, ('x.y.z'):gsub('%.', '')) + 1\n"
                        "end",
                        results))
        << LuaTestError;
    EXPECT_EQ(results.noteOnNote, 61);
    EXPECT_EQ(results.noteOnVelocity, 99.0);
    // gsub removes two dots from 'x.y.z', select picks that count of 2, and adding 1 gives 3.
    EXPECT_EQ(results.noteOnChannel, 3);
}

}  // namespace
