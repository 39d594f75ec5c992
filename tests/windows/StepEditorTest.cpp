// The arpeggiator step editor: wrapping step arithmetic, tie groups, the ruler and the drag values as
// plain functions; tools, clicks and drags through headless frames with real mouse and key input,
// including drags whose pattern is shortened under them (an undo, a preset load).
#include "windows/StepEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"
#include "tests/ui/InputFrames.h"
#include "ui/Theme.h"

using Korvane::ArpeggiatorSettings;

namespace {

// ResizeSteps runs after stepCount is set so that the lanes follow the count; a given tie list
// then replaces stepTies whole, at its own length. A list shorter than count therefore makes a
// short lane, which some cases below rely on. An empty list keeps the ties ResizeSteps left, so
// this helper can't be used to ask for an empty tie lane.
ArpeggiatorSettings Pattern(uint32_t count, std::vector<uint8_t> ties = {}) {
    ArpeggiatorSettings settings;
    settings.stepCount = count;
    settings.ResizeSteps();
    if (!ties.empty()) settings.stepTies = std::move(ties);
    return settings;
}

TEST(StepWrapTest, PreviousStepWrapsAtBothEnds) {
    struct Case {
        uint32_t step, count, previous;
    };
    // A step past the count is reduced as well as stepped back: 5 of 4 gives 0. A count of 0 must
    // return 0 instead of dividing by it. The last entry catches 32-bit overflow: computing (step
    // + count - 1) % count would wrap around and give UINT32_MAX - 2, one less than expected.
    const Case cases[] = {
        {0, 1, 0},       {0, 4, 3}, {3, 4, 2}, {1, 4, 0},          {0, 128, 127},
        {127, 128, 126}, {5, 4, 0}, {0, 0, 0}, {UINT32_MAX, 4, 2}, {UINT32_MAX, UINT32_MAX, UINT32_MAX - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviousStep(c.step, c.count), c.previous) << c.step << " of " << c.count;
}

// A tie flag on step i joins it to step i + 1, so the anchor is found by looking at the flag of
// the previous step and moving back while it is set. With ties {1, 0, 1, 1} and step 1, the flags
// of steps 0, 3 and 2 are set and that of step 1 is not, so the walk ends at 2.
TEST(StepWrapTest, AnchorsWalkBackOverTiesAndWrap) {
    struct Case {
        const char* name;
        std::vector<uint8_t> ties;
        uint32_t count, step, anchor;
    };
    // Two cases have no ordinary end to the walk. When all steps are tied there is no untied step
    // to stop at, and the answer is fixed as step 0. When the lane is shorter than the pattern, a
    // missing flag counts as untied: with {1, 1} and 4 steps, the walk from step 2 reaches 0 and
    // stops there because step 3 has no flag.
    const Case cases[] = {
        {"untied step is its own anchor", {0, 0, 0, 0}, 4, 2, 2},
        {"tied to the previous step", {0, 1, 0, 0}, 4, 2, 1},
        {"a chain walks to its start", {0, 1, 1, 0}, 4, 3, 1},
        {"last step tied to step 0", {0, 0, 0, 1}, 4, 0, 3},
        {"chain across the wrap", {1, 0, 1, 1}, 4, 1, 2},
        {"all tied: step 0", {1, 1, 1, 1}, 4, 2, 0},
        {"one step, tied to itself", {1}, 1, 0, 0},
        {"one step, untied", {0}, 1, 0, 0},
        {"a short lane reads untied", {0, 0}, 4, 3, 3},
        {"a short lane ends the chain", {1, 1}, 4, 2, 0},
        {"128 untied steps", std::vector<uint8_t>(128, 0), 128, 127, 127},
    };
    for (const Case& c : cases) {
        ArpeggiatorSettings settings = Pattern(c.count, c.ties);
        EXPECT_EQ(StepAnchor(settings, c.step, c.count), c.anchor) << c.name;
    }
    // The chain crosses the wrap in a pattern of 128 steps: step 0 goes back to 127 and then to
    // 126, where the clear flag of step 125 stops it.
    ArpeggiatorSettings wrapped = Pattern(128, std::vector<uint8_t>(128, 0));
    wrapped.stepTies[127] = 1;
    wrapped.stepTies[126] = 1;
    EXPECT_EQ(StepAnchor(wrapped, 0, 128), 126u);
    EXPECT_EQ(StepAnchor(wrapped, 127, 128), 126u);
}

// Each expected group is one block of the row starting at step `first`. An end that closes inside
// the row is rounded and inset by one unit, while an end cut by the row's edge is square and flush
// with it. The block over columns 2 and 3 thus spans 21 to 39 when it ends there, but 21 to 40
// when it runs on into the next row.
TEST(StepTieGroupTest, GroupsAndCornersFollowTheTiesAcrossRowsAndTheWrap) {
    constexpr int kLeft = ImDrawFlags_RoundCornersLeft, kRight = ImDrawFlags_RoundCornersRight;
    // The anchor is an index into the whole pattern, not a column of the row, so a continued block
    // keeps the anchor of the row before. With the last step tied to step 0, anchor 3 appears
    // twice: once at the left edge and once at the right.
    struct Group {
        uint64_t anchor;
        float left, right;
        int flags;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> ties;
        uint32_t count, first, n;
        std::vector<Group> groups;
    };
    // Columns 10 wide from x 0, unit 1.
    const Case cases[] = {
        {"step 03 tied to 04: one block",
         {0, 0, 1, 0},
         4,
         0,
         4,
         {{0, 1, 9, kLeft | kRight}, {1, 11, 19, kLeft | kRight}, {2, 21, 39, kLeft | kRight}}},
        {"a run reaching the row's end has square right corners",
         {0, 0, 1, 1, 0, 0, 0, 0},
         8,
         0,
         4,
         {{0, 1, 9, kLeft | kRight}, {1, 11, 19, kLeft | kRight}, {2, 21, 40, kLeft}}},
        {"the next row continues with square left corners",
         {0, 0, 1, 1, 0, 0, 0, 0},
         8,
         4,
         4,
         {{2, 0, 9, kRight}, {5, 11, 19, kLeft | kRight}, {6, 21, 29, kLeft | kRight}, {7, 31, 39, kLeft | kRight}}},
        {"last step tied to step 0",
         {0, 0, 0, 1},
         4,
         0,
         4,
         {{3, 0, 9, kRight}, {1, 11, 19, kLeft | kRight}, {2, 21, 29, kLeft | kRight}, {3, 31, 40, kLeft}}},
        {"all tied: one square block of step 0", {1, 1, 1, 1}, 4, 0, 4, {{0, 0, 40, ImDrawFlags_RoundCornersNone}}},
        {"one step", {0}, 1, 0, 1, {{0, 1, 9, kLeft | kRight}}},
        {"a row past the pattern has no groups", {0, 0}, 2, 2, 4, {}},
    };
    // One vector serves all cases, so BuildStepTieGroups has to drop the earlier groups itself.
    // The last case, which expects none, follows one that leaves a group behind.
    std::vector<StepTieGroup> groups;
    for (const Case& c : cases) {
        const ArpeggiatorSettings settings = Pattern(c.count, c.ties);
        BuildStepTieGroups(settings, c.count, c.first, c.n, 0.0f, 10.0f, 1.0f, groups);
        // The sizes must match before the loop indexes both vectors, hence an assertion that ends
        // the test and not an expectation that lets it go on.
        ASSERT_EQ(groups.size(), c.groups.size()) << c.name;
        for (size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].anchor, c.groups[i].anchor) << c.name << " group " << i;
            EXPECT_FLOAT_EQ(groups[i].leftX, c.groups[i].left) << c.name << " group " << i;
            EXPECT_FLOAT_EQ(groups[i].rightX, c.groups[i].right) << c.name << " group " << i;
            EXPECT_EQ(groups[i].flags, c.groups[i].flags) << c.name << " group " << i;
        }
    }
}

