/*
 * Checks how the editor's state is stored in editor.json and read back: the exact bytes of a save,
 * the tolerant reading of a load, and the setting aside of an unusable file as
 * editor.json.corrupt. A typical test fills the global CurrentEditorState, saves to or loads from
 * a temporary folder, then compares the global, the GlobalScaleRoot engine word, the files and the
 * captured log lines. That global state is shared, so the file tests run on the ProgramStateTest
 * fixture, and the one plain test that writes to it holds a ProgramStateGuard. The golden texts
 * and MapsState() describe the same values and have to change together.
 */
#include "formats/EditorState.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "tests/ProgramState.h"
#include "tests/formats/StateFileTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The default state as written, worked out by hand: the 40 keys in byte order, the all-bits ids
// as unsigned integers, empty lists as [].
const char* const kDefaultEditorText =
    "{\n"
    "  \"aboutVisible\": false,\n"
    "  \"globalScaleLocked\": false,\n"
    "  \"globalScaleRoot\": 0,\n"
    "  \"globalScaleType\": 0,\n"
    "  \"globalScaleVisible\": false,\n"
    "  \"hideUnavailablePorts\": false,\n"
    "  \"keyboardVisible\": true,\n"
    "  \"logVisible\": false,\n"
    "  \"onscreenKeyboardChannel\": 1,\n"
    "  \"onscreenKeyboardFirstNote\": 21,\n"
    "  \"onscreenKeyboardLastNote\": 108,\n"
    "  \"onscreenKeyboardLatch\": false,\n"
    "  \"onscreenKeyboardPlaybackUniqueId\": 18446744073709551615,\n"
    "  \"onscreenKeyboardRandomVelocityMax\": 0,\n"
    "  \"onscreenKeyboardRandomVelocityMin\": 0,\n"
    "  \"onscreenKeyboardTranspose\": 0,\n"
    "  \"onscreenKeyboardVelocity\": 100,\n"
    "  \"onscreenKeyboardVisualizationRouteUniqueId\": 18446744073709551614,\n"
    "  \"portsVisible\": true,\n"
    "  \"recentRoutePresets\": [],\n"
    "  \"remoteControlVisible\": false,\n"
    "  \"routeStates\": [],\n"
    "  \"routingVisible\": true,\n"
    "  \"settingsVisible\": false,\n"
    "  \"showBidirectionalPorts\": true,\n"
    "  \"showDebugLogs\": false,\n"
    "  \"showEnabledPortsOnly\": false,\n"
    "  \"showEnabledRoutesOnly\": false,\n"
    "  \"showErrorLogs\": true,\n"
    "  \"showInfoLogs\": false,\n"
    "  \"showInputPorts\": true,\n"
    "  \"showModifiedEvents\": true,\n"
    "  \"showOutputPorts\": true,\n"
    "  \"showRoutesWithModifiersOnly\": false,\n"
    "  \"showRoutesWithProcessorsOnly\": false,\n"
    "  \"showUnmodifiedEvents\": false,\n"
    "  \"showWarningLogs\": true,\n"
    "  \"visualizerRouteUniqueId\": 18446744073709551615,\n"
    "  \"visualizerVisible\": false,\n"
    "  \"vstVisible\": false\n"
    "}";

// The recent list and route states of MapsState() as written: pairs in ascending key order
// whatever the maps' insertion order, raw UTF-8.
const char* const kRecentText =
    "  \"recentRoutePresets\": [\n"
    "    \"Live \xC3\xA9\"\n"
    "  ],\n";
