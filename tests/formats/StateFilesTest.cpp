/*
 * Exercises the JSON state-file helpers on real files in a temporary folder: text is formatted,
 * written through a temporary file beside the target, and read back as a value or as nothing. A
 * missing file is silent, while an unusable one is moved aside under a free ".corrupt" name and
 * logged, so the tests check return value, found flag, folder contents and log together. Number
 * narrowing is tested on plain JSON values without files. The last test covers the start-up
 * clearing of temporary files, whose names follow the same ".tmp-" plus decimal number form the
 * writer uses.
 */
#include "formats/StateFiles.h"

#include "formats/JsonFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "tests/formats/StateFileTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Keys in byte order ("Z" < "a" < "aa" < "b" < "é"), two-space indentation, raw UTF-8, numbers
// in their shortest form, empty containers on one line, no final line break.
TEST(StateFileFormatTest, GoldenText) {
    // The keys go in out of order, "y" before "x" in the inner object too, so the expected text
    // only matches if the output is sorted.
    json value = json::object();
    value["b"] = json::array({1, 2.5, true, nullptr, "x"});
    value["\xC3\xA9"] = "\xC3\xBC\xE6\x97\xA5";
    value["aa"] = json::object();
    value["a"] = json::array();
    value["Z"] = json::object({{"y", -3}, {"x", 1.0}});
    const std::string expected =
        "{\n"
        "  \"Z\": {\n"
        "    \"x\": 1.0,\n"
        "    \"y\": -3\n"
        "  },\n"
        "  \"a\": [],\n"
        "  \"aa\": {},\n"
        "  \"b\": [\n"
        "    1,\n"
        "    2.5,\n"
        "    true,\n"
        "    null,\n"
        "    \"x\"\n"
        "  ],\n"
        "  \"\xC3\xA9\": \"\xC3\xBC\xE6\x97\xA5\"\n"
        "}";
    EXPECT_EQ(FormatStateFileText(value), expected);

    // The file has to hold the very bytes the formatter returns, so a line break added while
    // writing would fail here.
    TempFolder temp;
    const fs::path path = temp.path() / "golden.json";
    ASSERT_TRUE(WriteStateFile(path, value));
    EXPECT_EQ(ReadWholeFile(path), expected);
}