// Bars are given in columns relative to the row's first step, and a bar counts only if the whole
// pattern reaches its end. At 1/16 a bar takes 16 steps, so 20 steps mark one bar and leave the
// last four columns without a mark.
TEST(StepRulerTest, MarksOnlyTheBarsThePatternFills) {
    struct Case {
        const char* name;
        uint32_t first, n, count;
        uint8_t rate;
        std::vector<StepRulerBar> bars;
    };
    // The row that starts at step 10 shows the rest of bar 0, six columns up to step 16, and then
    // bar 1 cut off at the row's end. It is still marked, since the 32 steps fill it. In the
    // dotted case a step is 72 of the bar's 384 units, so 12 steps make 864: two bars fit (768)
    // and a third (1152) does not.
    const Case cases[] = {
        {"1/16, 20 steps: bar 0 only", 0, 20, 20, 4, {{0, 16}}},
        {"1/16, 32 steps: bars 0 and 1", 0, 32, 32, 4, {{0, 16}, {16, 32}}},
        {"a bar split over two rows", 10, 10, 32, 4, {{0, 6}, {6, 10}}},
        {"1/8 dotted: bar ends inside columns", 0, 12, 12, 16, {{0, 384.0 / 72}, {384.0 / 72, 2 * 384.0 / 72}}},
        {"1/1: one step a bar", 0, 3, 3, 0, {{0, 1}, {1, 2}, {2, 3}}},
        {"an index above 19 acts as 1/64 dotted", 0, 4, 4, 200, {}},
    };
    for (const Case& c : cases) {
        const std::vector<StepRulerBar> bars = StepRulerBars(c.first, c.n, c.count, c.rate);
        ASSERT_EQ(bars.size(), c.bars.size()) << c.name;
        for (size_t i = 0; i < bars.size(); ++i) {
            // Edges such as 384 / 72 have no exact binary form, so they are compared within a
            // tolerance.
            EXPECT_NEAR(bars[i].left, c.bars[i].left, 1e-9) << c.name;
            EXPECT_NEAR(bars[i].right, c.bars[i].right, 1e-9) << c.name;
        }
    }
}