// Maps are written as arrays of [key, value] pairs, because JSON object keys can only be strings
// and these keys are 64-bit integers. The second key, 9223372036854775815, is 2^63 + 7, the
// 0x8000000000000007 of MapsState(). It follows 5 only in unsigned order; compared as signed it
// would be negative and come first.
const char* const kRouteStatesText =
    "  \"routeStates\": [\n"
    "    [\n"
    "      5,\n"
    "      {\n"
    "        \"configurationVisible\": true,\n"
    "        \"editorVisible\": false,\n"
    "        \"inputModifierEditors\": [\n"
    "          [\n"
    "            2,\n"
    "            {\n"
    "              \"editorVisible\": true,\n"
    "              \"modifierPreviewVisible\": false\n"
    "            }\n"
    "          ]\n"
    "        ],\n"
    "        \"modifierPreviewVisible\": false,\n"
    "        \"outputModifierEditors\": [],\n"
    "        \"processorEditors\": []\n"
    "      }\n"
    "    ],\n"
    "    [\n"
    "      9223372036854775815,\n"
    "      {\n"
    "        \"configurationVisible\": false,\n"
    "        \"editorVisible\": false,\n"
    "        \"inputModifierEditors\": [],\n"
    "        \"modifierPreviewVisible\": true,\n"
    "        \"outputModifierEditors\": [],\n"
    "        \"processorEditors\": [\n"
    "          [\n"
    "            1,\n"
    "            {\n"
    "              \"editorVisible\": false,\n"
    "              \"modifierPreviewVisible\": true\n"
    "            }\n"
    "          ],\n"
    "          [\n"
    "            9,\n"
    "            {\n"
    "              \"editorVisible\": true,\n"
    "              \"modifierPreviewVisible\": true\n"
    "            }\n"
    "          ]\n"
    "        ]\n"
    "      }\n"
    "    ]\n"
    "  ],\n";

// A state whose maps were filled in descending key order.
EditorState MapsState() {
    EditorState s;
    s.recentRoutePresets = {"Live \xC3\xA9"};
    // The larger key goes in first, so the ascending order in the golden text cannot come from
    // insertion order. Its top bit is set, the form that InstanceEditorKey gives to its keys.
    RouteEditorState& instance = s.routeStates[0x8000000000000007ull];
    instance.modifierPreviewVisible = true;
    // The braces fill editorVisible first and modifierPreviewVisible second, as the golden text
    // shows: entry 1 with {false, true} is written as editorVisible false and
    // modifierPreviewVisible true. Swapping the two members in the struct would silently change
    // the meaning of these lines.
    instance.processorEditors[9] = {true, true};
    instance.processorEditors[1] = {false, true};
    RouteEditorState& route = s.routeStates[5];
    route.configurationVisible = true;
    route.inputModifierEditors[2] = {true, false};
    return s;
}

void MakeRoutesPreset(const TempFolder& temp, const std::string& name) {
    WriteWholeFile(temp.path() / "presets" / (name + ".routes.json"), "{}");
}

// Runs LoadEditorState on a file holding `text` (none when null), starting from a marked state
// and a marked engine word so that a load that changes nothing shows.
void LoadEditorStateFrom(const TempFolder& temp, const char* text) {
    CurrentEditorState = EditorState{};
    CurrentEditorState.aboutVisible = true;
    // This name has no preset file, so a load that reaches the prune drops it, and a load that
    // does nothing leaves it in place.
    CurrentEditorState.recentRoutePresets = {"Missing"};
    // 5 differs from the root values the loading tests expect after a successful or failed read
    // (0, 7 and 11), so a load that forgets to store the word cannot pass by luck.
    GlobalScaleRoot.store(5);
    // With a null text the file already in the folder is the one that gets loaded. The round trip
    // test uses this to read back what it has just saved.
    if (text != nullptr) WriteWholeFile(temp.path() / "editor.json", text);
    LoadEditorState(temp.path());
}

// Compares through the JSON conversion, so a difference shows only in fields which that conversion
// writes. The round trip test checks several fields directly as well.
bool SameState(const EditorState& a, const EditorState& b) { return json(a) == json(b); }

using EditorStateFileTest = ProgramStateTest;

