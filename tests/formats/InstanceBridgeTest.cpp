/*
 * Checks the exchange of JSON files with running plug-in instances: reading their files from the
 * instances folder, judging by the heartbeat whether they are live, and writing commands for them
 * into the commands folder. A test starts from the well-formed InstanceDocument, changes a part of
 * it, and either hands it to ReadInstanceInfo or writes it under the bridge root for
 * ScanVstInstances and SendInstanceCommand to find. The BridgeTest fixture points LOCALAPPDATA at
 * a temporary folder, so the calls without an explicit root work there too. Time is passed in as a
 * number, except in the tests of the calls that read the wall clock themselves.
 */
#include "formats/InstanceBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"
#include "tests/formats/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kNow = 1'700'000'000'000;  // virtual wall-clock time of the scans
// Ids consist of lower-case hex digits. The length is not fixed, as tests below also use ids such
// as 0001 and 00aa, but capitals, path characters and an empty id are refused.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// A well-formed instance file as the plug-in writes it.
json InstanceDocument(const std::string& id = kId, int64_t heartbeatMs = kNow) {
    // The id, name, heartbeat, modifiers and processors are required; the tests below show that
    // the other keys may be missing. The nested braces become a JSON object because each element
    // is a pair that starts with a string.
    return json{
        {"heartbeatMs", heartbeatMs}, {"hostName", "Host"},          {"instanceId", id}, {"modifiers", json::array()},
        {"name", "Korvane"},          {"processors", json::array()}, {"revision", 3},    {"trackColor", 0x00FF8800u},
        {"trackName", "Bass"},        {"version", BuildVersion}};
}

// A bridge root under a temporary LOCALAPPDATA, restored after the test.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : localAppData_("LOCALAPPDATA", temp_.path().c_str()) {}

    const fs::path& Temp() const { return temp_.path(); }
    fs::path Root() const { return GetBridgeRoot(); }
    void WriteInstance(const std::string& fileName, const std::string& text) {
        // No test creates the instances folder before calling this, so WriteWholeFile has to make
        // the missing parent folders.
        WriteWholeFile(Root() / "instances" / fileName, text);
    }
    // Without this overload a string literal would be ambiguous, since it converts equally well to
    // std::string and to json.
    void WriteInstance(const std::string& fileName, const char* text) { WriteInstance(fileName, std::string(text)); }
    void WriteInstance(const std::string& fileName, const json& document) { WriteInstance(fileName, document.dump()); }

    // Instance ids of a scan, sorted (the directory's own order is not fixed).
    static std::vector<std::string> Ids(const std::vector<VstInstanceInfo>& instances) {
        // Repeated ids stay in the result, which the test with a symbolic link to a live file
        // depends on.
        std::vector<std::string> ids;
        for (const VstInstanceInfo& info : instances) ids.push_back(info.instanceId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

private:
    // The order of these two members matters. The constructor takes the path of temp_ for the
    // environment variable, so temp_ has to be built first, and destruction in reverse order
    // restores the variable before the folder object goes.
    TempFolder temp_;
    ScopedEnv localAppData_;
};

// ---------------------------------------------------------------- heartbeat

TEST(HeartbeatTest, FreshOnlyWithinFourSecondsEitherWay) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t now;
        int64_t heartbeat;
        bool fresh;
    };
    // The distance must be below 4000 in both directions: 3999 is fresh and 4000 is not. The rows
    // with the limits of int64_t have a difference that does not fit the type, so a plain
    // subtraction would overflow. The last rows cross zero: from -5 to 3994 is 3999, and to 3995
    // is 4000.
    const Case cases[] = {
        {kNow, kNow, true},         {kNow, kNow - 3999, true}, {kNow, kNow - 4000, false},
        {kNow, kNow + 3999, true},                        // a clock set back a little
        {kNow, kNow + 4000, false},                       // far in the future: not trusted
        {kNow, kMax, false},        {kNow, kMin, false},  // now - heartbeat overflows
        {kMin, kMax, false},        {kMax, kMin, false},       {0, -3999, true},
        {-5, 3994, true},           {-5, 3995, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsHeartbeatFresh(c.now, c.heartbeat), c.fresh) << c.now << " " << c.heartbeat;
}