TEST(StepBarDragTest, ValuesFromThePointer) {
    // Plot from y 0 to 100, zero line 50.
    struct Case {
        const char* name;
        ArpeggiatorStepTool tool;
        float y;
        int range;
        int value;
    };
    // Velocity, pitch and timing are measured from the zero line and clamped to plus or minus the
    // range. For pitch at y 43.75 the pointer is 6.25 above the line, and 6.25 / 50 * 20 = 2.5
    // rounds to 3. Gate is measured from the bottom edge over the full height, so it runs from 0
    // to the range and is not negative below the lane.
    const Case cases[] = {
        // The bar of value v ends v / range of the half height from the zero line: so does the pointer.
        {"velocity at the top edge gives the whole range", ArpeggiatorStepTool::Velocity, 0.0f, 127, 127},
        {"velocity a quarter up gives half the range", ArpeggiatorStepTool::Velocity, 25.0f, 128, 64},
        {"velocity far above is clamped", ArpeggiatorStepTool::Velocity, -1000.0f, 127, 127},
        {"velocity at the bottom edge", ArpeggiatorStepTool::Velocity, 100.0f, 127, -127},
        {"pitch on the zero line", ArpeggiatorStepTool::Pitch, 50.0f, 24, 0},
        {"pitch rounds halves away from zero", ArpeggiatorStepTool::Pitch, 43.75f, 20, 3},
        {"pitch rounds negative halves away from zero", ArpeggiatorStepTool::Pitch, 56.25f, 20, -3},
        {"timing far below is clamped", ArpeggiatorStepTool::Timing, 1000.0f, 100, -100},
        {"gate at the top edge", ArpeggiatorStepTool::Gate, 0.0f, 100, 100},
        {"gate at the bottom edge", ArpeggiatorStepTool::Gate, 100.0f, 100, 0},
        {"gate below the lane", ArpeggiatorStepTool::Gate, 300.0f, 100, 0},
    };
    for (const Case& c : cases) {
        // 999 lies outside the range of every case, so a call that returned true without storing a
        // value would fail the comparison.
        int value = 999;
        ASSERT_TRUE(BarDragValue(c.tool, c.y, 0.0f, 100.0f, 50.0f, c.range, value)) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
    // A zero line on the bottom edge, a plot of no height and a pointer that is not a number give
    // nothing to scale by. The call must then return false and leave the caller's value alone,
    // which the 7 shows.
    int value = 7;
    EXPECT_FALSE(BarDragValue(ArpeggiatorStepTool::Velocity, 10.0f, 0.0f, 50.0f, 50.0f, 127, value));
    EXPECT_FALSE(BarDragValue(ArpeggiatorStepTool::Gate, 10.0f, 50.0f, 50.0f, 50.0f, 100, value));
    EXPECT_FALSE(BarDragValue(ArpeggiatorStepTool::Pitch, NAN, 0.0f, 100.0f, 50.0f, 24, value));
    EXPECT_EQ(value, 7);
}

// The step editor drawn in the fixed window of InputFrames; after each frame the first row's
// lane geometry is known from the ruler below it.
class StepEditorFrames {
public:
    // Two frames with the pointer outside the window run before any input: rows_ then holds a real
    // position for Plot, and ImGui has a window from an earlier frame to test the mouse against.
    explicit StepEditorFrames(ArpeggiatorSettings& settings) : settings_(settings) {
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        Frame(ImVec2(-100, -100), false);
        Frame(ImVec2(-100, -100), false);
    }
    // At a 16 px font the editor's unit is one pixel, so every edge lies on a whole pixel as the
    // mouse does.
    void Frame(ImVec2 pos, bool down, bool shift = false) {
        // This comes first because the font push and the editor's widgets need a started frame to
        // go into.
        frames_.Frame(pos, down, shift);
        ImGui::PushFont(nullptr, 16.0f);
        // The hook runs ahead of the editor so that its widgets are not the last item when the
        // ruler's rectangle is read.
        if (beforeEditor) beforeEditor();
        DrawArpeggiatorStepEditor(settings_);
        rows_ = ImGui::GetItemRectMin();  // the last row's ruler
        ImGui::PopFont();
    }
    // Centre x of column j and a y inside the plot at fraction f from the top (0) to the bottom (1)
    // of the last row (the only one of the patterns used here).
    ImVec2 Plot(int column, float f) const {
        // These numbers repeat the editor's layout at unit 1 and must change with it: a lane 190
        // high that sits one item spacing above the ruler, a plot from 2 to 168 within it, and
        // columns 64 wide. Column 1 at fraction 0.5 is therefore 96 right of the ruler's left edge
        // and 85 below the lane's top.
        const float laneTop = rows_.y - ImGui::GetStyle().ItemSpacing.y - 190.0f;
        const float top = laneTop + 2.0f, bottom = laneTop + 190.0f - 22.0f;
        return ImVec2(rows_.x + (static_cast<float>(column) + 0.5f) * 64.0f, std::floor(top + f * (bottom - top)));
    }
    // The top edge stands for the full value of a bar, so a plain click here with the velocity
    // tool is expected to write 127.
    ImVec2 PlotTop(int column) const { return Plot(column, 0.0f); }
    // The randomness bar's centre of column j, shifted by dx.
    ImVec2 RangeBar(int column, float dx = 0.0f) const {
        // The bar lies in the 22 pixels between the plot's bottom and the lane's bottom, under the
        // pill: 16 down, against 7 for the pill.
        const ImVec2 bottom = Plot(column, 1.0f);
        return ImVec2(bottom.x + dx, bottom.y + 16.0f);
    }
    ImVec2 Pill(int column) const {
        const ImVec2 bottom = Plot(column, 1.0f);
        return ImVec2(bottom.x, bottom.y + 7.0f);
    }
    // The chosen tool is kept in ImGui's storage of the current window, under an ID made from that
    // window's ID stack. Reading it works only while the window the editor was drawn in is still
    // current, so call this after a Frame. A tool that was not stored yet reads as 0.
    int Tool() const { return ImGui::GetStateStorage()->GetInt(ImGui::GetID("arp_step_tool"), 0); }
    // Writes the same storage entry that Tool reads, which spares the tests a click on a tool
    // button. The editor picks it up on the next Frame.
    void SetTool(ArpeggiatorStepTool tool) {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("arp_step_tool"), static_cast<int>(tool));
    }
    // The pointer rests on the target for one frame before the button goes down, so that the press
    // lands on an item that is already hovered.
    void Click(ImVec2 pos, bool shift = false) {
        Frame(pos, false, shift);
        Frame(pos, true, shift);
        Frame(pos, false, shift);
        for (int i = 0; i < 30; ++i) Frame(ImVec2(-100, -100), false);  // past the double-click time
    }
    // Queued key events take effect when the next frame starts, so press and release each get a
    // frame of their own. The pointer stays outside the window to keep hover out of the result.
    void PressKey(ImGuiKey key) {
        ImGui::GetIO().AddKeyEvent(key, true);
        Frame(ImVec2(-100, -100), false);
        ImGui::GetIO().AddKeyEvent(key, false);
        Frame(ImVec2(-100, -100), false);
    }
    // Optional extra widgets for a test, drawn in the editor's window on each frame; empty by
    // default.
    std::function<void()> beforeEditor;

private:
    InputFrames frames_;
    // Held by reference, so a test can replace the whole pattern between two frames, in the middle
    // of a drag, and the next frame draws the new one. The settings must outlive this object.
    ArpeggiatorSettings& settings_;
    ImVec2 rows_{};
};

