#include "windows/DefaultLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

// The three parts tile the main area: left and right on top, the bottom across the whole width.
TEST(DefaultLayout, PartsTileTheMainArea) {
    struct Case {
        LayoutPart place;
        float x, y, w, h;
    };
    const std::vector<Case> cases = {
        {LayoutPart::Main, 0, 20, 600, 300},
        {LayoutPart::Side, 600, 20, 400, 300},
        {LayoutPart::Bottom, 0, 320, 1000, 200},
    };
    for (const Case& c : cases) {
        const LayoutRect rect = DefaultLayoutRect(c.place, ImVec2(0, 20), ImVec2(1000, 500));
        EXPECT_FLOAT_EQ(rect.pos.x, c.x);
        EXPECT_FLOAT_EQ(rect.pos.y, c.y);
        EXPECT_FLOAT_EQ(rect.size.x, c.w);
        EXPECT_FLOAT_EQ(rect.size.y, c.h);
    }
}

// A cascaded window moves and shrinks by the step, so its right and bottom edges stay on the
// part's; a step beyond half the part moves it by half at most.
TEST(DefaultLayout, CascadedWindowsStayInsideTheirPart) {
    const LayoutRect main = DefaultLayoutRect(LayoutPart::Main, ImVec2(0, 20), ImVec2(1000, 500));
    struct Case {
        float offset, x, y, w, h;
    };
    const std::vector<Case> cases = {
        {0, 0, 20, 600, 300},
        {24, 24, 44, 576, 276},
        {200, 200, 170, 400, 150},
    };
    for (const Case& c : cases) {
        const LayoutRect rect = CascadeLayoutRect(main, c.offset);
        EXPECT_FLOAT_EQ(rect.pos.x, c.x) << c.offset;
        EXPECT_FLOAT_EQ(rect.pos.y, c.y) << c.offset;
        EXPECT_FLOAT_EQ(rect.size.x, c.w) << c.offset;
        EXPECT_FLOAT_EQ(rect.size.y, c.h) << c.offset;
        EXPECT_FLOAT_EQ(rect.pos.x + rect.size.x, main.pos.x + main.size.x);
        EXPECT_FLOAT_EQ(rect.pos.y + rect.size.y, main.pos.y + main.size.y);
    }
}

}  // namespace

namespace {

LayoutGeometry Area(float width, float height) {
    // A menu bar of 20 above the area, a title bar reach of 100 × 20.
    LayoutGeometry geometry;
    geometry.areaPos = ImVec2(0, 20);
    geometry.areaSize = ImVec2(width, height);
    geometry.reach = ImVec2(100, 20);
    return geometry;
}

void ExpectRect(const LayoutRect& rect, float x, float y, float w, float h, const char* what) {
    EXPECT_FLOAT_EQ(rect.pos.x, x) << what;
    EXPECT_FLOAT_EQ(rect.pos.y, y) << what;
    EXPECT_FLOAT_EQ(rect.size.x, w) << what;
    EXPECT_FLOAT_EQ(rect.size.y, h) << what;
}

// One frame of a window as the UI library treats it: asked for a place, it ends as `library`
// makes of it (its own size limits, a user's resize), starting from where it is now.
struct Window {
    LayoutWindowTrack track;
    LayoutPart part = LayoutPart::Main;
    LayoutRect now;
    bool drawn = false;

    LayoutRect Frame(const LayoutGeometry& geometry, LayoutRect (*library)(LayoutRect) = nullptr) {
        const LayoutRect place = NextLayoutPlace(track, part, geometry, drawn, now.pos);
        now = library != nullptr ? library(place) : place;
        RecordLayoutPlace(track, now, geometry.areaPos);
        drawn = true;
        return now;
    }
};

LayoutRect AtLeast480By460(LayoutRect rect) {
    return {rect.pos, ImVec2(std::max(rect.size.x, 480.0f), std::max(rect.size.y, 460.0f))};
}

LayoutRect WiderBy50(LayoutRect rect) { return {rect.pos, ImVec2(rect.size.x + 50, rect.size.y)}; }

// As the UI library shows a window: position and size cut to whole pixels.
LayoutRect WholePixels(LayoutRect rect) {
    return {ImVec2(std::trunc(rect.pos.x), std::trunc(rect.pos.y)),
            ImVec2(std::trunc(rect.size.x), std::trunc(rect.size.y))};
}

}  // namespace

