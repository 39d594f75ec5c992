// Preset files: the name check, paths, metadata, listings, and the modifier-list and arpeggiator
// presets in a temporary application data folder.
#include "formats/Presets.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "formats/RecordJson.h"

namespace fs = std::filesystem;
using Korvane::ArpeggiatorSettings;
using Korvane::Modifier;
using nlohmann::json;

namespace {

// Each test starts from the default pending metadata and leaves it so.
class PresetsTest : public ::testing::Test {
protected:
    // The pending metadata lives outside the fixture and is changed through a reference, so it
    // survives from test to test. Resetting it before a test as well as after keeps a group or
    // icon set in one test out of the text another test saves.
    void SetUp() override { ResetPending(); }
    void TearDown() override { ResetPending(); }
    static void ResetPending() {
        // The kinds are listed by hand. A kind missing from this list would keep whatever metadata
        // the last test gave it, and the golden texts would then depend on the order the tests run
        // in.
        for (PresetKind kind :
             {PresetKind::AllRoutes, PresetKind::Route, PresetKind::Modifiers, PresetKind::Arpeggiator})
            PendingPresetMetadata(kind) = PresetMetadata{};
    }

    // This is only a path: the fixture does not create the folder, so tests can also check what
    // happens while it is still missing.
    fs::path App() const { return temp.path() / "app"; }
    fs::path Presets() const { return temp.path() / "app" / "presets"; }
    // GoogleTest builds a new fixture object for each test, so each test has its own TempFolder
    // object and does not share this member with another.
    TempFolder temp;
};

// Builds three modifiers numbered 4, 4 and 0, so the list holds both a duplicate and a zero, the
// two cases that loading renumbers. Tests that compare ids copy one chain or record its ids first,
// rather than calling this twice and expecting the same ids.
std::vector<Modifier> SampleChain() {
    std::vector<Modifier> chain(3);
    chain[0].type = Korvane::ModifierType::Transpose;
    chain[0].transpose = -7;
    chain[0].number = 4;
    chain[1].curveStrength = 0.5;
    chain[1].channelMask = 0x00F0;
    chain[1].number = 4;  // duplicate: made unique on load
    chain[2].type = Korvane::ModifierType::Channel;
    chain[2].channelOut = 9;
    chain[2].active = false;
    // Zero does not survive a load either: the round trip below expects this entry to come back as
    // number 2, the first one still free after 4 and 1.
    chain[2].number = 0;
    return chain;
}

// Returns the ids in list order, so comparing two results checks the order of the chain as well as
// its members. A failed load must leave the very same modifiers, not new ones with equal settings.
std::vector<uint64_t> Ids(const std::vector<Modifier>& chain) {
    std::vector<uint64_t> ids;
    for (const Modifier& m : chain) ids.push_back(m.uniqueId);
    return ids;
}

// Every name below the folder, recursively (to prove nothing escaped or was left behind).
std::vector<std::string> TreeNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // Folders are recorded as well as files, so an empty folder left behind also shows up. The
    // error code overloads report a folder that cannot be opened through the error object instead
    // of throwing, which gives an empty list.
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        names.push_back(fs::relative(it->path(), folder).string());
    // The file system promises no order of entries, so two listings of the same tree can only be
    // compared after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------- the name check

TEST(PresetNameTest, UnsafeNamesAreRefusedWithAReason) {
    // The explicit length 3 keeps the null byte inside the string; built from the bare literal it
    // would end after "a" and be an ordinary name. Both slash directions are refused, although a
    // backslash is a plain character in Linux file names, and so are the control bytes up to 0x1f
    // and 0x7f.
    const std::vector<std::string> unsafe{"",
                                          ".",
                                          "..",
                                          "a/b",
                                          "/etc/passwd",
                                          "../x",
                                          "..\\x",
                                          "a\\b",
                                          std::string("a\0b", 3),
                                          "a\nb",
                                          "\t",
                                          "a\rb",
                                          std::string("\x1f"),
                                          "a\x7f",
                                          "x/",
                                          "/"};
    // The yes-or-no check, the reason text and the path builder must agree on each name. For
    // "../x" a path built regardless would be /data/presets/../x.modifiers.json, which lies
    // outside the presets folder; an empty path together with an error is expected instead.
    for (const std::string& name : unsafe) {
        EXPECT_FALSE(IsPresetNameSafe(name)) << testing::PrintToString(name);
        EXPECT_FALSE(PresetNameProblem(name).empty()) << testing::PrintToString(name);
        std::string error;
        EXPECT_TRUE(PresetFilePath("/data", name, PresetKind::Modifiers, &error).empty());
        EXPECT_FALSE(error.empty());
    }
}

TEST(PresetNameTest, OrdinaryNamesPass) {
    // Dots are refused only when the whole name is "." or "..", so "...", "a.." and ".hidden"
    // pass. Bytes from 0x80 up, as in the UTF-8 names here, pass too, unlike the control byte 0x7f
    // in the list above.
    const std::vector<std::string> safe{
        "Bass", "...", "a..", ".hidden", "x.y", "Piano \xE2\x80\x93 Grand", "\xE6\x97\xA5\xE6\x9C\xAC",
        "a b",  "-",   "~"};
    for (const std::string& name : safe) {
        EXPECT_TRUE(IsPresetNameSafe(name)) << name;
        // The kind's extension is appended to the whole name, and a dot in the name cuts nothing
        // off: "x.y" becomes /data/presets/x.y.arpeggiator.json.
        EXPECT_EQ(PresetFilePath("/data", name, PresetKind::Arpeggiator),
                  fs::path("/data/presets/" + name + ".arpeggiator.json"));
    }
}

TEST(PresetNameTest, PathsPerKind) {
    // The extensions of AllRoutes and Route differ by a single letter. Neither is an ending of the
    // other, so "A.routes.json" and "A.route.json" can stand side by side without one kind picking
    // up the other's files.
    EXPECT_EQ(PresetFilePath("/d", "A", PresetKind::AllRoutes), fs::path("/d/presets/A.routes.json"));
    EXPECT_EQ(PresetFilePath("/d", "A", PresetKind::Route), fs::path("/d/presets/A.route.json"));
    EXPECT_EQ(PresetFilePath("/d", "A", PresetKind::Modifiers), fs::path("/d/presets/A.modifiers.json"));
    EXPECT_EQ(PresetFilePath("/d", "A", PresetKind::Arpeggiator), fs::path("/d/presets/A.arpeggiator.json"));
    // Without an application data folder the result is empty rather than the relative path
    // presets/A.routes.json, which would be resolved against the current working directory.
    EXPECT_TRUE(PresetFilePath("", "A", PresetKind::AllRoutes).empty());
    EXPECT_TRUE(PresetsFolder("").empty());
}

// Every operation refuses an unsafe name before touching the file system: no file or folder
// appears, a planted file outside the presets folder is neither read nor deleted.
TEST_F(PresetsTest, UnsafeNamesNeverReachTheFileSystem) {
    fs::create_directories(App());
    // This is a readable preset at the place "../x" would lead to: app/presets/../x.modifiers.json
    // is the same file as app/x.modifiers.json. Content that would load makes a followed path show
    // up as a changed chain, not just as some other failure.
    const std::string sentinel = R"({"modifiers": [{"transpose": 5}]})";
    WriteWholeFile(App() / "x.modifiers.json", sentinel);
    WriteWholeFile(App() / "x.arpeggiator.json", R"({"settings": {"stepCount": 9}})");
    // Taken after the two files are planted, and from the root of the temporary folder rather than
    // from App(). The presets folder does not exist yet, so even creating it for a refused name
    // would count as a change.
    const std::vector<std::string> before = TreeNames(temp.path());

    const std::vector<std::string> unsafe{"", ".", "..", "../x", "a/b", std::string("x\0y", 3), "x\n"};
    for (const std::string& name : unsafe) {
        SCOPED_TRACE(testing::PrintToString(name));
        std::string error;
        EXPECT_FALSE(SaveModifiersPreset(App(), name, SampleChain(), &error));
        // Looking for these words shows that the name check refused the save, and not a later
        // failure to write the file.
        EXPECT_NE(error.find("preset name"), std::string::npos) << error;
        // The next save is only asked for a non-empty error, which the text left by the first save
        // would already satisfy.
        error.clear();
        EXPECT_FALSE(SaveArpeggiatorPreset(App(), name, ArpeggiatorSettings{}, &error));
        EXPECT_FALSE(error.empty());

        std::vector<Modifier> chain(1);
        const uint64_t id = chain[0].uniqueId;
        EXPECT_FALSE(LoadModifiersPreset(App(), name, chain));
        // Stops the test before chain[0] is read if the refused load emptied the vector. The id
        // then shows that the element is still the same modifier and not a fresh default one.
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0].uniqueId, id);

