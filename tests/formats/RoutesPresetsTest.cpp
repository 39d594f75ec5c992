// Routes presets and single route presets in a temporary application data folder: round trips,
// the exact text, the key migrations, unsafe names, failed loads and failed writes, the load order
// (snapshot, triggers, recent list, saved hash).
// Presets.h comes before Snapshots.h: its enumerator Routes would shadow the global route list.
#include "formats/Presets.h"
#include "formats/RoutesPresets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "StateFileTestSupport.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/Snapshots.h"
#include "formats/RecordJson.h"
#include "tests/ProgramState.h"

namespace fs = std::filesystem;
using Korvane::Modifier;
using nlohmann::json;

namespace {

// Every test starts from and leaves behind an empty set-up, the default words, the default pending
// metadata and an empty processing queue.
class RoutesPresetsTest : public ProgramStateTest {
protected:
    // A new fixture object is made for each test, but the preset metadata and the processing queue
    // are globals that outlive it. Resetting them both before and after the body keeps a test that
    // stops halfway at an ASSERT from affecting the next one.
    void SetUp() override { Reset(); }
    void TearDown() override {
        Reset();
        ReleaseRetiredSnapshots();
    }
    // Puts the pending metadata of the four kinds back to a default PresetMetadata, because a save
    // writes whatever is pending there, and starts the queue afresh so that events left from
    // earlier steps are not taken by a later check. Static, so it touches globals and not the
    // fixture's own members.
    static void Reset() {
        for (PresetKind kind :
             {PresetKind::AllRoutes, PresetKind::Route, PresetKind::Modifiers, PresetKind::Arpeggiator})
            PendingPresetMetadata(kind) = PresetMetadata{};
        InitMidiProcessingQueue();
    }

    // Drains the queue in order until TakeMidiEvent returns false, so a second call sees just what
    // was queued in between. The same event object is moved from and then filled again by the next
    // take.
    static std::vector<MidiEvent> TakeAll() {
        std::vector<MidiEvent> events;
        MidiEvent event;
        while (TakeMidiEvent(event, false)) events.push_back(std::move(event));
        return events;
    }

    // Load options wired to the fixture: the recent list is changed in place through a pointer and
    // each request to save the editor state raises a counter. Both refer to this object, so the
    // options must not outlive the test. The lock flags keep their defaults;
    // TempoAndScaleMaskRules sets them itself.
    RoutesPresetLoadOptions Options() {
        RoutesPresetLoadOptions options;
        options.recentRoutePresets = &recent;
        options.saveEditorState = [this] { ++editorSaves; };
        return options;
    }

    // One level below the temporary folder, and not created here: a test that needs the folder to
    // exist before a load has to make it.
    fs::path App() const { return temp.path() / "app"; }
    fs::path Presets() const { return temp.path() / "app" / "presets"; }
    // Writes a preset file by hand, without going through the save functions. The name must carry
    // its full ending, ".routes.json" for a whole set-up or ".route.json" for a single route.
    // Several tests call this before any folder exists, so WriteWholeFile has to make the missing
    // parent folders.
    void WritePreset(const std::string& fileName, const std::string& text) const {
        WriteWholeFile(Presets() / fileName, text);
    }

    TempFolder temp;
    std::vector<std::string> recent;
    int editorSaves = 0;
};

Modifier MakeModifier(uint64_t id, uint32_t number, int8_t transpose) {
    Modifier modifier;
    modifier.uniqueId = id;
    modifier.number = number;
    modifier.type = Korvane::ModifierType::Transpose;
    modifier.transpose = transpose;
    return modifier;
}

// Builds a route with a modifier chain for the route itself, for input port 7 and for output port
// 12, plus one processor. The inner ids are fixed offsets from the route's id: 1001 gives
// modifiers 1101, 1102, 1201, 1202 and 1301 and processor 1401. Routes with neighbouring ids share
// some of them: 1 and 2 both contain modifier 102.
Route SampleRoute(uint64_t id, const std::string& name) {
    Route route;
    route.uniqueId = id;
    route.name = name;
    route.inputs = {7};
    route.outputs = {11, 12};
    route.voiceSplitting = VoiceSplitting::TopDown;
    route.modifiers = {MakeModifier(id + 100, 3, 5), MakeModifier(id + 101, 3, -2)};  // duplicate numbers
    // Both modifiers carry number 9, a duplicate inside one chain, while the transposes 1 and 2
    // still tell them apart.
    route.inputModifiers[7] = {MakeModifier(id + 200, 9, 1), MakeModifier(id + 201, 9, 2)};
    route.outputModifiers[12] = {MakeModifier(id + 300, 0, 4)};
    Korvane::Processor processor;
    processor.uniqueId = id + 400;
    processor.settings.stepCount = 3;
    processor.settings.ResizeSteps();
    route.processors = {processor};
    return route;
}

std::vector<uint64_t> RouteIds(const RouteList& routes) {
    std::vector<uint64_t> ids;
    for (const Route& route : routes) ids.push_back(route.uniqueId);
    return ids;
}

// The set drops repeats, so the sizes match just when no number occurs twice: a chain numbered 3,
// 3 gives 1 against 2 and fails. An empty chain counts as unique.
bool NumbersUnique(const std::vector<Modifier>& chain) {
    std::set<uint32_t> numbers;
    for (const Modifier& modifier : chain) numbers.insert(modifier.number);
    return numbers.size() == chain.size();
}

// A snapshot of everything a routes preset load may change.
struct SetUpState {
    std::vector<uint64_t> routeIds;
    std::vector<std::string> routeNames;
    uint16_t bpm;
    uint16_t mask;
    uint64_t savedHash;
    std::vector<uint64_t> snapshotIds;
    // Tells a second publication from none at all: publishing the same routes again would leave
    // the ids equal but move the generation.
    uint64_t snapshotGeneration;