// A part's windows lie below its tab strip; a strip taller than the part leaves nothing below.
TEST(DefaultLayout, PartWindowsLieBelowTheTabStrip) {
    struct Case {
        LayoutPart part;
        float strip, cascade, x, y, w, h;
    };
    const std::vector<Case> cases = {
        {LayoutPart::Main, 0, 0, 0, 20, 600, 300},     {LayoutPart::Main, 30, 0, 0, 50, 600, 270},
        {LayoutPart::Side, 30, 24, 624, 74, 376, 246}, {LayoutPart::Bottom, 30, 0, 0, 350, 1000, 170},
        {LayoutPart::Bottom, 500, 0, 0, 520, 1000, 0},
    };
    for (const Case& c : cases) {
        LayoutGeometry geometry = Area(1000, 500);
        geometry.tabStrip = c.strip;
        geometry.cascade = c.cascade;
        ExpectRect(PartWindowRect(c.part, geometry), c.x, c.y, c.w, c.h, "part window");
    }
}

// A placed window stays where it is while it lies inside the area; otherwise it moves just far
// enough in, never above the area (under the menu bar) nor left of it, and is shrunk to the area
// only where it is larger: a place saved in a larger main window, or far outside any.
TEST(DefaultLayout, PlacedWindowsAreShownInsideTheArea) {
    struct Case {
        const char* what;
        LayoutRect relative;
        float areaW, areaH;
        float x, y, w, h;
    };
    const std::vector<Case> cases = {
        {"inside", {ImVec2(300, 200), ImVec2(400, 300)}, 1280, 760, 300, 220, 400, 300},
        {"overhanging right and bottom", {ImVec2(1100, 700), ImVec2(400, 300)}, 1280, 760, 880, 480, 400, 300},
        {"title beyond the right edge", {ImVec2(1250, 100), ImVec2(400, 300)}, 1280, 760, 880, 120, 400, 300},
        {"title below the bottom", {ImVec2(100, 750), ImVec2(400, 300)}, 1280, 760, 100, 480, 400, 300},
        {"above and left of the area", {ImVec2(-50, -30), ImVec2(400, 300)}, 1280, 760, 0, 20, 400, 300},
        {"placed at 1280 x 800, shown at 800 x 600",
         {ImVec2(700, 400), ImVec2(500, 300)},
         800,
         540,
         300,
         260,
         500,
         300},
        {"far outside", {ImVec2(5000, 5000), ImVec2(400, 300)}, 800, 540, 400, 260, 400, 300},
        {"in a 200 x 110 area", {ImVec2(300, 200), ImVec2(400, 300)}, 200, 110, 0, 20, 200, 110},
    };
    for (const Case& c : cases)
        ExpectRect(ReachablePlace(c.relative, Area(c.areaW, c.areaH)), c.x, c.y, c.w, c.h, c.what);
}