        ArpeggiatorSettings settings;
        // Neither the default step count of 4 nor the planted 9, so both a reset to defaults and a
        // read of the planted file would be noticed.
        settings.stepCount = 3;
        EXPECT_FALSE(LoadArpeggiatorPreset(App(), name, settings));
        EXPECT_EQ(settings.stepCount, 3u);

        EXPECT_FALSE(PresetExists(App(), name, PresetKind::Modifiers));
        EXPECT_FALSE(DeletePreset(App(), name, PresetKind::Modifiers));
        EXPECT_FALSE(DeletePreset(App(), name, PresetKind::Arpeggiator));
    }
    // One comparison after the loop covers the saves and deletes of all the names; the file's text
    // is compared as well, because a list of names would not reveal an overwrite.
    EXPECT_EQ(TreeNames(temp.path()), before);
    EXPECT_EQ(ReadWholeFile(App() / "x.modifiers.json"), sentinel);
}

// ---------------------------------------------------------------- modifier presets

TEST_F(PresetsTest, ModifiersRoundTripWithUniqueNumbers) {
    const std::vector<Modifier> chain = SampleChain();
    std::string error;
    ASSERT_TRUE(SaveModifiersPreset(App(), "Chain", chain, &error)) << error;
    EXPECT_TRUE(fs::is_regular_file(Presets() / "Chain.modifiers.json"));
    EXPECT_TRUE(PresetExists(App(), "Chain", PresetKind::Modifiers));
    EXPECT_FALSE(PresetExists(App(), "Chain", PresetKind::Arpeggiator));

    // Starts with one modifier so that a load that appended would give 4 elements instead of 3.
    std::vector<Modifier> loaded(1);
    ASSERT_TRUE(LoadModifiersPreset(App(), "Chain", loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 3u);
    // Numbers 4, 4, 0 become 4, 1, 2 (first free numbers in list order).
    const std::array<uint32_t, 3> numbers{4, 1, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[i].number, numbers[i]);
        // The number is taken out of both sides because loading may change it: the second modifier
        // was saved as 4 and comes back as 1. The remaining keys, the id among them, must match
        // exactly.
        json expected = ModifierToJson(chain[i]);
        json actual = ModifierToJson(loaded[i]);
        expected.erase("number");
        actual.erase("number");
        EXPECT_EQ(actual, expected) << i;
    }
    EXPECT_EQ(Ids(loaded), Ids(chain));
}