TEST(EditorStateTest, DefaultConstructionGivesTheDefaults) {
    const EditorState s;
    EXPECT_TRUE(s.routingVisible && s.keyboardVisible && s.portsVisible);
    EXPECT_FALSE(s.vstVisible || s.visualizerVisible || s.globalScaleVisible || s.remoteControlVisible ||
                 s.logVisible || s.settingsVisible || s.aboutVisible);
    EXPECT_EQ(s.onscreenKeyboardPlaybackUniqueId, 18446744073709551615ull);
    EXPECT_EQ(s.visualizerRouteUniqueId, 18446744073709551615ull);
    // This default is 2^64 - 2, one below the all-ones default of the other two ids. They are
    // separate values, so folding the three defaults into one constant would break both this check
    // and the golden text.
    EXPECT_EQ(s.onscreenKeyboardVisualizationRouteUniqueId, 18446744073709551614ull);
    EXPECT_EQ(s.onscreenKeyboardVelocity, 100);
    EXPECT_EQ(s.onscreenKeyboardChannel, 1);
    EXPECT_EQ(s.onscreenKeyboardFirstNote, 21);
    EXPECT_EQ(s.onscreenKeyboardLastNote, 108);
    EXPECT_TRUE(s.showWarningLogs && s.showErrorLogs && s.showModifiedEvents);
    EXPECT_FALSE(s.showInfoLogs || s.showDebugLogs || s.showUnmodifiedEvents);
    EXPECT_TRUE(s.showInputPorts && s.showOutputPorts && s.showBidirectionalPorts);
    EXPECT_TRUE(s.recentRoutePresets.empty() && s.routeStates.empty());
    const RouteEditorState r;
    EXPECT_FALSE(r.configurationVisible || r.editorVisible || r.modifierPreviewVisible);
    const EditorPanelUiState p;
    EXPECT_FALSE(p.editorVisible || p.modifierPreviewVisible);
}

// The first call for a key adds an entry with default values, and later calls return a reference
// to that same entry. Callers may hold the reference while other entries are added, which a
// container that moves its elements as it grows would not allow.
TEST(EditorStateTest, RouteEditorStateIsGetOrCreate) {
    // The count at the end of the test holds only if routeStates starts out empty, so this guard
    // has to come before the first lookup.
    const ProgramStateGuard state;
    RouteEditorState& first = GetRouteEditorState(42);
    EXPECT_FALSE(first.configurationVisible);
    // A value other than the default is set through the reference, so the later check can tell the
    // kept entry from one that was created anew.
    first.configurationVisible = true;
    for (uint64_t key = 100; key < 200; ++key) GetRouteEditorState(key);  // rehashes keep the entry
    EXPECT_EQ(&GetRouteEditorState(42), &first);
    EXPECT_TRUE(GetRouteEditorState(42).configurationVisible);
    // Key 42 plus the hundred keys from 100 to 199 make 101. The repeated lookups of 42 must not
    // add anything.
    EXPECT_EQ(CurrentEditorState.routeStates.size(), 101u);
}

// The key is the hash OR-ed with 2^63, so 0x2e... becomes 0xae.... The second input has that bit
// set already and must come out unchanged; adding or toggling the bit would clear it. The literals
// also pin the hash itself: keys of routeStates are stored in editor.json, and entries saved under
// one hash would not be found under another.
TEST(EditorStateTest, InstanceKeyIsTheHashWithTheTopBit) {
    EXPECT_EQ(InstanceEditorKey("0123456789abcdef"), 0xae373913e5ad677dull);  // hash 0x2e37...
    EXPECT_EQ(InstanceEditorKey("abc"), 0xe71fa2190541574bull);               // top bit already set
}

// Compares the whole file byte for byte, so a new field, another key order, a changed indent or a
// final line break fails here. A new field needs its line in kDefaultEditorText at its place in
// byte order.
TEST_F(EditorStateFileTest, GoldenTextOfTheDefaults) {
    TempFolder temp;
    CurrentEditorState = EditorState{};
    ASSERT_TRUE(SaveEditorState(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), kDefaultEditorText);
}

TEST_F(EditorStateFileTest, GoldenTextOfTheMapsInKeyOrder) {
    TempFolder temp;
    CurrentEditorState = MapsState();
    ASSERT_TRUE(SaveEditorState(temp.path()));
    std::string expected = kDefaultEditorText;
    const std::string emptyRecent = "  \"recentRoutePresets\": [],\n";
    const std::string emptyStates = "  \"routeStates\": [],\n";
    // Both searched lines include their indent and line end, so they match just the empty lists of
    // the default text. The second search runs after the first replacement because that one shifts
    // the offsets. If a line is no longer found, find returns npos and replace throws, so the test
    // fails instead of comparing the wrong text.
    expected.replace(expected.find(emptyRecent), emptyRecent.size(), kRecentText);
    expected.replace(expected.find(emptyStates), emptyStates.size(), kRouteStatesText);
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), expected);
}