// A window that follows its part never measures more than its place there: a larger minimum gives
// way; a window the user placed keeps its minimum and may grow without bound.
TEST(DefaultLayout, FollowingWindowsAreHeldToTheirPlace) {
    struct Case {
        const char* what;
        ImVec2 minimum;
        bool following;
        ImVec2 wantMinimum, wantLargest;
    };
    const LayoutRect place{ImVec2(0, 50), ImVec2(768, 400)};
    const std::vector<Case> cases = {
        {"a minimum taller than the part", ImVec2(480, 460), true, ImVec2(480, 400), ImVec2(768, 400)},
        {"a minimum larger both ways", ImVec2(900, 460), true, ImVec2(768, 400), ImVec2(768, 400)},
        {"a minimum inside the part", ImVec2(320, 320), true, ImVec2(320, 320), ImVec2(768, 400)},
        {"placed by the user", ImVec2(480, 460), false, ImVec2(480, 460), ImVec2(FLT_MAX, FLT_MAX)},
    };
    for (const Case& c : cases) {
        const LayoutSizeLimits limits = LayoutSizeLimitsAt(c.minimum, place, c.following);
        EXPECT_FLOAT_EQ(limits.minimum.x, c.wantMinimum.x) << c.what;
        EXPECT_FLOAT_EQ(limits.minimum.y, c.wantMinimum.y) << c.what;
        EXPECT_FLOAT_EQ(limits.largest.x, c.wantLargest.x) << c.what;
        EXPECT_FLOAT_EQ(limits.largest.y, c.wantLargest.y) << c.what;
    }
}

// A placed window whose title bar would lie on a part's tab strip is shown below the strip; one
// beside the strip's part, below it, or where no strip is shown stays where it is.
TEST(DefaultLayout, PlacedWindowsKeepOffTheTabStrips) {
    // Area(1000, 500): main part 0..600 x 20..320, side 600..1000, bottom from 320; strips 30 high.
    struct Case {
        const char* what;
        ImVec2 pos;
        std::array<float, 3> strips;
        float y;
    };
    const std::vector<Case> cases = {
        {"on the main part's strip", ImVec2(100, 20), {30, 0, 0}, 50},
        {"half on it", ImVec2(100, 40), {30, 0, 0}, 50},
        {"just below it", ImVec2(100, 50), {30, 0, 0}, 50},
        {"no strip shown", ImVec2(100, 20), {0, 0, 0}, 20},
        {"over the side part, which has none", ImVec2(700, 20), {30, 0, 0}, 20},
        {"reaching across into the main part", ImVec2(500, 20), {30, 0, 0}, 50},
        {"title just above the bottom strip", ImVec2(100, 310), {0, 0, 30}, 350},
        {"well above the bottom strip", ImVec2(100, 200), {0, 0, 30}, 200},
    };
    for (const Case& c : cases) {
        const LayoutRect shown = BelowTabStrips({c.pos, ImVec2(200, 100)}, Area(1000, 500), c.strips);
        ExpectRect(shown, c.pos.x, c.y, 200, 100, c.what);
    }
}

// Until the user moves or resizes it, a window keeps its part as the main window changes size:
// started small, then maximised; shrunk to nearly nothing and grown back.
TEST(DefaultLayout, UntouchedWindowsFollowTheMainArea) {
    Window window;
    ExpectRect(window.Frame(Area(640, 400)), 0, 20, 384, 240, "small");
    ExpectRect(window.Frame(Area(640, 400)), 0, 20, 384, 240, "small again");
    ExpectRect(window.Frame(Area(1920, 1000)), 0, 20, 1152, 600, "maximised");
    window.Frame(Area(200, 110));
    ExpectRect(window.Frame(Area(1280, 760)), 0, 20, 768, 456, "grown back");
    EXPECT_FALSE(window.track.userPlaced);

    // The UI library's size limits make it larger than its part: not a resize by the user.
    Window limited;
    limited.Frame(Area(640, 400), &AtLeast480By460);
    limited.Frame(Area(640, 400), &AtLeast480By460);
    EXPECT_FALSE(limited.track.userPlaced);
    ExpectRect(limited.Frame(Area(1920, 1000), &AtLeast480By460), 0, 20, 1152, 600, "limited, maximised");

    // A line pressed less than a pixel off where it lies moves by that much: the part's height goes
    // from 456.0 to 455.5, which the UI library shows a whole pixel lower. Not a resize by the user.
    Window nudged;
    LayoutGeometry geometry = Area(1280, 760);
    nudged.Frame(geometry, &WholePixels);
    nudged.Frame(geometry, &WholePixels);
    geometry.split.bottom = 0.4006f;
    nudged.Frame(geometry, &WholePixels);
    nudged.Frame(geometry, &WholePixels);
    EXPECT_FALSE(nudged.track.userPlaced);
    geometry.split.bottom = 0.5f;
    ExpectRect(nudged.Frame(geometry, &WholePixels), 0, 20, 768, 380, "the line dragged on");
}

