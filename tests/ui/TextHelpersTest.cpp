#include "ui/TextHelpers.h"
#include "ui/Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

float Width(const std::string& text) { return std::ceil(ImGui::CalcTextSize(text.c_str()).x); }

TEST(ElideText, KeepsWhatFitsAndCutsWholeCharacters) {
    ImGuiFrame frame;
    EXPECT_EQ(ElideText("abc", Width("abc")), "abc");
    EXPECT_EQ(ElideText("abcdefgh", Width("a...")), "a...");
    EXPECT_EQ(ElideText("abc", Width("...") - 1.0f), "");
    EXPECT_EQ(ElideText("abc", 0.0f), "");
    // "Größenordnung" never loses half of the "ß".
    const std::string word =
        "Gr\xc3\xb6\xc3\x9f"
        "enordnung";
    const std::string elided = ElideText(word, Width("Gr\xc3\xb6\xc3\x9f..."));
    EXPECT_EQ(elided, "Gr\xc3\xb6\xc3\x9f...");
    const std::string shorter = ElideText(word, Width("Gr\xc3\xb6\xc3\x9f...") - 1.0f);
    EXPECT_EQ(shorter, "Gr\xc3\xb6...");
}

// Tabs that do not all fit give way widest first, and each keeps what tells it apart from the
// others: three editors of routes whose names begin alike keep the words where they part.
TEST(FitTabs, CutTitlesKeepWhatTellsThemApart) {
    ImGuiFrame frame;
    const std::vector<std::string_view> titles = {"Routing", "Route Configuration (Strings)",
                                                  "Modifier Editor (Strings)", "Modifier Editor (Shaped lead)",
                                                  "Modifier Editor (Bass)"};
    const float padding = 4.0f, spacing = 4.0f;
    struct Case {
        const char* what;
        float width;
        std::vector<std::string> mustShow;  // per title, what its label keeps in view
    };
    const std::vector<Case> cases = {
        {"room for every title",
         2000.0f,
         {"Routing", "Route Configuration (Strings)", "Modifier Editor (Strings)", "Modifier Editor (Shaped lead)",
          "Modifier Editor (Bass)"}},
        {"the long ones shrunk", 520.0f, {"Routing", "Route", "(Str", "(Sh", "(Bass)"}},
        {"every one shrunk", 360.0f, {"Routi", "Route", "(St", "(Sh", "(B"}},
    };
    for (const Case& c : cases) {
        const std::vector<FittedTab> tabs = FitTabs(titles, c.width, padding, spacing);
        ASSERT_EQ(tabs.size(), titles.size());
        float total = spacing * static_cast<float>(tabs.size() - 1);
        for (size_t i = 0; i < tabs.size(); ++i) {
            total += tabs[i].width;
            EXPECT_NE(tabs[i].label.find(c.mustShow[i]), std::string::npos) << c.what << ": " << tabs[i].label;
            EXPECT_EQ(tabs[i].cut, tabs[i].label != titles[i]) << c.what;
            EXPECT_LE(Width(tabs[i].label) + 2.0f * padding, tabs[i].width) << c.what << ": " << tabs[i].label;
            for (size_t j = 0; j < i; ++j) EXPECT_NE(tabs[i].label, tabs[j].label) << c.what;
        }
        EXPECT_LE(total, c.width) << c.what;
    }
    // A title's icon (a first character and spaces) stays in front of what is kept: the icon tells
    // a configuration from an editor of the same route.
    const std::vector<std::string_view> iconed = {"R  Routing", "R  Route Configuration (Strings)",
                                                  "M  Modifier Editor (Strings)", "M  Modifier Editor (Shaped)"};
    for (const FittedTab& tab : FitTabs(iconed, 330.0f, padding, spacing)) {
        EXPECT_TRUE(tab.label.starts_with("R  ") || tab.label.starts_with("M  ")) << tab.label;
        EXPECT_TRUE(tab.cut) << tab.label;
    }
    // Too narrow even for that: the tabs share what room there is.
    float total = 0.0f;
    for (const FittedTab& tab : FitTabs(titles, 100.0f, padding, spacing)) total += tab.width;
    EXPECT_LE(total, 100.0f - 4.0f * spacing);
}

