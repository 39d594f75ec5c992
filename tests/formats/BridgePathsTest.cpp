/*
 * Checks where the bridge keeps its files and which instance ids may become part of a file name.
 * The root is worked out from environment variables, which the tests set through ScopedEnv before
 * the call. File paths are then built from a root and an id, and come back empty if either one is
 * refused.
 */
#include "formats/BridgePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "tests/formats/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- bridge root and paths

// The program's own folder and the bridge root come from one lookup, so both processes agree on
// it; only an absolute folder may hold the bridge.
TEST(BridgeRootTest, IsTheLocalAppDataFolderWhenAbsolute) {
    struct Case {
        const char* localAppData;
        const char* xdgDataHome;
        const char* home;
        const char* root;  // "" when the bridge is off
    };
    // nullptr stands for an unset variable. A relative XDG_DATA_HOME falls through to HOME, but a
    // relative LOCALAPPDATA turns the bridge off even when HOME is absolute.
    const Case cases[] = {
        {"/la", "/xdg", "/home/u", "/la/Korvane/vst3"},
        {nullptr, "/xdg", "/home/u", "/xdg/Korvane/vst3"},
        {"", "/xdg", "/home/u", "/xdg/Korvane/vst3"},  // empty counts as unset
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/Korvane/vst3"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/Korvane/vst3"},  // relative XDG ignored
        {"relative", nullptr, "/home/u", ""},                                   // never the working folder
        {"relative", "also/relative", "home", ""},
    };
    for (const Case& c : cases) {
        ScopedEnv localAppData("LOCALAPPDATA", c.localAppData);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdgDataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(GetBridgeRoot(), fs::path(c.root)) << (c.localAppData ? c.localAppData : "(unset)");
    }
}

TEST(BridgeRootTest, CreatesNothing) {
    TempFolder temp;
    ScopedEnv localAppData("LOCALAPPDATA", temp.path().c_str());
    EXPECT_EQ(GetBridgeRoot(), temp.path() / "Korvane" / "vst3");
    // Checked after the lookup, since only then would a folder made by it show up.
    EXPECT_FALSE(fs::exists(temp.path() / "Korvane"));
}

TEST(InstanceIdTest, OnlyLowerHexDigitsAndDashes) {
    struct Case {
        // A string_view with an explicit length keeps the embedded zero byte in the test. Built
        // from a plain literal it would stop at "ab", which is a valid id.
        std::string_view id;
        bool valid;
    };
    const Case cases[] = {
        {"0123456789abcdef0123456789abcdef", true},
        {"-", true},
        {"00ff-aa", true},
        {"", false},
        {"ABCDEF", false},
        {"0123g", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"a.json", false},
        {"a b", false},
        {std::string_view("ab\0cd", 5), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsInstanceIdValid(c.id), c.valid) << c.id;
}

TEST(BridgePathTest, BuildsPathsOnlyFromValidIdsUnderAKnownRoot) {
    const fs::path root = "/data/Korvane/vst3";
    EXPECT_EQ(InstancesFilePath(root, "00ff"), fs::path("/data/Korvane/vst3/instances/00ff.json"));
    EXPECT_EQ(CommandsFilePath(root, "00ff"), fs::path("/data/Korvane/vst3/commands/00ff.json"));
    EXPECT_TRUE(InstancesFilePath(root, "../../etc/passwd").empty());
    EXPECT_TRUE(CommandsFilePath(root, "").empty());
    EXPECT_TRUE(InstancesFilePath(fs::path(), "00ff").empty());
    EXPECT_TRUE(InstancesFilePath(fs::path("relative/root"), "00ff").empty());

    // The calls below pass no root, so it comes from the environment. A relative LOCALAPPDATA is
    // enough to switch the bridge off, whatever HOME holds.
    ScopedEnv localAppData("LOCALAPPDATA", "relative");
    EXPECT_TRUE(InstancesFilePath("00ff").empty());  // bridge off: no relative paths
    EXPECT_TRUE(CommandsFilePath("00ff").empty());
}

}  // namespace