// A window the user dragged or resized keeps that place, also through shrinking the main window
// to 200 x 150 and back; while small it is shown inside the area below the menu bar.
TEST(DefaultLayout, PlacedWindowsReturnWhenTheAreaGrowsBack) {
    Window dragged;
    dragged.Frame(Area(1280, 760));
    dragged.now.pos = ImVec2(500, 300);  // the user's drag, between two frames
    ExpectRect(dragged.Frame(Area(1280, 760)), 500, 300, 768, 456, "dragged");
    EXPECT_TRUE(dragged.track.userPlaced);
    const LayoutRect small = dragged.Frame(Area(200, 110));
    EXPECT_GE(small.pos.y, 20.0f);
    EXPECT_LE(small.pos.y + 20.0f, 130.0f);
    EXPECT_LE(small.pos.x + 100.0f, 200.0f);
    dragged.Frame(Area(200, 110));
    ExpectRect(dragged.Frame(Area(1280, 760)), 500, 300, 768, 456, "grown back");

    // A drag past the edge keeps the place it could be shown at, not the pointer's.
    Window pastEdge;
    pastEdge.Frame(Area(1280, 760));
    pastEdge.now.pos = ImVec2(1250, -40);
    ExpectRect(pastEdge.Frame(Area(1280, 760)), 512, 20, 768, 456, "past the edge");
    ExpectRect(pastEdge.Frame(Area(1920, 1000)), 512, 20, 768, 456, "then maximised");

    Window resized;
    resized.Frame(Area(1280, 760));
    resized.Frame(Area(1280, 760), &WiderBy50);  // the user's resize, inside the frame
    EXPECT_TRUE(resized.track.userPlaced);
    ExpectRect(resized.Frame(Area(1920, 1000)), 0, 20, 818, 456, "resized, then maximised");
}

// A window shown again after frames without it is placed by the layout, whatever it was when hidden.
TEST(DefaultLayout, ReopenedWindowsAreNotTakenAsMoved) {
    Window window;
    window.Frame(Area(1280, 760));
    window.drawn = false;  // closed for a while, the main window resized meanwhile
    ExpectRect(window.Frame(Area(640, 400)), 0, 20, 384, 240, "reopened");
    EXPECT_FALSE(window.track.userPlaced);
}

