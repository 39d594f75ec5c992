/*
 * Checks how the remote control settings are read from and written to remote-control.json, and how
 * a program number is matched to a preset. The load tests plant text in a temporary folder, load
 * it over stale values and compare the resulting record as compact JSON text. Loading fills two
 * globals, the CurrentRemoteControl record and the separately stored RemoteControlInputPortId, so
 * the tests check that both agree. Because these globals outlive a test, each test that uses them
 * sets its own starting values first. The lookup test works on local records alone.
 */
#include "formats/RemoteControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "tests/formats/StateFileTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Loads `text` (none when null) over a non-default record and returns the result.
RemoteControlConfig LoadRemoteControlFrom(const TempFolder& temp, const char* text) {
    // Both globals start at 7 with a stale mapping, so a load that left either one untouched would
    // fail the comparison instead of passing on leftover defaults.
    CurrentRemoteControl = RemoteControlConfig{7, {{3, "stale"}}};
    RemoteControlInputPortId.store(7);
    if (text != nullptr) WriteWholeFile(temp.path() / "remote-control.json", text);
    LoadRemoteControl(temp.path());
    return CurrentRemoteControl;
}

// nlohmann::json sorts object keys by default, which is why presetName comes before programIndex
// in the expected strings, while arrays keep their order.
std::string Describe(const RemoteControlConfig& config) { return json(config).dump(); }

TEST(RemoteControlFileTest, NoFileOrFolderGivesNoInputAndNoMappings) {
    TempFolder temp;
    EXPECT_EQ(Describe(LoadRemoteControlFrom(temp, nullptr)), R"({"inputPortId":18446744073709551615,"mappings":[]})");
    EXPECT_EQ(RemoteControlInputPortId.load(), ~0ull);

    // The load above has already reset both values, so they are set to 5 again to prove that an
    // empty folder path resets them too.
    CurrentRemoteControl.inputPortId = 5;
    RemoteControlInputPortId.store(5);
    LoadRemoteControl(fs::path());
    EXPECT_EQ(CurrentRemoteControl.inputPortId, ~0ull);
    EXPECT_EQ(RemoteControlInputPortId.load(), ~0ull);
}

struct LoadCase {
    const char* text;
    const char* expected;  // compact form of CurrentRemoteControl after loading
};

TEST(RemoteControlFileTest, LoadsClampsAndKeepsOrderAndRepeats) {
    // Program numbers end up in 0 to 127: 200 becomes 127 and -5 becomes 0. 4294967300 is 2^32 + 4
    // and gives 4, not 127, so narrowing to 32 bits happens before the clamp. A leading UTF-8 byte
    // order mark and text after the first JSON value are both accepted.
    const LoadCase cases[] = {
        {R"({"inputPortId": 42, "mappings": [{"programIndex": 200, "presetName": "A"},
            {"programIndex": -5, "presetName": "B"}, {"programIndex": 5, "presetName": ""},
            {"programIndex": 5, "presetName": "C"}]})",
         R"({"inputPortId":42,"mappings":[{"presetName":"A","programIndex":127},{"presetName":"B","programIndex":0},)"
         R"({"presetName":"","programIndex":5},{"presetName":"C","programIndex":5}]})"},
        // null elements are default mappings; missing keys keep defaults; fractions truncate.
        {R"({"mappings": [null, {}, {"programIndex": 9.9}]})",
         R"({"inputPortId":18446744073709551615,"mappings":[{"presetName":"","programIndex":0},)"
         R"({"presetName":"","programIndex":0},{"presetName":"","programIndex":9}]})"},
        {R"({"inputPortId": 12.75})", R"({"inputPortId":12,"mappings":[]})"},
        {"null", R"({"inputPortId":18446744073709551615,"mappings":[]})"},
        {"\xEF\xBB\xBF{\"inputPortId\": 3} trailing", R"({"inputPortId":3,"mappings":[]})"},
        {R"({"inputPortId": 18446744073709551615, "extra": 1})",
         R"({"inputPortId":18446744073709551615,"mappings":[]})"},
        {R"({"mappings": [{"programIndex": 4294967300, "presetName": "W"}]})",  // wraps to 4, in range
         R"({"inputPortId":18446744073709551615,"mappings":[{"presetName":"W","programIndex":4}]})"},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.text);
        TempFolder temp;
        const RemoteControlConfig config = LoadRemoteControlFrom(temp, c.text);
        EXPECT_EQ(Describe(config), c.expected);
        EXPECT_EQ(RemoteControlInputPortId.load(), config.inputPortId);
        // Odd but usable input, such as trailing text or a null document, must not cause the file
        // to be set aside.
        EXPECT_FALSE(fs::exists(temp.path() / "remote-control.json.corrupt"));
    }
}

