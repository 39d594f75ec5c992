#include "ui/Knobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "services/locale/Localisation.h"
#include "tests/ui/InputFrames.h"

namespace {

// The tooltip names the state a click leaves, starting from the present one, so a toggle that is
// on never reads just "Off".
TEST(InlineToggleTooltip, NamesThePresentStateAndWhatAClickLeaves) {
    struct Case {
        bool value, target;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, "On \u2192 Off"},
        {false, true, "Off \u2192 On"},
        {true, true, "On \u2192 On"},  // Shift-click on a toggle already at its default
    };
    ASSERT_TRUE(SetLanguage("en-US"));
    for (const Case& c : cases) EXPECT_EQ(InlineToggleTooltip(c.value, c.target), c.expected);
}

// A drag on a captioned knob changes its value while the disc is the active item (the caption is
// drawn after it); a Shift-drag on a pair knob changes the inner value only.
TEST(KnobDrag, CaptionedKnobsChangeByDragging) {
    for (const bool pair : {false, true}) {
        InputFrames frames;
        int value = 10, inner = 20;
        ImVec2 center{};
        auto draw = [&] {
            const float d = KnobDiameter(KnobSize::Regular);
            const ImVec2 start = InputFrames::Cursor();
            center = ImVec2(start.x + d / 2, start.y + d / 2);
            if (pair)
                (void)DrawKnobIntPair("Point##pair", value, inner, d, {}, {}, 0, 0);
            else
                (void)DrawKnobInt("Caption##plain", value, 0, 127, "%d", KnobSize::Regular, d);
        };
        frames.Frame(ImVec2(0, 0), false);
        draw();
        frames.Frame(ImVec2(0, 0), false);
        draw();
        frames.Frame(center, false, pair);
        draw();
        frames.Frame(center, true, pair);
        draw();
        for (float dy = 10; dy <= 40; dy += 10) {
            frames.Frame(ImVec2(center.x, center.y - dy), true, pair);
            draw();
        }
        frames.Frame(ImVec2(center.x, center.y - 40), false, pair);
        draw();
        // 200 px cover 0..127: 40 px up add about 25.
        if (pair) {
            EXPECT_EQ(value, 10);
            EXPECT_NEAR(inner, 45, 1);
        } else {
            EXPECT_NEAR(value, 35, 1);
        }
    }
}

// A knob with a caption under its disc: dragging it reports the change on the knob's own item (the
// caption is an item of its own, drawn after it).
TEST(KnobDrag, ACaptionedKnobDraggedUpReportsItsChange) {
    InputFrames frames;
    int value = 10;
    bool changed = false;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 at = InputFrames::Cursor();
    const float d = KnobDiameter(KnobSize::Regular);
    const ImVec2 disc(at.x + std::max(d, 80.0f) / 2.0f, at.y + d / 2.0f);
    auto frame = [&](ImVec2 pos, bool down) {
        frames.Frame(pos, down);
        ImGui::SetCursorScreenPos(at);
        changed = DrawKnobInt("Steps##steps", value, 1, 128, "%d", KnobSize::Regular, 80.0f, 4) || changed;
    };
    frame(disc, false);
    frame(disc, true);
    frame(ImVec2(disc.x, disc.y - 50.0f), true);  // 50 px of 200 for the range 1..128
    frame(ImVec2(disc.x, disc.y - 50.0f), false);
    EXPECT_TRUE(changed);
    EXPECT_EQ(value, 42);
}

// On a slow frame the pointer's last motion arrives together with the release: the knob still
// ends where the pointer let go, also for a press, move and release all in the next frame, and a
// Shift-drag on a pair knob is still a drag, not a reset.
TEST(KnobDrag, MotionThatArrivesWithTheReleaseCounts) {
    struct Case {
        const char* name;
        bool shift;
        std::vector<float> heldFrames;  // the pointer's rise while the button stays down
        float releasedAt;               // its rise in the frame that brings the release
        int value, inner;
    };
    const Case cases[] = {
        {"released with the whole drag", false, {}, 50.0f, 42, 20},
        {"released with the last motion", false, {20.0f}, 50.0f, 42, 20},
        {"released where it last was", false, {50.0f}, 50.0f, 42, 20},
        {"released short of the threshold", false, {}, 3.0f, 10, 20},
        {"Shift-drag released with its motion", true, {}, 50.0f, 10, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFrames frames;
        int value = 10, inner = 20;
        frames.Frame(ImVec2(-100, -100), false);
        const ImVec2 at = InputFrames::Cursor();
        const float d = KnobDiameter(KnobSize::Regular);
        const ImVec2 disc(at.x + d / 2.0f, at.y + d / 2.0f);
        auto frame = [&](float rise, bool down) {
            frames.Frame(ImVec2(disc.x, disc.y - rise), down, c.shift);
            ImGui::SetCursorScreenPos(at);
            if (c.shift)
                (void)DrawKnobIntPair("Point##pair", value, inner, d, {}, {}, 0, 0);
            else
                (void)DrawKnobInt("Steps##steps", value, 1, 128, "%d", KnobSize::Regular, d, 4);
        };
        frame(0.0f, false);
        frame(0.0f, true);
        for (const float rise : c.heldFrames) frame(rise, true);
        frame(c.releasedAt, false);
        frame(c.releasedAt, false);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(inner, c.inner);
    }
}

}  // namespace