TEST(StepEditorInputTest, KeysOneToSixChooseTheToolsInButtonOrder) {
    ArpeggiatorSettings settings = Pattern(4);
    StepEditorFrames editor(settings);
    // The order makes each key switch away from a different tool, so no check can pass just
    // because the tool was already chosen. It ends with Tie, which the two checks after the loop
    // expect to find unchanged.
    const struct {
        ImGuiKey key;
        ArpeggiatorStepTool tool;
    } cases[] = {
        {ImGuiKey_4, ArpeggiatorStepTool::Timing},   {ImGuiKey_1, ArpeggiatorStepTool::Pitch},
        {ImGuiKey_2, ArpeggiatorStepTool::Velocity}, {ImGuiKey_3, ArpeggiatorStepTool::Gate},
        {ImGuiKey_5, ArpeggiatorStepTool::Mute},     {ImGuiKey_6, ArpeggiatorStepTool::Tie},
    };
    for (const auto& c : cases) {
        editor.PressKey(c.key);
        EXPECT_EQ(editor.Tool(), static_cast<int>(c.tool)) << static_cast<int>(c.key);
    }
    // With Ctrl held a digit is the main menu's shortcut (Ctrl+3 toggles a window): the tool stays.
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, true);
    editor.PressKey(ImGuiKey_3);
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, false);
    // One more frame lets ImGui take in the release of Ctrl before the tool is read.
    editor.Frame(ImVec2(-100, -100), false);
    EXPECT_EQ(editor.Tool(), static_cast<int>(ArpeggiatorStepTool::Tie));
    // While a text field has focus, digits are typed, not tools.
    char text[16] = {};
    // Focus is requested once, on the first frame with the field. It takes effect on a later
    // frame, which is why three are drawn before the test goes on.
    bool focus = true;
    editor.beforeEditor = [&] {
        if (focus) ImGui::SetKeyboardFocusHere();
        focus = false;
        ImGui::InputText("##text", text, sizeof text);
    };
    for (int i = 0; i < 3; ++i) editor.Frame(ImVec2(-100, -100), false);
    // Without this the last check would prove nothing: key 4 would be tried with no text field
    // active.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    editor.PressKey(ImGuiKey_4);
    EXPECT_EQ(editor.Tool(), static_cast<int>(ArpeggiatorStepTool::Tie));
}

