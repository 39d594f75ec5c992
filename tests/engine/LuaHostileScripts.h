// Scripts that try to keep a script modifier's call running: one idea each, with the error that
// must stop them, and the clock their calls are measured with. Shared by the hostile-script tests,
// the worst-case benchmark and the script fuzz target.
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane {

struct HostileScript {
    const char* name;
    std::string setup;  // top-level statements run once when the script loads
    std::string body;   // the body of onNoteOn; the callback returns 1 after it
    const char* error;  // every stopped call's error contains this
};

// Errors of a stopped call. kAnyLimit: the instruction, time or memory limit ("not enough memory"),
// whichever comes first.
inline constexpr const char* kAnyLimit = "limit exceeded";
inline constexpr const char* kInstructionLimit = "modifier instruction limit exceeded";
inline constexpr const char* kTimeLimit = "modifier time limit exceeded";

// Processor time of the calling thread (what the call's time limit counts), less an allowance for
// each page fault: bringing in fresh pages is the system's work (tens of microseconds a page on a
// busy virtual machine, and the sanitizers' quarantine keeps asking for fresh pages), not a stretch
// of the script's that the limits could cut.
inline int64_t ThreadCpuLessPageFaultsNs() {
    constexpr int64_t kPageFaultAllowanceNs = 100000;
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec -
           static_cast<int64_t>(usage.ru_minflt + usage.ru_majflt) * kPageFaultAllowanceNs;
}

inline std::vector<HostileScript> HostileScripts() {
    const std::string big = "big = string.rep('1', 200000)\n";
    // 10,000 integers, filled without running into the instruction limit while loading.
    const std::string bigTable = "big = {string.byte(string.rep('\\1\\2\\3', 3334), 1, -1)}\n";
    const std::string loop = "while true do end";
    // A state filled to its limit by live objects of one kind (4,000 more a call), whose calls then
    // catch allocation failures in a loop: each failure may make Lua collect the whole heap.
    const auto atTheLimit = [](const char* name, const char* object) {
        return HostileScript{name, "keep = {} meta = {__index = {}}\n",
                             std::string("pcall(function() for i = #keep + 1, #keep + 4000 do keep[i] = ") + object +
                                 " end end) while true do pcall(string.rep, 'x', 600000) end",
                             kAnyLimit};
    };
    std::vector<HostileScript> scripts = {
        // The instruction count and the call's time.
        {"endless loop", "", loop, kInstructionLimit},
        {"endless loop under pcall", "", "while true do pcall(function() " + loop + " end) end", kInstructionLimit},
        {"endless recursion under pcall", "local function f() pcall(f) pcall(f) end", "f()", kAnyLimit},
        // xpcall's message handler.
        {"xpcall handler loops", "", "xpcall(function() " + loop + " end, function() " + loop + " end)", kAnyLimit},
        {"xpcall handler allocates", "",
         "xpcall(function() " + loop + " end, function() local t = {} for i = 1, 1e9 do t[i] = {} end end)", kAnyLimit},
        {"xpcall handler raises again", "",
         "local function h(e) error(e) end while true do xpcall(function() " + loop + " end, h) end", kAnyLimit},
        {"xpcall nested handlers", "", "local function f() return xpcall(f, f) end while true do f() end", kAnyLimit},
        {"xpcall handler calls xpcall", "",
         "xpcall(function() " + loop + " end, function() xpcall(function() " + loop + " end, function() " + loop +
             " end) " + loop + " end)",
         kAnyLimit},
        // Table functions looping in C.
        {"table.move over a huge range", "", "table.move({}, 1, math.maxinteger // 2, 2)", kAnyLimit},
        {"table.move over a large range", "", "table.move({}, 1, 1e7, 2)", kAnyLimit},
        {"table.insert with a huge __len", "",
         "table.insert(setmetatable({}, {__len = function() return math.maxinteger - 1 end}), 1, 'x')", kAnyLimit},
        {"table.remove with a huge __len", "",
         "table.remove(setmetatable({}, {__len = function() return math.maxinteger end}), 1)", kAnyLimit},
        {"table.concat of a large table", bigTable, "while true do table.concat(big, ', ') end", kAnyLimit},
        {"table.concat over a huge range", "",
         "table.concat(setmetatable({}, {__index = function() return 'x' end}), '', 1, 1e12)", kAnyLimit},
        {"table.unpack of many values", bigTable, "while true do table.unpack(big) end", kAnyLimit},
        {"table.unpack of a huge range", "", "table.unpack({}, 1, 1e8)", kAnyLimit},
        {"table.pack of many values", bigTable, "local u = table.unpack while true do table.pack(u(big, 1, 5000)) end",
         kAnyLimit},
        {"table.sort of a large table", bigTable, "while true do table.sort(big) end", kAnyLimit},
        {"table.sort with an inconsistent comparator", bigTable, "table.sort(big, function() return true end)",
         kAnyLimit},
        {"table.sort with a looping comparator", bigTable, "table.sort(big, function() " + loop + " end)", kAnyLimit},
        // String functions working through long strings.
        {"string.rep of one byte, many times", "", "while true do local s = string.rep('x', 500000) end", kAnyLimit},
        {"string.rep beyond memory", "", "while true do pcall(string.rep, 'x', 1 << 40) end", kAnyLimit},
        {"string.upper of a long string", big, "while true do local s = big:upper() end", kAnyLimit},
        {"string.reverse of a long string", big, "while true do local s = big:reverse() end", kAnyLimit},
        {"string.format %q of a long string", "big = string.rep('\\0', 100000)\n",
         "while true do local s = string.format('%q', big) end", kAnyLimit},
        {"string.packsize of a long format", "fmt = string.rep('i4', 200000)\n",
         "while true do string.packsize(fmt) end", kAnyLimit},
        {"string.byte of a long string", big, "while true do local n = select('#', big:byte(1, -1)) end",
         "string slice too long"},
        {"pattern backtracking", "", "string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')", kAnyLimit},
        {"plain find, quadratic", "s = string.rep('a', 100000) p = string.rep('a', 50000) .. 'b'\n",
         "while true do s:find(p, 1, true) end", kAnyLimit},
        // Numerals read from long strings.
        {"tonumber of a long numeral", big, "while true do tonumber(big) end", kAnyLimit},
        // Numerals over 200 characters are not numbers.
        {"long numeral in arithmetic", big, "while true do local x = big + 1 end", "attempt to add"},
        {"long numeral in a bitwise operator", big, "while true do local x = big | 0 end",
         "attempt to perform bitwise operation"},
        {"long numeral with an exponent", "big = string.rep('1', 200000) .. 'e-200000'\n",
         "while true do pcall(function() return big | 0 end) end", kAnyLimit},
        {"long spaces coerced", "big = string.rep(' ', 400000)\n",
         "while true do pcall(function() return big | 0 end) end", kAnyLimit},
        // UTF-8 functions.
        {"utf8.len of a long string", "big = string.rep('a', 400000)\n", "while true do utf8.len(big) end", kAnyLimit},
        {"utf8.codepoint of a long string", big, "while true do utf8.codepoint(big, 1, -1) end",
         "string slice too long"},
        {"utf8.offset over a long string", "big = string.rep('a', 400000)\n",
         "while true do utf8.offset(big, 400000) end", kAnyLimit},
        {"utf8.codes iterator over continuation bytes", "big = 'a' .. string.rep('\\x80', 200000)\n",
         "local f = utf8.codes(big) while true do pcall(f, big, 1) end", kAnyLimit},
        // Operators on long strings.
        {"concatenating long strings", "a = string.rep('x', 200000)\n", "while true do local s = a .. a end",
         kAnyLimit},
        {"comparing long strings", "a = string.rep('x', 200000) b = string.rep('x', 200000)\n",
         "while true do local c = a < b end", kAnyLimit},
        {"long strings as table keys", "", "local t = {} for i = 1, 1e9 do t[string.rep('k', 20000) .. i] = i end",
         kAnyLimit},
        // Metamethods called from C or by operators.
        {"__index loop", "", "local t = setmetatable({}, {__index = function() " + loop + " end}) local x = t.a",
         kInstructionLimit},
        {"__newindex loop", "", "setmetatable({}, {__newindex = function() " + loop + " end}).a = 1",
         kInstructionLimit},
        {"__len loop", "", "local n = #setmetatable({}, {__len = function() " + loop + " end})", kInstructionLimit},
        {"__eq loop", "",
         "local m = {__eq = function() " + loop + " end} local x = setmetatable({}, m) == setmetatable({}, m)",
         kInstructionLimit},
        {"__lt loop", "", "local m = {__lt = function() " + loop + " end} local x = setmetatable({}, m) < {}",
         kInstructionLimit},
        {"__le loop", "", "local m = {__le = function() " + loop + " end} local x = setmetatable({}, m) <= {}",
         kInstructionLimit},
        {"__concat loop", "", "local x = setmetatable({}, {__concat = function() " + loop + " end}) .. 'a'",
         kInstructionLimit},
        {"__call loop", "", "setmetatable({}, {__call = function() " + loop + " end})()", kInstructionLimit},
        {"__close loop", "", "do local x <close> = setmetatable({}, {__close = function() " + loop + " end}) end",
         kInstructionLimit},
        {"__close loops while unwinding", "",
         "local x <close> = setmetatable({}, {__close = function() " + loop + " end}) " + loop, kAnyLimit},
        {"__tostring loop via tostring", "", "tostring(setmetatable({}, {__tostring = function() " + loop + " end}))",
         kInstructionLimit},
        {"__index loop via table.concat", "",
         "table.concat(setmetatable({}, {__index = function() " + loop + " end, __len = function() return 2 end}))",
         kInstructionLimit},
        {"__lt loop via table.sort", "",
         "local m = {__lt = function() " + loop + " end} table.sort({setmetatable({}, m), setmetatable({}, m)})",
         kInstructionLimit},
        {"__pairs loop", "", "for k in pairs(setmetatable({}, {__pairs = function() " + loop + " end})) do end",
         kInstructionLimit},
        {"string metatable __index loop", "",
         "getmetatable('').__index = function() " + loop + " end local n = ('x'):len()", kInstructionLimit},
        // Memory and the collector.
        {"allocation beyond 1 MiB", "", "local t = {} for i = 1, 1e9 do t[i] = {} end", kAnyLimit},
        // Each failed allocation makes Lua collect everything first; 2,000 more live tables per call.
        {"memory errors caught in a loop", "keep = {}\n",
         "if #keep < 8000 then for i = #keep + 1, #keep + 2000 do keep[i] = {} end end "
         "while true do pcall(string.rep, 'x', 600000) end",
         kAnyLimit},
        {"weak-keyed table refused", "", "setmetatable({}, {__mode = 'k'})", "weak tables (__mode) are not allowed"},
        // A mode given after setmetatable is ignored: the chain stays strong and fills the memory.
        {"weak-keyed table chain", "",
         "local m = {} local e = setmetatable({}, m) m.__mode = 'k' local k = {} root = k "
         "for i = 1, 1e9 do local n = {} e[k] = n k = n end",
         kAnyLimit},
        {"garbage churn", "", "while true do local t = {{}, {}, {}, {}} end", kAnyLimit},
        {"error objects with metatables", "",
         "local m = {__tostring = function() " + loop + " end} while true do pcall(error, setmetatable({}, m)) end",
         kAnyLimit},
        {"stack overflow", "", "local function f(...) return f(1, ...) end f()", ""},
    };
    for (const HostileScript& script :
         {atTheLimit("tables at the limit", "{}"), atTheLimit("short strings at the limit", "'k' .. i"),
          atTheLimit("closures at the limit", "function() return i end"),
          atTheLimit("nested tables at the limit", "{keep[i - 1]}"),
          atTheLimit("objects with a shared metatable at the limit", "setmetatable({}, meta)")})
        scripts.push_back(script);
    return scripts;
}

}  // namespace Korvane