// Each field gets a value other than its default. A field that is written but not read back would
// return as its default and fail the comparison. A field added to EditorState needs a line here
// too, or the round trip says nothing about it.
TEST_F(EditorStateFileTest, RoundTripOfEveryField) {
    TempFolder temp;
    EditorState s = MapsState();
    s.routingVisible = false;
    s.vstVisible = true;
    s.visualizerVisible = true;
    s.keyboardVisible = false;
    s.onscreenKeyboardPlaybackUniqueId = 0;
    s.globalScaleVisible = true;
    s.globalScaleLocked = true;
    s.globalScaleRoot = 11;
    s.globalScaleType = 119;
    s.remoteControlVisible = true;
    s.visualizerRouteUniqueId = 0x123456789ABCDEF0ull;
    // Both route ids need more than the 53 bits a double can hold exactly, so a detour through
    // floating point would change them. This one is also above 2^63 - 1 and comes back only if it
    // is written and read as unsigned.
    s.onscreenKeyboardVisualizationRouteUniqueId = 0xFEDCBA9876543210ull;
    s.onscreenKeyboardVelocity = 127;
    s.onscreenKeyboardRandomVelocityMin = -64;
    s.onscreenKeyboardRandomVelocityMax = 64;
    s.onscreenKeyboardChannel = 16;
    s.onscreenKeyboardLatch = true;
    s.onscreenKeyboardTranspose = -24;
    s.onscreenKeyboardFirstNote = 0;
    // 126 and not 127: together with a first note of 0, a stored 127 would set off the keyboard
    // range migration, and the load would give 21 to 108 instead of the saved values.
    s.onscreenKeyboardLastNote = 126;
    s.showUnmodifiedEvents = true;
    s.showModifiedEvents = false;
    s.logVisible = true;
    s.showInfoLogs = true;
    s.showWarningLogs = false;
    s.showErrorLogs = false;
    s.showDebugLogs = true;
    s.portsVisible = false;
    s.hideUnavailablePorts = true;
    s.showEnabledPortsOnly = true;
    s.showInputPorts = false;
    s.showOutputPorts = false;
    s.showBidirectionalPorts = false;
    s.showEnabledRoutesOnly = true;
    s.showRoutesWithModifiersOnly = true;
    s.showRoutesWithProcessorsOnly = true;
    s.settingsVisible = true;
    s.aboutVisible = true;
    s.recentRoutePresets = {"Live \xC3\xA9", "Studio"};
    // Route 5 already has an input modifier entry and the other route has processor entries, so
    // with this line each of the three nested editor maps makes the trip with content.
    s.routeStates[5].outputModifierEditors[3] = {false, true};
    // Loading drops recent names that have no preset file, so without these two files the loaded
    // list would be empty and the states would differ.
    MakeRoutesPreset(temp, "Live \xC3\xA9");
    MakeRoutesPreset(temp, "Studio");

    CurrentEditorState = s;
    ASSERT_TRUE(SaveEditorState(temp.path()));
    const std::string text = ReadWholeFile(temp.path() / "editor.json");
    EXPECT_NE(text.find("\"Live \xC3\xA9\""), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    LoadEditorStateFrom(temp, nullptr);
    EXPECT_TRUE(SameState(CurrentEditorState, s));
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId, 0xFEDCBA9876543210ull);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardRandomVelocityMin, -64);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardFirstNote, 0);
    EXPECT_TRUE(CurrentEditorState.routeStates.at(0x8000000000000007ull).processorEditors.at(9).editorVisible);
    EXPECT_TRUE(CurrentEditorState.routeStates.at(5).outputModifierEditors.at(3).modifierPreviewVisible);
    // The root lives in two places, the editor state and the engine word. A load has to set both,
    // here from the marked 5 to the stored 11.
    EXPECT_EQ(GlobalScaleRoot.load(), 11);
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), text);  // loading never rewrites
}