// ---------------------------------------------------------------- reading one instance file

TEST(ReadInstanceInfoTest, ReadsEveryField) {
    const std::optional<VstInstanceInfo> info = ReadInstanceInfo(InstanceDocument(), kNow);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->instanceId, kId);
    // The document takes its version from BuildVersion, so this literal pins the constant as well.
    // A new build version has to be entered here and in the command tests.
    EXPECT_EQ(info->version, "1.9.0-do410v6");
    EXPECT_EQ(info->name, "Korvane");
    EXPECT_EQ(info->hostName, "Host");
    EXPECT_EQ(info->trackName, "Bass");
    EXPECT_EQ(info->trackColor, std::optional<uint32_t>(0x00FF8800u));
    EXPECT_EQ(info->revision, 3u);
    EXPECT_EQ(info->modifiers, json::array());
    EXPECT_EQ(info->processors, json::array());
}

TEST(ReadInstanceInfoTest, OptionalKeysDefault) {
    json document = InstanceDocument();
    // These five keys may be missing without the instance being dropped. Texts become empty and
    // the revision becomes 0.
    for (const char* key : {"version", "hostName", "trackName", "revision", "trackColor"}) document.erase(key);
    const std::optional<VstInstanceInfo> info = ReadInstanceInfo(document, kNow);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->version, "");
    EXPECT_EQ(info->hostName, "");
    EXPECT_EQ(info->trackName, "");
    EXPECT_EQ(info->revision, 0u);
    // A missing colour is kept apart from colour 0, which is a valid value, so the field is an
    // optional and not a number with a default.
    EXPECT_FALSE(info->trackColor.has_value());
}

TEST(ReadInstanceInfoTest, MalformedDocumentsAreSkipped) {
    struct Case {
        const char* what;
        json document;
    };
    // Starts from the valid document and changes one key, so a refusal can only come from that
    // key.
    const auto with = [](const char* key, json value) {
        json document = InstanceDocument();
        document[key] = std::move(value);
        return document;
    };
    const auto without = [](const char* key) {
        json document = InstanceDocument();
        document.erase(key);
        return document;
    };
    // Optional keys may be missing, but a wrong type in one still refuses the document, as with
    // the numeric version and the null hostName. Numbers have to fit their target: 1e30 is beyond
    // uint64_t, 1e300 is beyond int64_t, and the largest uint64_t would turn into -1 as a signed
    // heartbeat. The last two rows are well formed and fail only on time.
    const Case cases[] = {
        {"array", json::array()},
        {"null", json()},
        {"no instanceId", without("instanceId")},
        {"no name", without("name")},
        {"no modifiers", without("modifiers")},
        {"no processors", without("processors")},
        {"no heartbeat", without("heartbeatMs")},
        {"numeric instanceId", with("instanceId", 5)},
        {"numeric name", with("name", 5)},
        {"numeric version", with("version", 1)},
        {"null hostName", with("hostName", nullptr)},
        {"array trackName", with("trackName", json::array())},
        {"string revision", with("revision", "3")},
        {"negative revision", with("revision", -1)},
        {"huge float revision", with("revision", 1e30)},
        {"string heartbeat", with("heartbeatMs", std::to_string(kNow))},
        {"huge float heartbeat", with("heartbeatMs", 1e300)},
        {"heartbeat beyond int64", with("heartbeatMs", std::numeric_limits<uint64_t>::max())},
        {"upper-case id", with("instanceId", "0123456789ABCDEF")},
        {"path in id", with("instanceId", "../../x")},
        {"empty id", with("instanceId", "")},
        {"modifiers object", with("modifiers", json::object())},
        {"processors null", with("processors", nullptr)},
        {"stale", with("heartbeatMs", kNow - 4000)},
        {"future", with("heartbeatMs", kNow + 4000)},
    };
    for (const Case& c : cases) EXPECT_FALSE(ReadInstanceInfo(c.document, kNow).has_value()) << c.what;
}