// The exact bytes: keys in byte order, two-space indentation, raw UTF-8, no final line break.
TEST_F(PresetsTest, ModifiersPresetGoldenText) {
    // SaveModifiersPreset has no metadata parameter: it writes whatever is pending for its kind at
    // the time of the call, so these fields have to be set before the save.
    PresetMetadata& pending = PendingPresetMetadata(PresetKind::Modifiers);
    pending.group = "K\xC3\xA9ys";
    pending.icon = "star";
    // These components are exact in binary, so they keep their short form when the floats are
    // written as doubles. The default colour in the next test shows the long form that other
    // values take.
    pending.color = {1.0f, 0.5f, 0.25f};
    ASSERT_TRUE(SaveModifiersPreset(App(), "Empty", {}));
    const std::string expected =
        "{\n"
        "  \"metadata\": {\n"
        "    \"color\": [\n"
        "      1.0,\n"
        "      0.5,\n"
        "      0.25\n"
        "    ],\n"
        "    \"group\": \"K\xC3\xA9ys\",\n"
        "    \"icon\": \"star\"\n"
        "  },\n"
        "  \"modifiers\": []\n"
        "}";
    EXPECT_EQ(ReadWholeFile(Presets() / "Empty.modifiers.json"), expected);
    // A save leaves the pending metadata as it was.
    EXPECT_EQ(PendingPresetMetadata(PresetKind::Modifiers).icon, "star");
    // Pending metadata is kept per kind: setting the modifiers' icon to "star" leaves the
    // arpeggiator's at its default "sliders".
    EXPECT_EQ(PendingPresetMetadata(PresetKind::Arpeggiator).icon, "sliders");
}

