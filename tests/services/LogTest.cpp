/*
 * Tests the log from line formatting up to concurrent posting. WriteLogEntry puts an entry out at
 * once to stderr, the history, the toasts, the file and, on request, a message box. PostLogEntry
 * and the helpers built on it only queue an entry, and DrainLogQueue later sends the queue through
 * those same outputs. History, toasts, handler and sink are process-wide, so the LogTest fixture
 * resets them around its tests and points the log file into a temporary folder. Boxes are observed
 * by installing a recording function as the message box handler.
 */
#include "services/Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/services/ServicesTestSupport.h"

namespace fs = std::filesystem;

namespace {

// 2025-03-04 12:34:56 UTC in 100-ns ticks.
constexpr int64_t MarchFourth = 17410916960000000;

// The default time is fixed, so a test that doesn't care about time can still compare whole output
// lines, which then begin with "2025-03-04 12:34:56".
LogEntry MakeEntry(LogLevel level, std::string text, int64_t time = MarchFourth, std::string detail = {},
                   bool showMessageBox = false) {
    LogEntry entry;
    entry.level = level;
    entry.text = std::move(text);
    entry.time = time;
    entry.detail = std::move(detail);
    entry.showMessageBox = showMessageBox;
    return entry;
}

// Holds owned copies, because the handler receives views that need not outlive its call.
struct ShownBox {
    std::string caption;
    std::string text;
};
// Global because the handler is installed as a plain function address and has no other place to
// record to. SetUp empties it before each LogTest test.
std::vector<ShownBox> ShownBoxes;
void RecordMessageBox(std::string_view caption, std::string_view text) {
    ShownBoxes.push_back({std::string(caption), std::string(text)});
}

// Uses the steady clock because results are compared with the toasts' lastUpdate. LogTimeNow
// counts system clock ticks instead, so values from the two must not be mixed.
int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each test writes into its own application data folder with stderr captured; the log's
// UI-thread lists start empty and whatever earlier tests left queued is written out first.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the drain below, since draining leftover entries writes to the log
        // file, whose folder is looked up through this variable.
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        testing::internal::CaptureStderr();
        DrainLogQueue();
        (void)testing::internal::GetCapturedStderr();
        // The file and the three lists are cleared after the drain because the drain itself may
        // just have filled them. Removing a file that doesn't exist is not an error here.
        fs::remove(LogFile());
        LogHistory.clear();
        LogToasts.clear();
        ShownBoxes.clear();
        // Installed only after the drain, so that leftovers from other tests cannot record a box.
        SetMessageBoxHandler(&RecordMessageBox);
        // GoogleTest allows one stderr capture at a time, and fetching the text ends it. This
        // second capture therefore starts only after the first was fetched, and it belongs to the
        // test body.
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        (void)testing::internal::GetCapturedStderr();
        // Handler and sink outlive the fixture. EngineLogPostsOnceTheSinkIsInstalled depends on
        // the sink being gone when it starts.
        SetMessageBoxHandler(nullptr);
        Korvane::SetLogSink(nullptr);
    }

    // What went to stderr since the last call; capturing goes on.
    std::string TakeStderr() {
        // Fetching ends the capture, so it is restarted right away; TearDown fetches once more and
        // needs a capture to be running.
        std::string captured = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return captured;
    }
    // Built from the temporary folder, not from the environment. A test that changes LOCALAPPDATA
    // midway must spell out the new path itself, and this one keeps naming the first place.
    fs::path LogFile() const { return temp_.Path() / "Korvane" / "application.log"; }

    std::vector<std::string> HistoryTexts() const {
        std::vector<std::string> texts;
        for (const LogHistoryEntry& entry : LogHistory) texts.push_back(entry.text);
        return texts;
    }

    // Declared before environment_ and so destroyed after it: the folder still exists while the
    // environment guard is being torn down.
    TemporaryFolder temp_;
    ScopedEnvironment environment_{"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
};

// ---- The line