TEST(ReadInstanceInfoTest, TrackColorOnlyFromIntegersInRange) {
    struct Case {
        json value;
        std::optional<uint32_t> color;
    };
    // A colour that cannot be used costs only the colour, unlike a wrong type in the other
    // optional keys. 4294967295 is the largest value that fits 32 bits; 4294967296 must give no
    // colour instead of wrapping round to 0.
    const Case cases[] = {
        {0, 0u},
        {4294967295u, 0xFFFFFFFFu},
        {4294967296u, std::nullopt},
        {-1, std::nullopt},
        {1.5, std::nullopt},
        {255.0, std::nullopt},  // a floating number is not an integer
        {"red", std::nullopt},
        {nullptr, std::nullopt},
        {json::array({1}), std::nullopt},
    };
    for (const Case& c : cases) {
        json document = InstanceDocument();
        document["trackColor"] = c.value;
        const std::optional<VstInstanceInfo> info = ReadInstanceInfo(document, kNow);
        ASSERT_TRUE(info.has_value()) << c.value.dump();  // still listed
        EXPECT_EQ(info->trackColor, c.color) << c.value.dump();
    }
}

TEST(ReadInstanceInfoTest, FloatingHeartbeatAndRevisionAreTruncated) {
    json document = InstanceDocument();
    // A double holds a value of this size exactly to well below a tenth, so the fraction survives
    // until it is cut off. The distance is then 3999, which is still fresh.
    document["heartbeatMs"] = static_cast<double>(kNow - 3999) + 0.9;  // truncates to now - 3999
    document["revision"] = 7.9;
    const std::optional<VstInstanceInfo> info = ReadInstanceInfo(document, kNow);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->revision, 7u);

    // The distance before the cut is about 3999.1, and rounding to the nearest integer would make
    // it 3999, both fresh. Only cutting the fraction gives 4000 and so stale, which makes this the
    // case that proves truncation.
    document["heartbeatMs"] = static_cast<double>(kNow - 4000) + 0.9;  // truncates to now - 4000: stale
    EXPECT_FALSE(ReadInstanceInfo(document, kNow).has_value());
}

// The lists are listed as the instance holds them: any array is copied, nothing parsed, so a
// modifier without an id gets none (no new random id on every scan) and an instance whose lists
// the converters would refuse stays in the list.
TEST(ReadInstanceInfoTest, ListsAreCopiedAsRead) {
    // Each row holds a modifiers list and a processors list. The bare 5 is not even an object, and
    // still the instance is listed: ReadInstanceInfo asks only that both values are arrays.
    const json lists[][2] = {
        {json::parse(R"([{"minInputVelocity": 300, "curveType": 3, "calibrationPoints": [{"in":1,"out":1}]}])"),
         json::parse(R"([{"uniqueId": 12, "settings": {"stepCount": 100000}}])")},
        {json::array({5}), json::parse(R"([{"kind": "chord"}])")},
        {json::array(), json::array()},
    };
    for (const auto& [modifiers, processors] : lists) {
        SCOPED_TRACE(modifiers.dump());
        json document = InstanceDocument();
        document["modifiers"] = modifiers;
        document["processors"] = processors;
        const std::optional<VstInstanceInfo> first = ReadInstanceInfo(document, kNow);
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->modifiers, modifiers);
        EXPECT_EQ(first->processors, processors);
        EXPECT_EQ(ReadInstanceInfo(document, kNow)->modifiers, first->modifiers);  // the same on every scan
    }
}

// ---------------------------------------------------------------- scanning the folder

