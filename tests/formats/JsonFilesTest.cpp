/*
 * Checks the JSON file helpers against real files in temporary folders: an atomic writer, a
 * bounded strict reader and the text parser. The writer tests read results back as raw bytes and
 * list the folder afterwards, so a leftover temporary file shows up as an extra name. The
 * concurrency test joins both halves, with several threads replacing one file while the test
 * thread parses it. The reader tests feed malformed text, special files and inputs exactly at and
 * just past the size and depth limits.
 */
#include "formats/JsonFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/shaping/Fnv1a.h"
#include "tests/formats/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------- atomic write

TEST(WriteJsonFileAtomicTest, WritesCompactJsonAndCreatesParents) {
    TempFolder temp;
    const fs::path target = temp.path() / "a" / "b" / "x.json";
    const json value = json::parse(R"({"b": "\u00e9", "a": [1, 2], "n": null})");
    ASSERT_TRUE(WriteJsonFileAtomic(target, value));
    // The writer sorts object keys, so "a" comes before "b" whatever the input order, and emits é
    // as its two UTF-8 bytes rather than as an escape.
    EXPECT_EQ(ReadWholeFile(target), "{\"a\":[1,2],\"b\":\"\xc3\xa9\",\"n\":null}");
    EXPECT_EQ(FolderNames(target.parent_path()), std::vector<std::string>{"x.json"});
}

// The old file is over 1000 bytes and the new text is one byte, so any write over the old content
// without truncation would leave a tail behind the 7.
TEST(WriteJsonFileAtomicTest, ReplacesTheOldFile) {
    TempFolder temp;
    const fs::path target = temp.path() / "x.json";
    WriteWholeFile(target, std::string(1000, ' ') + "\"old and long\"");
    ASSERT_TRUE(WriteJsonFileAtomic(target, json(7)));
    EXPECT_EQ(ReadWholeFile(target), "7");
    EXPECT_EQ(FolderNames(temp.path()), std::vector<std::string>{"x.json"});
}

// The JSON library's default dump throws on a byte that is not UTF-8. Here the bad byte becomes
// U+FFFD, the bytes EF BF BD, and the write still succeeds.
TEST(WriteJsonFileAtomicTest, InvalidUtf8IsReplacedNotRefused) {
    TempFolder temp;
    const fs::path target = temp.path() / "x.json";
    ASSERT_TRUE(WriteJsonFileAtomic(target, json(std::string("a\xff"))));
    EXPECT_EQ(ReadWholeFile(target), "\"a\xef\xbf\xbd\"");
}

TEST(WriteJsonFileAtomicTest, RefusesEmptyAndRelativeTargets) {
    EXPECT_FALSE(WriteJsonFileAtomic(fs::path(), json(1)));
    const fs::path relative = "korvane-relative-write-test/x.json";
    EXPECT_FALSE(WriteJsonFileAtomic(relative, json(1)));
    // A refused relative path must be turned down before parents are created, or this folder would
    // appear in the working directory.
    EXPECT_FALSE(fs::exists("korvane-relative-write-test"));
}

TEST(WriteJsonFileAtomicTest, FailedRenameLeavesNoTemporaryFile) {
    TempFolder temp;
    // The target is a folder with content: the rename over it fails after the temporary file was
    // written.
    const fs::path target = temp.path() / "x.json";
    // The inner folder makes the target non-empty, so neither a rename nor a plain remove can take
    // its place.
    fs::create_directories(target / "inside");
    EXPECT_FALSE(WriteJsonFileAtomic(target, json(1)));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(FolderNames(temp.path()), std::vector<std::string>{"x.json"});
}

TEST(WriteJsonFileAtomicTest, ParentThatIsAFileFails) {
    TempFolder temp;
    WriteWholeFile(temp.path() / "file", "x");
    EXPECT_FALSE(WriteJsonFileAtomic(temp.path() / "file" / "x.json", json(1)));
    EXPECT_EQ(ReadWholeFile(temp.path() / "file"), "x");
}

TEST(WriteJsonFileAtomicTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    // Root bypasses permission bits, so the failure this test needs would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempFolder temp;
    const fs::path folder = temp.path() / "ro";
    const fs::path target = folder / "x.json";
    WriteWholeFile(target, "\"old\"");
    // Mode 0555 still allows listing and reading but not creating entries, so the temporary file
    // beside the target cannot be made. The old file's own mode is untouched, which means
    // overwriting it in place would wrongly succeed.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    EXPECT_FALSE(WriteJsonFileAtomic(target, json("new")));
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(ReadWholeFile(target), "\"old\"");
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"x.json"});
}

// The temporary name is the target + ".tmp-" + FNV-1a 64 of the thread id's four bytes, lowest
// first: a folder squatting on that name fails this thread's write (old file intact), while a
// write from another thread uses another name and succeeds.
TEST(WriteJsonFileAtomicTest, TemporaryNameBelongsToTheCallingThread) {
    TempFolder temp;
    const fs::path target = temp.path() / "x.json";
    WriteWholeFile(target, "\"old\"");

    const uint32_t tid = static_cast<uint32_t>(::gettid());
    // Bytes go lowest first: thread id 0x00012345 gives 45, 23, 01, 00.
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(tid), static_cast<unsigned char>(tid >> 8),
                                             static_cast<unsigned char>(tid >> 16),
                                             static_cast<unsigned char>(tid >> 24)};
    uint64_t hash = 0xcbf29ce484222325ull;
    // FNV-1a xors the byte in first and multiplies second; swapping the two gives another hash.
    // The product wraps modulo 2^64, which is well defined for unsigned integers.
    for (unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
    const fs::path squatter = temp.path() / ("x.json.tmp-" + std::to_string(hash));
    fs::create_directories(squatter / "inside");
    // The name a killed write would leave is one the program's start clears.
    EXPECT_TRUE(IsAtomicWriteTemporaryName(squatter.filename().string()));

    EXPECT_FALSE(WriteJsonFileAtomic(target, json("new")));
    EXPECT_EQ(ReadWholeFile(target), "\"old\"");
    EXPECT_TRUE(fs::is_directory(squatter / "inside"));  // not ours: left alone

    bool otherThreadWrote = false;
    // The join finishes the thread before the flag is read, so a plain bool is enough. The
    // squatting folder is still there, which shows that the second writer used a different name.
    std::thread([&] { otherThreadWrote = WriteJsonFileAtomic(target, json("other")); }).join();
    EXPECT_TRUE(otherThreadWrote);
    EXPECT_EQ(ReadWholeFile(target), "\"other\"");
}

// Writers on several threads replace one file while a reader keeps reading it: every read sees one
// complete value, never a mix or a half-written file.
TEST(WriteJsonFileAtomicTest, ReadersSeeOnlyWholeFiles) {
    TempFolder temp;
    const fs::path target = temp.path() / "x.json";
    // The file must exist before the reader starts, since a missing file would count as torn. The
    // empty array passes the check below because it has no elements to compare.
    ASSERT_TRUE(WriteJsonFileAtomic(target, json::array()));

    constexpr int kWriters = 4;
    constexpr int kWritesEach = 40;
    std::atomic<bool> failed{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer number is captured by value because the loop variable changes while threads
        // run. With 40 writes each, w * 1000 + i never repeats: writer 3 ends at 3039.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWritesEach; ++i) {
                // Each value is an array of 2000 copies of one number: a torn read shows mixed numbers.
                if (!WriteJsonFileAtomic(target, json(std::vector<int>(2000, w * 1000 + i)))) failed = true;
            }
        });
    }
    int reads = 0;
    int torn = 0;
    for (; reads < 400; ++reads) {
        const std::optional<json> value = ReadJsonFile(target);
        // An absent value counts as torn too, so a moment without a file during a replacement
        // would fail the test.
        if (!value || !value->is_array()) {
            ++torn;
            continue;
        }
        for (const json& element : *value)
            if (element != value->front()) {
                // The break leaves only the element loop, so one bad read adds one to the count
                // however many elements differ.
                ++torn;
                break;
            }
    }
    // All writers must be done before the folder is listed, or a temporary file still in use could
    // appear there.
    for (std::thread& writer : writers) writer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(FolderNames(temp.path()), std::vector<std::string>{"x.json"});
}