// One value of the wrong type rejects the whole file: in the last case the valid port 5 is dropped
// along with the null mappings. An empty file counts as unusable, unlike a missing one.
TEST(RemoteControlFileTest, UnusableFileGivesDefaultsAndIsKept) {
    const char* const texts[] = {
        "",
        "{",
        "[1]",
        "5",
        R"({"mappings": {"programIndex": 1}})",
        R"({"mappings": [1]})",
        R"({"mappings": [[]]})",
        R"({"mappings": [{"programIndex": "1"}]})",
        R"({"mappings": [{"programIndex": true}]})",
        R"({"mappings": [{"presetName": 5}]})",
        R"({"inputPortId": "7"})",
        R"({"inputPortId": true})",
        R"({"inputPortId": 5, "mappings": null})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempFolder temp;
        // Created before the load and anew for each text, so the single expected line belongs to
        // this case.
        CapturedLog log;
        EXPECT_EQ(Describe(LoadRemoteControlFrom(temp, text)), R"({"inputPortId":18446744073709551615,"mappings":[]})");
        EXPECT_EQ(RemoteControlInputPortId.load(), ~0ull);
        EXPECT_FALSE(fs::exists(temp.path() / "remote-control.json"));
        // The rejected bytes must survive unchanged under the new name.
        EXPECT_EQ(ReadWholeFile(temp.path() / "remote-control.json.corrupt"), text);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(RemoteControlFileTest, GoldenTextAndRoundTrip) {
    TempFolder temp;
    CurrentRemoteControl = RemoteControlConfig{};
    CurrentRemoteControl.mappings = {{5, "Live \xC3\xA9"}, {0, ""}};
    ASSERT_TRUE(SaveRemoteControl(temp.path()));
    // The layout is fixed byte for byte: two-space indent, sorted keys, é as raw UTF-8 and no
    // newline at the end.
    EXPECT_EQ(ReadWholeFile(temp.path() / "remote-control.json"),
              "{\n"
              "  \"inputPortId\": 18446744073709551615,\n"
              "  \"mappings\": [\n"
              "    {\n"
              "      \"presetName\": \"Live \xC3\xA9\",\n"
              "      \"programIndex\": 5\n"
              "    },\n"
              "    {\n"
              "      \"presetName\": \"\",\n"
              "      \"programIndex\": 0\n"
              "    }\n"
              "  ]\n"
              "}");

    CurrentRemoteControl = RemoteControlConfig{};
    ASSERT_TRUE(SaveRemoteControl(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "remote-control.json"),
              "{\n  \"inputPortId\": 18446744073709551615,\n  \"mappings\": []\n}");

    // 2^63 + 1 fits neither a signed 64-bit integer nor a double exactly, so a detour through
    // either would change it.
    CurrentRemoteControl = RemoteControlConfig{0x8000000000000001ull, {{127, "X"}, {127, "Y"}, {3, "Z"}}};
    // Taken before loading, because the helper overwrites CurrentRemoteControl with stale values.
    const std::string saved = Describe(CurrentRemoteControl);
    ASSERT_TRUE(SaveRemoteControl(temp.path()));
    // Null text leaves the file just saved in place, so this reads it back.
    EXPECT_EQ(Describe(LoadRemoteControlFrom(temp, nullptr)), saved);
    EXPECT_EQ(RemoteControlInputPortId.load(), 0x8000000000000001ull);
    LoadRemoteControl(fs::path());  // back to no input port for the tests that follow
}

TEST(RemoteControlFileTest, FirstNamedMappingOfAProgramWins) {
    // Program 5 has a blank entry ahead of two named ones: the blank is skipped and "Five" beats
    // "Later".
    const RemoteControlConfig config{1, {{5, ""}, {6, "Six"}, {5, "Five"}, {5, "Later"}}};
    ASSERT_NE(FindRemoteControlMapping(config, 5), nullptr);
    EXPECT_EQ(FindRemoteControlMapping(config, 5)->presetName, "Five");
    EXPECT_EQ(FindRemoteControlMapping(config, 6)->presetName, "Six");
    EXPECT_EQ(FindRemoteControlMapping(config, 7), nullptr);
    // A program whose only mapping has a blank name is treated as not found.
    EXPECT_EQ(FindRemoteControlMapping(RemoteControlConfig{1, {{5, ""}}}, 5), nullptr);
}

TEST(RemoteControlFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    TempFolder temp;
    const fs::path path = temp.path() / "remote-control.json";
    WriteWholeFile(path, "old");
    // A directory at the temporary path keeps the save from writing its file there, which makes it
    // fail before "old" is replaced.
    fs::create_directories(ThisThreadTemporaryPath(path));
    CurrentRemoteControl = RemoteControlConfig{};
    CapturedLog log;
    EXPECT_FALSE(SaveRemoteControl(temp.path()));
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_FALSE(SaveRemoteControl(fs::path()));
}

}  // namespace
