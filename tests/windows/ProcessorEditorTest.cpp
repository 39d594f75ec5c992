// The arpeggiator editor: the controls grid (the steps knob resizing the lanes, the rate knob over
// the 20 rates, repairs of what was read), and the whole window drawn headless.
#include "windows/ProcessorEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "formats/EditorState.h"
#include "imgui_internal.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/InputFrames.h"
#include "ui/RangeKnob.h"
#include "ui/Theme.h"

using Korvane::ArpeggiatorSettings;

namespace {

// The sizes of the per-step lanes, which the tests compare with one expected length. A new lane
// has to be added here too, or a resize that misses it goes unnoticed.
std::vector<size_t> LaneSizes(const ArpeggiatorSettings& s) {
    return {s.stepOffsets.size(),
            s.stepMuted.size(),
            s.stepTies.size(),
            s.stepVelocityOffsets.size(),
            s.stepPitchRandomnessMin.size(),
            s.stepPitchRandomnessMax.size(),
            s.stepVelocityRandomnessMin.size(),
            s.stepVelocityRandomnessMax.size(),
            s.stepGateLength.size(),
            s.stepGateRandomnessMin.size(),
            s.stepGateRandomnessMax.size(),
            s.stepTimingOffsetsMs.size(),
            s.stepTimingRandomnessMinMs.size(),
            s.stepTimingRandomnessMaxMs.size()};
}

// The controls grid drawn in the InputFrames window; knob centres come from the same layout.
class ControlsFrames {
public:
    // Constructing the object already draws the controls twice with the mouse away from them, so
    // repairs made while drawing have happened before a test's first own step. The settings are
    // held by reference and must outlive this object.
    explicit ControlsFrames(ArpeggiatorSettings& settings) : settings_(settings) {
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        Frame(ImVec2(-100, -100), false);
        Frame(ImVec2(-100, -100), false);
    }
    // Lays the grid out at the current cursor to note the knob centres, then draws the real
    // controls from that same cursor. The centres are therefore as recent as the last frame drawn.
    void Frame(ImVec2 pos, bool down) {
        frames_.Frame(pos, down);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::vector<const char*> captions = {Tr("processor.pattern"), Tr("processor.playback"),
                                                   Tr("processor.timing"), Tr("processor.humanize")};
        // Four groups of two knobs. The groups and captions have to stay in step with the grid
        // that is drawn, or the drags below land beside the knobs.
        const KnobGridLayout grid = ComputeKnobGridLayout(4, 2, captions, {2, 2, 2, 2});
        for (int g = 0; g < 4; ++g)
            for (int k = 0; k < 2; ++k) {
                grid.SetKnobCursor(g, k);
                const ImVec2 cursor = ImGui::GetCursorScreenPos();
                // A slot can be wider than its knob, and the knob sits in its middle: with a
                // diameter of 40 and a slot of 60 the centre is 30 right of the cursor and 20
                // below it.
                centres_[g][k] =
                    ImVec2(cursor.x + std::max(grid.diameter, grid.slotWidth) / 2.0f, cursor.y + grid.diameter / 2.0f);
            }
        // Placing the knob cursors above moved the cursor; without this the controls would be
        // drawn away from the centres just measured.
        ImGui::SetCursorScreenPos(at);
        DrawArpeggiatorControls(settings_);
    }
    ImVec2 Knob(int group, int knob) const { return centres_[group][knob]; }
    // A vertical drag on a knob by dy pixels (negative = up), released at the end.
    void Drag(int group, int knob, float dy) {
        // Taken once, as each Frame call below measures the centres again; the whole drag then
        // follows one straight path.
        const ImVec2 c = Knob(group, knob);
        Frame(c, false);
        Frame(c, true);
        // The way is split into quarters, so a drag of -60 passes -15, -30, -45 and -60 with the
        // button held, giving the knob several movements to follow.
        for (int i = 1; i <= 4; ++i) Frame(ImVec2(c.x, c.y + dy * static_cast<float>(i) / 4.0f), true);
        Frame(ImVec2(c.x, c.y + dy), false);
        for (int i = 0; i < 30; ++i) Frame(ImVec2(-100, -100), false);  // past the double-click time
    }

private:
    InputFrames frames_;
    ArpeggiatorSettings& settings_;
    ImVec2 centres_[4][2]{};
};

TEST(ArpeggiatorControlsTest, TheStepsKnobResizesEveryLane) {
    ArpeggiatorSettings settings;
    ControlsFrames controls(settings);
    controls.Drag(0, 0, -60.0f);
    // The exact count depends on the knob's sensitivity, so the test asks for more than the four
    // steps it began with and at most 128. New steps get a gate length of 100.
    EXPECT_GT(settings.stepCount, 4u);
    EXPECT_LE(settings.stepCount, 128u);
    for (size_t size : LaneSizes(settings)) EXPECT_EQ(size, settings.stepCount);
    EXPECT_EQ(settings.stepGateLength.back(), 100);
    EXPECT_EQ(settings.stepOffsets[3], 12);  // the old steps keep their values

    controls.Drag(0, 0, 400.0f);  // far below: the least is one step; the lanes are not shortened
    EXPECT_EQ(settings.stepCount, 1u);
    // Lanes can thus be longer than stepCount: they keep the length the first drag gave them. Code
    // that walks the steps has to go by stepCount, not by a lane's size.
    for (size_t size : LaneSizes(settings)) EXPECT_GT(size, 4u);
}

TEST(ArpeggiatorControlsTest, TheRateKnobWalksTheTwentyRates) {
    ArpeggiatorSettings settings;
    ControlsFrames controls(settings);
    controls.Drag(0, 1, -40.0f);
    EXPECT_GT(settings.stepRateIndex, 4);
    EXPECT_LT(settings.stepRateIndex, 20);
    // Far more than the knob's travel in both directions: the index has to stop at 19 and at 0,
    // the ends of the rate table, and not wrap round or run past it.
    controls.Drag(0, 1, -1000.0f);
    EXPECT_EQ(settings.stepRateIndex, 19);
    EXPECT_STREQ(Korvane::ArpeggiatorStepRates[settings.stepRateIndex].label, "1/64 Dotted");
    controls.Drag(0, 1, 1000.0f);
    EXPECT_EQ(settings.stepRateIndex, 0);
}

TEST(ArpeggiatorControlsTest, StepCountsOutsideTheRangeAreRepaired) {
    struct Case {
        uint32_t stored, repaired;
        size_t lanes;
    };
    // Too large a count becomes 128 and the lanes grow to match. UINT32_MAX must end there as
    // well, not at 1 as it would if read as -1. A count of 0 becomes 1 and the four stored steps
    // stay. 7 is in range, so nothing is repaired and the lanes keep their length of 4.
    const Case cases[] = {{0, 1, 4}, {500, 128, 128}, {129, 128, 128}, {UINT32_MAX, 128, 128}, {7, 7, 4}};
    for (const Case& c : cases) {
        ArpeggiatorSettings settings;
        settings.stepCount = c.stored;
        ControlsFrames controls(settings);
        EXPECT_EQ(settings.stepCount, c.repaired) << c.stored;
        for (size_t size : LaneSizes(settings)) EXPECT_EQ(size, c.lanes) << c.stored;
    }
}

// What a knob shows is repaired for display only; the stored value stays until the knob moves.
TEST(ArpeggiatorControlsTest, DisplayRepairsAreNotWrittenBack) {
    ArpeggiatorSettings settings;
    // Among these are a swing above 100, a rate index past the last one, 19, and a timing range
    // whose minimum lies above its maximum.
    settings.swingPercent = 150;
    settings.stepRateIndex = 25;
    settings.velocityHumanizeMinOffset = -128;
    settings.velocityHumanizeMaxOffset = -10;
    settings.timingHumanizeMinMs = 40;
    settings.timingHumanizeMaxMs = -40;
    ControlsFrames controls(settings);
    for (int i = 0; i < 3; ++i) controls.Frame(ImVec2(-100, -100), false);
    EXPECT_EQ(settings.swingPercent, 150);
    EXPECT_EQ(settings.stepRateIndex, 25);
    EXPECT_EQ(settings.velocityHumanizeMinOffset, -128);
    EXPECT_EQ(settings.velocityHumanizeMaxOffset, -10);
    EXPECT_EQ(settings.timingHumanizeMinMs, 40);
    EXPECT_EQ(settings.timingHumanizeMaxMs, -40);
    controls.Drag(2, 0, 20.0f);  // moving the swing knob writes from its shown value
    // A short drag down from the stored 150 is expected under 100, because it starts at the
    // repaired value on show.
    EXPECT_LT(settings.swingPercent, 100);
}

TEST(ProcessorEditorWindowTest, DrawsBalancedFramesAndKeepsItsWindowAcrossRenames) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    Route route;
    route.name = "Keys";
    route.processors.resize(2);
    route.processors[0].settings.stepCount = 0;
    route.processors[1].settings.scaleUsesGlobal = true;
    route.processors[1].settings.stepCount = 128;
    // The lanes have to match the 128 steps before the first draw; the other processor is left
    // with 0 steps on purpose, to be repaired by drawing.
    route.processors[1].settings.ResizeSteps();
    bool open[2] = {true, true};

    ImGuiFrame frame;
    ImGuiWindow* first = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (i == 2) route.name = "Renamed";
        DrawProcessorEditorWindow(route, route.processors[0], "processor_1", &open[0], true);
        DrawProcessorEditorWindow(route, route.processors[1], "vst_processor_x_2", &open[1], false);
        // Dear ImGui takes a window's identity from the part after ###, so the title before it may
        // change with the route's name while position and state stay with the same window.
        ImGuiWindow* window = ImGui::FindWindowByName("###processor_editor_processor_1");
        ASSERT_NE(window, nullptr);
        if (first == nullptr) first = window;
        EXPECT_EQ(window, first);
        // Ending the frame here lets Dear ImGui check that Begin and End calls were paired. The
        // new frame leaves one open for the next pass and, after the loop, for the ImGuiFrame
        // object.
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    EXPECT_EQ(route.processors[0].settings.stepCount, 1u);
    EXPECT_FALSE(route.processors[1].settings.scaleUsesGlobal);
    EXPECT_TRUE(open[0]);
}

}  // namespace