TEST(StepEditorInputTest, ClicksEditTheAnchorOrTheStep) {
    // Each case builds a four-step pattern, lets `prepare` change it if one is given, clicks once
    // at the top of a column's plot and hands the result to `expect`.
    struct Case {
        const char* name;
        ArpeggiatorStepTool tool;
        std::vector<uint8_t> ties;
        int column;
        bool shift;
        std::function<void(ArpeggiatorSettings&)> prepare;
        std::function<bool(const ArpeggiatorSettings&)> expect;
    };
    const Case cases[] = {
        {"mute toggles step 2",
         ArpeggiatorStepTool::Mute,
         {},
         1,
         false,
         {},
         [](const ArpeggiatorSettings& s) {
             return s.stepMuted == std::vector<uint8_t>{0, 1, 0, 0};
         }},
        {"mute of a tied column mutes its anchor",
         ArpeggiatorStepTool::Mute,
         {0, 0, 1, 0},
         3,
         false,
         {},
         [](const ArpeggiatorSettings& s) {
             // Column 3 belongs to the block that starts at step 2, so the mute lands on index 2
             // and index 3 stays clear.
             return s.stepMuted == std::vector<uint8_t>{0, 0, 1, 0};
         }},
        {"tie toggles the column's own step",
         ArpeggiatorStepTool::Tie,
         {0, 0, 1, 0},
         3,
         false,
         {},
         [](const ArpeggiatorSettings& s) {
             // Tie is the exception to editing the anchor: the flag belongs to the clicked step
             // itself. Going to the anchor here would clear the flag of step 2 instead of setting
             // that of step 3.
             return s.stepTies == std::vector<uint8_t>{0, 0, 1, 1};
         }},
        {"velocity on step 04 tied from 03 edits index 2",
         ArpeggiatorStepTool::Velocity,
         {0, 0, 1, 0},
         3,
         false,
         {},
         [](const ArpeggiatorSettings& s) { return s.stepVelocityOffsets[2] == 127 && s.stepVelocityOffsets[3] == 0; }},
        {"velocity on step 01 with the last step tied to it edits index 3",
         ArpeggiatorStepTool::Velocity,
         {0, 0, 0, 1},
         0,
         false,
         {},
         [](const ArpeggiatorSettings& s) { return s.stepVelocityOffsets[3] == 127 && s.stepVelocityOffsets[0] == 0; }},
        {"Shift-click resets the gate to 100",
         ArpeggiatorStepTool::Gate,
         {},
         2,
         true,
         [](ArpeggiatorSettings& s) { s.stepGateLength[2] = 10; },
         [](const ArpeggiatorSettings& s) { return s.stepGateLength[2] == 100; }},
        {"Shift-click resets the pitch to 0",
         ArpeggiatorStepTool::Pitch,
         {},
         3,
         true,
         [](ArpeggiatorSettings& s) { s.stepOffsets[3] = 12; },
         [](const ArpeggiatorSettings& s) {
             // The first three values are the pattern's own starting offsets; only index 3, raised
             // to 12 beforehand, may change.
             return s.stepOffsets == std::vector<int8_t>{0, 4, 7, 0};
         }},
    };
    for (const Case& c : cases) {
        ArpeggiatorSettings settings = Pattern(4, c.ties);
        if (c.prepare) c.prepare(settings);
        StepEditorFrames editor(settings);
        editor.SetTool(c.tool);
        editor.Click(editor.PlotTop(c.column), c.shift);
        EXPECT_TRUE(c.expect(settings)) << c.name;
    }
}

