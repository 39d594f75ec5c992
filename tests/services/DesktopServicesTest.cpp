/*
 * Exercises the desktop services against the real file system, using temporary folders so that the
 * user's own settings stay untouched. The single-instance test takes a folder through a full
 * cycle: first start, refused second start, show requests, release and restart. The autostart
 * tests go from quoting a command line, through writing and removing an entry in a given folder,
 * to the calls that find the folder from the environment.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/autostart/Autostart.h"
#include "platform/singleinstance/SingleInstance.h"
#include "services/Services.h"
#include "tests/services/ServicesTestSupport.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SingleInstance, SecondStartHandsOverToTheFirst) {
    TemporaryFolder folder;
    Platform::SingleInstance first;
    ASSERT_EQ(Platform::AcquireSingleInstance(folder.Path(), first), Platform::InstanceResult::First);
    // Nobody has asked yet, so a fresh first instance reports no request.
    EXPECT_FALSE(Platform::TakeShowRequests(first));

    Platform::SingleInstance second;
    EXPECT_EQ(Platform::AcquireSingleInstance(folder.Path(), second), Platform::InstanceResult::AlreadyRunning);
    // The refused start holds no lock descriptor, so only the first and the later start need
    // releasing.
    EXPECT_EQ(second.lockFd, -1);
    ASSERT_TRUE(Platform::AskFirstInstanceToShow(folder.Path()));
    ASSERT_TRUE(Platform::AskFirstInstanceToShow(folder.Path()));
    EXPECT_TRUE(Platform::TakeShowRequests(first));  // both requests in one take
    EXPECT_FALSE(Platform::TakeShowRequests(first));

    Platform::ReleaseSingleInstance(first);
    // After the release nobody is left to answer, so asking reports failure.
    EXPECT_FALSE(Platform::AskFirstInstanceToShow(folder.Path()));
    // A socket file left by a crashed run does not stop the next start.
    std::ofstream(folder.Path() / "korvane.sock") << "stale";
    Platform::SingleInstance next;
    EXPECT_EQ(Platform::AcquireSingleInstance(folder.Path(), next), Platform::InstanceResult::First);
    Platform::ReleaseSingleInstance(next);
}

TEST(Autostart, ExecLineIsQuotedForTheDesktopEntryFormat) {
    EXPECT_EQ(Platform::QuoteDesktopExec("/opt/Korvane App/korvane"), "\"/opt/Korvane App/korvane\"");
    // Quotes, dollar signs, backticks and backslashes each gain a backslash, while the percent
    // sign is doubled because a single one starts a field code in Exec lines.
    EXPECT_EQ(Platform::QuoteDesktopExec("/a\"b$c`d\\e%f"), "\"/a\\\"b\\$c\\`d\\\\e%%f\"");
}

TEST(Autostart, EnableWritesTheEntryAndDisablingTwiceSucceeds) {
    TemporaryFolder folder;
    const std::filesystem::path autostart = folder.Path() / "autostart";
    // The autostart folder does not exist yet; that counts as no entry, and enabling has to create
    // it.
    EXPECT_FALSE(Platform::AutostartEntryExists(autostart, "Korvane"));
    ASSERT_TRUE(Platform::SetAutostartEntry(autostart, "Korvane", true, "/opt/k v/korvane"));
    EXPECT_TRUE(Platform::AutostartEntryExists(autostart, "Korvane"));
    const std::string entry = ReadAll(autostart / "Korvane.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    // The line breaks on both sides prove that Exec stands on a line of its own, with the path
    // quoted for its space.
    EXPECT_NE(entry.find("\nExec=\"/opt/k v/korvane\"\n"), std::string::npos);
    EXPECT_TRUE(Platform::SetAutostartEntry(autostart, "Korvane", false, {}));
    // The entry is already gone here; removing a missing one counts as success.
    EXPECT_TRUE(Platform::SetAutostartEntry(autostart, "Korvane", false, {}));
    EXPECT_FALSE(Platform::AutostartEntryExists(autostart, "Korvane"));
    // Names that could leave the folder, and programs with line breaks, are refused.
    EXPECT_FALSE(Platform::SetAutostartEntry(autostart, "../x", true, "/bin/true"));
    EXPECT_FALSE(Platform::SetAutostartEntry(autostart, "", true, "/bin/true"));
    EXPECT_FALSE(Platform::SetAutostartEntry(autostart, "Korvane", true, "/bin/true\nExec=evil"));
}

TEST(Autostart, StartAtLoginUsesTheConfigFolder) {
    TemporaryFolder folder;
    ScopedEnvironment environment({"XDG_CONFIG_HOME"});
    // Has to be set before the calls below, which take the config folder from this variable.
    ScopedEnvironment::Set("XDG_CONFIG_HOME", folder.Path().c_str());
    EXPECT_FALSE(IsStartAtLoginEnabled("Korvane"));
    ASSERT_TRUE(SetStartAtLogin("Korvane", true));
    EXPECT_TRUE(IsStartAtLoginEnabled("Korvane"));
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "autostart" / "Korvane.desktop"));
    EXPECT_TRUE(SetStartAtLogin("Korvane", false));
    EXPECT_FALSE(IsStartAtLoginEnabled("Korvane"));
}

TEST(OpenWithShell, RefusesTargetsXdgOpenWouldReadAsOptions) {
    EXPECT_FALSE(OpenWithShell(""));
    // A leading dash would reach xdg-open as an option instead of a target.
    EXPECT_FALSE(OpenWithShell("--help"));
}

}  // namespace