TEST_F(BridgeTest, ScanListsLiveInstancesAndSkipsTheRest) {
    const auto doc = [](const std::string& id, int64_t heartbeat) { return InstanceDocument(id, heartbeat); };
    WriteInstance("0001.json", doc("0001", kNow - 3999));                // live
    WriteInstance("0002.json", doc("0002", kNow - 4000));                // stale
    WriteInstance("0003.json", doc("0003", kNow + 60'000));              // far in the future
    WriteInstance("0004.json", doc("0004", kNow + 1000));                // a little ahead: live
    WriteInstance("0005.json", doc("0005", kNow).dump().substr(0, 60));  // truncated
    json otherVersion = doc("0006", kNow);
    otherVersion["version"] = "1.8.0";
    WriteInstance("0006.json", otherVersion);               // listed; commands refused
    WriteInstance("renamed.json", doc("0007", kNow));       // listed under its own id
    WriteInstance("0008.JSON", doc("0008", kNow));          // extension in capitals
    WriteInstance("0009.json.tmp-123", doc("0009", kNow));  // a writer's temporary file
    json objectModifiers = doc("000a", kNow);
    objectModifiers["modifiers"] = json::object();
    WriteInstance("000a.json", objectModifiers);
    // Over the 16 MiB cap: valid JSON padded with spaces.
    std::string oversized = doc("000b", kNow).dump();
    // Pads the file to one byte over the limit. Spaces after the value keep the JSON valid, so
    // nothing but the size can exclude it.
    oversized.append(kMaxJsonFileBytes + 1 - oversized.size(), ' ');
    WriteInstance("000b.json", oversized);
    WriteInstance("000c.json", "{}");
    WriteInstance("000d.json", "");
    fs::create_directories(Root() / "instances" / "000e.json");    // a folder
    // A second value after the document makes the file unreadable here, whereas the loader of the
    // editor state ignores text after the first value.
    WriteInstance("000f.json", doc("000f", kNow).dump() + " {}");  // trailing value

    const std::vector<VstInstanceInfo> instances = ScanVstInstances(Root(), kNow);
    // 0006 is listed in spite of its other version, and 0007 under the id from its content, not
    // its file name. The stale, future, cut, oversized and badly typed files are missing, and so
    // are the names that do not end in a lower-case .json.
    EXPECT_EQ(Ids(instances), (std::vector<std::string>{"0001", "0004", "0006", "0007"}));
    const auto otherBuild = std::find_if(instances.begin(), instances.end(),
                                         [](const VstInstanceInfo& info) { return info.instanceId == "0006"; });
    // Stops the test before the next line would read through the end iterator.
    ASSERT_NE(otherBuild, instances.end());
    EXPECT_EQ(otherBuild->version, "1.8.0");
}

TEST_F(BridgeTest, BrokenEntriesDoNotStopTheWalk) {
    WriteInstance("0001.json", InstanceDocument("0001", kNow));
    const fs::path folder = Root() / "instances";
    // The target is never created, so the link has a matching name but nothing to open.
    fs::create_symlink(folder / "nowhere.json", folder / "dangling.json");
    // A link to itself cannot be resolved. A status call that throws would end the walk here and
    // lose the live file too.
    fs::create_symlink(folder / "loop.json", folder / "loop.json");  // status fails with a loop error
    fs::create_symlink(folder / "0001.json", folder / "link.json");  // a link to a live file is a file
    // The id comes from the document, so the file and the link to it both give 0001. The scan does
    // not merge entries with the same id.
    EXPECT_EQ(Ids(ScanVstInstances(Root(), kNow)), (std::vector<std::string>{"0001", "0001"}));
}

TEST_F(BridgeTest, MissingOrOddFoldersGiveAnEmptyList) {
    EXPECT_TRUE(ScanVstInstances(Root(), kNow).empty());  // no instances folder
    // Comes after the check without a folder, because from here on a regular file occupies the
    // name of the folder.
    WriteWholeFile(Root() / "instances", "not a folder");
    EXPECT_TRUE(ScanVstInstances(Root(), kNow).empty());
    EXPECT_TRUE(ScanVstInstances(fs::path(), kNow).empty());
}

TEST_F(BridgeTest, RelativeRootIsTheBridgeOff) {
    const fs::path oldWorkingFolder = fs::current_path();
    // With this working folder the relative root leads to the live instance file written next. The
    // empty list is therefore due to the root being relative, not to a missing file.
    fs::current_path(Temp());
    WriteWholeFile(Temp() / "rel" / "instances" / (std::string(kId) + ".json"), InstanceDocument().dump());
    EXPECT_TRUE(ScanVstInstances(fs::path("rel"), kNow).empty());
    EXPECT_FALSE(SendInstanceCommand(fs::path("rel"), kId, 1, json::array(), json::array()));
    EXPECT_FALSE(fs::exists(Temp() / "rel" / "commands"));
    // Reached even when a check above fails, because EXPECT does not leave the test. An ASSERT in
    // between would return early and leave later tests in a working folder that is about to be
    // removed.
    fs::current_path(oldWorkingFolder);
}

TEST_F(BridgeTest, ScanReadsAtMostTheFileLimit) {
    // Writes ten live files more than the limit, so a scan without the limit would return ten
    // instances too many.
    for (size_t i = 0; i < kMaxInstanceFilesPerScan + 10; ++i) {
        std::string id = std::to_string(i);
        // The letter a followed by decimal digits, as in a0 or a17, is still lower-case hex, so
        // these ids are valid and the files count.
        id.insert(id.begin(), 'a');  // not "a" + ...: GCC 12 warns wrongly about that form
        WriteInstance(id + ".json", InstanceDocument(id, kNow));
    }
    EXPECT_EQ(ScanVstInstances(Root(), kNow).size(), kMaxInstanceFilesPerScan);
}

TEST_F(BridgeTest, DefaultScanUsesTheBridgeRootAndTheWallClock) {
    // This scan reads the real clock, so the heartbeat has to be current and the scan has to
    // follow within four seconds. The other file is a minute old, far outside that window whatever
    // the speed of the machine.
    WriteInstance("live.json", InstanceDocument("0001", WallClockMs()));
    WriteInstance("old.json", InstanceDocument("0002", WallClockMs() - 60'000));
    EXPECT_EQ(Ids(ScanVstInstances()), std::vector<std::string>{"0001"});
}

TEST(BridgeOffTest, NoRootMeansNoScanAndNoCommand) {
    // This test does not use the fixture, which would set an absolute folder and so turn the
    // bridge on.
    ScopedEnv localAppData("LOCALAPPDATA", "relative");  // no absolute folder: the bridge is off
    TempFolder temp;
    const fs::path oldWorkingFolder = fs::current_path();
    // An empty root joined with the folder name would give the relative path instances, and that
    // leads to the file written here. The test thus catches code that forgets to check for an
    // empty root.
    fs::current_path(temp.path());
    // Even with a plausible instance file in the working folder, nothing is read or written there.
    WriteWholeFile(temp.path() / "instances" / (std::string(kId) + ".json"), InstanceDocument().dump());
    EXPECT_TRUE(ScanVstInstances().empty());
    EXPECT_FALSE(SendInstanceCommand(kId, 1, json::array(), json::array()));
    EXPECT_FALSE(fs::exists(temp.path() / "commands"));
    fs::current_path(oldWorkingFolder);
}

// ---------------------------------------------------------------- commands

TEST_F(BridgeTest, CommandIsWrittenCompactAndReadsBack) {
    // A command is written only when a matching instance file exists, so this has to come first.
    WriteInstance(std::string(kId) + ".json", InstanceDocument());
    Korvane::Modifier modifier;
    modifier.uniqueId = 21;
    modifier.transpose = -12;
    modifier.curvePoints = {{0, 5}, {127, 120}};
    Korvane::Processor processor;
    processor.uniqueId = 22;
    processor.settings.stepCount = 8;
    processor.settings.ResizeSteps();

    // The revision is 2^64 - 1, which neither a signed integer nor a double can hold exactly.
    ASSERT_TRUE(SendInstanceCommand(kId, 18446744073709551615ull, ModifierListToJson({modifier}),
                                    ProcessorListToJson({processor})));
    const fs::path commandPath = Root() / "commands" / (std::string(kId) + ".json");
    const std::optional<json> command = ReadJsonFile(commandPath);
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ((*command)["version"], "1.9.0-do410v6");
    // Checks the stored type before the value, since get would also convert a number that was
    // stored as floating point.
    EXPECT_TRUE((*command)["revision"].is_number_unsigned());
    EXPECT_EQ((*command)["revision"].get<uint64_t>(), 18446744073709551615ull);

    std::vector<Korvane::Modifier> modifiers;
    std::vector<Korvane::Processor> processors;
    // Reads the lists back with the converters for modifier and processor lists, so the command is
    // checked as records and not only as text.
    ASSERT_TRUE(ReadModifierList((*command)["modifiers"], modifiers));
    ASSERT_TRUE(ReadProcessorList((*command)["processors"], processors));
    ASSERT_EQ(modifiers.size(), 1u);
    EXPECT_EQ(modifiers[0].uniqueId, 21u);
    EXPECT_EQ(modifiers[0].transpose, -12);
    EXPECT_EQ(modifiers[0].curvePoints, modifier.curvePoints);
    ASSERT_EQ(processors.size(), 1u);
    EXPECT_EQ(processors[0].uniqueId, 22u);
    EXPECT_EQ(processors[0].settings.stepCount, 8u);

    // Keys sorted, no spaces, no line break, nothing left beside the file.
    ASSERT_TRUE(SendInstanceCommand(kId, 5, json::array(), json::array()));
    EXPECT_EQ(ReadWholeFile(commandPath), R"({"modifiers":[],"processors":[],"revision":5,"version":"1.9.0-do410v6"})");
    // The second command went to the same file name as the first, so just one file remains, and no
    // temporary file is left with it.
    EXPECT_EQ(FolderNames(Root() / "commands"), std::vector<std::string>{std::string(kId) + ".json"});
}

TEST_F(BridgeTest, CommandsAreRefusedUnlessTheInstanceFileMatches) {
    // This id is valid in form, so the mismatch case can only fail on the comparison with the id
    // in the file.
    const std::string otherId = "00aa";
    struct Case {
        const char* what;
        std::string instanceId;            // the id the command is sent to
        std::optional<json> instanceFile;  // written as instances/<instanceId>.json
        json modifiers;
        json processors;
    };
    const auto with = [](const char* key, json value) {
        json document = InstanceDocument();
        document[key] = std::move(value);
        return document;
    };
    json noVersion = InstanceDocument();
    noVersion.erase("version");
    // The first eight rows vary the instance file, the next two pass a list that is not an array,
    // and the last three use an id that is invalid in itself. The version has to match exactly: a
    // single space at the end is enough to refuse the command.
    const Case cases[] = {
        {"other version", kId, with("version", "1.8.0"), json::array(), json::array()},
        {"version with a space", kId, with("version", "1.9.0-do410v6 "), json::array(), json::array()},
        {"no version", kId, noVersion, json::array(), json::array()},
        {"numeric version", kId, with("version", 190), json::array(), json::array()},
        {"id mismatch", kId, with("instanceId", otherId), json::array(), json::array()},
        {"numeric id", kId, with("instanceId", 1), json::array(), json::array()},
        {"not an object", kId, json::array(), json::array(), json::array()},
        {"no instance file", kId, std::nullopt, json::array(), json::array()},
        {"modifiers not an array", kId, InstanceDocument(), json::object(), json::array()},
        {"processors not an array", kId, InstanceDocument(), json::array(), json()},
        {"path in id", "../instances/x", std::nullopt, json::array(), json::array()},
        {"upper-case id", "ABCD", std::nullopt, json::array(), json::array()},
        {"empty id", "", std::nullopt, json::array(), json::array()},
    };
    for (const Case& c : cases) {
        std::error_code error;
        // Each case starts without a bridge root. Otherwise the case without an instance file
        // would find the one that an earlier case wrote for the same id.
        fs::remove_all(Root(), error);
        if (c.instanceFile) WriteInstance(c.instanceId + ".json", *c.instanceFile);
        EXPECT_FALSE(SendInstanceCommand(c.instanceId, 1, c.modifiers, c.processors)) << c.what;
        // A refusal must come before anything is created, so not even the commands folder may
        // exist.
        EXPECT_FALSE(fs::exists(Root() / "commands")) << c.what;
    }
    // Looks one level above the root as well: the id with a path in it must not have left anything
    // elsewhere in the temporary folder.
    EXPECT_EQ(FolderNames(Temp()), std::vector<std::string>{"Korvane"});
}

TEST_F(BridgeTest, TruncatedInstanceFileRefusesCommands) {
    // The first 40 characters are not complete JSON, so there is no id or version to compare, and
    // the command is refused.
    WriteInstance(std::string(kId) + ".json", InstanceDocument().dump().substr(0, 40));
    EXPECT_FALSE(SendInstanceCommand(kId, 1, json::array(), json::array()));
}

TEST_F(BridgeTest, CommandReplacesTheOldOneWhole) {
    WriteInstance(std::string(kId) + ".json", InstanceDocument());
    // The first command carries a modifier and the second carries none. If the new command were
    // merged into the old file, the modifier would still be there in the check below.
    ASSERT_TRUE(SendInstanceCommand(Root(), kId, 1, ModifierListToJson({Korvane::Modifier{}}), json::array()));
    ASSERT_TRUE(SendInstanceCommand(Root(), kId, 2, json::array(), json::array()));
    const std::optional<json> command = ReadJsonFile(Root() / "commands" / (std::string(kId) + ".json"));
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ((*command)["revision"], 2u);
    EXPECT_EQ((*command)["modifiers"], json::array());
}

// ---------------------------------------------------------------- scan schedule (virtual time)

TEST(InstanceScanScheduleTest, AtMostEvery500Milliseconds) {
    struct Step {
        int64_t nowMs;
        bool scans;
    };
    // The interval counts from the last scan, not from a fixed grid. After the scan at 1500, 1999
    // is 499 later and too early. The scan at 2600 moves the start, so 3099 is again 499 later and
    // refused, although a grid of 500 would have allowed it at 3000. After the jump back to 10,
    // the next turn comes at 510.
    const Step steps[] = {
        {1000, true},  // first call
        {1100, false}, {1499, false}, {1500, true}, {1999, false},
        {2600, true},  {3099, false}, {10, true},  // the clock went back: scan and restart from there
        {509, false},  {510, true},
    };
    VstInstanceScanSchedule schedule;
    for (const Step& step : steps) EXPECT_EQ(TakeInstanceScanTurn(schedule, step.nowMs), step.scans) << step.nowMs;

    // A new schedule scans on its first call even at the smallest possible time. The step from
    // there to the largest time does not fit int64_t and has to count as due, not as a negative
    // distance.
    VstInstanceScanSchedule extreme;
    EXPECT_TRUE(TakeInstanceScanTurn(extreme, std::numeric_limits<int64_t>::min()));
    EXPECT_TRUE(TakeInstanceScanTurn(extreme, std::numeric_limits<int64_t>::max()));  // overflowing distance
}

TEST_F(BridgeTest, RefreshKeepsTheListBetweenScans) {
    // The schedule runs on the virtual times below, but the heartbeat is judged by the wall clock.
    // Set two seconds ahead, it stays fresh for almost six seconds, which leaves room for a slow
    // run.
    WriteInstance("a.json", InstanceDocument("0001", WallClockMs() + 2000));
    VstInstanceScanSchedule schedule;
    std::vector<VstInstanceInfo> instances;
    EXPECT_TRUE(RefreshVstInstances(schedule, 0, instances));
    EXPECT_EQ(Ids(instances), std::vector<std::string>{"0001"});

    fs::remove(Root() / "instances" / "a.json");
    EXPECT_FALSE(RefreshVstInstances(schedule, 499, instances));
    EXPECT_EQ(instances.size(), 1u);  // not rescanned yet
    // 500 after the scan at time 0 the next one is due. It replaces the list instead of adding to
    // it, so the instance whose file was removed disappears.
    EXPECT_TRUE(RefreshVstInstances(schedule, 500, instances));
    EXPECT_TRUE(instances.empty());
}

}  // namespace