TEST(StateFileFormatTest, InvalidUtf8IsReplacedNotRefused) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of the
    // \xFF escape. The byte FF never occurs in UTF-8; it becomes U+FFFD (EF BF BD), where dump()
    // with its default error handler would throw.
    EXPECT_EQ(FormatStateFileText(json("a\xFF"
                                       "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
}

TEST(WriteStateFileTest, ReplacesOldFileAndLeavesNoTemporaryFile) {
    TempFolder temp;
    // "sub" does not exist yet, so the first write also has to make the folder.
    const fs::path path = temp.path() / "sub" / "state.json";
    ASSERT_TRUE(WriteStateFile(path, json::object({{"k", 1}})));
    ASSERT_TRUE(WriteStateFile(path, json::object({{"k", 2}})));
    EXPECT_EQ(ReadWholeFile(path), "{\n  \"k\": 2\n}");
    EXPECT_EQ(FolderNames(temp.path() / "sub"), std::vector<std::string>{"state.json"});
}

TEST(WriteStateFileTest, FailuresAreReportedAndKeepTheOldFile) {
    TempFolder temp;
    // The target's folder is a file: the folder cannot be made.
    WriteWholeFile(temp.path() / "blocker", "x");
    EXPECT_FALSE(WriteStateFile(temp.path() / "blocker" / "state.json", json(1)));
    EXPECT_EQ(ReadWholeFile(temp.path() / "blocker"), "x");

    // The temporary name is taken by a folder: the write fails and the old file stays.
    const fs::path path = temp.path() / "state.json";
    WriteWholeFile(path, "old");
    // The name depends on the calling thread's id, so this blocks the write only because
    // WriteStateFile is called on the same thread. The child folder keeps the blocker from being
    // removed as an empty folder.
    fs::create_directories(ThisThreadTemporaryPath(path) / "inside");
    EXPECT_FALSE(WriteStateFile(path, json(1)));
    EXPECT_EQ(ReadWholeFile(path), "old");

    // The target is a folder: rename fails, no temporary file left.
    const fs::path folderTarget = temp.path() / "dir.json";
    fs::create_directories(folderTarget / "inside");
    EXPECT_FALSE(WriteStateFile(folderTarget, json(1)));
    EXPECT_FALSE(fs::exists(ThisThreadTemporaryPath(folderTarget)));

    // The value is the same valid one as above, so the path alone is the reason to refuse: an
    // empty one names no file, and a relative one would depend on the working folder.
    EXPECT_FALSE(WriteStateFile(fs::path(), json(1)));
    EXPECT_FALSE(WriteStateFile(fs::path("relative.json"), json(1)));
}

TEST(ReadStateFileTest, MissingFileIsNothingAndCreatesNothing) {
    TempFolder temp;
    CapturedLog log;
    // Starts as true so that the check below proves the reader wrote false; tests that expect true
    // start from false.
    bool found = true;
    EXPECT_FALSE(ReadStateFile(temp.path() / "none.json", "test", &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(FolderNames(temp.path()).empty());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(ReadStateFile(fs::path(), "test"));
}

TEST(ReadStateFileTest, FolderInPlaceOfFileIsLeftAlone) {
    TempFolder temp;
    fs::create_directories(temp.path() / "x.json");
    bool found = true;
    // A folder counts as "no file here", not as a damaged file: found becomes false and the folder
    // is not renamed to a ".corrupt" name.
    EXPECT_FALSE(ReadStateFile(temp.path() / "x.json", "test", &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(fs::is_directory(temp.path() / "x.json"));
}

struct ParseCase {
    const char* text;
    const char* expected;  // compact form of the value read
};

TEST(ReadStateFileTest, ByteOrderMarkAndTrailingTextAreAccepted) {
    // Reading ends with the first complete value. In "{"a": 1} trailing garbage {" the object is
    // kept and the rest ignored, and "x"} gives the string "x". The bytes EF BB BF in front are
    // skipped.
    const ParseCase cases[] = {
        {"{\"a\": 1}", "{\"a\":1}"},
        {"\xEF\xBB\xBF{\"a\": 1}", "{\"a\":1}"},
        {"{\"a\": 1} trailing garbage {", "{\"a\":1}"},
        {"  [1,2]\n\n", "[1,2]"},
        {"\"x\"}", "\"x\""},
    };
    TempFolder temp;
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path path = temp.path() / "s.json";
        WriteWholeFile(path, c.text);
        bool found = false;
        const auto value = ReadStateFile(path, "test", &found);
        ASSERT_TRUE(value);
        EXPECT_TRUE(found);
        EXPECT_EQ(value->dump(), c.expected);
        EXPECT_EQ(ReadWholeFile(path), c.text);  // untouched
    }
}

TEST(ReadStateFileTest, UnusableFileIsMovedAsideWithAWarningNamingBoth) {
    // This is well-formed JSON, yet it must be refused: 200 nested arrays are deeper than the
    // reader accepts. The string has to outlive the array below, which keeps only a pointer to its
    // characters.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const char* const texts[] = {"", "not json", "{\"a\": ", "\xEF\xBB\xBF", "{\"a\" 1}", deep.c_str()};
    TempFolder temp;
    unsigned copy = 0;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The folder is shared by the rounds, so the six texts end up as "state.json.corrupt",
        // then "state.json.corrupt.1" up to "state.json.corrupt.5".
        const fs::path path = temp.path() / "state.json";
        // A copy set aside before is never replaced: each one takes the next number.
        const fs::path aside = temp.path() / (copy == 0 ? std::string("state.json.corrupt")
                                                        : "state.json.corrupt." + std::to_string(copy));
        ++copy;
        WriteWholeFile(path, text);
        // Made anew in each round: its constructor clears the shared list of lines, so the count
        // of one below covers this read alone.
        CapturedLog log;
        bool found = false;
        EXPECT_FALSE(ReadStateFile(path, "editor state", &found));
        // True although no value came back: this is how a caller tells an unusable file from a
        // missing one.
        EXPECT_TRUE(found);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(ReadWholeFile(aside), text);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "W The editor state file \"" + path.string() +
                                      "\" cannot be read; it was moved to \"" + aside.string() +
                                      "\" and defaults are used.");
    }
}

TEST(ReadStateFileTest, EarlierCopiesSetAsideAreKept) {
    TempFolder temp;
    const fs::path path = temp.path() / "state.json";
    WriteWholeFile(path, "first");
    EXPECT_FALSE(ReadStateFile(path, "test"));
    WriteWholeFile(path, "second");
    // The plain ".corrupt" name is taken by the first copy now, so this read has to pick number 1
    // by itself.
    EXPECT_FALSE(ReadStateFile(path, "test"));
    EXPECT_EQ(ReadWholeFile(temp.path() / "state.json.corrupt"), "first");
    EXPECT_EQ(ReadWholeFile(temp.path() / "state.json.corrupt.1"), "second");
}

// When no ".corrupt" name can be taken the warning says so (the file stays where it is).
TEST(ReadStateFileTest, FailedMoveAsideIsLogged) {
    TempFolder temp;
    const fs::path path = temp.path() / "state.json";
    const fs::path aside = temp.path() / "state.json.corrupt";
    WriteWholeFile(path, "{");
    // The bound is inclusive so that the highest number is blocked as well; a single free name
    // would let the move succeed. Number 0 stands for the plain ".corrupt" name, and a file cannot
    // be renamed over a folder.
    for (unsigned copy = 0; copy <= kMaxCorruptStateFileCopies; ++copy)
        fs::create_directories(CorruptStateFilePath(path, copy) / "inside");
    CapturedLog log;
    EXPECT_FALSE(ReadStateFile(path, "settings"));
    EXPECT_EQ(ReadWholeFile(path), "{");
    ASSERT_EQ(log.lines().size(), 1u);
    // Although several names were blocked, the warning gives the plain ".corrupt" one, not the
    // last number.
    EXPECT_EQ(log.lines()[0], "W The settings file \"" + path.string() +
                                  "\" cannot be read and could not be moved to \"" + aside.string() +
                                  "\"; defaults are used.");
}

TEST(ReadStateFileTest, OversizedFileIsMovedAside) {
    TempFolder temp;
    const fs::path path = temp.path() / "big.json";
    {
        // Writing one byte at offset kMaxJsonFileBytes makes the file kMaxJsonFileBytes + 1 bytes
        // long, just over the limit, without writing out the gap. The inner scope closes the
        // stream, so the full size is on disk before the read.
        std::ofstream out(path, std::ios::binary);
        out << "[";
        out.seekp(static_cast<std::streamoff>(kMaxJsonFileBytes));
        out << "]";
    }
    EXPECT_FALSE(ReadStateFile(path, "test"));
    EXPECT_TRUE(fs::exists(temp.path() / "big.json.corrupt"));
}

// Fractions are cut towards zero and floating-point values out of range are clamped, since
// converting them directly to an integer is undefined in C++. Integers wrap instead: 4294967297 is
// 2^32 + 1 and gives 1, and 300 is 256 + 44 and gives 44 in eight bits.
TEST(ReadStateNumberTest, NarrowsWithoutUndefinedBehaviour) {
    EXPECT_EQ(ReadStateNumber<int32_t>(json(2.9), true), 2);
    EXPECT_EQ(ReadStateNumber<int32_t>(json(-2.9), true), -2);
    EXPECT_EQ(ReadStateNumber<int32_t>(json(1e300), true), INT32_MAX);
    EXPECT_EQ(ReadStateNumber<int32_t>(json(-1e300), true), INT32_MIN);
    EXPECT_EQ(ReadStateNumber<int32_t>(json(4294967297ll), true), 1);  // wraps to the width
    // The second argument decides whether a boolean counts as a number: true gives 1 here, while
    // the same value throws below when the argument is false.
    EXPECT_EQ(ReadStateNumber<int32_t>(json(true), true), 1);
    EXPECT_EQ(ReadStateNumber<uint32_t>(json(-5.5), true), 0u);
    EXPECT_EQ(ReadStateNumber<uint32_t>(json(-1), true), 0xFFFFFFFFu);
    EXPECT_EQ(ReadStateNumber<uint64_t>(json(18446744073709551615ull), false), ~0ull);
    EXPECT_EQ(ReadStateNumber<uint64_t>(json(1e30), false), ~0ull);
    EXPECT_EQ(ReadStateNumber<uint64_t>(json(12.75), false), 12u);
    EXPECT_EQ(ReadStateNumber<uint8_t>(json(300), false), 44);
    // Clamped to the largest finite float, so no infinity gets into the state.
    EXPECT_EQ(ReadStateNumber<float>(json(1e300), true), std::numeric_limits<float>::max());
    EXPECT_EQ(ReadStateNumber<float>(json(1.5), true), 1.5f);
    EXPECT_THROW(ReadStateNumber<int32_t>(json(true), false), json::type_error);
    // Strings and null throw even with the second argument true; text is not parsed as a number.
    EXPECT_THROW(ReadStateNumber<int32_t>(json("1"), true), json::type_error);
    EXPECT_THROW(ReadStateNumber<int32_t>(json(nullptr), true), json::type_error);
}

}  // namespace

namespace {

// A killed write leaves its temporary file; the next start clears those of the folders only the
// program writes, and nothing else: not a name that merely looks alike, not a folder, not the
// plug-ins' instance files being written at this moment.
TEST(StaleTemporaryFilesTest, TheProgramsOwnAreClearedAtStart) {
    TempFolder temp;
    const fs::path data = temp.path() / "Korvane";
    const fs::path bridge = temp.path() / "bridge";
    struct Entry {
        fs::path path;
        bool stale;
    };
    // A name is stale when something stands before ".tmp-" and 1 to 20 decimal digits, and nothing
    // else, follow it. The first entry has 20 digits, as many as the largest 64-bit number. The
    // place counts too: the same "0a1b-2c.json.tmp-99" goes from "commands" but stays in
    // "instances".
    const std::vector<Entry> entries{
        {data / "ui.ini.tmp-12345678901234567890", true},
        {data / "settings.json.tmp-7", true},
        {data / "presets" / "Lead.kvm.tmp-42", true},
        {bridge / "commands" / "0a1b-2c.json.tmp-99", true},
        {data / "ui.ini", false},
        {data / "presets" / "Lead.kvm", false},
        {data / "notes.tmp-1a", false},
        {data / "notes.tmp-", false},
        {data / ".tmp-5", false},
        {data / "big.tmp-123456789012345678901", false},  // more digits than a 64-bit number has
        {data / "logs" / "ui.ini.tmp-3", false},          // not a folder the program writes its files in
        {bridge / "instances" / "0a1b-2c.json.tmp-99", false},
    };
    for (const Entry& entry : entries) WriteWholeFile(entry.path, "partial");
    // The name fits the pattern, so only its being a folder protects it.
    fs::create_directories(data / "folder.tmp-8");

    EXPECT_EQ(RemoveStaleProgramTemporaryFiles(data, bridge), 4u);
    for (const Entry& entry : entries) EXPECT_EQ(fs::exists(entry.path), !entry.stale) << entry.path;
    EXPECT_TRUE(fs::is_directory(data / "folder.tmp-8"));
    // Without a bridge root, or with missing folders, nothing fails.
    EXPECT_EQ(RemoveStaleProgramTemporaryFiles(temp.path() / "missing", {}), 0u);
    // The stale bridge file went in the first call, and the one left in "instances" must still not
    // be counted.
    EXPECT_EQ(RemoveStaleProgramTemporaryFiles({}, bridge), 0u);
}

}  // namespace
