// Filter options, scale settings and section headers, drawn in a headless ImGui frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/FilterOptions.h"
#include "ui/PickerItems.h"
#include "ui/ScaleSettings.h"
#include "ui/SectionHeader.h"

namespace {

// Ends the current frame and begins the next one, after queuing the given mouse input.
void NextFrame() {
    // Mouse events queued through ImGuiIO reach the widgets at NewFrame, so a press queued before
    // this call is first seen by whatever is drawn after it.
    ImGui::EndFrame();
    ImGui::NewFrame();
}

// The defaults are true for the first option and false for the second, so {true, false} is the
// unchanged case and the other two rows differ in one option each. An empty list has nothing that
// differs and counts as unchanged.
TEST(FilterOptions, ChangedWhenAnyOptionDiffersFromItsDefault) {
    struct Case {
        bool a, b;
        bool changed;
    };
    const std::vector<Case> cases = {{true, false, false}, {false, false, true}, {true, true, true}};
    for (const Case& c : cases) {
        bool a = c.a, b = c.b;
        const FilterOption options[] = {{"ports.filter_inputs", &a, true}, {"ports.hide_unavailable", &b, false}};
        EXPECT_EQ(AnyFilterOptionChanged(options), c.changed) << c.a << c.b;
    }
    EXPECT_FALSE(AnyFilterOptionChanged({}));
}

TEST(ScaleSettings, StoredValuesOutOfRangeShowTheLastItem) {
    struct Case {
        uint8_t stored;
        size_t root, type, snapping;
    };
    const size_t lastType = BuildScaleTypeItems().size() - 1;
    // The type indexes below are written for a list of 120 items, so a list of another length
    // stops the test here instead of failing row by row.
    ASSERT_EQ(lastType, 119u);
    // One stored byte is tried as all three settings, each with its own last index: 11 for the
    // root, 119 for the type, 2 for the snapping. A stored 12 therefore gives 11, 12 and 2.
    const std::vector<Case> cases = {{0, 0, 0, 0},    {2, 2, 2, 2},      {3, 3, 3, 2},     {11, 11, 11, 2},
                                     {12, 11, 12, 2}, {119, 11, 119, 2}, {255, 11, 119, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(ScaleRootIndex(c.stored), c.root) << int(c.stored);
        EXPECT_EQ(ScaleTypeIndex(c.stored), c.type) << int(c.stored);
        EXPECT_EQ(ScaleSnappingIndex(c.stored), c.snapping) << int(c.stored);
    }
    EXPECT_EQ(BuildScaleRootItems()[ScaleRootIndex(40)].label, "B");
}

// Rows drawn by one call, counted through the table's row index.
int ScaleRows(bool useGlobal, bool showSource) {
    ImGuiFrame frame;
    ImGui::Begin("scale");
    // Stays -1 when the table does not begin, so a skipped table cannot pass for one without rows.
    int rows = -1;
    if (ImGui::BeginTable("props", 2)) {
        bool global = useGlobal;
        uint8_t root = 0, type = 0, snapping = 0;
        DrawScaleSettings(&global, &root, &type, &snapping, showSource, "test_");
        // The row index counts from zero and belongs to the current table, so it is read before
        // EndTable.
        rows = ImGui::TableGetRowIndex() + 1;
        ImGui::EndTable();
    }
    ImGui::End();
    return rows;
}

TEST(ScaleSettings, GlobalScaleHidesRootAndType) {
    EXPECT_EQ(ScaleRows(true, true), 2);   // source, snapping
    EXPECT_EQ(ScaleRows(true, false), 1);  // snapping
    EXPECT_EQ(ScaleRows(false, true), 4);  // source, root, type, snapping
    EXPECT_EQ(ScaleRows(false, false), 3);
}

class SectionHeaderTest : public ::testing::Test {
protected:
    // One frame with the headers of the window "w" at the top; returns the first header's state.
    bool Draw(bool defaultOpen, const char* window = "w", bool leading = false) {
        // The window has the same place and size in each frame, so a position worked out from
        // rowMin_ in one frame still hits the header in the next.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin(window);
        // Read before the header is drawn, so it is the header's top-left corner. Each Draw
        // overwrites it: after two windows it belongs to the last one.
        rowMin_ = ImGui::GetCursorScreenPos();
        bool open;
        if (leading) {
            open = DrawSectionHeader(
                "section", "", "Title", defaultOpen,
                [this] {
                    // A default ImGui button returns true on the release over it, not on the
                    // press; |= keeps that result through later frames.
                    leadingPressed_ |= ImGui::Button("L", ImVec2(ImGui::GetFrameHeight(), ImGui::GetFrameHeight()));
                },
                ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x);
        } else {
            open = DrawSectionHeader("section", "", "Title", defaultOpen);
        }
        ImGui::End();
        return open;
    }
    void Press(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(at.x, at.y);
        io.AddMouseButtonEvent(0, true);
    }
    void Release() { ImGui::GetIO().AddMouseButtonEvent(0, false); }

    ImGuiFrame frame_;
    ImVec2 rowMin_{};
    bool leadingPressed_ = false;
};

TEST_F(SectionHeaderTest, DefaultUntilPressedThenTheOppositeInTheSameFrame) {
    for (bool defaultOpen : {true, false}) {
        // Both rounds share one ImGui context, so each needs its own window name to start from its
        // default and not from a toggled state.
        const char* window = defaultOpen ? "open" : "closed";
        EXPECT_EQ(Draw(defaultOpen, window), defaultOpen);
        NextFrame();
        EXPECT_EQ(Draw(defaultOpen, window), defaultOpen);
        Press(ImVec2(rowMin_.x + 200, rowMin_.y + 5));
        NextFrame();
        EXPECT_EQ(Draw(defaultOpen, window), !defaultOpen) << window;  // the press frame
        Release();
        NextFrame();
        EXPECT_EQ(Draw(defaultOpen, window), !defaultOpen) << window;  // the release does not flip back
        NextFrame();
    }
}

TEST_F(SectionHeaderTest, SameIdInAnotherWindowKeepsItsOwnState) {
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Draw(true, "a"));
        EXPECT_TRUE(Draw(true, "b"));
        NextFrame();
    }
    EXPECT_TRUE(Draw(true, "a"));
    EXPECT_TRUE(Draw(true, "b"));
    Press(ImVec2(rowMin_.x + 200, rowMin_.y + 5));  // window "b" was drawn last, on top
    NextFrame();
    EXPECT_TRUE(Draw(true, "a"));
    EXPECT_FALSE(Draw(true, "b"));
    Release();
    NextFrame();
    EXPECT_TRUE(Draw(true, "a"));
    EXPECT_FALSE(Draw(true, "b"));
}

TEST_F(SectionHeaderTest, PressingALeadingControlKeepsTheSection) {
    EXPECT_TRUE(Draw(true, "lead", true));
    NextFrame();
    EXPECT_TRUE(Draw(true, "lead", true));
    const float frame = ImGui::GetFrameHeight();
    Press(ImVec2(rowMin_.x + ImGui::GetStyle().FramePadding.x + frame / 2, rowMin_.y + frame / 2 + 2));
    NextFrame();
    EXPECT_TRUE(Draw(true, "lead", true));
    Release();
    NextFrame();
    EXPECT_TRUE(Draw(true, "lead", true));
    // Shows that the click reached the button; a click that hit nothing would leave the section
    // open as well.
    EXPECT_TRUE(leadingPressed_);
}

}  // namespace