TEST(WrapCenteredLines, WrapsAtWordsAndShrinksToTheBox) {
    ImGuiFrame frame;
    const float size = 0.8f * ImGui::GetFontSize();
    auto width = [size](const char* text) { return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x; };
    // A word longer than the width keeps one line of its own.
    CenteredLines wrapped = WrapCenteredLines("Extraordinarily", width("Extra"), 100.0f);
    ASSERT_EQ(wrapped.lines.size(), 1u);
    EXPECT_EQ(wrapped.lines[0], "Extraordinarily");
    EXPECT_FLOAT_EQ(wrapped.size, size);

    // Three lines in a box two lines high are drawn at two thirds of the size.
    wrapped = WrapCenteredLines("one two three", width("three"), 2.0f * size);
    ASSERT_EQ(wrapped.lines.size(), 3u);
    EXPECT_EQ(wrapped.lines[2], "three");
    EXPECT_FLOAT_EQ(wrapped.size, 2.0f * size / 3.0f);

    // A line break ends a line even when more would fit; blanks after it are skipped.
    wrapped = WrapCenteredLines("a\n  b", 1000.0f, 100.0f);
    ASSERT_EQ(wrapped.lines.size(), 2u);
    EXPECT_EQ(wrapped.lines[0], "a");
    EXPECT_EQ(wrapped.lines[1], "b");
    EXPECT_TRUE(WrapCenteredLines("", 100.0f, 100.0f).lines.empty());
}

TEST(TextHelpers, TitlesKeepTheirIdAcrossLanguages) {
    EXPECT_EQ(MakeWindowTitle("no.such.key", "routing"), "no.such.key###routing");
    EXPECT_EQ(MakeIconLabel("I", "no.such.key"), "I  no.such.key");
}

// A long title ends before the help icon drawn left of the title bar's buttons, and keeps its id;
// a short one and a window not drawn yet keep the whole text.
TEST(TextHelpers, TitlesEndBeforeTheHelpIcon) {
    ImGuiFrame frame;
    ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_Right;  // as the program's theme has it
    const std::string longName = "Route (Upper manual strings layered with the pads under a long name)";
    EXPECT_EQ(FitTitleBeforeHelpIcon(longName, "route_config_1"), longName + "###route_config_1");
    bool open = true;
    ImGui::SetNextWindowSize(ImVec2(300, 200));
    ImGui::Begin("###route_config_1", &open);
    DrawTitleBarHelpIcon("no.such.key");
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImGui::End();
    const std::string fitted = FitTitleBeforeHelpIcon(longName, "route_config_1");
    ASSERT_GT(fitted.size(), 17u);
    EXPECT_EQ(fitted.substr(fitted.size() - 17), "###route_config_1");
    const std::string shown = fitted.substr(0, fitted.size() - 17);
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // The help icon sits left of the close and collapse buttons, one glyph wide.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const float icon =
        window->Pos.x + window->Size.x - (2.0f * (f + style.ItemInnerSpacing.x) + style.FramePadding.x) - f;
    EXPECT_LE(window->Pos.x + style.FramePadding.x + Width(shown), icon);
    EXPECT_EQ(FitTitleBeforeHelpIcon("Route (Keys)", "route_config_1"), "Route (Keys)###route_config_1");
}

}  // namespace

