/*
 * Saves a window placement to a folder and loads it back, feeds the loader damaged files, and
 * checks how a stored rectangle is fitted to the displays now present. The file tests each work in
 * a temporary folder and judge the loader by the optional it returns, empty meaning refused. The
 * display tests touch no file: they pass plain rectangles to KeepOnDisplays and compare all four
 * edges of the result.
 */
#include "app/WindowPlacement.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/services/ServicesTestSupport.h"

namespace {

// The stream is a temporary, so it is flushed and closed at the end of this statement and a load
// on the next line sees the whole text.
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
    // Must be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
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
    // Members without the outer braces, so that each case can close the object itself or first
    // append its own normalPosition.
    const std::string good =
        R"("flags": 0, "showCmd": 1, "minPosition": {"x": -1, "y": -1}, "maxPosition": {"x": -1, "y": -1})";
    // 4294967296 is 2^32: cut to 32 bits it would become 0 and pass for a valid edge.
    const std::vector<std::string> cases = {
        "{" + good + "}",                                                                         // no normalPosition
        "{" + good + R"(, "normalPosition": {"left": 1, "top": 2, "right": 3}})",                 // member missing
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
        // Under a name the loader does not open, every case would pass merely because the file is
        // absent.
        WriteText(folder.Path() / "window.json", text);
        EXPECT_FALSE(LoadWindowPlacementFile(folder.Path())) << text;
    }
}

// Without an application data folder nothing lands in the working folder.
TEST(WindowPlacementFile, NoFolderMeansNoFile) {
    TemporaryFolder folder;
    // Declared after folder, so it is destroyed before it.
    ScopedWorkingFolder working(folder.Path());
    EXPECT_FALSE(SaveWindowPlacementFile({}, WindowPlacement{}));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "window.json"));
    WriteText(folder.Path() / "window.json", R"({"flags": 0})");
    EXPECT_FALSE(LoadWindowPlacementFile({}));
}

}  // namespace

namespace {

bool SameRect(const PlacementRect& a, const PlacementRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(WindowPlacement, KeepsTheWindowOnAVisibleDisplay) {
    const std::vector<PlacementRect> two = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
    struct Case {
        const char* name;
        std::vector<PlacementRect> displays;
        PlacementRect stored;
        PlacementRect expected;
    };
    // A rectangle that has to move keeps its size and is centred on the first display: 1000 by 600
    // on 1920 by 1040 gives left (1920 - 1000) / 2 = 460 and top (1040 - 600) / 2 = 220. One
    // larger than the display is cut to it, so 5000 by 1000 becomes 1280 by 720.
    const Case cases[] = {
        {"on the first display", two, {60, 80, 1340, 880}, {60, 80, 1340, 880}},
        {"on the second display", two, {2000, 100, 3000, 700}, {2000, 100, 3000, 700}},
        {"across both", two, {1500, 100, 2500, 700}, {1500, 100, 2500, 700}},
        {"mostly off the right edge, 100 px left on it",
         {{0, 0, 1920, 1040}},
         {1820, 100, 2820, 700},
         {1820, 100, 2820, 700}},
        {"on a display that is gone", {{0, 0, 1920, 1040}}, {2000, 100, 3000, 700}, {460, 220, 1460, 820}},
        {"title bar above every display", two, {100, -400, 1100, 200}, {460, 220, 1460, 820}},
        {"off the display and larger than it", {{0, 0, 1280, 720}}, {-3000, 2000, 2000, 3000}, {0, 0, 1280, 720}},
        {"no display known", {}, {-5000, -5000, -4000, -4000}, {-5000, -5000, -4000, -4000}},
    };
    for (const Case& c : cases) {
        const PlacementRect kept = KeepOnDisplays(c.stored, c.displays);
        EXPECT_TRUE(SameRect(kept, c.expected))
            << c.name << ": " << kept.left << "," << kept.top << "," << kept.right << "," << kept.bottom;
    }
}

}  // namespace