// No folder or no file: nothing changes, not even the recent list (no prune) or the engine word.
TEST_F(EditorStateFileTest, NoFileOrNoFolderChangesNothing) {
    TempFolder temp;
    // Three ways to have no file: a folder without editor.json, an empty path, and a folder that
    // does not exist. LoadEditorState is called directly here because the helper passes only the
    // temporary folder's own path.
    for (const fs::path& folder : {temp.path(), fs::path(), temp.path() / "absent"}) {
        CurrentEditorState = EditorState{};
        CurrentEditorState.aboutVisible = true;
        CurrentEditorState.recentRoutePresets = {"Missing"};
        GlobalScaleRoot.store(5);
        LoadEditorState(folder);
        EXPECT_TRUE(CurrentEditorState.aboutVisible) << folder;
        EXPECT_EQ(CurrentEditorState.recentRoutePresets, std::vector<std::string>{"Missing"});
        EXPECT_EQ(GlobalScaleRoot.load(), 5);
    }
    // A folder under the file's name is neither read nor treated as damaged, so it must not be
    // moved to the .corrupt name.
    fs::create_directories(temp.path() / "editor.json");  // not a regular file: left alone
    LoadEditorStateFrom(temp, nullptr);
    EXPECT_TRUE(CurrentEditorState.aboutVisible);
    EXPECT_TRUE(fs::is_directory(temp.path() / "editor.json"));
    EXPECT_FALSE(fs::exists(temp.path() / "editor.json.corrupt"));
}

// Each missing key keeps its default; text after the value and unknown keys are ignored.
TEST_F(EditorStateFileTest, MissingKeysKeepTheDefaults) {
    TempFolder temp;
    CapturedLog log;
    LoadEditorStateFrom(temp, "{}");
    EXPECT_TRUE(SameState(CurrentEditorState, EditorState{}));
    // The file was read, so the marked 5 has to go even though the key is missing: the engine word
    // receives the default root of 0. This is where an empty object differs from no file at all.
    EXPECT_EQ(GlobalScaleRoot.load(), 0);

    // Parsing stops after the first complete value, so the unbalanced brace behind it does not
    // make the file unusable.
    LoadEditorStateFrom(temp, R"({"keyboardVisible": false, "unknown": [1], "globalScaleRoot": 7} trailing {)");
    EditorState expected;
    expected.keyboardVisible = false;
    expected.globalScaleRoot = 7;
    EXPECT_TRUE(SameState(CurrentEditorState, expected));
    EXPECT_EQ(GlobalScaleRoot.load(), 7);

    // Defaults also apply inside a map entry: one key is given, and the two other flags and the
    // nested maps stay at their defaults.
    LoadEditorStateFrom(temp, R"({"routeStates": [[8, {"editorVisible": true}]]})");
    ASSERT_EQ(CurrentEditorState.routeStates.size(), 1u);
    const RouteEditorState& route = CurrentEditorState.routeStates.at(8);
    EXPECT_TRUE(route.editorVisible);
    EXPECT_FALSE(route.configurationVisible || route.modifierPreviewVisible);
    EXPECT_TRUE(route.inputModifierEditors.empty() && route.processorEditors.empty());
    EXPECT_FALSE(fs::exists(temp.path() / "editor.json.corrupt"));
    EXPECT_TRUE(log.lines().empty());
}