// The lines between the parts follow the split; a line dragged stops where the parts on either side
// keep their least extent, and an area too small for two such parts is halved.
TEST(DefaultLayout, DraggedLinesShareTheAreaWithinBounds) {
    const LayoutSplit split{0.25f, 0.5f};
    ExpectRect(DefaultLayoutRect(LayoutPart::Main, ImVec2(0, 20), ImVec2(1000, 500), split), 0, 20, 500, 375, "main");
    ExpectRect(DefaultLayoutRect(LayoutPart::Side, ImVec2(0, 20), ImVec2(1000, 500), split), 500, 20, 500, 375, "side");
    ExpectRect(DefaultLayoutRect(LayoutPart::Bottom, ImVec2(0, 20), ImVec2(1000, 500), split), 0, 395, 1000, 125,
               "bottom");
    struct Case {
        const char* what;
        LayoutLine line;
        ImVec2 point;
        ImVec2 area;
        float bottom, side;
    };
    // Area at (0, 20); parts keep at least 100 px across a line.
    const std::vector<Case> cases = {
        {"bottom line dragged down", LayoutLine::Bottom, ImVec2(300, 420), ImVec2(1000, 500), 0.2f, 0.4f},
        {"bottom line dragged up", LayoutLine::Bottom, ImVec2(300, 120), ImVec2(1000, 500), 0.8f, 0.4f},
        {"bottom line past the area's foot", LayoutLine::Bottom, ImVec2(300, 900), ImVec2(1000, 500), 0.2f, 0.4f},
        {"bottom line above the area", LayoutLine::Bottom, ImVec2(300, -50), ImVec2(1000, 500), 0.8f, 0.4f},
        {"side line dragged right", LayoutLine::Side, ImVec2(750, 100), ImVec2(1000, 500), 0.4f, 0.25f},
        {"side line past the right edge", LayoutLine::Side, ImVec2(2000, 100), ImVec2(1000, 500), 0.4f, 0.1f},
        {"in an area too low for two parts", LayoutLine::Bottom, ImVec2(300, 100), ImVec2(1000, 150), 0.5f, 0.4f},
        // The UI library's mark for a pointer it has no position for, and positions no pointer has.
        {"side line, no pointer", LayoutLine::Side, ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(1000, 500), 0.4f, 0.4f},
        {"bottom line, no pointer", LayoutLine::Bottom, ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(1000, 500), 0.4f, 0.4f},
        {"side line, pointer not a number", LayoutLine::Side, ImVec2(NAN, 100), ImVec2(1000, 500), 0.4f, 0.4f},
        {"bottom line, infinite pointer", LayoutLine::Bottom, ImVec2(300, INFINITY), ImVec2(1000, 500), 0.4f, 0.4f},
    };
    for (const Case& c : cases) {
        const LayoutSplit moved = SplitMovedTo(LayoutSplit{}, c.line, c.point, ImVec2(0, 20), c.area, 100.0f);
        EXPECT_NEAR(moved.bottom, c.bottom, 1e-5f) << c.what;
        EXPECT_NEAR(moved.side, c.side, 1e-5f) << c.what;
    }
}

