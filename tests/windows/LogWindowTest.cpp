// The log window: which entries the level filters show, how a message splits into text and links,
// which addresses may ever be opened, and the window's Clear and link clicks through real input.
#include "windows/LogWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"

namespace {

// The third field is always 0, because none of these tests looks at it.
LogHistoryEntry Entry(LogLevel level, std::string text) { return {level, std::move(text), 0}; }

TEST(LogFilter, LevelsShowByTheirFlagsNewestFirst) {
    const std::vector<LogHistoryEntry> history = {Entry(LogLevel::Info, "i"),
                                                  Entry(LogLevel::Warning, "w"),
                                                  Entry(LogLevel::Error, "e"),
                                                  Entry(LogLevel::Debug, "d"),
                                                  Entry(static_cast<LogLevel>(7), "other"),
                                                  Entry(LogLevel::Error, "e2")};
    // The shown list holds indices into the history, not entries. The history runs from oldest (0)
    // to newest (5), so "errors only" gives 5 and then 2.
    struct Case {
        const char* what;
        bool info, warnings, errors, debug;
        std::vector<size_t> shown;
    };
    const std::vector<Case> cases = {
        {"defaults", false, true, true, false, {5, 2, 1}},
        {"everything", true, true, true, true, {5, 3, 2, 1, 0}},  // an unknown level never
        {"nothing", false, false, false, false, {}},
        {"info only", true, false, false, false, {0}},
        {"debug only", false, false, false, true, {3}},
        {"errors only", false, false, true, false, {5, 2}},
    };
    // A default-constructed state must give the same result as the first row, which ties that
    // row's flags to the real defaults. The loop below sets all four flags itself and so could not
    // notice a changed default.
    const EditorState defaults;
    EXPECT_EQ(ShownLogEntries(history, defaults), cases[0].shown);
    for (const Case& c : cases) {
        EditorState state;
        state.showInfoLogs = c.info;
        state.showWarningLogs = c.warnings;
        state.showErrorLogs = c.errors;
        state.showDebugLogs = c.debug;
        EXPECT_EQ(ShownLogEntries(history, state), c.shown) << c.what;
    }
    EXPECT_TRUE(ShownLogEntries({}, defaults).empty());
}

TEST(LogLinks, OnlyHttpAndHttpsAddressesAreOpenable) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"http://example.org/a?b=c", true},
        {"https://example.org", true},
        {"https://x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"-x", false},
        {"--help", false},
        {"docs/index.html", false},
        {"/usr/share/doc", false},
        {"ftp://example.org", false},
        {"mailto:a@example.org", false},
        {"HTTP://EXAMPLE.ORG", false},  // never found as a link either
        {"http://", false},
        {"https://", false},
        {"http:/example.org", false},
        {"https://a b", false},
        {"https://a\x01"
         "b",
         false},
        {"https://a\x7f", false},
        {"", false},
    };
    for (const auto& [address, openable] : cases) EXPECT_EQ(IsOpenableWebAddress(address), openable) << address;
}

using Pieces = std::vector<std::pair<std::string, bool>>;

// Copies each piece into an owned string, so the result can be compared by value with the expected
// list and printed when a case fails.
Pieces Split(std::string_view text) {
    Pieces pieces;
    for (const TextPiece& piece : SplitTextLinks(text)) pieces.emplace_back(std::string(piece.text), piece.link);
    return pieces;
}

