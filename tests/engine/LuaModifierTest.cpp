/*
 * Runs scripts through the Lua modifier and compares the whole event before and after. Most tests
 * go through Applied, which hands ApplyLuaModifier a copy of an event and returns it, so an event
 * that comes back unchanged is the sign of a script that was refused, stopped or not run.
 * TestLuaModifier shows the reason for a failure: it leaves it in the global LuaTestError, which
 * the next run overwrites. Compiled states sit in a per-thread cache under the modifier id, so a
 * test takes a new id for a fresh state and repeats an id when Lua globals must carry over. The
 * allocator tests call LuaLimitedAlloc directly on a bare record instead.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"
#include "tests/engine/LuaHostileScripts.h"
#include "tests/engine/ModifierValuesBuilders.h"

using namespace Korvane;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every case gets its own modifier id, so cached states never carry over between cases.
uint64_t FreshId() {
    // The counter lives as long as the test program, so ids stay distinct across tests too. It is
    // raised before use, so the first id is 0x1001 and 0, which means no modifier at all, is not
    // handed out. Nothing guards it against concurrent calls: the test with a second thread takes
    // its id before starting that thread.
    static uint64_t next = 0x1000;
    return ++next;
}

// The pressure is what makes this an aftertouch event; with the note it stands for polyphonic
// aftertouch, and the script's note result can be applied.
ModifierValues PolyPressure(uint8_t note, double pressure, uint8_t channel) {
    ModifierValues v;
    v.note = note;
    v.channel = channel;
    v.pressure = pressure;
    return v;
}

// Leaves the note untouched, which is the whole difference from PolyPressure: the script then gets
// nil as its first argument.
ModifierValues ChannelPressure(double pressure, uint8_t channel) {
    ModifierValues v;
    v.channel = channel;
    v.pressure = pressure;
    return v;
}

// Compares field by field with EXPECT, so one failure names each field that differs instead of
// stopping at the first. Fields that the script should not have touched are compared as well.
// Doubles are compared exactly, so expected values must be ones that binary fractions hold
// exactly, such as 64.25 or 100.5. The input index is not part of the comparison.
void ExpectSameValues(const ModifierValues& actual, const ModifierValues& expected) {
    EXPECT_EQ(actual.velocity, expected.velocity);
    EXPECT_EQ(actual.note, expected.note);
    EXPECT_EQ(actual.channel, expected.channel);
    EXPECT_EQ(actual.ccNumber, expected.ccNumber);
    EXPECT_EQ(actual.ccValue, expected.ccValue);
    EXPECT_EQ(actual.pressure, expected.pressure);
}

// The event is taken by value, so the caller's copy stays as it was and can serve as the expected
// value. The default id is evaluated anew at each call: two calls without an id never share a
// state, and a test that wants globals to survive must pass the same id both times.
ModifierValues Applied(const std::string& script, ModifierValues values, uint64_t id = FreshId()) {
    ApplyLuaModifier(id, script, values);
    return values;
}

// The text is pasted after "return", so it may hold several results and may use the parameter
// names, as in "note + 1, velocity, channel".
std::string NoteOnReturning(const std::string& results) {
    return "function onNoteOn(note, velocity, channel, input_index)\n  return " + results + "\nend\n";
}

// Runs body (Lua statements) as the note-on callback of a test; true when it ran without error.
bool LuaStatementsPass(const std::string& body) {
    LuaTestResults results;
    return TestLuaModifier("function onNoteOn()\n" + body + "\nend\n", results);
}

// Each check (a Lua expression) holds when asserted in a test callback.
template <size_t N>
void ExpectAllHold(const char* const (&checks)[N]) {
    // Lua's assert raises for false and nil alike, so a check passes with any other value. On a
    // failure LuaTestError is printed in the same statement, before the next check can overwrite
    // it.
    for (const char* check : checks) {
        SCOPED_TRACE(check);
        EXPECT_TRUE(LuaStatementsPass(std::string("assert(") + check + ")")) << LuaTestError;
    }
}

// Clearing before each test makes the absolute cache sizes checked below (0, 1, 2, 301) hold
// whatever ran earlier; clearing afterwards closes the states the test left behind. The cache
// belongs to the calling thread, so this reaches only the states of the thread that runs the
// tests.
class LuaModifier : public ::testing::Test {
protected:
    void SetUp() override { ClearLuaScriptCache(); }
    void TearDown() override { ClearLuaScriptCache(); }
};

// ---------------------------------------------------------------- applying results

struct ApplyCase {
    const char* name;
    std::string script;
    ModifierValues input;
    // Equal to input for a script whose results are refused: one bad value discards all of them,
    // including good ones before it.
    ModifierValues expected;
};

TEST_F(LuaModifier, AppliesResultsToNoteOns) {
    const ModifierValues in = NoteOn(60, 100, 0);
    // Builds an expected event from the input, so that a case names only the fields that change
    // and the rest are checked as unchanged.
    auto with = [&](auto change) {
        ModifierValues v = in;
        change(v);
        return v;
    };
    // Scripts count channels from 1 while events count from 0. A channel is rounded, clamped to
    // 1..16 and then lowered by one: 2.5 gives 3 and is stored as 2, 99 gives 16 and is stored as
    // 15, 0 gives 1 and is stored as 0. Notes are rounded with halves going up and clamped to
    // 0..127; velocities are clamped but keep their fraction. A nil or absent result keeps the
    // event's value, and results after the third are not looked at, whatever their type. In "print
    // or type" the sandbox has no print, so the value is the function type.
    const std::vector<ApplyCase> cases = {
        {"default script passes", DefaultLuaScript, in, in},
        {"note, nil, channel 10", NoteOnReturning("61, nil, 10"), in, with([](auto& v) {
             v.note = 61;
             v.channel = 9;
         })},
        {"string counts as number", NoteOnReturning("'64', '90.5', ' 3 '"), in, with([](auto& v) {
             // Strings are read by Lua's own number conversion, which ignores surrounding spaces:
             // ' 3 ' is channel 3, stored as 2. By the same conversion '1e999' becomes infinity,
             // which is refused, while 'nan' and 'inf' are no numerals at all.
             v.note = 64;
             v.velocity = 90.5;
             v.channel = 2;
         })},
        {"hex string", NoteOnReturning("'0x10'"), in, with([](auto& v) { v.note = 16; })},
        {"note clamped high", NoteOnReturning("200"), in, with([](auto& v) { v.note = 127; })},
        {"note clamped low", NoteOnReturning("-3"), in, with([](auto& v) { v.note = 0; })},
        {"note half rounds up", NoteOnReturning("60.5"), in, with([](auto& v) { v.note = 61; })},
        {"note below half rounds down", NoteOnReturning("60.49"), in, with([](auto& v) { v.note = 60; })},
        {"velocity keeps fraction", NoteOnReturning("nil, 64.25"), in, with([](auto& v) { v.velocity = 64.25; })},
        {"velocity clamped high", NoteOnReturning("nil, 300"), in, with([](auto& v) { v.velocity = 127; })},
        {"velocity clamped low", NoteOnReturning("nil, -1"), in, with([](auto& v) { v.velocity = 0; })},
        {"channel 0 gives 0", NoteOnReturning("nil, nil, 0"), in, with([](auto& v) { v.channel = 0; })},
        {"channel 99 gives 15", NoteOnReturning("nil, nil, 99"), in, with([](auto& v) { v.channel = 15; })},
        {"channel 2.5 rounds to 3", NoteOnReturning("nil, nil, 2.5"), in, with([](auto& v) { v.channel = 2; })},
        {"channel 1.49 rounds to 1", NoteOnReturning("nil, nil, 1.49"), in, with([](auto& v) { v.channel = 0; })},
        {"too few results", NoteOnReturning("70"), in, with([](auto& v) { v.note = 70; })},
        {"too many results", NoteOnReturning("70, 50, 2, 99, 'x', {}"), in, with([](auto& v) {
             v.note = 70;
             v.velocity = 50;
             v.channel = 1;
         })},
        {"no results", "function onNoteOn() end", in, in},
        {"integer velocity", NoteOnReturning("nil, 5"), in, with([](auto& v) { v.velocity = 5; })},
        {"maxinteger clamps", NoteOnReturning("math.maxinteger, math.mininteger"), in, with([](auto& v) {
             // Both integers are far outside the range of a MIDI value, so clamping has to happen
             // before anything is narrowed to eight bits.
             v.note = 127;
             v.velocity = 0;
         })},
        {"table result", NoteOnReturning("61, {}, 3"), in, in},
        {"boolean result", NoteOnReturning("true"), in, in},
        {"function result", NoteOnReturning("nil, nil, print or type"), in, in},
        {"non-numeric string", NoteOnReturning("61, 'loud'"), in, in},
        {"NaN", NoteOnReturning("61, 0/0"), in, in},
        {"infinity", NoteOnReturning("math.huge"), in, in},
        {"minus infinity", NoteOnReturning("61, nil, -math.huge"), in, in},
        {"string overflowing to infinity", NoteOnReturning("'1e999'"), in, in},
        {"string nan", NoteOnReturning("'nan'"), in, in},
        {"string inf", NoteOnReturning("'inf'"), in, in},
        {"runtime error", "function onNoteOn() error('boom') end", in, in},
        {"error after partial work", "function onNoteOn(n) local x = n + 1; local y = nil + x; return x end", in, in},
        {"callback not a function", "onNoteOn = 5\nfunction onCC() end", in, in},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameValues(Applied(c.script, c.input), c.expected);
    }
}

// Velocity, controller value and pressure arrive as floats even when they are whole, so 100 is
// seen as 100.0; the note, controller number, channel and input index arrive as integers. A failed
// assertion ends the callback, so it shows here as an event that came back unchanged.
TEST_F(LuaModifier, PassesArgumentsWithTheirTypes) {
    // Each check raises when an argument is wrong; the results then carry the arguments back.
    const std::string script =
        "function onNoteOn(n, v, c, i)\n"
        "  assert(math.type(n) == 'integer' and math.type(v) == 'float')\n"
        "  assert(math.type(c) == 'integer' and math.type(i) == 'integer')\n"
        "  return n + 1, v + 0.5, i\n"
        "end\n"
        "function onCC(num, val, c, i)\n"
        "  assert(math.type(num) == 'integer' and math.type(val) == 'float' and math.type(c) == 'integer')\n"
        "  return num + 1, val + 0.5, c + 1\n"
        "end\n"
        "function onAftertouch(n, p, c, i)\n"
        "  assert(math.type(p) == 'float' and math.type(c) == 'integer')\n"
        "  if n == nil then return 1, p + 0.5, c + 1 end\n"
        "  assert(math.type(n) == 'integer')\n"
        "  return n + 1, p + 0.5, c + 1\n"
        "end\n";
    // One id for all four events: a single compiled state has to serve the three callbacks in
    // turn.
    const uint64_t id = FreshId();
    // input index 3 comes back as channel 3 (2 zero-based); channel 4 is passed as 5 and comes back +1.
    ExpectSameValues(Applied(script, NoteOn(60, 100, 7, 3), id), NoteOn(61, 100.5, 2, 3));
    // The script sees channel 5, returns 6, and 5 is stored. With the shift missing on the way in
    // the result would be 4, and with it missing on the way out it would be 6.
    ExpectSameValues(Applied(script, ControlChange(74, 10, 4), id), ControlChange(75, 10.5, 5));
    ExpectSameValues(Applied(script, PolyPressure(40, 20, 4), id), PolyPressure(41, 20.5, 5));
    // Channel aftertouch: nil note; the note result is ignored because the event has none.
    ExpectSameValues(Applied(script, ChannelPressure(20, 4), id), ChannelPressure(20.5, 5));
}

// Pressure is looked at first, then a controller number together with its value, while a note-on
// needs a velocity above 0. An event whose callback the script does not define passes unchanged;
// no other callback is tried in its place.
TEST_F(LuaModifier, ChoosesTheCallbackByEventKind) {
    // Each callback marks the result so the test can tell which one ran.
    const std::string all =
        "function onNoteOn() return 1 end\n"
        "function onCC() return 2 end\n"
        "function onAftertouch() return 3 end\n";
    const std::string ccOnly = "function onCC(n, v, c) return 20, 30, 1 end\n";
    ModifierValues ccAndPressure = ControlChange(7, 50, 0);
    ccAndPressure.pressure = 40;
    // A controller event needs both number and value. With the value taken away nothing is left to
    // choose a callback by, so the event must come back as it was.
    ModifierValues numberWithoutValue = ControlChange(7, 50, 0);
    numberWithoutValue.ccValue.reset();
    // Carries a controller number but no controller value, so it still counts as a note-on.
    ModifierValues noteOnWithNumber = NoteOn(60, 100, 0);
    noteOnWithNumber.ccNumber = 7;

    struct Case {
        const char* name;
        // A reference, so the string must outlive the table. Both scripts are locals declared
        // above; a temporary string written into a case would be gone before the loop reads it.
        const std::string& script;
        ModifierValues input;
        ModifierValues expected;
    };
    // An unchanged event is still a real check here: had onCC run instead, the controller number
    // would have become 2.
    ModifierValues ccAndPressureOut = ccAndPressure;  // pressure wins: onAftertouch; no note to set
    ModifierValues noteOnWithNumberOut = noteOnWithNumber;
    noteOnWithNumberOut.note = 1;
    const std::vector<Case> cases = {
        {"note-on", all, NoteOn(60, 100, 0), NoteOn(1, 100, 0)},
        {"control change", all, ControlChange(7, 50, 0), ControlChange(2, 50, 0)},
        {"poly aftertouch", all, PolyPressure(60, 50, 0), PolyPressure(3, 50, 0)},
        {"channel aftertouch", all, ChannelPressure(50, 0), ChannelPressure(50, 0)},
        {"pressure before cc", all, ccAndPressure, ccAndPressureOut},
        {"cc number alone is not a cc", all, numberWithoutValue, numberWithoutValue},
        {"note-on with a stray cc number", all, noteOnWithNumber, noteOnWithNumberOut},
        {"note-off runs nothing", all, NoteOff(60, 30, 0), NoteOff(60, 30, 0)},
        {"note-on velocity 0 runs nothing", all, NoteOn(60, 0, 0), NoteOn(60, 0, 0)},
        {"cc-only script leaves note-on", ccOnly, NoteOn(60, 100, 0), NoteOn(60, 100, 0)},
        {"cc-only script leaves aftertouch", ccOnly, PolyPressure(60, 50, 3), PolyPressure(60, 50, 3)},
        {"cc-only script runs on cc", ccOnly, ControlChange(7, 50, 3), ControlChange(20, 30, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameValues(Applied(c.script, c.input), c.expected);
    }
}

// Three things make the modifier do nothing: id 0, an empty text and a text over the size limit.
// The script would turn the event into note 1, velocity 1, channel 0, so any run would be visible.
TEST_F(LuaModifier, DoesNothingWithoutIdOrScript) {
    const std::string changing = NoteOnReturning("1, 1, 1");
    const ModifierValues in = NoteOn(60, 100, 5);
    ExpectSameValues(Applied(changing, in, 0), in);
    ExpectSameValues(Applied("", in), in);
    EXPECT_EQ(LuaScriptCacheSize(), 0u);  // not even compiled

    // Exactly 32,768 bytes compiles and runs; one byte more does nothing.
    std::string exact = changing;
    // NoteOnReturning ends with a line break, so this starts a Lua comment on a line of its own
    // and the padding after it has no effect on the script.
    exact += "--";
    // The size is read after the two dashes were added, so the text ends at exactly the limit.
    exact.append(kLuaScriptMaxBytes - exact.size(), 'x');
    ASSERT_EQ(exact.size(), 32768u);
    ExpectSameValues(Applied(exact, in), NoteOn(1, 1, 0));
    ExpectSameValues(Applied(exact + "x", in), in);
}

// Modifiers run in list order and each sees the event as the one before left it. The first gives
// note 60 + 12 = 72 and velocity 100 / 2 = 50; the second would set the note to 0, but its mask
// does not include channel 3.
TEST_F(LuaModifier, RunsThroughTheModifierChain) {
    Modifier script;
    script.type = ModifierType::LuaScript;
    script.luaScript = NoteOnReturning("note + 12, velocity / 2");
    Modifier filtered = script;
    // The copy took over the first modifier's id as well. An id of its own keeps the two texts
    // from sharing one cache entry.
    filtered.uniqueId = FreshId();
    filtered.channelMask = 0x0001;  // channel 0 only
    filtered.luaScript = NoteOnReturning("0");

    ModifierValues v = NoteOn(60, 100, 3);
    ApplyModifierChain({script, filtered}, v);
    ExpectSameValues(v, NoteOn(72, 50, 3));

    Modifier inactive = script;
    inactive.active = false;
    ModifierValues w = NoteOn(60, 100, 3);
    ApplyModifierChain({inactive}, w);
    ExpectSameValues(w, NoteOn(60, 100, 3));
}

// ---------------------------------------------------------------- compiling

TEST_F(LuaModifier, CompilesAndReportsWhy) {
    // The three callback flags tell which events the script can handle. They are checked for
    // failed compiles too, where they must all be false even if a callback had been defined before
    // the error.
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        bool noteOn, cc, aftertouch;
        std::string error;  // exact; empty for none
    };
    // A callback counts only when the global holds a function, so onNoteOn = 1 is the same as
    // none. An error value that is a string or a number becomes the message in Lua's own spelling,
    // so 3.0 keeps its ".0"; any other type, such as a table or a boolean, gives the fixed text.
    // The overlong text has 32769 bytes, one more than allowed.
    const std::vector<Case> cases = {
        {"default script", DefaultLuaScript, true, true, true, true, ""},
        {"cc only", "function onCC() end", true, false, true, false, ""},
        {"aftertouch only", "onAftertouch = function() end", true, false, false, true, ""},
        {"empty", "", false, false, false, false, "Script is empty."},
        {"too long", std::string(32769, ' '), false, false, false, false, "Script exceeds the 32 KiB limit."},
        {"no callback", "x = 1", false, false, false, false,
         "Script must define at least one of onNoteOn, onCC, or onAftertouch."},
        {"callback not a function", "onNoteOn = 1", false, false, false, false,
         "Script must define at least one of onNoteOn, onCC, or onAftertouch."},
        {"runtime error", "function onNoteOn() end\nerror('boom')", false, false, false, false,
         "[string \"modifier\"]:2: boom"},
        {"number error", "function onNoteOn() end error(42)", false, false, false, false, "42"},
        {"float error", "function onNoteOn() end error(2.5)", false, false, false, false, "2.5"},
        {"integral float error", "function onNoteOn() end error(3.0)", false, false, false, false, "3.0"},
        {"table error", "function onNoteOn() end error({})", false, false, false, false, "Unable to load Lua script."},
        {"boolean error", "function onNoteOn() end error(true)", false, false, false, false,
         "Unable to load Lua script."},
        {"finalizer refused", "function onNoteOn() end\nsetmetatable({}, {__gc = function() end})", false, false, false,
         false, "[string \"modifier\"]:2: finalizers (__gc) are not allowed in modifier scripts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledLuaScript compiled;
        CompileLuaScript(c.text, compiled);
        EXPECT_EQ(compiled.valid, c.valid);
        EXPECT_EQ(compiled.hasOnNoteOn, c.noteOn);
        EXPECT_EQ(compiled.hasOnCC, c.cc);
        EXPECT_EQ(compiled.hasOnAftertouch, c.aftertouch);
        EXPECT_EQ(compiled.errorText, c.error);
        // The source is kept for failed compiles too, the empty and the overlong text included.
        EXPECT_EQ(compiled.scriptText, c.text);
        EXPECT_LE(compiled.bytesInUse, kLuaMemoryLimitBytes);
    }
}

TEST_F(LuaModifier, RefusesBrokenAndPrecompiledChunks) {
    struct Case {
        const char* name;
        std::string text;
        std::string errorStart;
        std::string errorPart;
    };
    // These messages come partly from Lua itself, so only a start and a part are compared. The
    // binary chunk is built with an explicit length because it contains a zero byte, which would
    // end a string made from the pointer alone. The last two cases show that code outside any
    // function runs under the same limits as a callback: the string of 2,000,000 bytes is larger
    // than the whole 1,048,576 allowed.
    const std::vector<Case> cases = {
        {"syntax error", "function onNoteOn(", "[string \"modifier\"]:1:", "expected"},
        {"binary chunk", std::string("\x1bLua\x55\x00", 6) + "function onNoteOn() end", "", "binary chunk"},
        {"endless top level", "function onNoteOn() end while true do end", "", "modifier instruction limit exceeded"},
        {"memory at top level", "function onNoteOn() end s = string.rep('x', 2000000)", "", "not enough memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompiledLuaScript compiled;
        CompileLuaScript(c.text, compiled);
        EXPECT_FALSE(compiled.valid);
        EXPECT_THAT(compiled.errorText, StartsWith(c.errorStart));
        EXPECT_THAT(compiled.errorText, HasSubstr(c.errorPart));
    }
}

TEST_F(LuaModifier, RecompilingARecordClosesItsOldState) {
    CompiledLuaScript compiled;
    CompileLuaScript("function onNoteOn() end", compiled);
    ASSERT_TRUE(compiled.valid);
    // Reuses the record while it still holds a live state. That state has to be closed before the
    // new text is judged, since the early return for an empty script would otherwise leave the old
    // interpreter and its byte count behind.
    CompileLuaScript("", compiled);
    EXPECT_FALSE(compiled.valid);
    EXPECT_EQ(compiled.state, nullptr);
    EXPECT_EQ(compiled.bytesInUse, 0u);
    EXPECT_EQ(compiled.errorText, "Script is empty.");
}

// ---------------------------------------------------------------- sandbox and helpers

TEST_F(LuaModifier, SandboxHoldsOnlyTheAllowedLibraries) {
    // Reading a global that was never set gives nil without an error, so each missing name can be
    // compared directly. The string library is present but without dump, and method calls such as
    // ('abc'):upper() show that strings still have their metatable.
    const char* const checks[] = {
        "io == nil",
        "os == nil",
        "require == nil",
        "package == nil",
        "debug == nil",
        "coroutine == nil",
        "load == nil",
        "loadfile == nil",
        "dofile == nil",
        "collectgarbage == nil",
        "print == nil",
        "string.dump == nil",
        "type(math.floor) == 'function'",
        "type(string.format) == 'function'",
        "type(table.concat) == 'function'",
        "type(utf8.char) == 'function'",
        "_G._G == _G",
        "type(pcall) == 'function'",
        "type(setmetatable) == 'function'",
        "('abc'):upper() == 'ABC'",
        "string.find('hello world', 'o w') == 5",
        "select(2, string.gsub('aaa', 'a', 'b')) == 3",
        "string.match('key=val', '(%w+)=(%w+)') == 'key'",
    };
    ExpectAllHold(checks);
}

TEST_F(LuaModifier, HelperFunctionsFollowTheirRules) {
    // The expected values follow from the note number n. The octave is n // 12 - 2, so 60 gives 3,
    // 11 gives -2 and 127 gives 8; the pitch class is n % 12, so 127 gives 7, which is G. Black
    // keys are the classes 1, 3, 6, 8 and 10, hence 70 (class 10) is black and 71 (class 11) is
    // white. The frequency doubles every 12 notes from 440 at note 69. A float with a whole value,
    // such as 60.0, is accepted as a note.
    const char* const checks[] = {
        "isBlackKey(61) == true",
        "isBlackKey(60) == false",
        "isBlackKey(70) == true",
        "isBlackKey(71) == false",
        "isWhiteKey(64) == true",
        "isWhiteKey(66) == false",
        "isBlackKey(60.0) == false",
        "toNoteString(60) == 'C3'",
        "toNoteString(0) == 'C-2'",
        "toNoteString(127) == 'G8'",
        "toNoteString(61) == 'C#3'",
        "toNoteString(69) == 'A3'",
        "toNoteString(11) == 'B-2'",
        "pitchClass(127) == 7",
        "math.type(pitchClass(5)) == 'integer'",
        "noteOctave(0) == -2",
        "noteOctave(127) == 8",
        "noteOctave(59) == 2",
        "math.type(noteOctave(5)) == 'integer'",
        "midiNoteToFrequency(69) == 440.0",
        "midiNoteToFrequency(81) == 880.0",
        "midiNoteToFrequency(57) == 220.0",
        "math.abs(midiNoteToFrequency(60) - 261.6255653005986) < 1e-9",
        "math.type(midiNoteToFrequency(69)) == 'float'",
    };
    ExpectAllHold(checks);

    struct ErrorCase {
        const char* call;
        const char* message;
    };
    // 128 and -1 lie just outside the range. A fraction, a string and a missing argument fail
    // earlier, in the conversion to an integer, and so give Lua's standard argument messages
    // instead of the range message.
    const ErrorCase errors[] = {
        {"isBlackKey(128)", "bad argument #1 to 'isBlackKey' (MIDI note must be between 0 and 127)"},
        {"isWhiteKey(-1)", "bad argument #1 to 'isWhiteKey' (MIDI note must be between 0 and 127)"},
        {"toNoteString(200)", "(MIDI note must be between 0 and 127)"},
        {"pitchClass(60.5)", "number has no integer representation"},
        {"noteOctave('x')", "number expected, got string"},
        {"midiNoteToFrequency()", "number expected, got no value"},
    };
    for (const ErrorCase& e : errors) {
        SCOPED_TRACE(e.call);
        EXPECT_FALSE(LuaStatementsPass(std::string("local x = ") + e.call));
        EXPECT_THAT(LuaTestError, StartsWith("onNoteOn test: [string \"modifier\"]:2: bad argument #1 to '"));
        EXPECT_THAT(LuaTestError, HasSubstr(e.message));
    }
}

// ---------------------------------------------------------------- hostile scripts

struct HostileCase {
    const char* name;
    std::string script;
    // Where this is only "onNoteOn test: ", the case leaves open which limit ends the call. It
    // still shows that the script compiled and that the failure came from running the callback.
    std::string testError;  // LuaTestError must contain this
};

std::vector<HostileCase> HostileCases() {
    // Several cases return 1, 1, 1 after catching the limit, so that a limit which pcall could
    // swallow would show as a changed event. The metatable on globals defines no onNoteOn: looking
    // that callback up runs the __index loop, so the lookup itself must be under the limits.
    // Sorting with pcall as the comparator keeps nearly all the work in C, where the instruction
    // count hardly moves, so something other than that count has to stop it.
    return {
        {"endless loop", "function onNoteOn() while true do end end",
         "onNoteOn test: modifier instruction limit exceeded"},
        {"endless loop inside pcall",
         "function onNoteOn() while true do pcall(function() while true do end end) end end",
         "modifier instruction limit exceeded"},
        {"limit caught by pcall, then return",
         "function onNoteOn() pcall(function() while true do end end) return 1, 1, 1 end",
         "modifier instruction limit exceeded"},
        {"limit caught by xpcall with a handler",
         "function onNoteOn()\n"
         "  for i = 1, 1000 do xpcall(function() while true do end end, function(e) return e end) end\n"
         "  return 1, 1, 1\nend",
         "onNoteOn test: "},
        {"endless recursion", "local function f(x) return f(x + 1) + 1 end function onNoteOn() return f(1) end",
         "onNoteOn test: "},
        {"endless recursion through pcall",
         "local function f() pcall(f) pcall(f) end function onNoteOn() f() return 1 end", "onNoteOn test: "},
        {"allocation beyond 1 MiB",
         "function onNoteOn() local t = {string.byte(string.rep('a', 900000), 1, -1)} return 1 end", "onNoteOn test: "},
        {"growing table beyond 1 MiB",
         "function onNoteOn() local t = {} local s = string.rep('a', 60000) for i = 1, 100 do t[i] = s .. i end return "
         "1 end",
         "onNoteOn test: "},  // the memory limit, or the time limit where fresh pages are slow to come
        {"huge string.rep", "function onNoteOn() return #string.rep('x', 1 << 40) end", "onNoteOn test: "},
        {"huge string.rep with separator", "function onNoteOn() return #string.rep('x', 1 << 30, 'yy') end",
         "onNoteOn test: "},
        {"finalizer that loops",
         "function onNoteOn() setmetatable({}, {__gc = function() while true do end end}) return 1 end",
         "finalizers (__gc) are not allowed in modifier scripts"},
        {"io", "function onNoteOn() io.write('x') return 1 end", "attempt to index a nil value (global 'io')"},
        {"os", "function onNoteOn() os.exit(1) end", "attempt to index a nil value (global 'os')"},
        {"require", "function onNoteOn() require('os') return 1 end", "attempt to call a nil value (global 'require')"},
        {"load", "function onNoteOn() load('return 1')() return 1 end", "attempt to call a nil value (global 'load')"},
        {"dofile", "function onNoteOn() dofile('/etc/passwd') return 1 end",
         "attempt to call a nil value (global 'dofile')"},
        {"debug", "function onNoteOn() debug.sethook() return 1 end", "attempt to index a nil value (global 'debug')"},
        {"string.dump", "function onNoteOn() return #string.dump(onNoteOn) end",
         "attempt to call a nil value (field 'dump')"},
        {"collectgarbage", "function onNoteOn() collectgarbage('stop') return 1 end",
         "attempt to call a nil value (global 'collectgarbage')"},
        {"metatable on strings",
         "function onNoteOn() getmetatable('').__index = function() while true do end end return ('x'):len() end",
         "modifier instruction limit exceeded"},
        {"metatable on globals", "setmetatable(_G, {__index = function() while true do end end}) function onCC() end",
         "modifier instruction limit exceeded"},
        {"setmetatable on a string", "function onNoteOn() setmetatable('', {}) return 1 end",
         "table expected, got string"},
        {"wrong result type", "function onNoteOn() return {} end",
         "onNoteOn must return numbers or nil for note, velocity, and channel."},
        {"NaN result", "function onNoteOn() return 1, 0/0 end",
         "onNoteOn must return numbers or nil for note, velocity, and channel."},
        {"infinite result", "function onNoteOn() return 1, 1, -1/0 end",
         "onNoteOn must return numbers or nil for note, velocity, and channel."},
        {"runtime error", "function onNoteOn() error('boom') end", "onNoteOn test: [string \"modifier\"]:1: boom"},
        {"table error value", "function onNoteOn() error({}) end", "onNoteOn test: Lua callback execution failed."},
        {"number error value", "function onNoteOn() error(7) end", "onNoteOn test: 7"},
        {"exponential pattern",
         "function onNoteOn() return string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b') end",
         "limit exceeded"},
        {"exponential pattern via method",
         "function onNoteOn() return (string.rep('a', 40)):match(string.rep('a?', 30) .. 'b') end", "limit exceeded"},
        {"gsub with pattern bomb",
         "function onNoteOn() return select(2, string.gsub(string.rep('a', 40), string.rep('a-', 20) .. 'b', '')) end",
         "limit exceeded"},
        {"quadratic plain find",
         "local s = string.rep('a', 100000) local p = string.rep('a', 50000) .. 'b'\n"
         "function onNoteOn() return s:find(p, 1, true) end",
         "limit exceeded"},
        {"library loop outside instructions",
         "local t = {string.byte(string.rep('a', 20000), 1, -1)} function onNoteOn() table.sort(t, pcall) return 1 end",
         "limit exceeded"},
        {"too long script", "function onNoteOn() return 1 end --" + std::string(kLuaScriptMaxBytes, 'x'),
         "Script exceeds the 32 KiB limit."},
        {"syntax error", "function onNoteOn() return 1 +", "[string \"modifier\"]:1:"},
    };
}

TEST_F(LuaModifier, HostileScriptsLeaveEventsUnchanged) {
    // The neighbour keeps one id through the whole loop, so its single state sits in the same
    // cache beside each hostile one. Its channel goes out as 6, is returned as 6 and is stored as
    // 5 again.
    const uint64_t neighbourId = FreshId();
    const std::string neighbour = NoteOnReturning("note + 1, velocity, channel");
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        const uint64_t id = FreshId();
        const ModifierValues in = NoteOn(60, 100, 5);
        ExpectSameValues(Applied(c.script, in, id), in);
        ExpectSameValues(Applied(c.script, in, id), in);  // and again from the cache

        LuaTestResults results;
        // Runs the same script once more by the editor's path, because ApplyLuaModifier shows only
        // an unchanged event and not the reason for it.
        EXPECT_FALSE(TestLuaModifier(c.script, results));
        EXPECT_THAT(LuaTestError, HasSubstr(c.testError));

        // Another modifier's script still runs normally.
        ExpectSameValues(Applied(neighbour, in, neighbourId), NoteOn(61, 100, 5));
    }
}

// The bound a stopped call must stay within: the time limit plus a margin for the last stretch of
// work between two checks (at worst one full collection of the state's heap, or an error unwinding
// through 200 nested pcalls). Processor time still grows on a busy machine (shared cores and
// caches), and unoptimised code under the sanitizers makes that stretch far longer (each level of
// unwinding unpoisons the stack): the margin here is wide enough for both, and the benchmark
// measures the optimised figure (goal: 3 ms in all).
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr int64_t kCallBoundNs = kLuaCallTimeLimitNs + 2000000;
#else
// With the 20 ms limit this allows 80 ms of processor time a call. The other branch, for optimised
// builds without these sanitizers, allows only 2 ms over its limit.
constexpr int64_t kCallBoundNs = kLuaCallTimeLimitNs + 60000000;  // the limit itself is 20 ms there
#endif

// Fresh memory from the system costs a page fault per page on first touch, and that is processor
// time of the call that touches it (tens of microseconds a page on a busy virtual machine). A
// thread's earlier calls leave its heap warm; the bound is about the calls after that.
void WarmThisThreadsHeap() {
    // Takes both kinds of memory the scripts need: one block of 300,000 bytes and thousands of
    // small tables. It has to be called on the thread that does the measuring.
    const std::string script =
        "function onNoteOn()\n"
        "  local s, t = string.rep('x', 300000), {}\n"
        "  for i = 1, 3000 do t[i] = {i} end\n"
        "  return 1\n"
        "end\n";
    LuaTestResults results;
    // The outcome is ignored on purpose: a run that is stopped by a limit has still touched the
    // pages it got to.
    for (int i = 0; i < 3; ++i) TestLuaModifier(script, results);
}

// A script whose set-up takes much memory may run out of time on the first touch of fresh pages;
// once this thread's block pool holds them, the set-up stays in its limits.
::testing::AssertionResult CompilesOnceItsMemoryIsWarm(const std::string& script) {
    CompiledLuaScript compiled;
    // Every attempt compiles into the same record, which closes the state of the attempt before
    // and lets its memory be used again. A script that is really broken fails all three times, and
    // the last reason is passed on to the caller's assertion.
    for (int attempt = 0; attempt < 3 && !compiled.valid; ++attempt) CompileLuaScript(script, compiled);
    if (compiled.valid) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << compiled.errorText;
}

TEST_F(LuaModifier, EveryHostileScriptStopsWithinTheCallBound) {
    WarmThisThreadsHeap();
    const uint64_t neighbourId = FreshId();
    const std::string neighbour = NoteOnReturning("note + 1, velocity, channel");
    for (const HostileScript& hostile : HostileScripts()) {
        SCOPED_TRACE(hostile.name);
        // The added "return 1, 1, 1" would change the event to note 1, velocity 1, channel 0 if
        // the body ever came to its end. An unchanged event therefore shows that the call was
        // stopped or failed.
        const std::string script =
            hostile.setup + "\nfunction onNoteOn(note, velocity, channel)\n" + hostile.body + "\nreturn 1, 1, 1\nend\n";
        // A script that cannot compile would leave every event unchanged and so seem to pass,
        // which is why this is an ASSERT and ends the test.
        ASSERT_TRUE(CompilesOnceItsMemoryIsWarm(script));
        const uint64_t id = FreshId();
        const ModifierValues in = NoteOn(60, 100, 5);
        // The first calls compile and take their memory from the system; later calls reuse it.
        for (int i = 0; i < 2; ++i) ExpectSameValues(Applied(script, in, id), in);
        // A stall of the machine itself (a shared core, the hypervisor) lands on one random round;
        // a script's own overrun shows in every round.
        int64_t leastWorstNs = INT64_MAX;
        // Takes the slowest of five calls in a round and then the best of up to three rounds,
        // stopping as soon as one round is within the bound. With a bound of 80 ms, rounds of 90
        // and 30 ms pass after the second; only a script that is too slow in all three fails.
        for (int round = 0; round < 3 && leastWorstNs > kCallBoundNs; ++round) {
            int64_t worstNs = 0;
            for (int i = 0; i < 5; ++i) {
                ModifierValues values = in;
                const int64_t before = ThreadCpuLessPageFaultsNs();
                // Called directly and not through Applied, so that copying the event and the
                // expectations stay outside the measured span.
                ApplyLuaModifier(id, script, values);
                worstNs = std::max(worstNs, ThreadCpuLessPageFaultsNs() - before);
                ExpectSameValues(values, in);
            }
            leastWorstNs = std::min(leastWorstNs, worstNs);
        }
        EXPECT_LE(leastWorstNs, kCallBoundNs);

        LuaTestResults results;
        EXPECT_FALSE(TestLuaModifier(script, results));
        // Compares the two pointers and not their text, so a script is recognised only if its
        // entry uses the constant kAnyLimit itself. The memory message needs its own alternative
        // because it does not contain "limit exceeded".
        if (hostile.error == kAnyLimit)  // which limit comes first depends on the collector's pace
            EXPECT_THAT(LuaTestError, ::testing::AnyOf(HasSubstr(kAnyLimit), HasSubstr("not enough memory")));
        else
            EXPECT_THAT(LuaTestError, HasSubstr(hostile.error));
        // The stopped state leaves other modifiers alone.
        ExpectSameValues(Applied(neighbour, in, neighbourId), NoteOn(61, 100, 5));
    }
}

TEST_F(LuaModifier, AStoppedCallLeavesItsStateUsable) {
    // One script, stopped in every way it can be, then asked for ordinary work: the work still
    // fits in the limits (no hook left tightened, no steps or time carried over).
    const std::string script =
        "function onNoteOn(note)\n"
        "  if note == 1 then while true do end end\n"
        "  if note == 2 then xpcall(function() while true do end end, function() while true do end end) end\n"
        "  if note == 3 then table.move({}, 1, 1e12, 2) end\n"
        "  if note == 4 then string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b') end\n"
        "  if note == 5 then big = string.rep('x', 300000) while true do local s = big .. 'y' end end\n"
        "  local x = 0 for i = 1, 500 do x = x + i end\n"
        "  local parts = {} for i = 1, 100 do parts[i] = i end\n"
        "  local joined = table.concat(parts, ',')\n"
        "  return #joined % 128, (select(2, joined:gsub(',', ''))) % 128\n"
        "end\n";
    WarmThisThreadsHeap();
    // All events share this id, so the ordinary work runs in the very state that was just stopped.
    // With a new state for each event, a hook or counter left over from the stop would go
    // unnoticed.
    const uint64_t id = FreshId();
    // 100 numbers: 9 of one digit, 90 of two, 1 of three, 99 commas: 291 bytes (% 128 = 35).
    const ModifierValues expected = NoteOn(35, 99, 0);
    // The note picks the way to be stopped. The ordinary work follows each of them in the script,
    // so a call that was not stopped would give note 35 and velocity 99 instead of the unchanged
    // event. The text that case 5 assigns to the global big can stay in the state, and the later
    // work has to fit beside it.
    for (uint8_t stop = 1; stop <= 5; ++stop) {
        SCOPED_TRACE(stop);
        ExpectSameValues(Applied(script, NoteOn(stop, 100, 0), id), NoteOn(stop, 100, 0));
        ExpectSameValues(Applied(script, NoteOn(60, 100, 0), id), expected);
    }
}

TEST_F(LuaModifier, XpcallRunsItsHandlerAfterTheFailedCall) {
    // The first check counts 4 results: true, then 1, 2 and their sum. There is no print in the
    // sandbox, so "print or error" is the function error. Errors raised with level 0 get no
    // position in front, which is why the texts can be compared exactly. A missing handler is an
    // argument error, which the last check catches with pcall.
    const char* const checks[] = {
        "select('#', xpcall(function(a, b) return a, b, a + b end, print or error, 1, 2)) == 4",
        "select(4, xpcall(function(a, b) return a, b, a + b end, error, 1, 2)) == 3",
        "select(2, xpcall(function() error('boom', 0) end, function(e) return 'handled ' .. e end)) == 'handled boom'",
        "xpcall(error, function(e) return e end) == false",
        // The handler's own error becomes the error value.
        "select(2, xpcall(function() error('a', 0) end, function() error('b', 0) end)) == 'b'",
        "not pcall(xpcall, function() end)",
    };
    ExpectAllHold(checks);
}

// Checks that the library functions keep their standard results for ordinary input, since the
// limits must not change what a well-behaved script computes. Each refused argument is wrapped in
// pcall, so the check is that an error is raised, whatever its text.
TEST_F(LuaModifier, BoundedLibraryFunctionsGiveLuasResults) {
    const char* const checks[] = {
        "(function() local t = {1, 2, 3} table.insert(t, 2, 9) return table.concat(t, ',') end)() == '1,9,2,3'",
        "(function() local t = {1, 2} table.insert(t, 3) return #t == 3 and t[3] == 3 end)()",
        "not pcall(table.insert, {1}, 5, 1)",
        "not pcall(table.insert, {}, 1, 2, 3)",
        "(function() local t = {1, 2, 3} return table.remove(t, 1) == 1 and table.concat(t) == '23' end)()",
        "(function() local t = {1, 2, 3} return table.remove(t) == 3 and #t == 2 end)()",
        "table.remove({}) == nil",
        "table.concat(table.move({1, 2, 3}, 1, 3, 2), ',') == '1,1,2,3'",
        "table.concat(table.move({1, 2, 3}, 2, 3, 1), ',') == '2,3,3'",
        "table.concat(table.move({1, 2}, 1, 2, 1, {9, 9, 9}), ',') == '1,2,9'",
        "table.concat({1, 2.5, 'x'}, '-') == '1-2.5-x'",
        "table.concat({1, 2, 3}, '', 2, 3) == '23'",
        "table.concat({}, 'x') == ''",
        "not pcall(table.concat, {1, {}, 3})",
        "select('#', table.unpack({1, 2, 3})) == 3 and select(3, table.unpack({1, 2, 3})) == 3",
        "select('#', table.unpack({}, 1, 0)) == 0",
        "table.pack(1, nil, 3).n == 3",
        "(function() local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',') end)() == '1,2,3,5,8,9'",
        "(function() local t = {5, 2, 8, 1} table.sort(t, function(a, b) return a > b end) "
        "return table.concat(t, ',') end)() == '8,5,2,1'",
        "(function() local t = {'b', 'a', 'C'} table.sort(t) return table.concat(t) end)() == 'Cab'",
        "not pcall(table.sort, {1, 'x', 2})",
        "string.rep('ab', 3) == 'ababab' and string.rep('ab', 3, ',') == 'ab,ab,ab'",
        "string.rep('x', 0) == '' and string.rep('', 5) == '' and string.rep('a', 1, ',') == 'a'",
        "#string.rep('abc', 1000, '--') == 4998",
        "not pcall(string.rep, 'x', 1 << 62, 'y')",
        "('Hello'):upper() == 'HELLO' and ('abc'):reverse() == 'cba'",
        "string.format('%q', 'a\\n') == '\"a\\\\\\n\"'",
        "string.unpack('i4', string.pack('i4', 7)) == 7 and string.packsize('i4i8') == 12",
        "utf8.len('h\\u{E9}llo') == 5 and utf8.codepoint('h\\u{E9}', 2) == 233",
        "utf8.offset('h\\u{E9}llo', 3) == 4",
        "(function() local n = 0 for p, c in utf8.codes('a\\u{E9}b') do n = n + 1 end return n end)() == 3",
        "tonumber('  0x10  ') == 16 and tonumber('12', 8) == 10 and tonumber('1e2') == 100.0",
        "('10' + 1) == 11 and ('3' * '4') == 12",
        // Numerals over 200 characters are not numbers; up to 200 they are.
        "tonumber(string.rep('1', 201)) == nil and tonumber(string.rep('0', 199) .. '7') == 7",
        // Strings order by bytes, whatever the locale.
        "('B' < 'a') and ('a' < 'b') and not ('b' < 'B')",
    };
    ExpectAllHold(checks);
}

TEST_F(LuaModifier, ALimitCaughtByPcallStillFailsTheCall) {
    // The callback keeps a count: the limit must end the call, and the next call starts afresh.
    const std::string script =
        "calls = 0\n"
        "function onNoteOn(note)\n"
        "  calls = calls + 1\n"
        "  if note == 60 then\n"
        "    local ok = pcall(function() while true do end end)\n"
        "    calls = calls + 100\n"
        "    return 1, 1, 1\n"
        "  end\n"
        "  return calls\n"
        "end\n";
    // The same state handles both events, so the counter shows how far the first call got. Had
    // pcall been able to swallow the limit, the first event would have come back as note 1 and the
    // second as 102 instead of 2.
    const uint64_t id = FreshId();
    ExpectSameValues(Applied(script, NoteOn(60, 100, 5), id), NoteOn(60, 100, 5));
    // The second event sees one earlier call, whose +100 never ran.
    ExpectSameValues(Applied(script, NoteOn(61, 100, 5), id), NoteOn(2, 100, 5));
}

// Goes through stop and work twice in one state, so a stopped call must not mark the script as
// failed for later events.
TEST_F(LuaModifier, AnEndlessLoopStopsAndTheNextEventRunsTheScriptAgain) {
    const std::string script = "function onNoteOn(note) if note == 60 then while true do end end return note + 5 end";
    const uint64_t id = FreshId();
    ExpectSameValues(Applied(script, NoteOn(60, 100, 0), id), NoteOn(60, 100, 0));
    ExpectSameValues(Applied(script, NoteOn(61, 100, 0), id), NoteOn(66, 100, 0));
    ExpectSameValues(Applied(script, NoteOn(60, 100, 0), id), NoteOn(60, 100, 0));
    ExpectSameValues(Applied(script, NoteOn(62, 100, 0), id), NoteOn(67, 100, 0));
}

TEST_F(LuaModifier, BoundedWorkStaysWithinTheLimits) {
    // 1,000 loop turns are about 4,000 instructions; 10,000 turns are far beyond 10,000.
    const std::string within = "function onNoteOn() local x = 0 for i = 1, 1000 do x = x + i end return x % 128 end";
    // Run to its end this would give 50005000 % 128 = 8, so an unchanged note of 60 can only mean
    // that the call was stopped.
    const std::string beyond = "function onNoteOn() local x = 0 for i = 1, 10000 do x = x + i end return x % 128 end";
    // 500500 % 128 = 20
    ExpectSameValues(Applied(within, NoteOn(60, 100, 0)), NoteOn(20, 100, 0));
    ExpectSameValues(Applied(beyond, NoteOn(60, 100, 0)), NoteOn(60, 100, 0));
    // Pattern work of an ordinary size is well within its own step limit.
    const std::string patterns =
        "function onNoteOn()\n"
        "  local s = string.rep('key=value; ', 200)\n"
        "  local n = 0\n"
        "  for k, v in s:gmatch('(%w+)=(%w+)') do n = n + 1 end\n"
        "  local _, count = s:gsub('value', 'v')\n"
        "  return n, count / 4, (s:find('key', 2000, true))\n"
        "end\n";
    // 200 pairs (note clamped to 127); 200 replacements / 4 = 50; the first "key" at or after
    // byte 2000 starts at 2003 (11-byte units: 1 + 11 * 182) and is clamped to channel 16.
    ExpectSameValues(Applied(patterns, NoteOn(60, 100, 0)), NoteOn(127, 50, 15));
}

TEST_F(LuaModifier, MemoryStaysUnderOneMebibyte) {
    const std::string script =
        "keep = {}\n"
        "function onNoteOn(note)\n"
        "  keep[#keep + 1] = string.rep(string.rep('x', 1000), 100)\n"
        "  return #keep\n"
        "end\n";
    // One state for all the events, because the strings have to pile up in its global table. A new
    // id each time would start with an empty table and always return 1.
    const uint64_t id = FreshId();
    // Each event keeps 100,000 more bytes (the string takes over its build buffer, so there is no
    // second copy). With the state's own ~20 KB, ten fit under 1,048,576 bytes; the eleventh and
    // later do not, and every failed event passes unchanged.
    for (int i = 1; i <= 13; ++i) {
        SCOPED_TRACE(i);
        const ModifierValues out = Applied(script, NoteOn(60, 100, 0), id);
        // When the string cannot be built the error comes before the assignment, so the table
        // stays at ten entries. The ten strings are still referenced and no collection can free
        // them, which is why each later event fails in the same way.
        EXPECT_EQ(out.note, i <= 10 ? i : 60);
    }
}

TEST_F(LuaModifier, ACallGetsOneFullCollectionWhenMemoryRunsOut) {
    // The state keeps 300 KB and a 600 KB string made from it; another 600 KB does not fit in
    // 1 MiB beside them. A call that drops the kept string and makes a new one needs one collection
    // of its garbage when the allocation is refused; a call that then drops that one too and makes
    // another needs a second, which is refused: its allocation fails and the event passes unchanged.
    struct Case {
        const char* name;
        const char* body;
        bool succeeds;
    };
    // In the first body, dropping the kept string and collecting leaves 300,000 bytes, and the new
    // string brings that to 900,000, which fits. The second body does the same with a, drops it
    // and asks for 600,000 more: 900,000 bytes are still counted until another collection, and the
    // call has already used the one it gets.
    const Case cases[] = {
        {"one collection", "kept = nil kept = half .. half", true},
        {"a second collection", "kept = nil local a = half .. half a = nil kept = half .. half", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = std::string("half = string.rep('k', 300000) kept = half .. half\n") +
                                   "function onNoteOn()\n" + c.body +
                                   "\nreturn #kept % 128\nend\n";  // 600000 % 128 = 64
        ASSERT_TRUE(CompilesOnceItsMemoryIsWarm(script));
        const uint64_t id = FreshId();
        // Each successful call leaves a new 600,000-byte string for the next one to drop, so every
        // call needs a collection of its own. Passing three times shows that the allowance is per
        // call and not per state.
        for (int i = 0; i < 3; ++i)
            ExpectSameValues(Applied(script, NoteOn(60, 100, 0), id),
                             c.succeeds ? NoteOn(64, 100, 0) : NoteOn(60, 100, 0));
        ClearLuaScriptCache();  // its memory goes back to the pool, warm for the test's own state
        LuaTestResults results;
        EXPECT_EQ(TestLuaModifier(script, results), c.succeeds) << LuaTestError;
        if (!c.succeeds) {
            EXPECT_THAT(LuaTestError, HasSubstr("not enough memory"));
        }
    }
}

// ---------------------------------------------------------------- the allocator

TEST(LuaLimitedAlloc, CountsBytesAndKeepsTheLimit) {
    struct Step {
        const char* name;
        int block;  // index of the block to pass; -1 for none (new block)
        // For a new block Lua passes a type tag here and not a size. Taken as a size, LUA_TSTRING
        // (4) would make the first step count 96 bytes instead of 100.
        size_t oldSize;
        size_t newSize;
        bool granted;
        uint64_t bytesAfter;
    };
    // The running total is the sum of the live blocks: 100 + 1000 = 1100, growing the first to 200
    // gives 1200, shrinking the second to 10 gives 210, and the third block fills up the rest. A
    // total equal to the limit is allowed and one byte more is not. Shrinking must work even when
    // the limit is reached: 200 + 10 + 1000 = 1210.
    constexpr uint64_t limit = kLuaMemoryLimitBytes;
    // Blocks are held in slots 0..2; a granted new block goes into the next free slot.
    const Step steps[] = {
        {"new string block: type tag is not a size", -1, LUA_TSTRING, 100, true, 100},
        {"new table block", -1, LUA_TTABLE, 1000, true, 1100},
        {"grow block 0", 0, 100, 200, true, 1200},
        {"shrink block 1", 1, 1000, 10, true, 210},
        {"new block up to the limit", -1, LUA_TUSERDATA, limit - 210, true, limit},
        {"one byte more is refused", 0, 200, 201, false, limit},
        {"a new byte is refused", -1, LUA_TSTRING, 1, false, limit},
        {"shrinking at the limit is granted", 2, limit - 210, 1000, true, 1210},
        {"free block 0", 0, 200, 0, true, 1010},
        {"free block 1", 1, 10, 0, true, 1000},
        {"free block 2", 2, 1000, 0, true, 0},
    };
    // No Lua state is opened. The allocator is given this record as its user pointer and needs
    // only the byte count in it.
    CompiledLuaScript owner;
    std::vector<void*> blocks;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        void* in = step.block >= 0 ? blocks[static_cast<size_t>(step.block)] : nullptr;
        void* out = LuaLimitedAlloc(&owner, in, step.oldSize, step.newSize);
        if (step.newSize == 0) {
            EXPECT_EQ(out, nullptr);
            blocks[static_cast<size_t>(step.block)] = nullptr;
        } else {
            EXPECT_EQ(out != nullptr, step.granted);
            // A refused resize leaves the old block valid, so its slot keeps the old pointer and
            // the later steps can still shrink or free it.
            if (out != nullptr) {
                if (step.block >= 0)
                    blocks[static_cast<size_t>(step.block)] = out;
                else
                    blocks.push_back(out);
            }
        }
        EXPECT_EQ(owner.bytesInUse, step.bytesAfter);
    }
    // Once every step has gone as expected the slots all hold null, and freeing null does nothing.
    for (void* block : blocks) std::free(block);
}

TEST(LuaLimitedAlloc, FreeingNeverCountsBelowZero) {
    CompiledLuaScript owner;
    // Less than the block about to be freed. The count is unsigned, so a plain subtraction of 100
    // from 10 would wrap round to a huge number, and the limit would then seem to be exceeded for
    // good.
    owner.bytesInUse = 10;
    void* block = std::malloc(100);
    EXPECT_EQ(LuaLimitedAlloc(&owner, block, 100, 0), nullptr);
    EXPECT_EQ(owner.bytesInUse, 0u);
    // Freeing nothing (a null block with a type tag) changes nothing.
    owner.bytesInUse = 50;
    // LUA_TTABLE is 5; if the tag were taken for the size of a freed block, the count would drop
    // to 45.
    EXPECT_EQ(LuaLimitedAlloc(&owner, nullptr, LUA_TTABLE, 0), nullptr);
    EXPECT_EQ(owner.bytesInUse, 50u);
}

TEST_F(LuaModifier, StateBytesAreCountedAndReturnedOnClose) {
    CompiledLuaScript compiled;
    CompileLuaScript(DefaultLuaScript, compiled);
    ASSERT_TRUE(compiled.valid);
    // The interpreter itself and the libraries count: more than a few KiB, far under the limit.
    EXPECT_GT(compiled.bytesInUse, 4096u);
    EXPECT_LT(compiled.bytesInUse, 64u * 1024u);
    // An empty text opens no new state, so any bytes still counted after this call would belong to
    // the one that was closed.
    CompileLuaScript("", compiled);
    EXPECT_EQ(compiled.bytesInUse, 0u);
}

// ---------------------------------------------------------------- the cache

const std::string kCounter = "count = 0\nfunction onNoteOn() count = count + 1 return count end\n";

// With the default script the returned note tells how often this state has run: 1 means it was
// just compiled, and a higher number means it came from the cache with its globals intact. Notes
// are clamped, so the count is usable up to 127. With a script that does not count, the call
// serves only to put a state into the cache.
uint8_t CountFor(uint64_t id, const std::string& script = kCounter) {
    return Applied(script, NoteOn(60, 100, 0), id).note;
}

TEST_F(LuaModifier, EachModifierAndTextHasItsOwnState) {
    const uint64_t a = FreshId();
    const uint64_t b = FreshId();
    EXPECT_EQ(CountFor(a), 1);
    EXPECT_EQ(CountFor(a), 2);
    EXPECT_EQ(CountFor(b), 1);  // same text, separate state
    EXPECT_EQ(CountFor(a), 3);
    // An edit replaces the compiled state on the next event; the new state starts from its own top.
    const std::string edited = kCounter + "-- edited\n";
    EXPECT_EQ(CountFor(a, edited), 1);
    EXPECT_EQ(CountFor(a, edited), 2);
    // Same length, one byte different: still a new compile.
    std::string sameLength = edited;
    // Replaces the final line break, which ends a Lua comment, so the script behaves as before.
    // Only a comparison of the text itself, and not of its length, can notice the edit.
    sameLength.back() = ' ';
    EXPECT_EQ(CountFor(a, sameLength), 1);
    // Modifier a went through three texts but has one entry: a new text replaces the old state
    // under the same id. The other entry is b's.
    EXPECT_EQ(LuaScriptCacheSize(), 2u);
}

TEST_F(LuaModifier, AFailedCompileStaysCachedUntilTheTextChanges) {
    const uint64_t id = FreshId();
    const ModifierValues in = NoteOn(60, 100, 0);
    ExpectSameValues(Applied("function onNoteOn( return 1 end", in, id), in);
    // The failed record takes up the entry for this id just as a working state would, and the
    // corrected text below replaces it without adding a second one.
    EXPECT_EQ(LuaScriptCacheSize(), 1u);
    ExpectSameValues(Applied("function onNoteOn( return 1 end", in, id), in);
    EXPECT_EQ(LuaScriptCacheSize(), 1u);
    ExpectSameValues(Applied(NoteOnReturning("1"), in, id), NoteOn(1, 100, 0));
    EXPECT_EQ(LuaScriptCacheSize(), 1u);
}

TEST_F(LuaModifier, PruningDropsModifiersNoLongerInUse) {
    const uint64_t kept = FreshId();
    const uint64_t dropped = FreshId();
    EXPECT_EQ(CountFor(kept), 1);
    EXPECT_EQ(CountFor(dropped), 1);
    struct Live {
        uint64_t id;
    } live{kept};
    // The callback returns true for ids to keep. The lambda captures nothing and gets what it
    // needs through the context pointer, so live has to exist until the call returns.
    PruneLuaScriptCache([](uint64_t id, const void* context) { return id == static_cast<const Live*>(context)->id; },
                        &live);
    EXPECT_EQ(LuaScriptCacheSize(), 1u);
    // A count of 2 shows that the state which was kept is the same one as before and was not
    // compiled again.
    EXPECT_EQ(CountFor(kept), 2);
    EXPECT_EQ(CountFor(dropped), 1);  // compiled afresh
    ClearLuaScriptCache();
    EXPECT_EQ(LuaScriptCacheSize(), 0u);
}

TEST_F(LuaModifier, StatesInUseAreNeverDropped) {
    // However many modifiers run and however long one stays idle, a state goes only when its text
    // changes or its owner prunes it.
    const uint64_t idle = FreshId();
    EXPECT_EQ(CountFor(idle), 1);
    std::vector<uint64_t> others;
    for (int i = 0; i < 300; ++i) {
        others.push_back(FreshId());
        CountFor(others.back(), DefaultLuaScript);
    }
    // The 300 others and the idle one. Each has an id of its own, so the shared default text does
    // not let them share a state.
    EXPECT_EQ(LuaScriptCacheSize(), 301u);
    EXPECT_EQ(CountFor(idle), 2);  // its globals survived
    struct Live {
        uint64_t id;
    } live{idle};
    // The same call with only the idle id alive drops all 300 others at once, and the count of 3
    // below shows that the remaining state was left alone.
    PruneLuaScriptCache([](uint64_t id, const void* context) { return id == static_cast<const Live*>(context)->id; },
                        &live);
    EXPECT_EQ(LuaScriptCacheSize(), 1u);
    EXPECT_EQ(CountFor(idle), 3);
}

TEST_F(LuaModifier, EachThreadHasItsOwnCache) {
    const uint64_t id = FreshId();
    EXPECT_EQ(CountFor(id), 1);
    EXPECT_EQ(CountFor(id), 2);
    uint8_t otherThread = 0;
    // Starts at a value the worker cannot report for an empty cache, so the 0 checked below must
    // have been written by the worker.
    size_t otherSizeBefore = 99;
    // Uses the same id and text as the main thread. It still finds an empty cache and counts from
    // 1, and the main thread then goes on to 3 as if the worker had not run. The two results are
    // read only after the join, so they need no lock.
    std::thread worker([&] {
        otherSizeBefore = LuaScriptCacheSize();
        otherThread = CountFor(id);
    });
    worker.join();  // its cache is destroyed with the thread
    EXPECT_EQ(otherSizeBefore, 0u);
    EXPECT_EQ(otherThread, 1);
    EXPECT_EQ(CountFor(id), 3);
}

// ---------------------------------------------------------------- the editor's test

TEST_F(LuaModifier, TestReportsResultsFromTheSampleEvents) {
    struct Case {
        const char* name;
        std::string script;
        LuaTestResults expected;
    };
    // Starts from a default LuaTestResults, which holds the sample values, so a case names only
    // the results its script changes. A callback that is missing, or returns nil, leaves the
    // sample values in place.
    auto with = [](auto change) {
        LuaTestResults r;
        change(r);
        return r;
    };
    // The samples are note 60, velocity 64, channel 1 for note-on, controller 74, value 64,
    // channel 4, and note 60, pressure 64, channel 4 for aftertouch. The aftertouch case thus
    // gives 61, 64 / 2 = 32 and 5. Results are rounded and clamped as for real events, 7.5 to 8
    // and 130 to 127, but channels stay as the script counts them: 0 becomes 1 and 99 becomes 16.
    const std::vector<Case> cases = {
        {"default script", DefaultLuaScript, LuaTestResults{}},
        {"aftertouch only", "function onAftertouch(n, p, c) return n + 1, p / 2, c + 1 end", with([](auto& r) {
             r.aftertouchNote = 61;
             r.aftertouchPressure = 32;
             r.aftertouchChannel = 5;
         })},
        {"clamped and rounded, channels not shifted",
         "function onNoteOn() return 130, 200, 0 end\nfunction onCC() return 7.5, -3, 99 end", with([](auto& r) {
             r.noteOnNote = 127;
             r.noteOnVelocity = 127;
             r.noteOnChannel = 1;
             r.ccNumber = 8;
             r.ccValue = 0;
             r.ccChannel = 16;
         })},
        {"nil keeps the sample value", "function onCC(n, v, c) return nil, v + 0.25 end",
         with([](auto& r) { r.ccValue = 64.25; })},
        {"sample arguments",
         "function onNoteOn(n, v, c, i)\n"
         "  assert(n == 60 and math.type(n) == 'integer' and v == 64 and math.type(v) == 'float' and c == 1 and i == "
         "1)\n"
         "  return 1\nend\n"
         "function onCC(n, v, c, i) assert(n == 74 and v == 64 and c == 4 and i == 1) return 2 end\n"
         "function onAftertouch(n, p, c, i) assert(n == 60 and p == 64 and c == 4 and i == 1) return 3 end\n",
         with([](auto& r) {
             r.noteOnNote = 1;
             r.ccNumber = 2;
             r.aftertouchNote = 3;
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A successful run must clear the message left by an earlier one, or a script that works
        // would still be shown with an error.
        LuaTestError = "stale";
        LuaTestResults results;
        results.noteOnNote = 0;  // the test resets every group to its sample values
        ASSERT_TRUE(TestLuaModifier(c.script, results)) << LuaTestError;
        EXPECT_EQ(LuaTestError, "");
        EXPECT_EQ(results.noteOnNote, c.expected.noteOnNote);
        EXPECT_EQ(results.noteOnVelocity, c.expected.noteOnVelocity);
        EXPECT_EQ(results.noteOnChannel, c.expected.noteOnChannel);
        EXPECT_EQ(results.ccNumber, c.expected.ccNumber);
        EXPECT_EQ(results.ccValue, c.expected.ccValue);
        EXPECT_EQ(results.ccChannel, c.expected.ccChannel);
        EXPECT_EQ(results.aftertouchNote, c.expected.aftertouchNote);
        EXPECT_EQ(results.aftertouchPressure, c.expected.aftertouchPressure);
        EXPECT_EQ(results.aftertouchChannel, c.expected.aftertouchChannel);
    }
    EXPECT_EQ(LuaScriptCacheSize(), 0u);  // the test never touches the cache
}

// The callbacks are tried in the order note-on, controller, aftertouch, and the message is that of
// the first one to fail. In the first case both fail, and only the note-on message may appear.
TEST_F(LuaModifier, TestStopsAtTheFirstFailingCallback) {
    struct Case {
        const char* name;
        std::string script;
        std::string error;
    };
    // Wrong result types give a fixed sentence for each callback, while errors raised by the
    // script carry the prefix with the callback's name. In the case of the removed callback, onCC
    // exists when the script loads but is nil by the time it is called; the test must report that
    // as an error and not pass over it as a callback the script never had.
    const std::vector<Case> cases = {
        {"note-on fails first", "function onNoteOn() return {} end function onCC() error('cc') end",
         "onNoteOn must return numbers or nil for note, velocity, and channel."},
        {"cc fails after a good note-on", "function onNoteOn() return 1 end function onCC() return 'x' end",
         "onCC must return numbers or nil for CC number, CC value, and channel."},
        {"aftertouch result", "function onAftertouch() return 1, 2, true end",
         "onAftertouch must return numbers or nil for note, pressure, and channel."},
        {"cc error", "function onCC() error('bad cc', 0) end", "onCC test: bad cc"},
        {"aftertouch error", "function onAftertouch() error(1.5) end", "onAftertouch test: 1.5"},
        {"callback removed by an earlier one",
         "function onNoteOn() onCC = nil return 1 end function onCC() return 1 end",
         "onCC test: attempt to call a nil value"},
        {"compile failure", "x = 1", "Script must define at least one of onNoteOn, onCC, or onAftertouch."},
        {"empty", "", "Script is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LuaTestResults results;
        EXPECT_FALSE(TestLuaModifier(c.script, results));
        // Only the start is compared, because Lua may add the name of the called value after its
        // own messages.
        EXPECT_THAT(LuaTestError, StartsWith(c.error));
    }
}

}  // namespace