    static SetUpState Now() {
        // Aggregate initialisation follows the order in which the members are declared, so a new
        // member needs its value at the matching place. The names start empty and are filled by
        // the loop below.
        SetUpState state{RouteIds(Routes),           {},
                         InternalClockBpm.load(),    GlobalScaleMask.load(),
                         LastSavedConfigurationHash, RouteIds(*RoutesSnapshot.Load()),
                         RoutesSnapshot.Generation()};
        for (const Route& route : Routes) state.routeNames.push_back(route.name);
        return state;
    }
    // The defaulted comparison covers all members, so a field added to the struct is compared
    // without further work.
    bool operator==(const SetUpState&) const = default;
};

// ---------------------------------------------------------------- round trips and text

TEST_F(RoutesPresetsTest, RoutesPresetRoundTripRestoresTheWholeSetUp) {
    // The second name holds a two-byte UTF-8 character, so the trip through the file also covers
    // text outside ASCII.
    Routes = {SampleRoute(1001, "Piano"), SampleRoute(2002, "Str\xC3\xA9ngs")};
    InternalClockBpm.store(140);
    GlobalScaleMask.store(0x0A5);
    // Taken before the save, so it is an independent expectation for what the save stores. The
    // argument order is routes, scale mask, tempo; mask and tempo are both plain numbers and easy
    // to swap.
    const uint64_t expectedHash = ConfigurationHashOf(Routes, 0x0A5, 140);
    ASSERT_TRUE(SaveRoutesPreset(App(), "Set"));
    EXPECT_EQ(LastSavedConfigurationHash, expectedHash);
    EXPECT_EQ(SavedRouteHashes.at(1001), HashRoute(Routes[0]));

    // A fresh state, as after a restart.
    Reset();
    // Differs from the saved 140, so finding 140 after the load proves that the tempo came from
    // the file.
    InternalClockBpm.store(90);
    ASSERT_TRUE(LoadRoutesPreset(App(), "Set", Options()));
    ASSERT_EQ(RouteIds(Routes), (std::vector<uint64_t>{1001, 2002}));
    EXPECT_EQ(Routes[1].name, "Str\xC3\xA9ngs");
    EXPECT_EQ(Routes[0].voiceSplitting, VoiceSplitting::TopDown);
    EXPECT_EQ(Routes[0].outputs, (std::vector<uint64_t>{11, 12}));
    // Ids stay as stored; numbers are made unique in every chain.
    EXPECT_EQ(Routes[0].modifiers[0].uniqueId, 1101u);
    EXPECT_EQ(Routes[0].modifiers[1].uniqueId, 1102u);
    EXPECT_EQ(Routes[0].modifiers[1].transpose, -2);
    EXPECT_EQ(Routes[0].inputModifiers.at(7)[1].uniqueId, 1202u);
    EXPECT_EQ(Routes[0].processors.at(0).uniqueId, 1401u);
    // SampleRoute numbers these chains 3, 3 and 9, 9, so the checks hold only if the load has
    // renumbered them. The ids above must stay as stored all the same.
    EXPECT_TRUE(NumbersUnique(Routes[0].modifiers));
    EXPECT_TRUE(NumbersUnique(Routes[0].inputModifiers.at(7)));
    EXPECT_EQ(InternalClockBpm.load(), 140);
    EXPECT_EQ(GlobalScaleMask.load(), 0x0A5);
    // Saved hash and snapshot: the loaded set-up, published at once.
    EXPECT_EQ(LastSavedConfigurationHash, expectedHash);
    // expectedHash was worked out while the chains still had duplicate numbers. The renumbering
    // during the load must therefore not show in the hash, or a set-up that was just loaded would
    // differ from its saved state.
    EXPECT_EQ(LastPublishedRoutesHash, expectedHash);
    EXPECT_EQ(RouteIds(*RoutesSnapshot.Load()), (std::vector<uint64_t>{1001, 2002}));
    EXPECT_EQ(SavedRouteHashes.at(2002), HashRoute(Routes[1]));
    EXPECT_EQ(recent, std::vector<std::string>{"Set"});
    EXPECT_EQ(editorSaves, 1);
}

TEST_F(RoutesPresetsTest, RoutesPresetGoldenText) {
    // A save takes the metadata from this pending record, not from a parameter, so it has to be
    // filled in before the save below.
    PresetMetadata& pending = PendingPresetMetadata(PresetKind::AllRoutes);
    pending.group = "Liv\xC3\xA9";
    pending.icon = "star";
    // All three values are exact in binary, so their decimal text is short and does not depend on
    // rounding.
    pending.color = {1.0f, 0.5f, 0.25f};
    InternalClockBpm.store(133);
    // 0x0AB5 is 10 * 256 + 181 = 2741, the decimal number in the expected text.
    GlobalScaleMask.store(0x0AB5);
    ASSERT_TRUE(SaveRoutesPreset(App(), "Golden"));
    const std::string expected =
        "{\n"
        "  \"globalScaleMask\": 2741,\n"
        "  \"internalClockBpm\": 133,\n"
        "  \"metadata\": {\n"
        "    \"color\": [\n"
        "      1.0,\n"
        "      0.5,\n"
        "      0.25\n"
        "    ],\n"
        "    \"group\": \"Liv\xC3\xA9\",\n"
        "    \"icon\": \"star\"\n"
        "  },\n"
        "  \"routes\": []\n"
        "}";
    EXPECT_EQ(ReadWholeFile(Presets() / "Golden.routes.json"), expected);
    EXPECT_EQ(FolderNames(Presets()), std::vector<std::string>{"Golden.routes.json"});  // no temporary left
}

TEST_F(RoutesPresetsTest, RoutePresetGoldenTextAndRoundTrip) {
    Route route;
    route.uniqueId = 77;
    route.name = "One";
    route.outputs = {5};
    ASSERT_TRUE(SaveRoutePreset(App(), "Solo", route));
    const std::string text = ReadWholeFile(Presets() / "Solo.route.json");
    // The start is compared as text and the rest of the route as JSON further down. The metadata
    // is the default one, its colour floats widened to double, and the unset clock port is the
    // largest 64-bit number, 2^64 - 1, which has to be written unsigned and not as -1.
    const std::string head =
        "{\n"
        "  \"metadata\": {\n"
        "    \"color\": [\n"
        "      0.7568628191947937,\n"
        "      0.3333333134651184,\n"
        "      1.0\n"
        "    ],\n"
        "    \"group\": \"Default\",\n"
        "    \"icon\": \"sliders\"\n"
        "  },\n"
        "  \"route\": {\n"
        "    \"clockInputPortId\": 18446744073709551615,\n"
        "    \"enabled\": true,\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Must stop the test here: on an empty text, size() - 6 would wrap round to a huge position
    // and substr would throw.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 6), "\n  }\n}");  // no final line break
    EXPECT_EQ(json::parse(text)["route"], RouteToJson(route));
    // Saving a route preset does not mark the set-up as saved.
    EXPECT_EQ(LastSavedConfigurationHash, 0u);

    // The target has its own id, 5000, while the file holds 77. A load into an existing route
    // takes over the content but keeps the target's identity.
    Route target;
    target.uniqueId = 5000;
    ASSERT_TRUE(LoadRoutePreset(App(), "Solo", target));
    EXPECT_EQ(target.uniqueId, 5000u);
    EXPECT_EQ(target.name, "One");
    EXPECT_EQ(target.outputs, (std::vector<uint64_t>{5}));
}

TEST_F(RoutesPresetsTest, SavingReplacesAnExistingPreset) {
    Routes = {SampleRoute(1, "First")};
    ASSERT_TRUE(SaveRoutesPreset(App(), "Same"));
    Routes = {SampleRoute(2, "Second"), SampleRoute(3, "Third")};
    ASSERT_TRUE(SaveRoutesPreset(App(), "Same"));
    // Empties the list first, so the ids 2 and 3 can only come from the file. Finding 1 would mean
    // that the second save had not replaced the first.
    Routes.clear();
    ASSERT_TRUE(LoadRoutesPreset(App(), "Same", Options()));
    EXPECT_EQ(RouteIds(Routes), (std::vector<uint64_t>{2, 3}));
}

// ---------------------------------------------------------------- values read on load

TEST_F(RoutesPresetsTest, TempoAndScaleMaskRules) {
    struct Case {
        const char* name;
        std::string text;
        bool tempoLocked;
        bool scaleLocked;
        uint16_t bpm;   // starting tempo 99
        uint16_t mask;  // starting mask 0x123
    };
    // A tempo is first cut to 16 bits and then held within 20 to 300: 65636 - 65536 = 100 is kept,
    // while 70000 - 65536 = 4464 ends at 300 and -5 becomes 65531, also 300. A mask loses all but
    // its low 12 bits, so -1 gives 0xFFF. Missing values differ: without a tempo the result is
    // 120, which is why the mask cases expect it, but without a usable mask the current one stays.
    const std::vector<Case> cases{
        {"tempo kept within range", R"({"internalClockBpm": 75})", false, false, 75, 0x123},
        {"tempo below 20", R"({"internalClockBpm": 10})", false, false, 20, 0x123},
        {"tempo above 300", R"({"internalClockBpm": 1000})", false, false, 300, 0x123},
        {"70000 narrows to 4464", R"({"internalClockBpm": 70000})", false, false, 300, 0x123},
        {"65556 narrows to 20", R"({"internalClockBpm": 65556})", false, false, 20, 0x123},
        {"65636 narrows to 100", R"({"internalClockBpm": 65636})", false, false, 100, 0x123},
        {"-5 narrows to 65531", R"({"internalClockBpm": -5})", false, false, 300, 0x123},
        {"missing tempo gives 120", R"({})", false, false, 120, 0x123},
        {"tempo locked", R"({"internalClockBpm": 75})", true, false, 99, 0x123},
        {"mask cut to 12 bits", R"({"globalScaleMask": 65535})", false, false, 120, 0xFFF},
        {"mask kept bits", R"({"globalScaleMask": 421})", false, false, 120, 421},
        {"negative mask as integer", R"({"globalScaleMask": -1})", false, false, 120, 0xFFF},
        {"fractional mask ignored", R"({"globalScaleMask": 1.5})", false, false, 120, 0x123},
        {"string mask ignored", R"({"globalScaleMask": "x"})", false, false, 120, 0x123},
        {"null mask ignored", R"({"globalScaleMask": null})", false, false, 120, 0x123},
        {"scale locked", R"({"globalScaleMask": 5})", false, true, 120, 0x123},
        {"trailing text ignored", R"({"internalClockBpm": 200} garbage)", false, false, 200, 0x123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Both starting values are valid and differ from what the files would give, so an
        // untouched value can be told from a loaded one.
        InternalClockBpm.store(99);
        GlobalScaleMask.store(0x123);
        WritePreset("T.routes.json", c.text);
        RoutesPresetLoadOptions options = Options();
        options.internalClockBpmLocked = c.tempoLocked;
        options.globalScaleLocked = c.scaleLocked;
        ASSERT_TRUE(LoadRoutesPreset(App(), "T", options));
        EXPECT_EQ(InternalClockBpm.load(), c.bpm);
        EXPECT_EQ(GlobalScaleMask.load(), c.mask);
        EXPECT_TRUE(Routes.empty());
        // The saved hash must describe the values in force after the load, not those in the file:
        // with the tempo locked it is built from 99, although the file says 75. Otherwise the
        // set-up would count as changed right after loading.
        EXPECT_EQ(LastSavedConfigurationHash, ConfigurationHashOf({}, c.mask, c.bpm));
    }
}

// ---------------------------------------------------------------- migrations

TEST_F(RoutesPresetsTest, RenameJsonKeyReachesEveryDepth) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;
    };
    // When old and new key stand side by side, the old one is dropped and the new value stays. A
    // value under a renamed key is searched as well, so {"a": {"a": 1}} changes at both levels.
    // Strings that merely equal the old key are values and stay.
    const std::vector<Case> cases{
        {"top level", R"({"a": 1})", R"({"b": 1})"},
        {"new key wins", R"({"a": 1, "b": 2})", R"({"b": 2})"},
        {"inside arrays and objects", R"([{"x": [{"a": {"a": 3}}]}, 4])", R"([{"x": [{"b": {"b": 3}}]}, 4])"},
        {"inner renamed before outer", R"({"a": {"a": 1}, "c": null})", R"({"b": {"b": 1}, "c": null})"},
        {"values untouched", R"({"k": "a"})", R"({"k": "a"})"},
        {"scalar", R"(5)", R"(5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json value = json::parse(c.before);
        RenameJsonKey(value, "a", "b");
        // Comparing parsed values leaves key order and spacing out of the check.
        EXPECT_EQ(value, json::parse(c.after));
    }
}

// An older routes preset: "divisiScheme" in every route becomes "voiceSplitting", unless both are there.
TEST_F(RoutesPresetsTest, OldRoutesPresetIsMigrated) {
    // Starts from today's JSON and puts the old key back, so all other fields stay in step with
    // RouteToJson when the format grows.
    json oldRoute = RouteToJson(SampleRoute(10, "Old"));
    oldRoute.erase("voiceSplitting");
    oldRoute["divisiScheme"] = 2;
    // The two keys disagree on purpose: 1 is BottomUp and 2 is TopDown, so the result shows which
    // one was used. The new key has to win.
    json bothKeys = RouteToJson(SampleRoute(20, "Both"));
    bothKeys["voiceSplitting"] = 1;
    bothKeys["divisiScheme"] = 2;
    // The inner braces hold two JSON objects, not key and value pairs, so they become an array of
    // two routes.
    WritePreset("Old.routes.json", json{{"routes", {oldRoute, bothKeys}}, {"internalClockBpm", 100}}.dump());

    ASSERT_TRUE(LoadRoutesPreset(App(), "Old", Options()));
    ASSERT_EQ(Routes.size(), 2u);
    EXPECT_EQ(Routes[0].voiceSplitting, VoiceSplitting::TopDown);
    EXPECT_EQ(Routes[1].voiceSplitting, VoiceSplitting::BottomUp);
}

// No calibration-point migration on routes presets; it runs on single route presets.
TEST_F(RoutesPresetsTest, CalibrationPointsMigrateOnlyInRoutePresets) {
    Route route = SampleRoute(10, "Cal");
    json routeJson = RouteToJson(route);
    json& modifier = routeJson["modifiers"][0];
    // Without this the modifier would already have its points in the new form, and the check could
    // not tell whether the migration had made them.
    modifier.erase("curvePoints");
    modifier["curveType"] = 3;
    modifier["calibrationPoints"] = json::array();
    // Point i has in = i * 10 and out = i * 10 + 1, so each point found later names its source:
    // {50, 51} can only be the one at index 5.
    for (int i = 0; i < 8; ++i) modifier["calibrationPoints"].push_back({{"in", i * 10}, {"out", i * 10 + 1}});
    routeJson.erase("voiceSplitting");
    routeJson["divisiScheme"] = 1;

    WritePreset("Cal.route.json", json{{"route", routeJson}}.dump());
    Route target;
    target.uniqueId = 1;
    ASSERT_TRUE(LoadRoutePreset(App(), "Cal", target));
    EXPECT_EQ(target.voiceSplitting, VoiceSplitting::BottomUp);
    // The used levels of an 8-point standard calibration: 0, 2, 4, 5, 7.
    EXPECT_EQ(target.modifiers[0].curvePoints,
              (std::vector<CurvePoint>{{0, 1}, {20, 21}, {40, 41}, {50, 51}, {70, 71}}));

    // The same route JSON goes into a routes preset. The key rename still applies there, but the
    // old calibration points are not converted, so the curve stays empty.
    WritePreset("Cal.routes.json", json{{"routes", {routeJson}}}.dump());
    ASSERT_TRUE(LoadRoutesPreset(App(), "Cal", Options()));
    EXPECT_EQ(Routes.at(0).voiceSplitting, VoiceSplitting::BottomUp);
    EXPECT_TRUE(Routes.at(0).modifiers[0].curvePoints.empty());
}

// ---------------------------------------------------------------- load order and triggers

TEST_F(RoutesPresetsTest, LoadPublishesThenFiresEveryRoutesTriggersInListOrder) {
    // The route has outputs 11 and 12. A trigger that names no port goes to both in their order,
    // while the one on the second route names port 12 and gives a single event.
    Route first = SampleRoute(1, "A");
    RouteTrigger note;
    note.message = 0;
    note.note = 60;
    note.velocity = 100;  // every output: 11 then 12
    RouteTrigger later;
    later.when = 1;  // not on load
    first.triggers = {note, later};
    Route second = SampleRoute(2, "B");
    RouteTrigger program;
    program.message = 2;
    program.program = 5;
    program.outputPortId = 12;
    second.triggers = {program};
    Routes = {first, second};
    ASSERT_TRUE(SaveRoutesPreset(App(), "Trig"));
    EXPECT_TRUE(TakeAll().empty());  // saving fires nothing

    Reset();
    ASSERT_TRUE(LoadRoutesPreset(App(), "Trig", Options()));
    struct Expected {
        uint64_t route;
        uint64_t target;
        uint32_t word0;
    };
    // Each word is a MIDI 1.0 channel message in a Universal MIDI Packet: type 2, group 0, then
    // the status byte and two data bytes. Note 60 at velocity 100 gives 90 3C 64, and program 5
    // gives C0 05 00. The trigger with when = 1 must add no entry.
    const std::vector<Expected> expected{{1, 11, 0x20903C64u}, {1, 12, 0x20903C64u}, {2, 12, 0x20C00500u}};
    const std::vector<MidiEvent> events = TakeAll();
    // Stops on a wrong count, since the loop uses the same index for both lists.
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].kind, MidiEventKind::DirectOutput);
        ASSERT_TRUE(events[i].route.has_value());
        EXPECT_EQ(events[i].route->uniqueId, expected[i].route);
        EXPECT_EQ(events[i].targetPortId, expected[i].target);
        EXPECT_EQ(events[i].words, (UmpWords{expected[i].word0, 0, 0, 0}));
    }
    // The snapshot the MIDI thread will use for them is already the loaded one.
    EXPECT_EQ(RouteIds(*RoutesSnapshot.Load()), (std::vector<uint64_t>{1, 2}));
}