TEST(LogLevelWord, NamesTheFourLevelsAndNothingElse) {
    EXPECT_EQ(LogLevelWord(LogLevel::Info), "INFO");
    EXPECT_EQ(LogLevelWord(LogLevel::Warning), "WARNING");
    EXPECT_EQ(LogLevelWord(LogLevel::Error), "ERROR");
    EXPECT_EQ(LogLevelWord(LogLevel::Debug), "DEBUG");
    // Casts produce values that are none of the four levels. They give an empty word, which is why
    // such entries print as "[]" in the line tests below.
    EXPECT_EQ(LogLevelWord(static_cast<LogLevel>(4)), "");
    EXPECT_EQ(LogLevelWord(static_cast<LogLevel>(255)), "");
}

TEST(FormatLogLine, PrintsUtcSecondsLevelAndText) {
    struct Case {
        LogLevel level;
        int64_t time;
        const char* text;
        const char* expected;
    };
    // Ticks are 100 ns, so 10'000'000 make a second: 9'999'999 more still prints :56 and one
    // further tick prints :57. The time -1 needs rounding down, since cutting towards zero would
    // print 1970-01-01 00:00:00 instead of the last second of 1969. The braces row shows that the
    // text is not used as a format string, and the empty text leaves the space after the bracket
    // in place.
    const Case cases[] = {
        {LogLevel::Info, MarchFourth, "Checking for updates...", "2025-03-04 12:34:56 [INFO] Checking for updates..."},
        {LogLevel::Warning, MarchFourth, "w", "2025-03-04 12:34:56 [WARNING] w"},
        {LogLevel::Error, MarchFourth, "e", "2025-03-04 12:34:56 [ERROR] e"},
        {LogLevel::Debug, MarchFourth, "Initializing Korvane 1.9.0-do410v6",
         "2025-03-04 12:34:56 [DEBUG] Initializing Korvane 1.9.0-do410v6"},
        {static_cast<LogLevel>(7), MarchFourth, "odd", "2025-03-04 12:34:56 [] odd"},
        // Fractions of a second are cut, never rounded up.
        {LogLevel::Info, MarchFourth + 9'999'999, "late", "2025-03-04 12:34:56 [INFO] late"},
        {LogLevel::Info, MarchFourth + 10'000'000, "next", "2025-03-04 12:34:57 [INFO] next"},
        {LogLevel::Info, 17092511990000000, "leap", "2024-02-29 23:59:59 [INFO] leap"},
        {LogLevel::Info, 9466847990000000, "", "1999-12-31 23:59:59 [INFO] "},
        {LogLevel::Info, 0, "epoch", "1970-01-01 00:00:00 [INFO] epoch"},
        {LogLevel::Info, -1, "just before", "1969-12-31 23:59:59 [INFO] just before"},
        {LogLevel::Info, MarchFourth, "{} braces stay", "2025-03-04 12:34:56 [INFO] {} braces stay"},
        {LogLevel::Info, MarchFourth, "\xE6\x97\xA5\xE6\x9C\xAC",
         "2025-03-04 12:34:56 [INFO] \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(FormatLogLine(MakeEntry(c.level, c.text, c.time)), c.expected);
    }
}

TEST(FormatLogLine, IsUtcWhateverTheLocalZone) {
    ScopedEnvironment environment({"TZ"});
    // POSIX zone strings count westwards, so "JST-9" is nine hours ahead of UTC and a line in
    // local time would read 21:34:56. The C library takes up the new value through tzset.
    setenv("TZ", "JST-9", 1);
    tzset();
    EXPECT_EQ(FormatLogLine(MakeEntry(LogLevel::Info, "x")), "2025-03-04 12:34:56 [INFO] x");
    unsetenv("TZ");
    // Makes the C library forget the test zone, which would otherwise still apply to later local
    // time conversions in this process.
    tzset();
}

TEST(LogTimeNow, IsTheSystemClockIn100NanosecondTicks) {
    const auto before = std::chrono::system_clock::now();
    const int64_t now = LogTimeNow();
    const auto after = std::chrono::system_clock::now();
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    // The system clock may be finer than a tick, so the bounds are widened to whole ticks. With
    // before at 250 ns, a reading of 2 ticks (200 ns) in the same moment is correct, although it
    // is less than 250 ns.
    EXPECT_GE(now, std::chrono::floor<Ticks>(before.time_since_epoch()).count());
    EXPECT_LE(now, std::chrono::ceil<Ticks>(after.time_since_epoch()).count());
}

// ---- Writing one entry

TEST_F(LogTest, WriteLogEntryReachesStderrHistoryToastsAndFile) {
    // These steady clock readings enclose both writes and bound the toasts' lastUpdate further
    // down.
    const int64_t before = SteadyNanoseconds();
    WriteLogEntry(MakeEntry(LogLevel::Warning, "first"));
    WriteLogEntry(MakeEntry(LogLevel::Info, "second", MarchFourth + 10'000'000));
    const int64_t after = SteadyNanoseconds();

    EXPECT_EQ(TakeStderr(),
              "2025-03-04 12:34:56 [WARNING] first\n"
              "2025-03-04 12:34:57 [INFO] second\n");
    // The file is read straight after the writes with no drain or close in between, so each line
    // has to be in the file by the time WriteLogEntry returns.
    EXPECT_EQ(ReadWholeFile(LogFile()),
              "2025-03-04 12:34:56 [WARNING] first\n"
              "2025-03-04 12:34:57 [INFO] second\n");

    ASSERT_EQ(LogHistory.size(), 2u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Warning);
    EXPECT_EQ(LogHistory[0].text, "first");
    EXPECT_EQ(LogHistory[0].time, MarchFourth);
    EXPECT_EQ(LogHistory[1].time, MarchFourth + 10'000'000);

    ASSERT_EQ(LogToasts.size(), 2u);
    EXPECT_EQ(LogToasts[0].level, LogLevel::Warning);
    EXPECT_EQ(LogToasts[0].text, "first");
    // Together the three comparisons demand before <= first <= second <= after, so a toast is
    // stamped when it is written. The entries' own time, a fixed date in system ticks, plays no
    // part in it.
    EXPECT_GE(LogToasts[0].lastUpdate, before);
    EXPECT_LE(LogToasts[1].lastUpdate, after);
    EXPECT_LE(LogToasts[0].lastUpdate, LogToasts[1].lastUpdate);
    EXPECT_EQ(LogToasts[0].visibleTime, 0);
    EXPECT_FALSE(LogToasts[0].hovered);
    EXPECT_TRUE(ShownBoxes.empty());
}

// The history keeps the newest entries within its limit; the file keeps every one.
TEST_F(LogTest, HistoryKeepsTheNewestEntriesWithinItsLimit) {
    // Going a quarter past the limit forces old entries out of the history, while the file has to
    // end up with the full number of lines.
    const size_t written = LogHistoryLimit + LogHistoryLimit / 4;
    for (size_t i = 0; i < written; ++i) {
        WriteLogEntry(MakeEntry(LogLevel::Info, std::to_string(i)));
        // Checked after every write, because the limit must hold at each moment and not just at
        // the end.
        ASSERT_LE(LogHistory.size(), LogHistoryLimit) << i;
    }
    (void)TakeStderr();
    // The history may give up many old entries at once, so only half the limit is demanded. The
    // loop below works out the first surviving number from the size: with a limit L and a full
    // history, 1.25 L were written and the oldest text left is L / 4.
    ASSERT_GE(LogHistory.size(), LogHistoryLimit / 2);
    // In order, ending with the last written.
    for (size_t i = 0; i < LogHistory.size(); ++i)
        ASSERT_EQ(LogHistory[i].text, std::to_string(written - LogHistory.size() + i));
    const std::string file = ReadWholeFile(LogFile());
    // Counting line feeds counts entries, because none of these texts contains one.
    EXPECT_EQ(static_cast<size_t>(std::count(file.begin(), file.end(), '\n')), written);
}

TEST_F(LogTest, DebugEntryIsWrittenButNeverToasted) {
    WriteLogEntry(MakeEntry(LogLevel::Debug, "quiet"));
    // Only the Debug level suppresses the toast. A value outside the four levels still gets one,
    // along with its line and its history entry.
    WriteLogEntry(MakeEntry(static_cast<LogLevel>(9), "unknown level"));
    EXPECT_EQ(TakeStderr(), "2025-03-04 12:34:56 [DEBUG] quiet\n2025-03-04 12:34:56 [] unknown level\n");
    EXPECT_EQ(ReadWholeFile(LogFile()), "2025-03-04 12:34:56 [DEBUG] quiet\n2025-03-04 12:34:56 [] unknown level\n");
    EXPECT_EQ(HistoryTexts(), (std::vector<std::string>{"quiet", "unknown level"}));
    ASSERT_EQ(LogToasts.size(), 1u);
    EXPECT_EQ(LogToasts[0].text, "unknown level");
}

TEST_F(LogTest, FileIsAppendedToNeverTruncated) {
    // Nothing has necessarily created the Korvane folder yet, and the earlier content has to be in
    // place before the first write.
    fs::create_directories(LogFile().parent_path());
    WriteWholeFile(LogFile(), "earlier run\n");
    WriteLogEntry(MakeEntry(LogLevel::Info, "this run"));
    EXPECT_EQ(ReadWholeFile(LogFile()), "earlier run\n2025-03-04 12:34:56 [INFO] this run\n");
}

TEST_F(LogTest, FileFollowsTheApplicationDataFolderOfTheMoment) {
    WriteLogEntry(MakeEntry(LogLevel::Info, "one"));
    // Changed between two writes to show that the path is worked out for each entry. A path or an
    // open file kept from the first write would send "two" to the old place. The new folder
    // doesn't exist yet and is created on the way.
    ScopedEnvironment::Set("LOCALAPPDATA", (temp_.Path() / "elsewhere").c_str());
    WriteLogEntry(MakeEntry(LogLevel::Info, "two"));
    EXPECT_EQ(ReadWholeFile(LogFile()), "2025-03-04 12:34:56 [INFO] one\n");
    EXPECT_EQ(ReadWholeFile(temp_.Path() / "elsewhere" / "Korvane" / "application.log"),
              "2025-03-04 12:34:56 [INFO] two\n");
}

TEST_F(LogTest, UnknownApplicationDataFolderWritesBesideTheWorkingFolder) {
    // A file where the folder should be: the folder cannot be created, so it is unknown.
    WriteWholeFile(temp_.Path() / "blocker", "");
    // With a regular file as the parent, Korvane cannot be created below it, and the log falls
    // back to a bare application.log.
    ScopedEnvironment::Set("LOCALAPPDATA", (temp_.Path() / "blocker").c_str());
    fs::create_directories(temp_.Path() / "work");
    {
        // The fallback path is relative, so the working folder is moved for this one write.
        // Otherwise the file would appear in whatever directory the tests are run from.
        ScopedWorkingFolder working(temp_.Path() / "work");
        WriteLogEntry(MakeEntry(LogLevel::Info, "homeless"));
    }
    EXPECT_EQ(ReadWholeFile(temp_.Path() / "work" / "application.log"), "2025-03-04 12:34:56 [INFO] homeless\n");
}

TEST_F(LogTest, UnopenableFileStillReachesTheOtherOutputs) {
    fs::create_directories(LogFile());  // a folder named application.log cannot be opened for appending
    // Carries a detail and the flag, so that the box, too, is shown to work after the file could
    // not be opened.
    WriteLogEntry(MakeEntry(LogLevel::Error, "no file", MarchFourth, "no file", true));
    EXPECT_EQ(TakeStderr(), "2025-03-04 12:34:56 [ERROR] no file\n");
    EXPECT_EQ(HistoryTexts(), (std::vector<std::string>{"no file"}));
    EXPECT_EQ(LogToasts.size(), 1u);
    ASSERT_EQ(ShownBoxes.size(), 1u);
    // The failed open must leave the folder as it was, neither removed nor replaced by a file.
    EXPECT_TRUE(fs::is_directory(LogFile()));
}

TEST_F(LogTest, MessageBoxNeedsTheFlagAndAValidDetail) {
    struct Case {
        const char* name;
        std::string detail;
        bool showMessageBox;
        bool shown;
    };
    // Flag and detail are varied separately. "bad \xC3" ends in a lead byte without its
    // continuation, which makes the whole detail invalid UTF-8, and then no box appears rather
    // than a shortened one.
    const Case cases[] = {
        {"flag and detail", "Could not load velocity profiles: bad", true, true},
        {"detail with line feeds", "text\n\nError 2: No such file or directory", true, true},
        {"flag without detail", "", true, false},
        {"flag with invalid detail", "bad \xC3", true, false},
        {"detail without flag", "not asked", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShownBoxes.clear();
        // The entry's text differs from every detail, so the comparison below proves that the box
        // shows the detail and not the log text.
        WriteLogEntry(MakeEntry(LogLevel::Error, "entry text", MarchFourth, c.detail, c.showMessageBox));
        if (c.shown) {
            ASSERT_EQ(ShownBoxes.size(), 1u);
            EXPECT_EQ(ShownBoxes[0].caption, "Korvane");
            EXPECT_EQ(ShownBoxes[0].text, c.detail);
        } else {
            EXPECT_TRUE(ShownBoxes.empty());
        }
    }
    // Every row was logged, including those without a box: refusing a box doesn't discard the
    // entry.
    EXPECT_EQ(LogHistory.size(), std::size(cases));
}

TEST_F(LogTest, WithoutAMessageBoxHandlerNothingIsShown) {
    SetMessageBoxHandler(nullptr);
    // This entry has both the flag and a valid detail, so the missing handler is the only thing
    // that can keep the box away.
    WriteLogEntry(MakeEntry(LogLevel::Error, "e", MarchFourth, "detail", true));
    EXPECT_TRUE(ShownBoxes.empty());
    EXPECT_EQ(LogHistory.size(), 1u);
}

// ---- Posting and draining

TEST_F(LogTest, PostedEntriesWaitForTheDrain) {
    const int64_t before = LogTimeNow();
    PostLogEntry(LogLevel::Info, "posted");
    const int64_t after = LogTimeNow();
    // Posting alone touches neither the history nor the file; both change only in the drain.
    EXPECT_TRUE(LogHistory.empty());
    EXPECT_FALSE(fs::exists(LogFile()));

    DrainLogQueue();
    ASSERT_EQ(LogHistory.size(), 1u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Info);
    EXPECT_EQ(LogHistory[0].text, "posted");
    EXPECT_GE(LogHistory[0].time, before);  // stamped when posted
    EXPECT_LE(LogHistory[0].time, after);
    // The time isn't known in advance, so the expected line is rebuilt from the time kept in the
    // history. The file and the history must therefore agree on it.
    EXPECT_EQ(ReadWholeFile(LogFile()), FormatLogLine(MakeEntry(LogLevel::Info, "posted", LogHistory[0].time)) + "\n");
    EXPECT_TRUE(ShownBoxes.empty());
}

TEST_F(LogTest, FiveThousandPostsBetweenDrainsWrite4096AndOneWarning) {
    // The queue takes 4096 entries between drains. Once it is full new posts are lost and old ones
    // stay, so entries 0 to 4095 survive and 5000 - 4096 = 904 are dropped.
    for (int n = 0; n < 5000; ++n) PostLogEntry(LogLevel::Info, "entry " + std::to_string(n));
    const int64_t before = LogTimeNow();
    DrainLogQueue();
    const int64_t after = LogTimeNow();

    // The 4096 kept entries plus the warning, which the drain adds after them.
    ASSERT_EQ(LogHistory.size(), 4097u);
    for (int n = 0; n < 4096; ++n) ASSERT_EQ(LogHistory[n].text, "entry " + std::to_string(n));
    const LogHistoryEntry& warning = LogHistory.back();
    EXPECT_EQ(warning.level, LogLevel::Warning);
    EXPECT_EQ(warning.text, "904 log entries were dropped because the queue was full.");
    EXPECT_GE(warning.time, before);  // the time of the drain, not of any post
    EXPECT_LE(warning.time, after);
    // Info entries and the warning each leave a toast, and the number of toasts is not cut down.
    EXPECT_EQ(LogToasts.size(), 4097u);
    EXPECT_TRUE(ShownBoxes.empty());

    const std::string expectedLast = FormatLogLine(
        MakeEntry(LogLevel::Warning, "904 log entries were dropped because the queue was full.", warning.time));
    const std::string file = ReadWholeFile(LogFile());
    // Room for the last line, its line feed and at least one byte before them, so that the start
    // position in the next substr cannot wrap below zero.
    ASSERT_GE(file.size(), expectedLast.size() + 2);
    EXPECT_EQ(file.substr(file.size() - expectedLast.size() - 1), expectedLast + "\n");
    const std::string err = TakeStderr();
    EXPECT_EQ(err.substr(err.size() - expectedLast.size() - 1), expectedLast + "\n");

    // Reported once: the next drains have nothing to say until entries are lost again.
    DrainLogQueue();
    // A drain has to reset the count of lost entries, or this one would report the same 904 again.
    EXPECT_EQ(LogHistory.size(), 4097u);
    PostLogEntry(LogLevel::Info, "after");
    DrainLogQueue();
    ASSERT_EQ(LogHistory.size(), 4098u);
    EXPECT_EQ(LogHistory.back().text, "after");
}

TEST_F(LogTest, EachDrainReportsOnlyTheDropsSinceTheLastOne) {
    // 4100 posts overfill the queue by 4 and the 4097 further down by 1. If the count weren't
    // reset between the drains, the second warning would say 5.
    for (int n = 0; n < 4100; ++n) PostLogEntry(LogLevel::Debug, "a");
    DrainLogQueue();
    EXPECT_EQ(LogHistory.back().text, "4 log entries were dropped because the queue was full.");
    for (int n = 0; n < 4097; ++n) PostLogEntry(LogLevel::Debug, "b");
    DrainLogQueue();
    EXPECT_EQ(LogHistory.back().text, "1 log entries were dropped because the queue was full.");
    // 8194 entries in all. The history limit must not fall below this number, or the count here
    // would fail although the queue works.
    EXPECT_EQ(LogHistory.size(), 4096u + 1 + 4096 + 1);
    // Debug entries make no toasts; the two warnings do.
    ASSERT_EQ(LogToasts.size(), 2u);
    EXPECT_EQ(LogToasts[0].level, LogLevel::Warning);
}

TEST_F(LogTest, LogErrorAppendsASystemErrorOnlyWhereACallJustFailedWithIt) {
    // A stale errno (left by any earlier call, as EAGAIN often is) never reaches the text.
    errno = EAGAIN;
    LogError("A preset name must not contain '/'.");
    // Cleared so that the "Error 2" expected below can only come from the code passed to
    // LogSystemError and not from errno.
    errno = 0;
    LogSystemError("Could not open the file", ENOENT);
    LogSystemError("Could not open the other file", 0);
    DrainLogQueue();

    ASSERT_EQ(LogHistory.size(), 3u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Error);
    EXPECT_EQ(LogHistory[0].text, "A preset name must not contain '/'.");
    EXPECT_EQ(LogHistory[1].text, "Could not open the file");  // the text itself carries no error
    // All three calls ask for a box. A nonzero code adds a blank line and the system's text to the
    // detail only, and a code of 0 adds nothing.
    ASSERT_EQ(ShownBoxes.size(), 3u);
    EXPECT_EQ(ShownBoxes[0].caption, "Korvane");
    EXPECT_EQ(ShownBoxes[0].text, "A preset name must not contain '/'.");
    EXPECT_EQ(ShownBoxes[1].text, "Could not open the file\n\nError 2: No such file or directory");
    EXPECT_EQ(ShownBoxes[2].text, "Could not open the other file");
}

TEST_F(LogTest, LogWarningHasNoDetailAndNoMessageBox) {
    LogWarning("MIDI processing queue is full; MIDI events may be dropped.");
    DrainLogQueue();
    ASSERT_EQ(LogHistory.size(), 1u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Warning);
    EXPECT_EQ(LogHistory[0].text, "MIDI processing queue is full; MIDI events may be dropped.");
    EXPECT_TRUE(ShownBoxes.empty());
    // A warning does get a toast; only the box is left out.
    EXPECT_EQ(LogToasts.size(), 1u);
}

TEST_F(LogTest, PostedMessageBoxRequestIsKeptThroughTheQueue) {
    // The levels are chosen against expectation: the Info entry gets a box and the Error entry
    // doesn't, so the flag decides and not the level.
    PostLogEntry(LogLevel::Info, "info with box", "the detail", true);
    PostLogEntry(LogLevel::Error, "error without box", "unused detail", false);
    DrainLogQueue();
    ASSERT_EQ(ShownBoxes.size(), 1u);
    EXPECT_EQ(ShownBoxes[0].text, "the detail");
}

TEST_F(LogTest, EngineLogPostsOnceTheSinkIsInstalled) {
    // Without a sink the entry is discarded, not kept for later: after the drain the history holds
    // just the two entries logged once the sink was installed.
    Korvane::EngineLog(LogLevel::Warning, "before the sink");
    InstallEngineLogSink();
    Korvane::EngineLog(LogLevel::Warning, "MIDI processing queue is full; MIDI events may be dropped.");
    Korvane::EngineLog(LogLevel::Error, "engine error");
    DrainLogQueue();
    ASSERT_EQ(LogHistory.size(), 2u);
    EXPECT_EQ(LogHistory[0].level, LogLevel::Warning);
    EXPECT_EQ(LogHistory[0].text, "MIDI processing queue is full; MIDI events may be dropped.");
    EXPECT_EQ(LogHistory[1].level, LogLevel::Error);
    EXPECT_TRUE(ShownBoxes.empty());  // the engine's entries never ask for a box
}

// Entries from one thread stay in that thread's order; nothing is lost below the capacity.
TEST_F(LogTest, PostsFromSeveralThreadsKeepEachThreadsOrder) {
    constexpr int Threads = 4;
    // 4 x 1000 = 4000 posts stay below the queue's 4096, so nothing may be dropped even though the
    // drain comes only after all threads have finished.
    constexpr int Posts = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            for (int n = 0; n < Posts; ++n) PostLogEntry(LogLevel::Debug, std::to_string(t) + " " + std::to_string(n));
        });
    }
    for (std::thread& thread : threads) thread.join();
    DrainLogQueue();

    ASSERT_EQ(LogHistory.size(), static_cast<size_t>(Threads * Posts));
    // Holds the number expected next from each thread. How the threads interleave is left open;
    // only the order within one thread is fixed.
    std::vector<int> next(Threads, 0);
    for (const LogHistoryEntry& entry : LogHistory) {
        // A text such as "2 17" splits at the space into thread 2 and post 17.
        const int t = std::stoi(entry.text.substr(0, entry.text.find(' ')));
        const int n = std::stoi(entry.text.substr(entry.text.find(' ') + 1));
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
    }
}

