/*
 * Tests the service helpers that sit on the operating system: finding the application data folder,
 * converting between UTF-8 and UTF-16, formatting local time, describing errno and naming threads.
 * Most tests walk a table of inputs and expected results, with SCOPED_TRACE naming the row that
 * failed. The helpers report failure through an empty result or by changing nothing, so the tables
 * check for that instead of for exceptions. Environment variables, the time zone and the engine's
 * name setter belong to the whole process, so tests that change them also undo the change.
 */
#include "services/Services.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "engine/runtime/MidiThread.h"
#include "platform/appdata/KnownFolders.h"
#include "tests/services/ServicesTestSupport.h"

namespace fs = std::filesystem;

namespace {

// ---- Application data folder

struct AppDataCase {
    const char* name;
    const char* localAppData;  // relative to the temporary folder unless empty; nullptr = unset
    const char* xdgDataHome;   // same; "relative:" keeps the rest as a relative path
    const char* home;          // same
    const char* expected;      // relative to the temporary folder; "" = empty result
};

// Turns a table value into the value for the environment. nullptr and the empty string stay
// distinct, since one unsets the variable and the other sets it to nothing. Otherwise the result
// points into storage, which must outlive its use and not be shared between two values.
const char* Resolve(const TemporaryFolder& temp, const char* value, std::string& storage) {
    if (value == nullptr) return nullptr;
    const std::string text = value;
    if (text.empty()) return "";
    if (text.rfind("relative:", 0) == 0) {
        // Skips the nine characters of "relative:" and leaves the rest without the temporary
        // folder in front.
        storage = text.substr(9);
    } else {
        storage = (temp.Path() / text).string();
    }
    return storage.c_str();
}

TEST(AppDataFolder, FollowsTheEnvironmentAndCreatesTheFolder) {
    // LOCALAPPDATA comes before XDG_DATA_HOME, and that before HOME with .local/share added. The
    // last row sets a usable HOME as well and still expects an empty result: a chosen folder that
    // cannot be created doesn't lead on to the next candidate.
    const AppDataCase cases[] = {
        {"LOCALAPPDATA wins", "local", "xdg", "home", "local/Korvane"},
        {"missing parents are created", "a/b/c", nullptr, "home", "a/b/c/Korvane"},
        {"empty LOCALAPPDATA counts as unset", "", "xdg", "home", "xdg/Korvane"},
        {"XDG_DATA_HOME without LOCALAPPDATA", nullptr, "xdg", "home", "xdg/Korvane"},
        {"relative XDG_DATA_HOME is ignored", nullptr, "relative:rel/data", "home", "home/.local/share/Korvane"},
        {"empty XDG_DATA_HOME is ignored", nullptr, "", "home", "home/.local/share/Korvane"},
        {"HOME alone", nullptr, nullptr, "home", "home/.local/share/Korvane"},
        {"folder cannot be created under a file", "blocker", nullptr, "home", ""},
    };
    for (const AppDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder temp;
        WriteWholeFile(temp.Path() / "blocker", "a file, not a folder");
        // Declared after temp, so it is destroyed first, while the folder that the variables point
        // into still exists.
        ScopedEnvironment environment({"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"});
        std::string a, b, h;
        ScopedEnvironment::Set("LOCALAPPDATA", Resolve(temp, c.localAppData, a));
        ScopedEnvironment::Set("XDG_DATA_HOME", Resolve(temp, c.xdgDataHome, b));
        ScopedEnvironment::Set("HOME", Resolve(temp, c.home, h));

        const fs::path folder = GetAppDataFolder();
        if (std::string(c.expected).empty()) {
            EXPECT_TRUE(folder.empty()) << folder;
        } else {
            EXPECT_EQ(folder, temp.Path() / c.expected);
            // Nothing in the test creates this folder, so its presence shows that the call did.
            EXPECT_TRUE(fs::is_directory(temp.Path() / c.expected));
        }
    }
}

TEST(AppDataFolder, ExistingFolderIsNoErrorAndKeepsItsContent) {
    TemporaryFolder temp;
    ScopedEnvironment environment({"LOCALAPPDATA"});
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    fs::create_directories(temp.Path() / "Korvane");
    WriteWholeFile(temp.Path() / "Korvane" / "settings.json", "{}");

    EXPECT_EQ(GetAppDataFolder(), temp.Path() / "Korvane");
    // The second call meets a folder that is certain to exist and must give the same answer.
    EXPECT_EQ(GetAppDataFolder(), temp.Path() / "Korvane");
    EXPECT_EQ(ReadWholeFile(temp.Path() / "Korvane" / "settings.json"), "{}");
}

TEST(AppDataFolder, IsLookedUpAfreshOnEveryCall) {
    TemporaryFolder temp;
    ScopedEnvironment environment({"LOCALAPPDATA"});
    // Neither folder exists beforehand. A result remembered from the first call would make the
    // second comparison fail.
    ScopedEnvironment::Set("LOCALAPPDATA", (temp.Path() / "first").c_str());
    EXPECT_EQ(GetAppDataFolder(), temp.Path() / "first" / "Korvane");
    ScopedEnvironment::Set("LOCALAPPDATA", (temp.Path() / "second").c_str());
    EXPECT_EQ(GetAppDataFolder(), temp.Path() / "second" / "Korvane");
}

// Without HOME the user database names the home folder; the layer itself creates nothing.
TEST(AppDataFolder, LocalAppDataFallsBackToTheUserDatabaseHome) {
    ScopedEnvironment environment({"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"});
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    const passwd* user = getpwuid(getuid());
    // Stops the test here because the entry is dereferenced in the next line.
    ASSERT_NE(user, nullptr);
    // The platform layer returns the base folder without the Korvane part, which GetAppDataFolder
    // adds.
    EXPECT_EQ(Platform::LocalAppDataFolder(), fs::path(user->pw_dir) / ".local" / "share");
}

// ---- UTF-8 to UTF-16

struct Utf8Case {
    const char* name;
    // A std::string and not a char pointer, because one row contains a NUL that would end a C
    // string early.
    std::string utf8;
    std::u16string utf16;  // empty = refused
};

TEST(Utf8ToWide, ConvertsValidTextAndRefusesInvalidText) {
    // Invalid input anywhere refuses the whole text, so "abc\xFE" gives nothing rather than "abc".
    // A character above U+FFFF becomes two units: U+1D11E less 0x10000 is 0xD11E, whose upper ten
    // bits 0x34 give 0xD834 and whose lower ten bits 0x11E give 0xDD1E. The over-long rows spell a
    // character with more bytes than it needs, which UTF-8 forbids.
    const Utf8Case cases[] = {
        {"empty", "", u""},
        {"ASCII", "Korvane 1.9", u"Korvane 1.9"},
        {"two-byte", "\xC3\xA9", u"\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"Japanese", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},
        {"four-byte becomes a surrogate pair", "\xF0\x9D\x84\x9E", std::u16string{0xD834, 0xDD1E}},
        {"highest code point", "\xF4\x8F\xBF\xBF", std::u16string{0xDBFF, 0xDFFF}},
        {"U+FFFF", "\xEF\xBF\xBF", std::u16string{0xFFFF}},
        {"just below the surrogates", "\xED\x9F\xBF", std::u16string{0xD7FF}},
        {"just above the surrogates", "\xEE\x80\x80", std::u16string{0xE000}},
        {"inner NUL is a character", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"mixed", "x\xC3\xA9\xF0\x9D\x84\x9Ey", std::u16string{u'x', 0xE9, 0xD834, 0xDD1E, u'y'}},
        {"stray continuation byte", "\x80", u""},
        {"over-long NUL", "\xC0\x80", u""},
        {"over-long two-byte", "\xC1\xBF", u""},
        {"over-long three-byte", "\xE0\x9F\xBF", u""},
        {"over-long four-byte", "\xF0\x8F\xBF\xBF", u""},
        {"encoded high surrogate", "\xED\xA0\x80", u""},
        {"encoded low surrogate", "\xED\xBF\xBF", u""},
        {"surrogate pair encoded as two characters", "\xED\xA0\xB4\xED\xB4\x9E", u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u""},
        {"lead byte F5", "\xF5\x80\x80\x80", u""},
        {"byte FF", "\xFF", u""},
        {"truncated at the end", "ok\xE2\x82", u""},
        {"lead byte at the very end", "ok\xC3", u""},
        {"missing continuation",
         "\xC3"
         "A",
         u""},
        {"invalid after valid text", "abc\xFE", u""},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16);
    }
}

TEST(Utf8ToWide, ReadsOnlyTheGivenLength) {
    const char text[] = "abc\xFF";
    // The byte behind the view is invalid UTF-8, so reading one too many would turn the result
    // into an empty string.
    EXPECT_EQ(Utf8ToWide(std::string_view(text, 3)), u"abc");
}

TEST(Utf8ToWide, OverLongInputIsEmptyWithoutBeingRead) {
    // Only the length is looked at: the view's bytes past the first are never touched.
    const char oneByte = 'a';
    // One more than a 32-bit signed length can hold. The cast comes before the addition, which
    // would overflow in int32_t.
    const size_t overLong = static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1;
    EXPECT_EQ(Utf8ToWide(std::string_view(&oneByte, overLong)), u"");
}

// The reverse of Utf8Case. An empty result again stands for both empty and refused input.
struct Utf16Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;  // empty = refused
};