TEST(StepEditorInputTest, RangeBarsDragAndShiftClickReset) {
    ArpeggiatorSettings settings = Pattern(4);
    settings.stepVelocityRandomnessMin[1] = -10;
    settings.stepVelocityRandomnessMax[1] = 10;
    StepEditorFrames editor(settings);
    editor.SetTool(ArpeggiatorStepTool::Velocity);
    editor.Click(editor.RangeBar(1), true);  // Shift-click without moving
    EXPECT_EQ(settings.stepVelocityRandomnessMin[1], 0);
    EXPECT_EQ(settings.stepVelocityRandomnessMax[1], 0);

    // A plain drag from the middle of the bar 10 pixels to the right. Both ends must finish above
    // zero and equal, so the range moves as a whole and does not just gain a higher maximum.
    const ImVec2 start = editor.RangeBar(2);
    editor.Frame(start, false);
    editor.Frame(start, true);
    editor.Frame(editor.RangeBar(2, 10.0f), true);
    editor.Frame(editor.RangeBar(2, 10.0f), false);
    EXPECT_GT(settings.stepVelocityRandomnessMin[2], 0);
    EXPECT_EQ(settings.stepVelocityRandomnessMin[2], settings.stepVelocityRandomnessMax[2]);
}

TEST(StepEditorInputTest, ShiftClickOnAVelocityPillResetsIt) {
    ArpeggiatorSettings settings = Pattern(4);
    settings.stepVelocityOffsets[2] = -40;
    StepEditorFrames editor(settings);
    // Gate is the active tool on purpose: the velocity offset can then be reset only through the
    // pill, not through a velocity bar.
    editor.SetTool(ArpeggiatorStepTool::Gate);
    editor.Click(editor.Pill(2), true);
    EXPECT_EQ(settings.stepVelocityOffsets[2], 0);
}