TEST_F(RoutesPresetsTest, RecentListKeepsMostRecentFirstWithoutDuplicates) {
    ASSERT_TRUE(SaveRoutesPreset(App(), "A"));
    ASSERT_TRUE(SaveRoutesPreset(App(), "B"));
    ASSERT_TRUE(SaveRoutesPreset(App(), "C"));
    // The list goes from A to B, A and then to A, B: loading a listed preset moves it to the front
    // and does not add it again. Each load also asks once for the editor state to be saved, hence
    // three.
    for (const char* name : {"A", "B", "A"}) ASSERT_TRUE(LoadRoutesPreset(App(), name, Options()));
    EXPECT_EQ(recent, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(editorSaves, 3);

    // A deleted preset, a duplicate and an unsafe name go at the next pruning.
    ASSERT_TRUE(DeletePreset(App(), "B", PresetKind::AllRoutes));
    // The load moves A from third place to the front, then B goes because its file is deleted, the
    // second C as a repeat, and "../A" and the empty name as unsafe. What is left is A, C.
    recent = {"C", "B", "A", "C", "../A", ""};
    ASSERT_TRUE(LoadRoutesPreset(App(), "A", Options()));
    EXPECT_EQ(recent, (std::vector<std::string>{"A", "C"}));
}

TEST_F(RoutesPresetsTest, PruningSavesOnlyWhenAskedAndChanged) {
    ASSERT_TRUE(SaveRoutesPreset(App(), "A"));
    int saves = 0;
    // The return value tells whether the list changed, and the third argument whether a change may
    // be saved. The callback runs only when both hold: the first call changes nothing, the second
    // changes the list but was not asked to save, and the third does both.
    const auto save = [&saves] { ++saves; };
    std::vector<std::string> list{"A"};
    EXPECT_FALSE(PruneRecentRoutePresets(App(), list, true, save));
    EXPECT_EQ(saves, 0);
    list = {"A", "Gone", "A"};
    EXPECT_TRUE(PruneRecentRoutePresets(App(), list, false, save));
    EXPECT_EQ(list, std::vector<std::string>{"A"});
    EXPECT_EQ(saves, 0);
    list = {"Gone", "A"};
    EXPECT_TRUE(PruneRecentRoutePresets(App(), list, true, save));
    EXPECT_EQ(list, std::vector<std::string>{"A"});
    EXPECT_EQ(saves, 1);
    // A route preset of the same name is not a routes preset.
    Route route;
    ASSERT_TRUE(SaveRoutePreset(App(), "OnlyRoute", route));
    list = {"OnlyRoute"};
    // The callback can be left out when no saving is asked for.
    PruneRecentRoutePresets(App(), list, false);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(RoutesPresetExists(App(), "A"));
    EXPECT_FALSE(RoutesPresetExists(App(), "OnlyRoute"));
    EXPECT_FALSE(RoutesPresetExists("", "A"));
}

// ---------------------------------------------------------------- failed loads

// A preset that is missing or cannot be read leaves the set-up in use exactly as it was.
TEST_F(RoutesPresetsTest, FailedLoadLeavesTheSetUpUnchanged) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
    };
    // The case with good routes before a bad tempo matters most: its routes read well, so the load
    // must have read the whole document before it replaces anything. The two null texts differ:
    // one means no file, the other is built in the loop because 5000 brackets are too long to
    // write here.
    const std::vector<Case> cases{
        {"missing file", nullptr},
        {"empty file", ""},
        {"not JSON", "routes"},
        {"not an object", "[1, 2]"},
        {"routes not an array", R"({"routes": 5})"},
        {"route of the wrong type", R"({"routes": [7]})"},
        {"route field of the wrong type", R"({"routes": [{"name": 3}]})"},
        {"tempo a string", R"({"routes": [], "internalClockBpm": "fast"})"},
        {"broken after good routes", R"({"routes": [{"name": "x"}], "internalClockBpm": [1]})"},
        {"nested too deep", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Routes = {SampleRoute(1, "Live")};
        RouteTrigger trigger;
        // A trigger with the default "when" fires on load in the test above, so it would show up
        // in the queue if a failed load still reached that step.
        Routes[0].triggers = {trigger};
        InternalClockBpm.store(99);
        GlobalScaleMask.store(0x123);
        const uint64_t hash = ComputeConfigurationHash(true);
        LastSavedConfigurationHash = hash;
        // Publishes the live routes under their own hash, so snapshot, saved hash and route list
        // agree before the load and any later publication moves the generation.
        PublishRoutesSnapshot(hash);
        recent = {"Keep"};
        // Gives the recent entry a real file. Pruning would have no reason to drop it, so the list
        // can be expected to stay exactly as it is.
        WritePreset("Keep.routes.json", "{}");
        editorSaves = 0;
        // Clears what the previous case wrote, so the cases do not depend on their order. Removing
        // a file that is not there is no error.
        fs::remove(Presets() / "Bad.routes.json");
        std::string text;
        if (c.text != nullptr) text = c.text;
        if (std::string_view(c.name) == "nested too deep") text = std::string(5000, '[') + std::string(5000, ']');
        // An empty text still has to make a file when the case gives one: "empty file" and
        // "missing file" both have no characters and differ only in the pointer.
        if (c.text != nullptr || !text.empty()) WritePreset("Bad.routes.json", text);

        const SetUpState before = SetUpState::Now();
        std::string error;
        EXPECT_FALSE(LoadRoutesPreset(App(), "Bad", Options(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(SetUpState::Now(), before);
        EXPECT_EQ(recent, std::vector<std::string>{"Keep"});
        EXPECT_EQ(editorSaves, 0);
        EXPECT_TRUE(TakeAll().empty());  // no trigger fired
        // The user's file stays where it is, untouched.
        if (!text.empty() || c.text != nullptr) {
            EXPECT_EQ(ReadWholeFile(Presets() / "Bad.routes.json"), text);
        }
    }
}

TEST_F(RoutesPresetsTest, FailedRoutePresetLoadLeavesTheRouteUnchanged) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"no route key", R"({"metadata": {}})"},
        {"route of the wrong type", R"({"route": 5})"},
        {"field of the wrong type", R"({"route": {"outputs": "all"}})"},
        {"modifier of the wrong type", R"({"route": {"modifiers": [true]}})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        WritePreset("Bad.route.json", text);
        Route target = SampleRoute(9, "Mine");
        // The whole route is compared as JSON, so a field set before the reading failed would be
        // noticed too, not just a changed name.
        const json before = RouteToJson(target);
        EXPECT_FALSE(LoadRoutePreset(App(), "Bad", target));
        EXPECT_EQ(RouteToJson(target), before);
    }
    Route target = SampleRoute(9, "Mine");
    const json before = RouteToJson(target);
    EXPECT_FALSE(LoadRoutePreset(App(), "Missing", target));
    EXPECT_EQ(RouteToJson(target), before);
}

// ---------------------------------------------------------------- single route presets

// Two routes loaded from one preset keep their own ids; modifiers get fresh, distinct ids;
// processors keep the stored ids. Nothing is published.
TEST_F(RoutesPresetsTest, RoutePresetGivesFreshModifierIds) {
    ASSERT_TRUE(SaveRoutePreset(App(), "Shared", SampleRoute(500, "Shared")));
    Route a = SampleRoute(1, "a");
    Route b = SampleRoute(2, "b");
    // One target starts without a chain and the other with two modifiers. Both must end with
    // exactly two, which shows that the load replaces the chain and does not append to it.
    a.modifiers.clear();
    const uint64_t generation = RoutesSnapshot.Generation();
    ASSERT_TRUE(LoadRoutePreset(App(), "Shared", a));
    ASSERT_TRUE(LoadRoutePreset(App(), "Shared", b));
    EXPECT_EQ(a.uniqueId, 1u);
    EXPECT_EQ(b.uniqueId, 2u);
    EXPECT_EQ(a.name, "Shared");

    // The set starts with the five stored ids and the counter with 5. Each route adds five
    // modifiers, so the counter reaches 15, and the set reaches 15 only if no id repeats a stored
    // one or one from the other route.
    std::set<uint64_t> ids{500 + 100, 500 + 101, 500 + 200, 500 + 201, 500 + 300};  // the stored ones
    size_t count = ids.size();
    for (const Route* route : {&a, &b}) {
        ASSERT_EQ(route->modifiers.size(), 2u);
        EXPECT_TRUE(NumbersUnique(route->modifiers));
        EXPECT_EQ(route->modifiers[1].transpose, -2);
        std::vector<const Modifier*> all;
        for (const Modifier& m : route->modifiers) all.push_back(&m);
        for (const Modifier& m : route->inputModifiers.at(7)) all.push_back(&m);
        for (const Modifier& m : route->outputModifiers.at(12)) all.push_back(&m);
        for (const Modifier* m : all) {
            ids.insert(m->uniqueId);
            ++count;
        }
        ASSERT_EQ(route->processors.size(), 1u);
        // The stored id, 500 + 400, in both routes: processor ids are not made new, unlike those
        // of the modifiers.
        EXPECT_EQ(route->processors[0].uniqueId, 900u);
    }
    EXPECT_EQ(ids.size(), count);  // every modifier id new and distinct
    EXPECT_EQ(RoutesSnapshot.Generation(), generation);
    // Still the value from before any publication. The caller has to publish after loading a
    // single route.
    EXPECT_EQ(LastPublishedRoutesHash, ~0ull);
    EXPECT_EQ(LastSavedConfigurationHash, 0u);
}

// Loading a route preset does not create the presets folder.
TEST_F(RoutesPresetsTest, RoutePresetLoadCreatesNoFolder) {
    // The application folder is there and only the presets folder is missing, so a load that made
    // its folder first would succeed in doing so and be noticed.
    fs::create_directories(App());
    Route target;
    EXPECT_FALSE(LoadRoutePreset(App(), "Any", target));
    EXPECT_FALSE(fs::exists(Presets()));
}

// ---------------------------------------------------------------- unsafe names

TEST_F(RoutesPresetsTest, UnsafeNamesNeverReachTheFileSystem) {
    using namespace std::string_view_literals;
    // A valid preset beside the presets folder: a name that escaped would load it.
    Routes = {SampleRoute(42, "Outside")};
    // Id 42 and tempo 200 do not occur in the live set-up below, so either of them appearing there
    // would show that "../x" had been followed to this file.
    const std::string outside = "{\"routes\": [{\"uniqueId\": 42}], \"internalClockBpm\": 200}";
    WriteWholeFile(App() / "x.routes.json", outside);
    WriteWholeFile(App() / "x.route.json", "{\"route\": {\"name\": \"escaped\"}}");
    fs::create_directories(Presets());
    // The sv suffix keeps the length from the literal. Without it "nul\0x" would end at the zero
    // byte and be tested as the harmless name "nul".
    const std::vector<std::string_view> names{""sv,     "."sv,      ".."sv,    "../x"sv,    "a/b"sv, "a\\b"sv,
                                              "/abs"sv, "nul\0x"sv, "tab\t"sv, "del\x7F"sv, "\n"sv};
    for (const std::string_view name : names) {
        SCOPED_TRACE(std::string(name));
        // The live state is set again for each name, so a failure with one name does not carry
        // over to the next.
        Routes = {SampleRoute(1, "Live")};
        InternalClockBpm.store(99);
        LastSavedConfigurationHash = 5;
        recent = {};
        std::string error;
        EXPECT_FALSE(SaveRoutesPreset(App(), name, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(LastSavedConfigurationHash, 5u);
        error.clear();
        EXPECT_FALSE(LoadRoutesPreset(App(), name, Options(), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(RouteIds(Routes), std::vector<uint64_t>{1});
        EXPECT_EQ(InternalClockBpm.load(), 99);
        EXPECT_TRUE(recent.empty());
        EXPECT_FALSE(SaveRoutePreset(App(), name, Routes[0]));
        Route target = SampleRoute(3, "Target");
        EXPECT_FALSE(LoadRoutePreset(App(), name, target));
        EXPECT_EQ(target.name, "Target");
        EXPECT_FALSE(RoutesPresetExists(App(), name));
    }
    // No save left a file under some altered form of a name, and the file beside the folder was
    // not overwritten through "../x".
    EXPECT_TRUE(FolderNames(Presets()).empty());
    EXPECT_EQ(ReadWholeFile(App() / "x.routes.json"), outside);
}

TEST_F(RoutesPresetsTest, NoApplicationDataFolderIsANoOp) {
    Routes = {SampleRoute(1, "Live")};
    LastSavedConfigurationHash = 5;
    // An empty folder path is refused outright. Joined with a file name it would give a relative
    // path, and presets would land in the current working folder.
    EXPECT_FALSE(SaveRoutesPreset("", "A"));
    EXPECT_EQ(LastSavedConfigurationHash, 5u);
    EXPECT_FALSE(LoadRoutesPreset("", "A", Options()));
    EXPECT_EQ(RouteIds(Routes), std::vector<uint64_t>{1});
    EXPECT_FALSE(SaveRoutePreset("", "A", Routes[0]));
    EXPECT_FALSE(LoadRoutePreset("", "A", Routes[0]));
    EXPECT_FALSE(RoutesPresetExists("", "A"));
}

// ---------------------------------------------------------------- failed writes

// The presets folder's name taken by a file: nothing saved, the set-up not marked as saved.
TEST_F(RoutesPresetsTest, SaveFailsWhenThePresetsFolderIsAFile) {
    // A regular file now stands where the folder should be, so the folder cannot be created. The
    // save must report this and leave the file alone, since it may belong to the user.
    WriteWholeFile(Presets(), "user data");
    Routes = {SampleRoute(1, "Live")};
    LastSavedConfigurationHash = 5;
    std::string error;
    EXPECT_FALSE(SaveRoutesPreset(App(), "A", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(LastSavedConfigurationHash, 5u);
    EXPECT_TRUE(SavedRouteHashes.empty());
    EXPECT_FALSE(SaveRoutePreset(App(), "A", Routes[0]));
    EXPECT_EQ(ReadWholeFile(Presets()), "user data");
}

// The temporary file's name squatted by a folder (root ignores read-only folders): the save fails,
// the old preset stays whole and the saved hash keeps its value.
TEST_F(RoutesPresetsTest, SaveFailsWhenTheTemporaryFileCannotBeWritten) {
    Routes = {SampleRoute(1, "Old")};
    ASSERT_TRUE(SaveRoutesPreset(App(), "Keep"));
    const uint64_t savedHash = LastSavedConfigurationHash;
    const fs::path target = Presets() / "Keep.routes.json";
    const std::string old = ReadWholeFile(target);
    // The child folder makes the squatting folder non-empty, so a plain remove or a rename over it
    // fails as well. The temporary name belongs to the calling thread, so the save has to run on
    // this same thread to meet it.
    fs::create_directories(ThisThreadTemporaryPath(target) / "inside");

    Routes = {SampleRoute(2, "New")};
    // The first save filled this map. Emptied here, it shows whether the failed save recorded any
    // route as saved.
    SavedRouteHashes.clear();
    std::string error;
    EXPECT_FALSE(SaveRoutesPreset(App(), "Keep", &error));
    EXPECT_NE(error.find("Keep.routes.json"), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(target), old);
    EXPECT_EQ(LastSavedConfigurationHash, savedHash);
    EXPECT_TRUE(SavedRouteHashes.empty());

    const fs::path routeTarget = Presets() / "Keep.route.json";
    // This succeeds because the temporary name follows from the target: the folder made for
    // "Keep.routes.json" does not block "Keep.route.json". It also provides the old content that
    // the blocked save below must keep.
    ASSERT_TRUE(SaveRoutePreset(App(), "Keep", Routes[0]));
    const std::string oldRoute = ReadWholeFile(routeTarget);
    fs::create_directories(ThisThreadTemporaryPath(routeTarget) / "inside");
    EXPECT_FALSE(SaveRoutePreset(App(), "Keep", SampleRoute(3, "Other")));
    EXPECT_EQ(ReadWholeFile(routeTarget), oldRoute);
}

}  // namespace