TEST(WideToUtf8, ConvertsValidTextAndRefusesUnpairedSurrogates) {
    const Utf16Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"QVZ MIDI", "QVZ MIDI"},
        {"two-byte", std::u16string{0xE9}, "\xC3\xA9"},
        {"three-byte", std::u16string{0x20AC}, "\xE2\x82\xAC"},
        {"U+FFFF", std::u16string{0xFFFF}, "\xEF\xBF\xBF"},
        {"surrogate pair", std::u16string{0xD834, 0xDD1E}, "\xF0\x9D\x84\x9E"},
        {"highest pair", std::u16string{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"inner NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {"lone high surrogate", std::u16string{0xD834}, ""},
        {"high surrogate at the end", std::u16string{u'a', 0xD834}, ""},
        {"lone low surrogate", std::u16string{0xDD1E}, ""},
        {"pair in the wrong order", std::u16string{0xDD1E, 0xD834}, ""},
        {"high surrogate before a letter", std::u16string{0xD834, u'a'}, ""},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WideToUtf8(c.utf16), c.utf8);
    }
}

TEST(WideToUtf8, RoundTripsEveryScalarValueClass) {
    // The samples range from one to four bytes per character. None is empty, so a refusal in
    // either direction shows up as a mismatch.
    const char* samples[] = {
        "a", "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBD", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
    for (const char* sample : samples) {
        SCOPED_TRACE(sample);
        EXPECT_EQ(WideToUtf8(Utf8ToWide(sample)), sample);
    }
}

// ---- Local time

class FormatLocalTimeTest : public ::testing::Test {
protected:
    // Setting TZ alone is not enough; tzset makes the C library read it again.
    void UseTimeZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override {
        // The guard has to end before tzset runs, so that the C library picks up the zone that
        // applies outside the test and not the test's own.
        environment_.reset();
        tzset();
    }

private:
    // Optional so that TearDown can end the guard at a chosen moment. The list type is written out
    // because a bare braced list cannot be deduced through std::in_place.
    std::optional<ScopedEnvironment> environment_{std::in_place, std::initializer_list<const char*>{"TZ"}};
};

struct LocalTimeCase {
    const char* zone;
    int64_t seconds;
    const char* format;
    const char* expected;
};

TEST_F(FormatLocalTimeTest, FormatsInTheLocalZone) {
    // 1741091696 is 2025-03-04 12:34:56 UTC.
    const LocalTimeCase cases[] = {
        {"UTC0", 1741091696, "%Y-%m-%d %H:%M:%S", "2025-03-04 12:34:56"},
        {"UTC0", 1741091696, "%H:%M:%S", "12:34:56"},
        {"JST-9", 1741091696, "%H:%M:%S", "21:34:56"},
        {"JST-9", 1741091696, "%F", "2025-03-04"},
        {"EST5", 1741091696, "%H:%M:%S", "07:34:56"},
        {"NPT-5:45", 1741091696, "%H:%M", "18:19"},
        {"UTC0", 0, "%F %T", "1970-01-01 00:00:00"},
        {"UTC0", -1, "%F %T", "1969-12-31 23:59:59"},
        {"EST5", 0, "%F %T", "1969-12-31 19:00:00"},
        {"UTC0", 1741091696, "", ""},
    };
    for (const LocalTimeCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.format);
        UseTimeZone(c.zone);
        EXPECT_EQ(FormatLocalTime(c.seconds, c.format), c.expected);
    }
}