// The default colour is written as the doubles of its float values.
TEST_F(PresetsTest, DefaultMetadataGoldenText) {
    json document = json::object();
    WritePresetMetadata(document, PresetMetadata{});
    EXPECT_EQ(
        document.dump(),
        R"({"metadata":{"color":[0.7568628191947937,0.3333333134651184,1.0],"group":"Default","icon":"sliders"}})");
    // A "metadata" value that is not an object is replaced as a whole instead of being merged
    // into: the 5 set here gives way to a complete object.
    document["metadata"] = 5;
    WritePresetMetadata(document, PresetMetadata{"G", "bell", {0.0f, 0.0f, 0.0f}});
    EXPECT_EQ(document.dump(), R"({"metadata":{"color":[0.0,0.0,0.0],"group":"G","icon":"bell"}})");
}

TEST_F(PresetsTest, SavingReplacesAnExistingPreset) {
    ASSERT_TRUE(SaveModifiersPreset(App(), "P", SampleChain()));
    ASSERT_TRUE(SaveModifiersPreset(App(), "P", {}));
    // The target starts with three modifiers and must end empty. That shows both that the second
    // save replaced the first and that a load of an empty list clears the target.
    std::vector<Modifier> loaded = SampleChain();
    ASSERT_TRUE(LoadModifiersPreset(App(), "P", loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(TreeNames(Presets()), std::vector<std::string>{"P.modifiers.json"});  // no temporary left
}

// An old preset's "calibrationPoints" of an 8-point list on curve type 3 keeps points 0, 2, 4, 5, 7.
TEST_F(PresetsTest, OldModifiersPresetIsMigrated) {
    // Point i has in = 10 * i and out = in + 1, so the points that remain tell which positions
    // were kept: positions 0, 2, 4, 5 and 7 give the in values 0, 20, 40, 50 and 70 checked below.
    WriteWholeFile(Presets() / "Old.modifiers.json",
                   R"({"modifiers": [{"curveType": 3, "calibrationPoints": [)"
                   R"({"in": 0, "out": 1}, {"in": 10, "out": 11}, {"in": 20, "out": 21}, {"in": 30, "out": 31},)"
                   R"({"in": 40, "out": 41}, {"in": 50, "out": 51}, {"in": 60, "out": 61}, {"in": 70, "out": 71}]}]})");
    std::vector<Modifier> loaded;
    std::string error;
    ASSERT_TRUE(LoadModifiersPreset(App(), "Old", loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    ASSERT_EQ(loaded[0].curvePoints.size(), 5u);
    const std::array<int, 5> ins{0, 20, 40, 50, 70};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(loaded[0].curvePoints[i].in, ins[i]);
        EXPECT_EQ(loaded[0].curvePoints[i].out, ins[i] + 1);
    }
}

// The size is read only for texts that load; the failing cases carry 0 there as a filler.
struct ModifiersFileCase {
    const char* text;
    bool loads;
    size_t size;  // chain size after a successful load
};

// A file that loads replaces the chain; any other leaves the chain exactly as it was (its ids too).
TEST_F(PresetsTest, ModifiersFileCases) {
    // A missing "modifiers" key reads as an empty list, but a null or another wrong type under
    // that key fails the load. Text after the closing brace and a leading byte order mark are
    // accepted, while a leading comment is refused. One bad element, such as "active": "yes",
    // refuses the whole file.
    const std::vector<ModifiersFileCase> cases{
        {"{}", true, 0},
        {R"({"modifiers": []})", true, 0},
        {R"({"metadata": {"group": "G"}, "modifiers": [{}, null]})", true, 2},
        {R"({"modifiers": [{}]} trailing text {)", true, 1},
        {"\xEF\xBB\xBF{\"modifiers\": [{}]}", true, 1},
        {"[]", false, 0},
        {"not json", false, 0},
        {"", false, 0},
        {R"(// comment
{"modifiers": []})",
         false, 0},
        {R"({"modifiers": 5})", false, 0},
        {R"({"modifiers": null})", false, 0},
        {R"({"modifiers": [{"active": "yes"}]})", false, 0},
        {R"({"modifiers": [5]})", false, 0},
        {R"({"modifiers": [{}])", false, 0},
        {"\"text\"", false, 0},
    };
    for (const ModifiersFileCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteWholeFile(Presets() / "Case.modifiers.json", c.text);
        // Kept beside the working copy so that a failed load can be checked twice: by ids, for the
        // same modifiers in the same order, and by JSON, for unchanged fields.
        const std::vector<Modifier> original = SampleChain();
        std::vector<Modifier> chain = original;
        std::string error;
        EXPECT_EQ(LoadModifiersPreset(App(), "Case", chain, &error), c.loads) << error;
        if (c.loads) {
            EXPECT_EQ(chain.size(), c.size);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(Ids(chain), Ids(original));
            EXPECT_EQ(ModifierListToJson(chain), ModifierListToJson(original));
            // The user's file is left where it was.
            EXPECT_EQ(ReadWholeFile(Presets() / "Case.modifiers.json"), c.text);
        }
    }
}

TEST_F(PresetsTest, LoadingAMissingPresetChangesNothing) {
    std::vector<Modifier> chain = SampleChain();
    const std::vector<uint64_t> ids = Ids(chain);
    EXPECT_FALSE(LoadModifiersPreset(App(), "Nope", chain));
    EXPECT_EQ(Ids(chain), ids);
    EXPECT_TRUE(fs::is_directory(Presets()));  // the modifier load makes sure of the folder
    ArpeggiatorSettings settings;
    // Differs from the default swing of 0, so a failed load that reset the settings would be
    // caught.
    settings.swingPercent = 33;
    EXPECT_FALSE(LoadArpeggiatorPreset(App(), "Nope", settings));
    EXPECT_EQ(settings.swingPercent, 33);
    // A folder under the preset's file name is not a preset.
    fs::create_directories(Presets() / "Dir.modifiers.json");
    // The name exists on disk, but as a folder. Both the load and PresetExists need a regular
    // file, so this counts as a missing preset and the chain stays as it was.
    EXPECT_FALSE(LoadModifiersPreset(App(), "Dir", chain));
    EXPECT_EQ(Ids(chain), ids);
    EXPECT_FALSE(PresetExists(App(), "Dir", PresetKind::Modifiers));
}

TEST_F(PresetsTest, NoApplicationDataFolderIsANoOp) {
    std::string error;
    EXPECT_FALSE(SaveModifiersPreset("", "A", SampleChain(), &error));
    EXPECT_FALSE(error.empty());
    std::vector<Modifier> chain = SampleChain();
    EXPECT_FALSE(LoadModifiersPreset("", "A", chain));
    EXPECT_EQ(chain.size(), 3u);
    // A listing that fails leaves the caller's list alone, whereas one that succeeds replaces it,
    // as the listing tests further down show.
    std::vector<std::string> names{"kept"};
    EXPECT_FALSE(ListPresetNames("", PresetKind::Modifiers, names));
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_TRUE(ListPresetEntries("", {"a"}, PresetKind::Modifiers).empty());
}

// ---------------------------------------------------------------- write failures

// The presets folder's name taken by a file: the save reports failure and nothing is lost.
TEST_F(PresetsTest, SaveFailsWhenThePresetsFolderIsAFile) {
    // With a plain file in the place of the presets folder the save can neither create the folder
    // nor write into it. The file's text is compared at the end, since removing it to make room
    // would lose the user's data.
    WriteWholeFile(Presets(), "user data");
    std::string error;
    EXPECT_FALSE(SaveModifiersPreset(App(), "A", SampleChain(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SaveArpeggiatorPreset(App(), "A", ArpeggiatorSettings{}, &error));
    EXPECT_EQ(ReadWholeFile(Presets()), "user data");
}

// The temporary file's name squatted by a folder (root ignores read-only folders): the save fails
// and the old preset stays whole.
TEST_F(PresetsTest, SaveFailsWhenTheTemporaryFileCannotBeWritten) {
    ASSERT_TRUE(SaveModifiersPreset(App(), "Keep", SampleChain()));
    const fs::path target = Presets() / "Keep.modifiers.json";
    const std::string old = ReadWholeFile(target);

    // The test has to predict the temporary name the save will choose: the preset's file name,
    // ".tmp-" and a hash of the calling thread's id in decimal. The save must therefore run on
    // this same thread.
    const uint32_t tid = static_cast<uint32_t>(::gettid());
    // The id is split with its lowest byte first: an id of 0x0102 gives the bytes 2, 1, 0, 0.
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(tid), static_cast<unsigned char>(tid >> 8),
                                             static_cast<unsigned char>(tid >> 16),
                                             static_cast<unsigned char>(tid >> 24)};
    uint64_t hash = 0xcbf29ce484222325ull;
    // Mixes in one byte at a time, xor first and multiply second, wrapping at 64 bits. This must
    // stay in step with the saving code: if the two differ, the folder below blocks the wrong
    // name, the save succeeds and the test fails.
    for (unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    // The inner folder keeps the blocking folder from being empty, so a plain remove of one file
    // or empty folder cannot clear it away.
    fs::create_directories(Presets() / ("Keep.modifiers.json.tmp-" + std::to_string(hash)) / "inside");

    std::string error;
    EXPECT_FALSE(SaveModifiersPreset(App(), "Keep", {}, &error));
    EXPECT_NE(error.find("Keep.modifiers.json"), std::string::npos) << error;
    EXPECT_EQ(ReadWholeFile(target), old);
}

// ---------------------------------------------------------------- arpeggiator presets

TEST_F(PresetsTest, ArpeggiatorRoundTrip) {
    ArpeggiatorSettings settings;
    settings.stepCount = 6;
    settings.mode = Korvane::ArpeggiatorMode::Chord;
    settings.swingPercent = 20;
    settings.octaveRepeats = 2;
    // Called after the step count is set to 6 and before the lanes are filled. Default lanes have
    // 4 entries, so writing stepGateLength[5] below relies on the lanes having grown.
    settings.ResizeSteps();
    settings.stepOffsets = {0, 3, 7, 10, 12, 15};
    settings.stepGateLength[5] = 50;
    // The group is not part of the settings. It reaches the file through the pending metadata and
    // is read back on its own at the end of the test.
    PendingPresetMetadata(PresetKind::Arpeggiator).group = "Arps";
    std::string error;
    ASSERT_TRUE(SaveArpeggiatorPreset(App(), "Arp 1", settings, &error)) << error;

    ArpeggiatorSettings loaded;
    ASSERT_TRUE(LoadArpeggiatorPreset(App(), "Arp 1", loaded, &error)) << error;
    EXPECT_EQ(ArpeggiatorSettingsToJson(loaded), ArpeggiatorSettingsToJson(settings));

    // The document: "metadata" first, then "settings"; no final line break.
    const std::string text = ReadWholeFile(Presets() / "Arp 1.arpeggiator.json");
    ASSERT_FALSE(text.empty());
    // Searching backwards from position 0 can only match at the start of the text, so this is a
    // check for a prefix.
    EXPECT_EQ(text.rfind("{\n  \"metadata\": {\n    \"color\": [\n", 0), 0u);
    EXPECT_LT(text.find("\"metadata\""), text.find("\"settings\""));
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Arp 1.arpeggiator.json").group, "Arps");
}

struct ArpeggiatorFileCase {
    const char* text;
    bool loads;
    uint32_t stepCount;  // after a successful load
    // Can be larger than the step count: for "stepCount": 2 the default lanes keep their 4
    // entries.
    size_t laneSize;
};

TEST_F(PresetsTest, ArpeggiatorFileCases) {
    // A file without "settings" loads as the defaults, even when it holds only metadata, but a
    // null under that key fails. As with the modifier files, trailing text passes and a leading
    // comment does not.
    const std::vector<ArpeggiatorFileCase> cases{
        {"{}", true, 4, 4},
        {R"({"metadata": {"group": "G", "icon": "bell", "color": [1, 1, 1]}})", true, 4, 4},
        {R"({"settings": {"stepCount": 8}})", true, 8, 8},
        {R"({"settings": {"stepCount": 2}} more)", true, 2, 4},
        {R"({"settings": null})", false, 0, 0},
        {R"({"settings": {"stepCount": "8"}})", false, 0, 0},
        {R"(/* c */ {"settings": {}})", false, 0, 0},
        {"[1]", false, 0, 0},
        {"{", false, 0, 0},
    };
    for (const ArpeggiatorFileCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteWholeFile(Presets() / "Case.arpeggiator.json", c.text);
        ArpeggiatorSettings settings;
        // The step count 5 and the swing 12 both differ from the defaults, so it is visible
        // whether a load replaced the settings or left them alone.
        settings.stepCount = 5;
        settings.swingPercent = 12;
        settings.ResizeSteps();
        const json before = ArpeggiatorSettingsToJson(settings);
        EXPECT_EQ(LoadArpeggiatorPreset(App(), "Case", settings), c.loads);
        if (c.loads) {
            EXPECT_EQ(settings.stepCount, c.stepCount);
            // None of the files names the swing, yet it goes from 12 back to 0: a successful load
            // replaces the settings as a whole and does not lay the file over the old values.
            EXPECT_EQ(settings.swingPercent, 0);
            EXPECT_EQ(settings.stepOffsets.size(), c.laneSize);
            EXPECT_EQ(settings.stepGateLength.size(), c.laneSize);
            EXPECT_EQ(settings.stepTimingRandomnessMaxMs.size(), c.laneSize);
        } else {
            EXPECT_EQ(ArpeggiatorSettingsToJson(settings), before);
        }
    }
}

// ---------------------------------------------------------------- listing

TEST_F(PresetsTest, ListingKeepsOnlyExactExtensionsAndSafeNames) {
    // Only the first two names belong in the modifiers list. The others miss by the case of the
    // extension, by having no kind in it, by an empty name before it, by a control byte in the
    // name, or by belonging to another kind.
    for (const char* name : {"A.modifiers.json", "b.c.modifiers.json", "C.Modifiers.json", "d.modifiers.JSON", "e.json",
                             ".modifiers.json", "bad\x01.modifiers.json", "g.arpeggiator.json", "Set.routes.json"})
        WriteWholeFile(Presets() / name, "{}");
    // Has the right extension but is a folder, so the listing must look at the type of the entry
    // and not only at its name.
    fs::create_directories(Presets() / "f.modifiers.json");

    std::vector<std::string> names{"stale"};
    std::string error;
    ASSERT_TRUE(ListPresetNames(App(), PresetKind::Modifiers, names, &error)) << error;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b.c"}));

    // The refresh functions fill lists that live outside the test, so a stale entry is planted
    // first to show that they replace the list rather than add to it.
    ModifiersPresetNames = {"stale"};
    ASSERT_TRUE(RefreshModifiersPresetNames(App()));
    std::sort(ModifiersPresetNames.begin(), ModifiersPresetNames.end());
    EXPECT_EQ(ModifiersPresetNames, (std::vector<std::string>{"A", "b.c"}));
    ASSERT_TRUE(RefreshArpeggiatorPresetNames(App()));
    EXPECT_EQ(ArpeggiatorPresetNames, std::vector<std::string>{"g"});
    ASSERT_TRUE(ListRoutesPresetNames(App(), names));
    EXPECT_EQ(names, std::vector<std::string>{"Set"});
    RoutePresetNames = {"stale"};
    // No single-route file exists here, and "Set.routes.json" must not be taken for one; the list
    // loses its stale entry and ends empty.
    ASSERT_TRUE(RefreshRoutePresetNames(App()));
    EXPECT_TRUE(RoutePresetNames.empty());
    // The fixture resets only the pending metadata, so these shared lists are emptied by hand
    // before the next test.
    ModifiersPresetNames.clear();
    ArpeggiatorPresetNames.clear();
}

TEST_F(PresetsTest, ListingCreatesAMissingFolder) {
    std::vector<std::string> names{"stale"};
    // A missing folder is not an error for a listing: it is created, and the result is an empty
    // list in place of the stale one.
    ASSERT_TRUE(ListPresetNames(App(), PresetKind::Arpeggiator, names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(fs::is_directory(Presets()));
}

TEST_F(PresetsTest, ListingFailsWhenThePresetsFolderIsAFile) {
    WriteWholeFile(Presets(), "x");
    std::vector<std::string> names{"kept"};
    std::string error;
    // Unlike a missing folder, a file in the folder's place makes the listing fail, and the caller
    // keeps the names it had.
    EXPECT_FALSE(ListPresetNames(App(), PresetKind::Modifiers, names, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST_F(PresetsTest, DeleteRemovesOnlyThatPreset) {
    ASSERT_TRUE(SaveModifiersPreset(App(), "A", {}));
    // The same name under another kind is a separate file, so deleting the one must leave the
    // other.
    ASSERT_TRUE(SaveArpeggiatorPreset(App(), "A", ArpeggiatorSettings{}));
    EXPECT_TRUE(DeletePreset(App(), "A", PresetKind::Modifiers));
    EXPECT_FALSE(PresetExists(App(), "A", PresetKind::Modifiers));
    EXPECT_TRUE(PresetExists(App(), "A", PresetKind::Arpeggiator));
    // Deleting a preset that no longer exists counts as success, while an unsafe name gives false.
    // The result therefore tells whether the preset is gone, not whether this call removed it.
    EXPECT_TRUE(DeletePreset(App(), "A", PresetKind::Modifiers));  // already gone
}

// ---------------------------------------------------------------- metadata and entries

struct MetadataCase {
    const char* text;
    const char* group;
    const char* icon;
    // When false, the colour expected is {0, 0.5, 1}, the one complete colour in the table.
    bool defaultColor;
};

TEST_F(PresetsTest, MetadataIsReadUntilTheFirstError) {
    // The fields are taken in the order group, icon, colour, and the first bad one ends the
    // reading with the earlier ones kept. An icon of 5 leaves the group "Keys" in place, whereas a
    // group of 1 also loses the valid icon "star". A colour counts only if its first three
    // components are numbers; a fourth is ignored.
    const std::vector<MetadataCase> cases{
        {R"({"route": {}})", "Default", "sliders", true},
        {R"({"metadata": []})", "Default", "sliders", true},
        {R"({"metadata": {"group": "Keys", "icon": 5}})", "Keys", "sliders", true},
        {R"({"metadata": {"group": "Keys", "color": [1, 0]}})", "Keys", "sliders", true},
        {R"({"metadata": {"group": 1, "icon": "star"}})", "Default", "sliders", true},
        {R"({"metadata": {"icon": "star", "color": [0, 0.5, 1, 7]}})", "Default", "star", false},
        {R"({"metadata": {"color": [0, "x", 1]}})", "Default", "sliders", true},
        {"not json", "Default", "sliders", true},
        {"[]", "Default", "sliders", true},
    };
    for (const MetadataCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteWholeFile(Presets() / "M.route.json", c.text);
        const PresetMetadata metadata = ReadPresetMetadata(Presets() / "M.route.json");
        EXPECT_EQ(metadata.group, c.group);
        EXPECT_EQ(metadata.icon, c.icon);
        const std::array<float, 3> expected = c.defaultColor ? std::array<float, 3>{0.7568628f, 0.3333333f, 1.0f}
                                                             : std::array<float, 3>{0.0f, 0.5f, 1.0f};
        EXPECT_EQ(metadata.color, expected);
    }
    EXPECT_EQ(ReadPresetMetadata(Presets() / "missing.route.json").group, "Default");
    // 1e300 does not fit a float. The components are limited to the largest finite float of either
    // sign, so no infinity gets into the colour.
    WriteWholeFile(Presets() / "Huge.route.json", R"({"metadata": {"color": [1e300, -1e300, 0.5]}})");
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Huge.route.json").color, (std::array<float, 3>{FLT_MAX, -FLT_MAX, 0.5f}));
}

TEST_F(PresetsTest, EntriesSortByGroupThenNameAsBytes) {
    // "arp" and "Arp" differ only in case and must be two files, so this test needs a file system
    // that tells case apart.
    WriteWholeFile(Presets() / "arp.route.json", R"({"metadata": {"group": "Default"}})");
    WriteWholeFile(Presets() / "Arp.route.json", R"({"metadata": {"group": "Default", "icon": "bell"}})");
    WriteWholeFile(Presets() / "Zed.route.json", R"({"metadata": {"group": "Drums"}})");
    WriteWholeFile(Presets() / "Bass.route.json", R"({"metadata": {"group": "bass", "color": [0, 0, 0]}})");
    WriteWholeFile(Presets() / "Plain.route.json", "{}");
    WriteWholeFile(App() / "Bass.route.json", R"({"metadata": {"group": "Escaped"}})");  // never read
    // A name with no file ("Gone") and an unsafe one ("../Bass") still give entries, with the
    // default metadata. The file planted one folder up would put the latter into the group
    // "Escaped" if it were read.
    const std::vector<PresetListEntry> entries =
        ListPresetEntries(App(), {"Bass", "arp", "Zed", "Arp", "Plain", "Gone", "../Bass"}, PresetKind::Route);
    std::vector<std::string> order;
    for (const PresetListEntry& e : entries) order.push_back(e.group + "/" + e.name);
    // Bytes are compared, not letters: capitals come before small letters, so "Default" and
    // "Drums" precede "bass", and "Arp" precedes "arp". The dot sorts before both, which puts
    // "../Bass" first within its group.
    EXPECT_EQ(order, (std::vector<std::string>{"Default/../Bass", "Default/Arp", "Default/Gone", "Default/Plain",
                                               "Default/arp", "Drums/Zed", "bass/Bass"}));
    EXPECT_EQ(entries[1].icon, "bell");
    EXPECT_EQ(entries[6].color, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

}  // namespace