// A placed window lies in the part that holds at least half of it; one no part holds so lies in
// none (it is kept in front of the parts' windows).
TEST(DefaultLayout, PlacedWindowsLieInThePartHoldingMostOfThem) {
    // Area(1000, 500): main part 0..600 x 20..320, side 600..1000, bottom from 320.
    struct Case {
        const char* what;
        LayoutRect rect;
        std::optional<LayoutPart> part;
    };
    const std::vector<Case> cases = {
        {"filling the main part, dragged 30 px", {ImVec2(30, 20), ImVec2(600, 300)}, LayoutPart::Main},
        {"mostly over the side part", {ImVec2(500, 50), ImVec2(400, 200)}, LayoutPart::Side},
        {"down in the bottom part", {ImVec2(100, 300), ImVec2(400, 200)}, LayoutPart::Bottom},
        {"across three parts", {ImVec2(400, 200), ImVec2(400, 220)}, std::nullopt},
        {"outside the area", {ImVec2(1200, 20), ImVec2(100, 100)}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(PartHolding(c.rect, Area(1000, 500)), c.part) << c.what;
}

namespace {

// Four windows of the main part drawn headless at 1280 x 800 with the layout's settings and order.
class MainPartFrames : public ::testing::Test {
protected:
    static constexpr const char* kNames[4] = {"A###layout_a", "B###layout_b", "C###layout_c", "D###layout_d"};

    MainPartFrames() { Fresh(); }
    ~MainPartFrames() override { ImGui::DestroyContext(); }

    // A new context, as a start of the program makes it.
    static void Fresh() {
        if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
        CreateHeadlessImGuiContext();
        RegisterLayoutSettings();
    }

    void Frame() {
        ImGui::NewFrame();
        for (const char* name : kNames) {
            SetNextWindowDefaultPlacement(LayoutPart::Main, name);
            ImGui::Begin(name);
            ImGui::BeginChild("##inside", ImVec2(50, 50));
            ImGui::EndChild();
            ImGui::End();
        }
        if (withSide) {
            SetNextWindowDefaultPlacement(LayoutPart::Side, kSide);
            ImGui::Begin(kSide);
            ImGui::End();
        }
        FinishLayoutFrame();
        ImGui::EndFrame();
    }

    // The root window the pointer at point is over, as the UI library finds it on a frame.
    ImGuiWindow* HoveredAt(ImVec2 point) {
        ImGui::GetIO().AddMousePosEvent(point.x, point.y);
        Frame();
        return GImGui->HoveredWindow != nullptr ? GImGui->HoveredWindow->RootWindow : nullptr;
    }

    static ImGuiWindow* Window(int index) { return ImGui::FindWindowByName(kNames[index]); }
    static ImGuiWindow* SideWindow() { return ImGui::FindWindowByName(kSide); }

    // The window the saved places name by id.
    static std::string PlaceLine(int index, const char* place) {
        char line[64];
        std::snprintf(line, sizeof line, "%08X=%s\n", ImHashStr(kNames[index]), place);
        return line;
    }

    static constexpr const char* kSide = "P###layout_p";
    bool withSide = false;

    // The tabs the main part's strip showed on the last frame.
    static int MainTabs() {
        ImGuiWindow* strip = ImGui::FindWindowByName("##layout_tabs_0");
        if (strip == nullptr || !strip->WasActive) return 0;
        ImGuiTabBar* bar = GImGui->TabBars.GetByKey(strip->GetID("##tabs"));
        if (bar == nullptr) return 0;
        int shown = 0;
        for (const ImGuiTabItem& tab : bar->Tabs) shown += tab.LastFrameVisible == ImGui::GetFrameCount() ? 1 : 0;
        return shown;
    }
};

}  // namespace

// A window the user moves keeps its tab while its part holds most of it; moved out of every part it
// loses the tab and stays in front of the parts' windows, until one of them is clicked to the front;
// one click on it brings it back in front.
TEST_F(MainPartFrames, MovedWindowsStayOneClickFromTheFront) {
    for (int n = 0; n < 3; ++n) Frame();
    ASSERT_EQ(MainTabs(), 4);
    Window(2)->Pos.x += 30;  // the user's drag, between two frames
    Frame();
    Frame();
    EXPECT_EQ(MainTabs(), 4) << "dragged 30 px";

    // Half over the side part and partly over the bottom one: no part holds half of it.
    const LayoutRect main = DefaultLayoutRect(LayoutPart::Main, ImVec2(0, 0), ImGui::GetIO().DisplaySize);
    Window(2)->Pos = ImVec2(main.pos.x + main.size.x - Window(2)->Size.x / 2.0f, main.pos.y + main.size.y - 250.0f);
    Frame();
    Frame();
    EXPECT_EQ(MainTabs(), 3) << "out of every part";
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(2)), ImGui::FindWindowDisplayIndex(Window(0))) << "kept in front";
    ImGui::FocusWindow(Window(0));  // a click on its tab
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(0)), ImGui::FindWindowDisplayIndex(Window(2))) << "tab clicked";
    ImGui::FocusWindow(Window(2));  // a click on its title
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(2)), ImGui::FindWindowDisplayIndex(Window(0))) << "title clicked";
    // Its child window stays in front of it, where the pointer finds it.
    ASSERT_EQ(Window(2)->DC.ChildWindows.Size, 1);
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(2)->DC.ChildWindows[0]), ImGui::FindWindowDisplayIndex(Window(2)));
    EXPECT_LT(ImGui::FindWindowDisplayIndex(Window(2)),
              ImGui::FindWindowDisplayIndex(ImGui::FindWindowByName("##layout_tabs_0")));
}

