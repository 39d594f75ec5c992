// Arbitrary bytes -> a Lua script from a small grammar (loops, calls into every library function
// the sandbox offers with extreme arguments, metatables with metamethods, pcall and xpcall nesting,
// error objects) -> the script modifier, run on a few events and by the editor's test.
// Properties: no crash, undefined behaviour or leak; every call ends within the time limit plus
// the margin; the event's values stay in their ranges.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "engine/shaping/LuaModifier.h"
#include "fuzz/FuzzSupport.h"
#include "tests/engine/LuaHostileScripts.h"

namespace {

// The time limit plus the margin for the last stretch of work between two checks, widened for
// the sanitizers and coverage instrumentation this target is built with (an error unwinding
// through 200 nested pcalls unpoisons the stack at each level).
constexpr int64_t kCallBoundNs = Korvane::kLuaCallTimeLimitNs + 60000000;  // 20 ms limit here

const char* const kFunctions[] = {
    // base
    "assert",
    "error",
    "getmetatable",
    "ipairs",
    "next",
    "pairs",
    "pcall",
    "rawequal",
    "rawget",
    "rawlen",
    "rawset",
    "select",
    "setmetatable",
    "tonumber",
    "tostring",
    "type",
    "xpcall",
    // string
    "string.byte",
    "string.char",
    "string.find",
    "string.format",
    "string.gmatch",
    "string.gsub",
    "string.len",
    "string.lower",
    "string.match",
    "string.pack",
    "string.packsize",
    "string.rep",
    "string.reverse",
    "string.sub",
    "string.unpack",
    "string.upper",
    // table
    "table.concat",
    "table.create",
    "table.insert",
    "table.move",
    "table.pack",
    "table.remove",
    "table.sort",
    "table.unpack",
    // math
    "math.abs",
    "math.ceil",
    "math.floor",
    "math.fmod",
    "math.max",
    "math.min",
    "math.modf",
    "math.random",
    "math.tointeger",
    "math.type",
    "math.ult",
    "math.sqrt",
    "math.exp",
    "math.log",
    // utf8
    "utf8.char",
    "utf8.codes",
    "utf8.codepoint",
    "utf8.len",
    "utf8.offset",
    // the modifier's helpers
    "isBlackKey",
    "toNoteString",
    "midiNoteToFrequency",
};

const char* const kAtoms[] = {
    "0",
    "1",
    "-1",
    "2",
    "3",
    "40",
    "127",
    "1e308",
    "-1e308",
    "0/0",
    "1/0",
    "math.maxinteger",
    "math.mininteger",
    "math.maxinteger // 2",
    "1 << 40",
    "1e7",
    "200000",
    "0.5",
    "-0.0",
    "nil",
    "true",
    "false",
    "''",
    "'a'",
    "'%d+'",
    "'(a*)*b'",
    "'%b()'",
    "'.-b'",
    "'[%a-z]'",
    "'%q'",
    "'i4'",
    "'s4'",
    "'\\xff\\x80'",
    "'9e99'",
    "string.rep('a', 1000)",
    "string.rep('x', 100000)",
    "string.rep('1', 300)",
    "string.rep(' ', 50000)",
    "string.rep('a*', 20)",
    "{}",
    "{1, 2, 3}",
    "{'a', 'b', n = 2}",
    "t",
    "s",
    "f",
    "mt",
    "x",
    "y",
    "...",
    "function() end",
    "function(...) return ... end",
    "note",
    "velocity",
    "channel",
    "keep",
};

const char* const kMetamethods[] = {"__index",  "__newindex", "__len",   "__eq",       "__lt",       "__le",
                                    "__concat", "__call",     "__close", "__tostring", "__name",     "__unm",
                                    "__add",    "__pairs",    "__mode",  "__gc",       "__metatable"};

const char* const kVariables[] = {"t", "s", "f", "mt", "x", "y"};

const char* const kOperators[] = {" + ",  " - ", " * ",  " / ",   " // ", " % ", " ^ ", " .. ",
                                  " == ", " < ", " <= ", " and ", " or ", " | ", " & ", " << "};

class Generator {
public:
    explicit Generator(FuzzedDataProvider& data) : data_(data) {}

    std::string Block(int depth) {
        std::string out;
        const int count = data_.ConsumeIntegralInRange(0, depth > 2 ? 2 : 5);
        for (int i = 0; i < count; ++i) out += Statement(depth) + "\n";
        return out;
    }

private:
    template <size_t N>
    const char* Pick(const char* const (&items)[N]) {
        return items[data_.ConsumeIntegralInRange<size_t>(0, N - 1)];
    }

    std::string Expression(int depth) {
        if (depth > 4 || data_.remaining_bytes() == 0) return Pick(kAtoms);
        switch (data_.ConsumeIntegralInRange(0, 7)) {
            case 0:
                return Call(depth + 1);
            case 1:
                return "(" + Expression(depth + 1) + Pick(kOperators) + Expression(depth + 1) + ")";
            case 2:
                return "{" + Expression(depth + 1) + ", " + Expression(depth + 1) + "}";
            case 3:
                return "function(...) " + Block(depth + 1) + " return " + Expression(depth + 1) + " end";
            case 4:
                return "#" + std::string(Pick(kVariables));
            case 5:
                return "setmetatable({}, " + Metatable(depth + 1) + ")";
            default:
                return Pick(kAtoms);
        }
    }

    std::string Arguments(int depth) {
        std::string out;
        const int count = data_.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + Expression(depth);
        return out;
    }