// A drag keeps writing while the button is held; when an undo or a preset load shortens the pattern
// or its lanes under it, nothing is written past a lane (ASan checks the lanes, which are fresh
// buffers of exactly their length).
TEST(StepEditorInputTest, DragsNeverWritePastLanesShortenedUnderThem) {
    // Pattern shortens the step count and the lanes together, so the dragged column no longer
    // exists. LanesOnly keeps a count of 8 over lanes of 4, so the column is still there but has
    // no stored value.
    enum class Shrink { Pattern, LanesOnly };
    struct Case {
        const char* name;
        ArpeggiatorStepTool tool;
        bool rangeBar;
    };
    const Case cases[] = {
        {"velocity bar", ArpeggiatorStepTool::Velocity, false}, {"pitch bar", ArpeggiatorStepTool::Pitch, false},
        {"gate bar", ArpeggiatorStepTool::Gate, false},         {"timing bar", ArpeggiatorStepTool::Timing, false},
        {"mute paint", ArpeggiatorStepTool::Mute, false},       {"tie paint", ArpeggiatorStepTool::Tie, false},
        {"timing range", ArpeggiatorStepTool::Timing, true},    {"pitch range", ArpeggiatorStepTool::Pitch, true},
    };
    for (const Shrink shrink : {Shrink::Pattern, Shrink::LanesOnly}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (shrink == Shrink::Pattern ? ", pattern" : ", lanes only");
            ArpeggiatorSettings settings = Pattern(8);
            StepEditorFrames editor(settings);
            editor.SetTool(c.tool);
            // Range drags stay on the step they start on; bar and paint drags follow the pointer.
            const auto at = [&](int column, float f) {
                return c.rangeBar ? editor.RangeBar(6, 30.0f * f) : editor.Plot(column, f);
            };
            editor.Frame(at(1, 0.5f), false);
            editor.Frame(at(1, 0.5f), true);
            editor.Frame(at(6, 0.2f), true);
            // The pattern or only its lanes shrink to four fresh steps, as a load replaces them.
            ArpeggiatorSettings shorter = Pattern(4);
            // The count is raised after Pattern has sized the lanes, so they stay at four entries.
            if (shrink == Shrink::LanesOnly) shorter.stepCount = 8;
            // Moving hands over the new, smaller buffers. A copy could reuse the old allocations
            // for eight steps, and a write to index 6 would then stay inside allocated memory and
            // go unnoticed.
            settings = std::move(shorter);
            // Taken after the swap, so what the drag wrote to the longer pattern does not count.
            const ArpeggiatorSettings before = settings;
            // The button stays down while the pointer keeps changing position, which gives the
            // running drag a new value to write on each frame.
            for (float f : {0.1f, 0.3f, 0.0f}) editor.Frame(at(6, f), true);
            editor.Frame(at(7, 0.9f), true);
            editor.Frame(at(7, 0.9f), false);
            // Contents are compared, not just lengths, so a drag that clamped its index to the
            // last remaining step would fail too.
            EXPECT_EQ(settings.stepOffsets, before.stepOffsets) << name;
            EXPECT_EQ(settings.stepMuted, before.stepMuted) << name;
            EXPECT_EQ(settings.stepTies, before.stepTies) << name;
            EXPECT_EQ(settings.stepVelocityOffsets, before.stepVelocityOffsets) << name;
            EXPECT_EQ(settings.stepGateLength, before.stepGateLength) << name;
            EXPECT_EQ(settings.stepTimingOffsetsMs, before.stepTimingOffsetsMs) << name;
            EXPECT_EQ(settings.stepPitchRandomnessMin, before.stepPitchRandomnessMin) << name;
            EXPECT_EQ(settings.stepTimingRandomnessMaxMs, before.stepTimingRandomnessMaxMs) << name;
        }
    }
}

// Lanes shorter than the pattern from the start (a file that left them so) are drawn with the
// runtime's defaults and never written past.
TEST(StepEditorInputTest, ShortLanesAreDrawnAndNotWritten) {
    // ResizeSteps is not called here on purpose: the count says 6 while the lanes keep the lengths
    // they are given or start with. Step 5, the one clicked below, is past the end of the tie,
    // gate and mute lanes.
    ArpeggiatorSettings settings;
    settings.stepCount = 6;
    settings.stepTies = {1};
    settings.stepGateLength.clear();
    StepEditorFrames editor(settings);
    for (const ArpeggiatorStepTool tool : {ArpeggiatorStepTool::Gate, ArpeggiatorStepTool::Mute,
                                           ArpeggiatorStepTool::Tie, ArpeggiatorStepTool::Velocity}) {
        editor.SetTool(tool);
        editor.Click(editor.PlotTop(5));
        // The Shift-click below the plot tries a reset as well as the plain edit at the same
        // missing index.
        editor.Click(editor.RangeBar(5), true);
    }
    // The lanes must also keep their lengths: an edit on a step with no entry is dropped and does
    // not grow the lane to fit.
    EXPECT_TRUE(settings.stepGateLength.empty());
    EXPECT_EQ(settings.stepTies.size(), 1u);
    EXPECT_EQ(settings.stepMuted.size(), 4u);
}

}  // namespace