// ---------------------------------------------------------------- bounded read

TEST(ReadJsonFileTest, ParsesOneStrictValue) {
    TempFolder temp;
    struct Case {
        const char* what;
        std::string text;
        bool parses;
    };
    // Whitespace after the value is accepted, but a second value, other text or a comment is not.
    // Invalid UTF-8 is refused on reading, although the writer replaces it.
    const Case cases[] = {
        {"object", R"({"a": 1})", true},
        {"whitespace after", "[1, 2] \n\t ", true},
        {"scalar", "42", true},
        {"truncated", R"({"a": [1, 2)", false},
        {"two values", "[1] [2]", false},
        {"trailing text", "{} x", false},
        {"comment", "{} // note", false},
        {"block comment", "/* c */ {}", false},
        {"empty", "", false},
        {"invalid utf-8", "\"\xff\"", false},
    };
    for (const Case& c : cases) {
        const fs::path path = temp.path() / "x.json";
        WriteWholeFile(path, c.text);
        // Only the presence of a value is compared here; the content is checked once, after the
        // loop.
        EXPECT_EQ(ReadJsonFile(path).has_value(), c.parses) << c.what;
    }
    WriteWholeFile(temp.path() / "y.json", R"({"a": [1, "b"]})");
    EXPECT_EQ(ReadJsonFile(temp.path() / "y.json"), json::parse(R"({"a": [1, "b"]})"));
}

TEST(ReadJsonFileTest, MissingFoldersAndSpecialFilesGiveNothing) {
    TempFolder temp;
    // These checks test whether the optional is empty, not the JSON inside it, so a file holding
    // false would still count as a result.
    EXPECT_FALSE(ReadJsonFile(temp.path() / "missing.json"));
    EXPECT_FALSE(ReadJsonFile(fs::path()));
    fs::create_directories(temp.path() / "folder.json");
    EXPECT_FALSE(ReadJsonFile(temp.path() / "folder.json"));
    // A FIFO with no writer would block a plain open; it is refused at once.
    const fs::path fifo = temp.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(ReadJsonFile(fifo));
}

TEST(ReadJsonFileTest, SizeCapCountsEveryByte) {
    TempFolder temp;
    const fs::path path = temp.path() / "x.json";
    WriteWholeFile(path, "[1,2,3]   ");  // 10 bytes
    // The text is 7 bytes of JSON and 3 spaces. A cap equal to the file size passes and one byte
    // less fails, so trailing whitespace counts.
    EXPECT_TRUE(ReadJsonFile(path, 10).has_value());
    EXPECT_FALSE(ReadJsonFile(path, 9).has_value());

    // The default cap is 16 MiB.
    std::string big(kMaxJsonFileBytes, ' ');
    // The digit takes the last allowed byte, so the value parses only if the whole file is read.
    big.back() = '0';
    WriteWholeFile(path, big);
    EXPECT_EQ(ReadJsonFile(path), json(0));
    // With one more space the text is still valid JSON, so only its length can cause the refusal.
    big += ' ';
    WriteWholeFile(path, big);
    EXPECT_FALSE(ReadJsonFile(path).has_value());
}

TEST(ParseJsonTextTest, NestingDepthIsBounded) {
    // Builds balanced arrays: a depth of 3 gives [[[]]].
    const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(ParseJsonText(nested(kMaxJsonDepth)).has_value());
    EXPECT_FALSE(ParseJsonText(nested(kMaxJsonDepth + 1)).has_value());
    // This text is never closed and so is invalid anyway; the point is that a million open
    // brackets end in an ordinary failure.
    EXPECT_FALSE(ParseJsonText(std::string(1000000, '[')).has_value());
    // Brackets inside strings, escaped quotes included, are text, not nesting.
    EXPECT_TRUE(ParseJsonText("[\"\\\"" + std::string(500, '[') + "\"]").has_value());
    // The key in the JSON text ends in an escaped backslash, so the quote after it closes the
    // string and the brackets that follow are real nesting. The object adds one level, which
    // brings the total exactly to the limit.
    EXPECT_TRUE(ParseJsonText("{\"a\\\\\":" + nested(kMaxJsonDepth - 1) + "}").has_value());
}

}  // namespace