    std::string Call(int depth) { return std::string("(") + Pick(kFunctions) + ")(" + Arguments(depth) + ")"; }

    std::string Metatable(int depth) {
        std::string out = "{";
        const int count = data_.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < count; ++i) {
            const char* name = Pick(kMetamethods);
            out += std::string(name) + " = ";
            out += data_.ConsumeBool() ? Expression(depth)
                                       : "function(...) " + Block(depth) + " return " + Expression(depth) + " end";
            out += ", ";
        }
        return out + "}";
    }

    std::string Statement(int depth) {
        if (data_.remaining_bytes() == 0) return "";
        const int inner = depth + 1;
        switch (data_.ConsumeIntegralInRange(0, 14)) {
            case 0:
                return std::string(Pick(kVariables)) + " = " + Expression(inner);
            case 1:
                return "local " + std::string(Pick(kVariables)) + " = " + Expression(inner);
            case 2:
                return "while " + Expression(inner) + " do " + Block(inner) + " end";
            case 3:
                return "for i = " + Expression(inner) + ", " + Expression(inner) + " do " + Block(inner) + " end";
            case 4:
                return "for k, v in pairs(" + std::string(Pick(kVariables)) + ") do " + Block(inner) + " end";
            case 5:
                return "if " + Expression(inner) + " then " + Block(inner) + " else " + Block(inner) + " end";
            case 6:
                return "pcall(function(...) " + Block(inner) + " end, " + Arguments(inner) + ")";
            case 7:
                return "xpcall(function(...) " + Block(inner) + " end, function(e) " + Block(inner) + " return " +
                       Expression(inner) + " end, " + Arguments(inner) + ")";
            case 8:
                return "error(" + Expression(inner) + ")";
            case 9:
                return "mt = " + Metatable(inner) + " t = setmetatable({}, mt)";
            case 10:
                return "do local c <close> = " + Expression(inner) + " " + Block(inner) + " end";
            case 11:
                return "while true do " + Block(inner) + " end";
            case 12:
                return "return " + Arguments(inner);
            case 13:  // fills the state to its memory limit with live objects; later allocations fail
                return "keep = keep or {} pcall(function() for i = 1, 1e9 do keep[#keep + 1] = " + Expression(inner) +
                       " end end)";
            default:
                return Call(inner);
        }
    }

    FuzzedDataProvider& data_;
};

}  // namespace

// Fresh memory from the system costs a page fault per page on first touch (and the sanitizers'
// shadow memory more): warm the heap once, as a thread's earlier calls would.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Korvane::LuaTestResults results;
    for (int i = 0; i < 3; ++i) {
        Korvane::TestLuaModifier(
            "function onNoteOn() local s, t = string.rep('x', 300000), {} for i = 1, 3000 do t[i] = {i} end end",
            results);
    }
    return 0;
}

// Runs the script on three note-ons in a fresh state; false when a call went over the bound.
bool RunEvents(const std::string& script) {
    static uint64_t nextId = 1;
    const uint64_t id = nextId++;
    bool withinBound = true;
    for (int event = 0; event < 3; ++event) {
        Korvane::ModifierValues values;
        values.isNoteOn = true;
        values.note = static_cast<uint8_t>(60 + event);
        values.channel = 3;
        values.velocity = 100;
        const int64_t before = Korvane::ThreadCpuLessPageFaultsNs();
        Korvane::ApplyLuaModifier(id, script, values);
        const int64_t spent = Korvane::ThreadCpuLessPageFaultsNs() - before;
        if (spent > (event == 0 ? 2 : 1) * kCallBoundNs) {  // the first call also compiles
            std::fprintf(stderr, "call %d took %lld ns\n", event, static_cast<long long>(spent));
            withinBound = false;
        }
        KORVANE_FUZZ_CHECK(values.channel <= 15 && values.note <= 127);
        KORVANE_FUZZ_CHECK(values.velocity >= 0.0 && values.velocity <= 127.0);
    }
    Korvane::ClearLuaScriptCache();
    return withinBound;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    Generator generator(provider);
    // Each part is protected so that one failing statement does not stop the rest from loading.
    const std::string setup = "pcall(function(...)\n" + generator.Block(0) + "end)\n";
    const std::string body = generator.Block(0);
    const std::string script = "t, s, f, mt, x, y = {}, 'abc', print or type, {}, 1, 2\n" + setup +
                               "function onNoteOn(note, velocity, channel)\n" + body +
                               "\nreturn note, velocity, channel\nend\n"
                               "onCC = onNoteOn\n";

    // A call over the bound is tried again on fresh states: a stall of the machine itself (the
    // sanitizers' allocator, the kernel) does not repeat, a script's own work does.
    bool withinBound = RunEvents(script);
    for (int retry = 0; retry < 2 && !withinBound; ++retry) withinBound = RunEvents(script);
    KORVANE_FUZZ_CHECK(withinBound);

    // The editor's test: compiling and up to two callbacks, each a limited call.
    const auto testWithinBound = [&script] {
        Korvane::LuaTestResults results;
        const int64_t before = Korvane::ThreadCpuLessPageFaultsNs();
        Korvane::TestLuaModifier(script, results);
        return Korvane::ThreadCpuLessPageFaultsNs() - before <= 3 * kCallBoundNs;
    };
    withinBound = testWithinBound();
    for (int retry = 0; retry < 2 && !withinBound; ++retry) withinBound = testWithinBound();
    KORVANE_FUZZ_CHECK(withinBound);
    return 0;
}