// Posting runs on any thread while the UI thread drains.
TEST_F(LogTest, DrainingWhileOtherThreadsPost) {
    constexpr int Threads = 3;
    // 3 x 2000 = 6000 posts exceed the queue's 4096, so entries may be dropped, depending on how
    // quickly the drains follow. The checks below accept any number of drops.
    constexpr int Posts = 2000;
    std::atomic<int> running{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t, &running] {
            for (int n = 0; n < Posts; ++n) PostLogEntry(LogLevel::Debug, std::to_string(t) + " " + std::to_string(n));
            // Counted down after the thread's last post, so a reading of 0 means that every post
            // has been made.
            running.fetch_sub(1);
        });
    }
    for (;;) {
        // Must be read before the drain. Once it is true, the drain that follows sees everything
        // that was posted. Read after the drain, it could end the loop while posts made in between
        // were still queued.
        const bool done = running.load() == 0;
        DrainLogQueue();
        if (done) break;
    }
    for (std::thread& thread : threads) thread.join();

    // Whatever was dropped is reported; the rest arrived in each thread's order.
    size_t dropped = 0;
    // Starts at -1 so that post 0 counts as later than nothing.
    std::vector<int> last(Threads, -1);
    for (const LogHistoryEntry& entry : LogHistory) {
        if (entry.level == LogLevel::Warning) {
            // The workers post only Debug entries, so a Warning here comes from a drain. Its text
            // begins with the count and stoul stops at the space, so "904 log entries..." adds
            // 904.
            dropped += std::stoul(entry.text);
            continue;
        }
        const int t = std::stoi(entry.text.substr(0, entry.text.find(' ')));
        const int n = std::stoi(entry.text.substr(entry.text.find(' ') + 1));
        // Greater than, not the next number, because dropped entries leave gaps in a thread's
        // sequence.
        ASSERT_GT(n, last[t]);
        last[t] = n;
    }
    size_t warnings = 0;
    for (const LogHistoryEntry& entry : LogHistory) warnings += entry.level == LogLevel::Warning;
    // Each post either arrived or was counted as dropped. A history of 5902 with two warnings for
    // 60 and 40 gives 5902 - 2 + 100 = 6000.
    EXPECT_EQ(LogHistory.size() - warnings + dropped, static_cast<size_t>(Threads * Posts));
}

}  // namespace