// The split is kept in the settings file; a file written before it (places only) keeps the default,
// and shares that are no split of an area are ignored.
TEST_F(MainPartFrames, TheSplitIsKeptInTheSettingsFile) {
    struct Case {
        const char* what;
        const char* file;
        float bottom, side;
    };
    const std::vector<Case> cases = {
        {"written with the split", "[KorvaneLayout][Placed]\n[KorvaneLayout][Parts]\nBottom=0.2500\nSide=0.3000\n",
         0.25f, 0.3f},
        {"an older file", "[KorvaneLayout][Placed]\n0000ABCD=10,20,300,200\n", 0.4f, 0.4f},
        {"shares out of range", "[KorvaneLayout][Parts]\nBottom=1.5\nSide=-2\n", 0.4f, 0.4f},
    };
    for (const Case& c : cases) {
        Fresh();
        ImGui::LoadIniSettingsFromMemory(c.file);
        EXPECT_FLOAT_EQ(CurrentLayoutSplit().bottom, c.bottom) << c.what;
        EXPECT_FLOAT_EQ(CurrentLayoutSplit().side, c.side) << c.what;
    }
    Fresh();
    ImGui::LoadIniSettingsFromMemory("[KorvaneLayout][Parts]\nBottom=0.2500\nSide=0.3000\n");
    const std::string saved = ImGui::SaveIniSettingsToMemory();
    Fresh();
    ImGui::LoadIniSettingsFromMemory(saved.c_str());
    EXPECT_FLOAT_EQ(CurrentLayoutSplit().bottom, 0.25f) << saved;
    EXPECT_FLOAT_EQ(CurrentLayoutSplit().side, 0.3f) << saved;
}

// Shares in the file that leave a part almost nothing are laid out with every part at least its
// least extent (four frame heights) across each line, in a large and a small main window.
TEST_F(MainPartFrames, SharesFromTheFileKeepEveryPartsLeastExtent) {
    struct Case {
        const char* file;
        ImVec2 display;
    };
    const std::vector<Case> cases = {
        {"[KorvaneLayout][Parts]\nBottom=0.0001\nSide=0.9999\n", ImVec2(1280, 800)},
        {"[KorvaneLayout][Parts]\nBottom=0.9999\nSide=0.0001\n", ImVec2(1280, 800)},
        {"[KorvaneLayout][Parts]\nBottom=0.0001\nSide=0.9999\n", ImVec2(800, 600)},
        {"[KorvaneLayout][Parts]\nBottom=0.9999\nSide=0.0001\n", ImVec2(800, 600)},
    };
    for (const Case& c : cases) {
        Fresh();
        ImGui::GetIO().DisplaySize = c.display;
        ImGui::LoadIniSettingsFromMemory(c.file);
        for (int n = 0; n < 3; ++n) Frame();
        const float least = ImGui::GetFrameHeight() * 4.0f;
        const float areaHeight = c.display.y - (ImGui::GetStyle().FramePadding.y * 2.0f + ImGui::GetFontSize());
        // The main part's tab strip spans its width; its windows reach down to its foot.
        const ImGuiWindow* strip = ImGui::FindWindowByName("##layout_tabs_0");
        ASSERT_NE(strip, nullptr) << c.file;
        const float mainWidth = strip->Size.x;
        const float mainHeight = Window(0)->Pos.y + Window(0)->Size.y - strip->Pos.y;
        const std::string what = std::string(c.file) + " at " + std::to_string(static_cast<int>(c.display.x));
        // The UI library puts windows on whole pixels.
        EXPECT_GE(mainWidth, least - 1.0f) << what;
        EXPECT_LE(mainWidth, c.display.x - least + 1.0f) << what;
        EXPECT_GE(mainHeight, least - 1.0f) << what;
        EXPECT_LE(mainHeight, areaHeight - least + 1.0f) << what;
    }
}