// Integer fields: any number (fractions toward zero, integers wrapped to the width), booleans
// as 0 or 1 except for the 64-bit ids.
TEST_F(EditorStateFileTest, NumbersAreNarrowed) {
    TempFolder temp;
    // The adjacent literals join into one JSON object, so these conversions happen in a single
    // load and none of them may make the file unusable.
    LoadEditorStateFrom(temp,
                        R"({"globalScaleRoot": 263, "globalScaleType": true, "onscreenKeyboardVelocity": 4294967297,)"
                        R"( "onscreenKeyboardTranspose": -2.9, "onscreenKeyboardChannel": 16.99,)"
                        R"( "visualizerRouteUniqueId": -1, "onscreenKeyboardPlaybackUniqueId": 12.5,)"
                        R"( "onscreenKeyboardLatch": false})");
    EXPECT_EQ(CurrentEditorState.globalScaleRoot, 7);  // 263 mod 256
    EXPECT_EQ(GlobalScaleRoot.load(), 7);
    EXPECT_EQ(CurrentEditorState.globalScaleType, 1);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardVelocity, 1);  // 2^32 + 1
    // Fractions are cut toward zero, so -2.9 gives -2, where rounding down would give -3.
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardTranspose, -2);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardChannel, 16);
    EXPECT_EQ(CurrentEditorState.visualizerRouteUniqueId, 18446744073709551615ull);
    EXPECT_EQ(CurrentEditorState.onscreenKeyboardPlaybackUniqueId, 12u);
}

// Older files stored the whole MIDI range; the test reads the stored numbers.
TEST_F(EditorStateFileTest, KeyboardRangeMigration) {
    struct Case {
        const char* text;
        int32_t first, last;
    };
    // Each row gives the file text and the expected first and last note. The range changes to 21
    // to 108 only when both keys are stored as numbers equal to 0 and 127, with 0.0 and 127.0
    // counting as equal. One matching end is not enough: 0 with 120 stays as it is, and a lone 127
    // is paired with the default 21.
    const Case cases[] = {
        {R"({"onscreenKeyboardFirstNote": 0, "onscreenKeyboardLastNote": 127})", 21, 108},
        {R"({"onscreenKeyboardFirstNote": 0.0, "onscreenKeyboardLastNote": 127.0})", 21, 108},
        {R"({"onscreenKeyboardFirstNote": 0, "onscreenKeyboardLastNote": 120})", 0, 120},
        {R"({"onscreenKeyboardFirstNote": 1, "onscreenKeyboardLastNote": 127})", 1, 127},
        {R"({"onscreenKeyboardFirstNote": 0})", 0, 108},
        {R"({"onscreenKeyboardLastNote": 127})", 21, 127},
        // 0.5 and 127.9 read as 0 and 127, but the stored numbers are not 0 and 127.
        {R"({"onscreenKeyboardFirstNote": 0.5, "onscreenKeyboardLastNote": 127.9})", 0, 127},
        // false reads as 0, but it is not a stored number 0.
        {R"({"onscreenKeyboardFirstNote": false, "onscreenKeyboardLastNote": 127})", 0, 127},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        // The folder is reused, but the helper resets the state and overwrites the file, so no row
        // sees the notes of the row before.
        LoadEditorStateFrom(temp, c.text);
        EXPECT_EQ(CurrentEditorState.onscreenKeyboardFirstNote, c.first) << c.text;
        EXPECT_EQ(CurrentEditorState.onscreenKeyboardLastNote, c.last) << c.text;
    }
}

TEST_F(EditorStateFileTest, MapPairsNullValuesAndRepeatedKeys) {
    TempFolder temp;
    LoadEditorStateFrom(temp, R"({"routeStates": [[3, null], [4, {"configurationVisible": true}, "extra"],)"
                              R"( [4, {"editorVisible": true}], [6, {"inputModifierEditors": [[1, null], [2, {}],)"
                              R"( [2, {"editorVisible": true}], [3, {"modifierPreviewVisible": true}]]}]]})");
    // Keys 3, 4 and 6. The null value of 3 still creates an entry with defaults, the second pair
    // for 4 adds nothing, and the extra element in the first pair for 4 is ignored. A pair may be
    // longer than two elements but not shorter, as the unusable texts further down show.
    ASSERT_EQ(CurrentEditorState.routeStates.size(), 3u);
    const RouteEditorState& three = CurrentEditorState.routeStates.at(3);
    EXPECT_FALSE(three.configurationVisible || three.editorVisible || three.modifierPreviewVisible);
    EXPECT_TRUE(CurrentEditorState.routeStates.at(4).configurationVisible);  // the first pair wins
    EXPECT_FALSE(CurrentEditorState.routeStates.at(4).editorVisible);
    const auto& editors = CurrentEditorState.routeStates.at(6).inputModifierEditors;
    ASSERT_EQ(editors.size(), 3u);
    EXPECT_FALSE(editors.at(1).editorVisible || editors.at(1).modifierPreviewVisible);
    // The first pair for 2 is an empty object, and it still wins over the later pair that sets the
    // flag: repeated keys are not merged.
    EXPECT_FALSE(editors.at(2).editorVisible);  // the first pair wins
    EXPECT_TRUE(editors.at(3).modifierPreviewVisible);
    EXPECT_FALSE(editors.at(3).editorVisible);
}