namespace {

// Filled in by the handler below, which as a plain function can only pass its measurements to the
// test through globals.
int64_t BoxCalledAt = 0, BoxReturnedAt = 0;
std::vector<int64_t> UpdatesWhenBoxed;
// Holds the UI for a measurable moment, as a user reading the box does.
void HoldingMessageBox(std::string_view, std::string_view) {
    BoxCalledAt = SteadyNanoseconds();
    UpdatesWhenBoxed.clear();
    // Records the toasts' stamps as they are when the box opens, for comparison with the stamps
    // after the write has returned.
    for (const LogToast& toast : LogToasts) UpdatesWhenBoxed.push_back(toast.lastUpdate);
    // Spins for 2 ms, long enough for stamps that weren't moved to fail the comparison clearly.
    while (SteadyNanoseconds() - BoxCalledAt < 2'000'000) {}
    BoxReturnedAt = SteadyNanoseconds();
}

TEST_F(LogTest, ToastsDoNotAgeWhileAMessageBoxHoldsTheUi) {
    // Written with no detail and no flag, so this toast exists before any box does and has to be
    // moved along with the newer one.
    WriteLogEntry(MakeEntry(LogLevel::Warning, "earlier", MarchFourth, "", false));
    SetMessageBoxHandler(&HoldingMessageBox);
    WriteLogEntry(MakeEntry(LogLevel::Error, "boxed", MarchFourth, "boxed", true));
    ASSERT_EQ(LogToasts.size(), 2u);
    // Two stamps mean that the boxed entry's own toast was already in the list when the handler
    // ran, so the indexes below pair the same toasts. If a box is up from 10 ms to 12 ms, a stamp
    // of 4 must become at least 6, and the visible time is then still 6 ms.
    ASSERT_EQ(UpdatesWhenBoxed.size(), 2u);
    // Every toast's clock moved past the whole time the box was up (visible time is now - lastUpdate).
    for (size_t i = 0; i < LogToasts.size(); ++i)
        EXPECT_GE(LogToasts[i].lastUpdate - UpdatesWhenBoxed[i], BoxReturnedAt - BoxCalledAt) << LogToasts[i].text;
}

}  // namespace