TEST(LogLinks, MessagesSplitIntoTextAndOpenableLinks) {
    const std::vector<std::pair<std::string, Pieces>> cases = {
        {"", {}},
        {"plain words", {{"plain words", false}}},
        {"see https://korvane.app/docs now", {{"see ", false}, {"https://korvane.app/docs", true}, {" now", false}}},
        {"http://a.example starts", {{"http://a.example", true}, {" starts", false}}},
        {"ends with https://b.example", {{"ends with ", false}, {"https://b.example", true}}},
        {"http://a.example http://a.example", {{"http://a.example", true}, {" ", false}, {"http://a.example", true}}},
        {"tab\thttp://a.example\nnext", {{"tab\t", false}, {"http://a.example", true}, {"\nnext", false}}},
        {"xhttps://a.example", {{"x", false}, {"https://a.example", true}}},
        // Not web addresses: drawn as text, never opened.
        {"open file:///etc/passwd", {{"open file:///etc/passwd", false}}},
        {"javascript:alert(1)", {{"javascript:alert(1)", false}}},
        {"-x --help", {{"-x --help", false}}},
        {"relative docs/index.html", {{"relative docs/index.html", false}}},
        {"bare http:// then https://ok.example", {{"bare http:// then ", false}, {"https://ok.example", true}}},
        {"ctl https://a\x01"
         "b end",
         {{"ctl https://a\x01"
           "b end",
           false}}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(Split(text), pieces) << text;
}

// Headless frames with mouse input, drawing the log window alone.
class LogWindowFrames : public ProgramStateTest {
protected:
    // Link clicks are redirected into a list, so no browser starts during the tests. The lambda
    // captures nothing and can reach that list only because it is static, which is also why the
    // list must be emptied for each test.
    void SetUp() override {
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        CurrentEditorState.logVisible = true;
        LogHistory.clear();
        opened.clear();
        LogLinkOpener = [](const char* address) { opened.emplace_back(address); };
    }
    void TearDown() override {
        LogHistory.clear();
        LogLinkOpener = saved_;
    }
    // The default mouse position lies outside the display, so a frame without arguments hovers
    // nothing. Input is handed over before drawing because ImGui widgets react to the state their
    // frame began with.
    void Frame(ImVec2 mouse = {-1, -1}, bool down = false) {
        NextInputFrame(mouse, down);
        DrawLogWindow();
    }
    // Three frames are needed: one to hover, one to press and one to release. An ImGui button
    // normally fires on release, and only if the press also began on it.
    void Click(ImVec2 at) {
        Frame(at, false);
        Frame(at, true);
        Frame(at, false);
    }
    // ImGui derives a window's id from the "###" part alone, so this lookup works whatever title
    // is shown in front of it.
    static ImGuiWindow* Window() { return ImGui::FindWindowByName("###log"); }

    static std::vector<std::string> opened;
    ImGuiFrame frame_;
    // Initialised when the fixture is constructed, which is before SetUp replaces the opener, so
    // it holds the real one for TearDown to put back.
    LinkOpener saved_ = LogLinkOpener;
};
std::vector<std::string> LogWindowFrames::opened;

// Clear empties the whole history, entries hidden by the filters too.
TEST_F(LogWindowFrames, ClearEmptiesHiddenEntriesToo) {
    // Two of the three entries are hidden, so a Clear that worked from the shown rows would leave
    // them behind and fail the check.
    LogHistory = {Entry(LogLevel::Info, "hidden info"), Entry(LogLevel::Error, "shown error"),
                  Entry(LogLevel::Debug, "hidden debug")};
    // The first frame creates the window and the second lets its layout settle, so the position
    // read below is the one the click will meet.
    Frame();
    Frame();
    ImGuiWindow* window = Window();
    ASSERT_NE(window, nullptr);
    // The Clear button is the window's first item: its disc is centred over its caption.
    const float diameter = KnobDiameter(KnobSize::Small);
    // The item is as wide as the larger of disc and caption. With a disc of 40 and a caption of
    // 52, the click lands 26 to the right and 20 down, in the middle of the disc.
    const float width = std::max(diameter, std::ceil(ImGui::CalcTextSize(Tr("log.clear_label")).x));
    const ImVec2 start = window->DC.CursorStartPos;
    Click(ImVec2(start.x + width / 2.0f, start.y + diameter / 2.0f));
    EXPECT_TRUE(LogHistory.empty());
    EXPECT_TRUE(opened.empty());
}

// A click on a link opens exactly that address; the text around it opens nothing.
TEST_F(LogWindowFrames, ALinkClickOpensItsAddressOnly) {
    // Frame starts the new ImGui frame and draws the log window, then the links window is added to
    // that same frame. Its fixed place and size keep the text origin, returned through cursor, the
    // same from frame to frame.
    auto drawAt = [&](ImVec2 mouse, bool down, ImVec2* cursor) {
        Frame(mouse, down);
        ImGui::SetNextWindowPos(ImVec2(900, 500));
        ImGui::SetNextWindowSize(ImVec2(360, 200));
        ImGui::Begin("links", nullptr, ImGuiWindowFlags_NoSavedSettings);
        *cursor = ImGui::GetCursorScreenPos();
        DrawTextWithLinks("https://korvane.app/docs file:///etc/passwd");
        ImGui::End();
    };
    ImVec2 cursor;
    drawAt({-1, -1}, false, &cursor);
    drawAt({-1, -1}, false, &cursor);
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The first point is one text row below the start and must open nothing. The second is 20
    // pixels into the first row, on the link that begins the text.
    for (const ImVec2 at : {ImVec2(cursor.x + 4, cursor.y + line + 4), ImVec2(cursor.x + 20, cursor.y + 4)}) {
        // The same hover, press and release as Click, spelled out because Click would not draw the
        // links window.
        drawAt(at, false, &cursor);
        drawAt(at, true, &cursor);
        drawAt(at, false, &cursor);
    }
    // Comparing the whole list also catches a link that opens twice for one click.
    EXPECT_EQ(opened, std::vector<std::string>{"https://korvane.app/docs"});
}

// The whole window with every level, links and the monospace fallback draws balanced frames.
TEST_F(LogWindowFrames, EveryLevelAndLinkDrawsBalancedFrames) {
    CurrentEditorState.showInfoLogs = CurrentEditorState.showDebugLogs = true;
    // Covers the odd rows as well: an empty message, a message that is nothing but a link, and a
    // level outside the enumeration.
    LogHistory = {Entry(LogLevel::Info, "see http://a.example and https://b.example"), Entry(LogLevel::Warning, ""),
                  Entry(LogLevel::Error, "https://a.example"), Entry(LogLevel::Debug, "file:///x"),
                  Entry(static_cast<LogLevel>(9), "unknown")};
    for (int i = 0; i < 3; ++i) Frame();
    // A hidden window must also leave the frame balanced, and hiding it must not touch the
    // history.
    CurrentEditorState.logVisible = false;
    Frame();
    EXPECT_EQ(LogHistory.size(), 5u);
}

// A long history draws only the rows in view, at the top and scrolled to the oldest entry alike.
// The rows drawn are read from ImGui's clipper log (display ranges of the frame).
TEST_F(LogWindowFrames, OnlyTheRowsInViewAreDrawn) {
    for (int i = 0; i < 5000; ++i) LogHistory.push_back(Entry(LogLevel::Warning, "entry " + std::to_string(i)));
    GImGui->DebugLogFlags |= ImGuiDebugLogFlags_EventClipper;
    // Rows drawn in one frame and the last row drawn (-1 when none).
    const auto drawn = [&] {
        // Both the text and its line index are emptied, so that only the ranges of the coming
        // frame are counted.
        GImGui->DebugLogBuf.clear();
        GImGui->DebugLogIndex.clear();
        Frame();
        int rows = 0, last = -1;
        const std::string log = GImGui->DebugLogBuf.c_str();
        // Ranges are half open: "display 0 to 12" adds 12 rows and makes 11 the last one. The
        // search resumes one character past each match, so a line that fails to parse is passed
        // over without looping forever.
        for (size_t at = log.find("display "); at != std::string::npos; at = log.find("display ", at + 1)) {
            int start = 0, end = 0;
            if (std::sscanf(log.c_str() + at, "display %d to %d", &start, &end) != 2) continue;
            rows += end - start;
            // An empty range draws nothing and must not move the last row.
            if (end > start) last = std::max(last, end - 1);
        }
        return std::pair{rows, last};
    };
    for (int i = 0; i < 3; ++i) (void)drawn();
    const auto [rows, last] = drawn();
    // The exact number depends on font and window height, so the bounds only separate a screenful
    // from all 5000.
    EXPECT_GT(rows, 1);
    EXPECT_LT(rows, 100);
    EXPECT_LT(last, 100);
    ImGuiWindow* entries = nullptr;
    // ImGui builds a child window's full name from its parent's name and an id, so the entries
    // list is found by a part of its name.
    for (ImGuiWindow* window : GImGui->Windows)
        if (std::string(window->Name).find("LogEntries") != std::string::npos) entries = window;
    ASSERT_NE(entries, nullptr);
    ASSERT_GT(entries->ScrollMax.y, 0.0f);
    // ImGui applies a scroll request when the window next begins, hence the extra frames before
    // measuring again.
    ImGui::SetScrollY(entries, entries->ScrollMax.y);
    for (int i = 0; i < 3; ++i) (void)drawn();
    const auto [rowsAtEnd, lastAtEnd] = drawn();
    EXPECT_GT(rowsAtEnd, 1);
    EXPECT_LT(rowsAtEnd, 100);
    EXPECT_EQ(lastAtEnd, 4999);  // the oldest entry
    GImGui->DebugLogFlags &= ~ImGuiDebugLogFlags_EventClipper;
}

}  // namespace