TEST_F(FormatLocalTimeTest, ResultMustFitIn128Bytes) {
    UseTimeZone("UTC0");
    // The 128 bytes include the terminating NUL, so 127 characters fit and 128 don't. In the last
    // case the format has only 122 characters, but %F expands to ten and makes 130. Text that is
    // too long gives an empty result, not a cut one.
    EXPECT_EQ(FormatLocalTime(0, std::string(127, 'x').c_str()), std::string(127, 'x'));
    EXPECT_EQ(FormatLocalTime(0, std::string(128, 'x').c_str()), "");
    EXPECT_EQ(FormatLocalTime(0, (std::string(120, 'x') + "%F").c_str()), "");
}

TEST_F(FormatLocalTimeTest, TimeWithoutCalendarFormIsEmpty) {
    UseTimeZone("UTC0");
    // The year of such a time doesn't fit into the int that the C library's calendar structure
    // uses, so the conversion itself fails.
    EXPECT_EQ(FormatLocalTime(std::numeric_limits<int64_t>::max(), "%F"), "");
    EXPECT_EQ(FormatLocalTime(std::numeric_limits<int64_t>::min(), "%F"), "");
}

// ---- Last system error

TEST(LastErrorMessage, ReportsTheCodeAndTheSystemText) {
    struct Case {
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {0, ""},
        {ENOENT, "Error 2: No such file or directory"},
        {EACCES, "Error 13: Permission denied"},
        {99999, "Error 99999: Unknown error 99999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Set as late as possible, because the trace above allocates and could change errno.
        errno = c.code;
        EXPECT_EQ(LastErrorMessage(), c.expected);
    }
}

TEST(LastErrorMessage, ReadsTheErrorOfTheFailedCall) {
    // Cleared first, so that the code 2 can only have come from the failing access call.
    errno = 0;
    ASSERT_EQ(access("/no/such/folder/korvane", F_OK), -1);
    EXPECT_EQ(LastErrorMessage(), "Error 2: No such file or directory");
}

// ---- Thread names

std::string NameOfThreadAfter(std::string_view requested) {
    std::string result;
    // The naming is done on a thread of its own, so the test runner's thread keeps its name.
    std::thread thread([&] {
        // A known starting name makes a call that changes nothing visible as "before".
        pthread_setname_np(pthread_self(), "before");
        SetCurrentThreadName(requested);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        result = buffer;
    });
    // The lambda writes result by reference, so it may be read only after the join.
    thread.join();
    return result;
}

TEST(SetCurrentThreadName, NamesTheCallingThreadWithinTheSystemLimit) {
    struct Case {
        const char* name;
        std::string requested;
        std::string expected;
    };
    // Linux allows 15 bytes and a NUL. A longer name is cut at the last whole character: 13
    // letters and a three-byte character make 16 bytes, so the entire character goes and 13
    // letters remain, while 12 letters and the same character fit exactly. Nine two-byte
    // characters shrink to seven, which is 14 bytes.
    const Case cases[] = {
        {"MIDI thread", "QVZ MIDI", "QVZ MIDI"},
        {"audio thread", "QVZ Playback", "QVZ Playback"},
        {"exactly 15 bytes", "123456789012345", "123456789012345"},
        {"16 bytes lose the last", "1234567890123456", "123456789012345"},
        {"long ASCII", "Korvane update check", "Korvane update "},
        {"three-byte character straddling the cut", "abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},
        {"three-byte character one byte later", "abcdefghijklmn\xE2\x82\xAC", "abcdefghijklmn"},
        {"three-byte character ending at 15", "abcdefghijkl\xE2\x82\xAC", "abcdefghijkl\xE2\x82\xAC"},
        {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        {"four-byte characters", "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E",
         "\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E\xF0\x9D\x84\x9E"},
        {"empty name changes nothing", "", "before"},
        {"invalid UTF-8 changes nothing", "QVZ \xFF", "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameOfThreadAfter(c.requested), c.expected);
    }
}

// The engine's MIDI thread names itself through the installed setter. MidiThreadMain is run on a
// test thread with the running flag clear, so it names the thread, drains nothing and returns.
TEST(SetCurrentThreadName, EngineNamesItsMidiThreadOnceInstalled) {
    ASSERT_FALSE(MidiThreadRunning.load());
    // Used once before and once after the installation, each time on a fresh thread that starts
    // out as "before".
    auto nameAfterMidiThreadMain = [] {
        std::string name;
        std::thread thread([&] {
            pthread_setname_np(pthread_self(), "before");
            MidiThreadMain();
            char buffer[64] = {};
            pthread_getname_np(pthread_self(), buffer, sizeof buffer);
            name = buffer;
        });
        thread.join();
        return name;
    };
    // Holds only while no setter is installed, which is why the test removes its own at the end.
    EXPECT_EQ(nameAfterMidiThreadMain(), "before");
    InstallEngineThreadNameSetter();
    EXPECT_EQ(nameAfterMidiThreadMain(), "QVZ MIDI");
    SetThreadNameSetter(nullptr);
}

}  // namespace