// Loading keeps, in stored order, the first of each name whose routes preset exists; unsafe
// names never reach the file system; the file is not rewritten by the prune.
TEST_F(EditorStateFileTest, RecentListIsPrunedWithoutSaving) {
    TempFolder temp;
    MakeRoutesPreset(temp, "B");
    MakeRoutesPreset(temp, "A");
    // From inside the presets folder, ../x.routes.json leads to this file. A mere check for
    // existence would therefore keep the name; it has to be refused for its form.
    WriteWholeFile(temp.path() / "x.routes.json", "{}");  // what "../x" would reach
    const char* const text = R"({"recentRoutePresets": ["B", "Gone", "A", "B", "../x", "", "A"]})";
    LoadEditorStateFrom(temp, text);
    // Traced through the list: B stays, Gone has no file, A stays, the second B is a repeat, ../x
    // and the empty name are refused, and the last A is a repeat. The order is the stored one, not
    // sorted.
    EXPECT_EQ(CurrentEditorState.recentRoutePresets, (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), text);
}

// A file that does not parse or holds a wrong type: all defaults, root 0, the prune, and the
// user's file kept aside with one warning.
TEST_F(EditorStateFileTest, UnusableFileGivesDefaultsAndIsKept) {
    // The texts go from broken JSON, over valid JSON that is not an object, to objects with one
    // wrong type at growing depth. Null is accepted as the value of a map pair but not for a plain
    // field. A boolean is accepted by the narrower integer fields but not by the 64-bit ids. The
    // row with a valid root of 7 beside a null channel shows that a load is all or nothing: the 7
    // must not survive.
    const char* const texts[] = {
        "",
        "not json",
        R"({"logVisible": )",
        "null",
        "[1, 2]",
        "7",
        R"({"logVisible": 1})",
        R"({"routingVisible": "true"})",
        R"({"globalScaleRoot": "7"})",
        R"({"globalScaleRoot": 7, "onscreenKeyboardChannel": null})",
        R"({"onscreenKeyboardPlaybackUniqueId": true})",
        R"({"recentRoutePresets": "A"})",
        R"({"recentRoutePresets": ["A", 1]})",
        R"({"routeStates": {}})",
        R"({"routeStates": [[1]]})",
        R"({"routeStates": [5]})",
        R"({"routeStates": [["1", {}]]})",
        R"({"routeStates": [[true, {}]]})",
        R"({"routeStates": [[1, []]]})",
        R"({"routeStates": [[1, {"editorVisible": 1}]]})",
        R"({"routeStates": [[1, {"processorEditors": {}}]]})",
        R"({"routeStates": [[1, {"processorEditors": [[1, 5]]}]]})",
        R"({"routeStates": [[1, {"outputModifierEditors": [[1]]}]]})",
        R"({"routeStates": [[1, {"inputModifierEditors": [[1, {"editorVisible": "yes"}]]}]]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // A new folder and a new log for each text, so the kept copy and the single warning can
        // only come from this load.
        TempFolder temp;
        CapturedLog log;
        LoadEditorStateFrom(temp, text);
        EXPECT_TRUE(SameState(CurrentEditorState, EditorState{}));
        EXPECT_EQ(GlobalScaleRoot.load(), 0);
        // The file is moved, not copied. Under its old name it would be found unusable and
        // reported again by the next load.
        EXPECT_FALSE(fs::exists(temp.path() / "editor.json"));
        EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json.corrupt"), text);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("editor.json.corrupt"), std::string::npos);
    }
}