// A saved place that is not finite or lies beyond the UI library's range of window places is left
// out: that window follows its part and is not written back, while the file's other place holds.
TEST_F(MainPartFrames, BadPlacesInTheFileAreLeftOut) {
    const std::vector<const char*> bad = {
        "nan,20,300,200",   "10,inf,300,200", "10,20,1e30,200", "10,20,300,-inf",
        "-1e30,20,300,200", "10,20,300,0",    "10,20,nan,nan",  "40000,20,300,200",
    };
    for (const char* place : bad) {
        Fresh();
        const std::string file = "[KorvaneLayout][Placed]\n" + PlaceLine(0, place) + PlaceLine(1, "10,40,300,200");
        ImGui::LoadIniSettingsFromMemory(file.c_str());
        for (int n = 0; n < 3; ++n) Frame();
        EXPECT_FLOAT_EQ(Window(0)->Pos.x, 0.0f) << place;
        EXPECT_FLOAT_EQ(Window(0)->Size.x, Window(2)->Size.x) << place;
        EXPECT_FLOAT_EQ(Window(1)->Pos.x, 10.0f) << place;
        EXPECT_FLOAT_EQ(Window(1)->Size.x, 300.0f) << place;
        const std::string saved = ImGui::SaveIniSettingsToMemory();
        EXPECT_EQ(saved.find(PlaceLine(0, "").substr(0, 9)), std::string::npos) << place << "\n" << saved;
        EXPECT_NE(saved.find(PlaceLine(1, "10,40,300,200")), std::string::npos) << place << "\n" << saved;
    }
}

// A window alone in the side part, moved 200 px into the main part, stays in front of the main
// part's windows that did not move until one of them is brought to the front by its tab; one click
// on it brings it back in front, and the line's grip leaves it the clicks where it crosses the
// line. A main window moved and resized over the side window that never moved: a click on the side
// window brings it in front, a click on the moved one back, and the main part's tabs bring the
// others in front of it.
TEST_F(MainPartFrames, MovedWindowsStayInFrontOfThePartsTheyReachInto) {
    withSide = true;
    for (int n = 0; n < 3; ++n) Frame();
    ImGuiWindow* side = SideWindow();
    const float line = side->Pos.x;
    ImGui::FocusWindow(side);  // the user's drag, between two frames
    side->Pos.x -= 200.0f;
    Frame();
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(side), ImGui::FindWindowDisplayIndex(Window(0))) << "moved";
    ImGui::FocusWindow(Window(3));  // a click on a main window's tab
    Frame();
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(3)), ImGui::FindWindowDisplayIndex(side)) << "tab clicked";
    const float title = side->Pos.y + ImGui::GetFrameHeight() / 2.0f;
    EXPECT_EQ(HoveredAt(ImVec2(side->Pos.x + 20.0f, title)), Window(3)) << "over the main part, after the tab";
    EXPECT_EQ(HoveredAt(ImVec2(line + 150.0f, title)), side) << "over its own part";
    ImGui::FocusWindow(side);  // a click on its title there
    Frame();
    EXPECT_EQ(HoveredAt(ImVec2(side->Pos.x + 20.0f, title)), side) << "over the main part";
    EXPECT_EQ(HoveredAt(ImVec2(line, title)), side) << "on the line";
    EXPECT_EQ(HoveredAt(ImVec2(line - 2.0f, title)), side) << "on the line's grip";

    Fresh();
    for (int n = 0; n < 3; ++n) Frame();
    side = SideWindow();
    ImGui::FocusWindow(Window(1));  // the user's drag, across the line into the side part
    Window(1)->Pos.x += 60.0f;
    Frame();
    Window(1)->Size.y -= 40.0f;  // resized, still over the side window
    Frame();
    Frame();
    ImGui::FocusWindow(side);  // one click on the side window's title
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(side), ImGui::FindWindowDisplayIndex(Window(1))) << "side clicked";
    EXPECT_EQ(HoveredAt(ImVec2(side->Pos.x + 20.0f, side->Pos.y + ImGui::GetFrameHeight() / 2.0f)), side);
    ImGui::FocusWindow(Window(1));
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(1)), ImGui::FindWindowDisplayIndex(side)) << "moved one clicked";
    ImGui::FocusWindow(Window(2));
    Frame();
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(2)), ImGui::FindWindowDisplayIndex(Window(1)));
    EXPECT_GT(ImGui::FindWindowDisplayIndex(Window(1)), ImGui::FindWindowDisplayIndex(side));
}