namespace {

// A collapsed window skips its items, so no table begins: nothing may stay pushed.
TEST(Tables, LeaveNothingPushedWhenTheTableIsNotShown) {
    ImGuiFrame frame;
    // A window draws its items on its first frame whatever its state; the second skips them.
    for (int pass = 0; pass < 2; ++pass) {
        ImGui::SetNextWindowCollapsed(true);
        ImGui::Begin("collapsed");
        if (pass == 1) break;
        ImGui::End();
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    ASSERT_TRUE(ImGui::GetCurrentWindow()->SkipItems);
    ImGuiContext& context = *ImGui::GetCurrentContext();
    const int colors = context.ColorStack.Size;
    const int vars = context.StyleVarStack.Size;
    EXPECT_FALSE(BeginStyledTable("styled", 3, ImGuiTableFlags_None));
    EXPECT_FALSE(BeginPropertyTable("properties", ImGuiTableFlags_None));
    EXPECT_EQ(context.ColorStack.Size, colors);
    EXPECT_EQ(context.StyleVarStack.Size, vars);
    ImGui::End();

    ImGui::Begin("shown");
    ASSERT_TRUE(BeginStyledTable("styled", 2, ImGuiTableFlags_None));
    ImGui::TableSetupColumn("Name");
    ImGui::TableSetupColumn("A much longer column name than fits");
    DrawTableHeaderRow();
    ImGui::EndTable();
    ImGui::PopStyleColor();
    ASSERT_TRUE(BeginPropertyTable("properties", ImGuiTableFlags_None));
    ImGui::EndTable();
    ImGui::PopStyleVar();
    EXPECT_EQ(context.ColorStack.Size, colors);
    EXPECT_EQ(context.StyleVarStack.Size, vars);
    DrawTableHeaderRow();  // outside a table: nothing
    ImGui::End();
}

// A property table's label column takes the width its labels needed on the last frame: never less
// than its default, never more than half the width.
TEST(Tables, PropertyLabelsWidenTheirColumnUpToHalfTheWidth) {
    ImGuiFrame frame;
    const float fallback = 7.5f * ImGui::GetFontSize();
    const std::string medium(40, 'm');    // wider than the default column
    const std::string longest(200, 'm');  // wider than half the window
    struct Case {
        const char* name;
        std::string label;
        float minWidth, maxWidth;
    };
    const float mediumWidth = ImGui::CalcTextSize(medium.c_str()).x;
    ASSERT_GT(mediumWidth, fallback);
    ASSERT_LT(mediumWidth, 400.0f);
    const Case cases[] = {
        {"short", "m", fallback, fallback},
        {"medium", medium, mediumWidth, mediumWidth + 1.0f},
        {"longest", longest, 399.0f, 400.0f},
    };
    for (const Case& c : cases) {
        float width = 0.0f;
        for (int pass = 0; pass < 2; ++pass) {  // the second frame sizes the column from the first
            ImGui::SetNextWindowSize(ImVec2(800.0f, 300.0f));
            ImGui::Begin(c.name, nullptr, ImGuiWindowFlags_NoScrollbar);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::BeginChild("area", ImVec2(800.0f, 200.0f));
            ASSERT_TRUE(BeginPropertyTable("properties", ImGuiTableFlags_None));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            DrawPropertyLabel(c.label.c_str());  // an unknown key is shown as itself
            width = ImGui::GetCurrentTable()->Columns[0].WidthGiven;
            ImGui::EndTable();
            ImGui::PopStyleVar();
            ImGui::EndChild();
            ImGui::PopStyleVar();
            ImGui::End();
            ImGui::EndFrame();
            ImGui::NewFrame();
        }
        EXPECT_GE(width, c.minWidth - 0.5f) << c.name;
        EXPECT_LE(width, c.maxWidth + 0.5f) << c.name;
    }
}

// Two callouts in one window are two boxes, not one box drawn into twice.
TEST(Callouts, EachKeyIsABoxOfItsOwn) {
    ImGuiFrame frame;
    ImGui::Begin("callouts");
    ImGuiContext& context = *ImGui::GetCurrentContext();
    const int colors = context.ColorStack.Size;
    const int vars = context.StyleVarStack.Size;
    DrawCallout("routing.add_input_callout", false);
    const ImVec2 firstMax = ImGui::GetItemRectMax();
    DrawCallout("routing.add_output_callout", true, 300.0f);
    EXPECT_EQ(ImGui::GetCurrentWindow()->DC.ChildWindows.Size, 2);
    EXPECT_GE(ImGui::GetItemRectMin().y, firstMax.y);
    EXPECT_EQ(context.ColorStack.Size, colors);
    EXPECT_EQ(context.StyleVarStack.Size, vars);
    ImGui::End();
}

}  // namespace
