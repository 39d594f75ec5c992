#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestSupport.h"

namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(WindowPlacementFile, RoundTripsEveryField) {
    TemporaryFolder folder;
    WindowPlacement placement;
    placement.flags = kRestoreToMaximised;
    placement.showCmd = kShowMaximised;
    placement.minPosition = {-32000, -32000};
    placement.maxPosition = {-8, -8};
    placement.normalPosition = {-1200, 40, 300, 900};
    ASSERT_TRUE(SaveWindowPlacementFile(folder.Path(), placement));
    const std::optional<WindowPlacement> read = LoadWindowPlacementFile(folder.Path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->flags, kRestoreToMaximised);
    EXPECT_EQ(read->showCmd, kShowMaximised);
    EXPECT_EQ(read->minPosition.x, -32000);
    EXPECT_EQ(read->maxPosition.y, -8);
    EXPECT_EQ(read->normalPosition.left, -1200);
    EXPECT_EQ(read->normalPosition.bottom, 900);
}

// A file that is not whole is ignored as a whole: the window then opens at its creation place.
TEST(WindowPlacementFile, RefusesFilesMissingAKeyOrOfTheWrongShape) {
    const std::string good =
        R"("flags": 0, "showCmd": 1, "minPosition": {"x": -1, "y": -1}, "maxPosition": {"x": -1, "y": -1})";
    const std::vector<std::string> cases = {
        "{" + good + "}",                                                                    // no normalPosition
        "{" + good + R"(, "normalPosition": {"left": 1, "top": 2, "right": 3}})",            // member missing
        "{" + good + R"(, "normalPosition": {"left": 1, "top": 2, "right": 3, "bottom": "4"}})",  // string
        "{" + good + R"(, "normalPosition": {"left": 1.5, "top": 2, "right": 3, "bottom": 4}})",  // fraction
        "{" + good + R"(, "normalPosition": {"left": 4294967296, "top": 2, "right": 3, "bottom": 4}})",
        R"({"flags": -1, "showCmd": 1, "minPosition": {"x": -1, "y": -1}, "maxPosition": {"x": -1, "y": -1},
            "normalPosition": {"left": 1, "top": 2, "right": 3, "bottom": 4}})",
        "[]",
        "not json",
    };
    for (const std::string& text : cases) {
        TemporaryFolder folder;
        WriteText(folder.Path() / "window.json", text);
        EXPECT_FALSE(LoadWindowPlacementFile(folder.Path())) << text;
    }
}

// Without an application data folder nothing lands in the working folder.
TEST(WindowPlacementFile, NoFolderMeansNoFile) {
    TemporaryFolder folder;
    ScopedWorkingFolder working(folder.Path());
    EXPECT_FALSE(SaveWindowPlacementFile({}, WindowPlacement{}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "window.json"));
    WriteText(folder.Path() / "window.json", R"({"flags": 0})");
    EXPECT_FALSE(LoadWindowPlacementFile({}));
}

}  // namespace