// A later save writes a fresh file and leaves the kept one alone.
TEST_F(EditorStateFileTest, SaveAfterAnUnusableFileKeepsTheCopy) {
    TempFolder temp;
    CapturedLog log;
    // One wrong type spoils the whole file, so the valid aboutVisible of true is lost as well, and
    // the save that follows writes plain defaults.
    LoadEditorStateFrom(temp, R"({"logVisible": 1, "aboutVisible": true})");
    ASSERT_TRUE(SaveEditorState(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), kDefaultEditorText);
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json.corrupt"), R"({"logVisible": 1, "aboutVisible": true})");
}

TEST_F(EditorStateFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    TempFolder temp;
    WriteWholeFile(temp.path() / "editor.json", "old");
    // A folder sits at the path where the save of this thread would put its temporary file, so
    // writing fails before the old file is touched.
    fs::create_directories(ThisThreadTemporaryPath(temp.path() / "editor.json"));
    CurrentEditorState = EditorState{};
    CapturedLog log;
    EXPECT_FALSE(SaveEditorState(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json"), "old");
    EXPECT_EQ(log.lines().size(), 1u);

    WriteWholeFile(temp.path() / "file", "x");
    EXPECT_FALSE(SaveEditorState(temp.path() / "file"));
    EXPECT_FALSE(SaveEditorState(fs::path()));
    // One line for the blocked temporary file, one for a state folder that is really a regular
    // file, and one for the empty path: each failed save reports itself once.
    EXPECT_EQ(log.lines().size(), 3u);
}

// Damaged copies of a real file: each either loads (the file stays) or gives the defaults with
// the file kept aside, byte for byte; never anything else.
TEST_F(EditorStateFileTest, DamagedFilesLoadOrAreKept) {
    TempFolder temp;
    CurrentEditorState = MapsState();
    ASSERT_TRUE(SaveEditorState(temp.path()));
    const std::string original = ReadWholeFile(temp.path() / "editor.json");
    // The seed is fixed, and the C++ standard fixes the output of mt19937. The draws are reduced
    // with % and not with a distribution, whose results may differ between libraries, so a failing
    // round can be repeated.
    std::mt19937 random(20261213);
    const std::string alphabet = "{}[],:\"0123456789-.etruefalsn \\";
    int keptAside = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = original;
        const int edits = 1 + static_cast<int>(random() % 4);
        // An erase can empty a short text, and the next line would then take a remainder by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = random() % text.size();
            switch (random() % 3) {
                case 0:
                    text[at] = alphabet[random() % alphabet.size()];
                    break;
                case 1:
                    // Removes one to eight characters; erase stops at the end of the text when
                    // fewer are left.
                    text.erase(at, 1 + random() % 8);
                    break;
                default:
                    text.insert(at, 1, alphabet[random() % alphabet.size()]);
                    break;
            }
        }
        SCOPED_TRACE(text);
        // Clears the copy kept by the round before, so that a .corrupt file found below belongs to
        // this round. The helper overwrites editor.json itself.
        fs::remove(temp.path() / "editor.json.corrupt");
        CapturedLog log;
        LoadEditorStateFrom(temp, text.c_str());
        // Whether editor.json is still there tells the two outcomes apart. If it is, the load
        // succeeded, perhaps with other values than the original, so only the agreement of state
        // and engine word is checked.
        if (fs::exists(temp.path() / "editor.json")) {
            EXPECT_FALSE(fs::exists(temp.path() / "editor.json.corrupt"));
            EXPECT_TRUE(log.lines().empty());
            EXPECT_EQ(GlobalScaleRoot.load(), CurrentEditorState.globalScaleRoot);
        } else {
            ++keptAside;
            EXPECT_EQ(ReadWholeFile(temp.path() / "editor.json.corrupt"), text);
            EXPECT_TRUE(SameState(CurrentEditorState, EditorState{}));
            EXPECT_EQ(GlobalScaleRoot.load(), 0);
        }
    }
    // Makes sure the branch for kept files was exercised: a loader that accepts nearly anything,
    // or edits that hardly do damage, would fail here.
    EXPECT_GT(keptAside, 100);  // the damage mostly breaks the text
}

}  // namespace
