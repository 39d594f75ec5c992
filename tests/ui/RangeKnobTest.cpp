/*
 * Checks the interval knob, the knob grid and the channel mask editor, partly as plain arithmetic
 * and partly through simulated mouse and keyboard frames. In the input tests a first frame fixes
 * the position, and later ones set the pointer, put the cursor back and draw the widget again,
 * because ImGui derives hover, press and release from widgets submitted frame after frame. The
 * order of those frames is therefore part of the test, as are the idle frames that keep two
 * presses from becoming a double-click.
 */
#include "ui/RangeKnob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ui/InputFrames.h"

namespace {

// Moving shifts both ends and keeps the width: 10..20 pushed far up stops at 117..127. Widening
// moves the ends apart by the same amount, so the end with less room sets the step: 100..120 has
// only 7 left below 127, which gives 93..127, not 50..127. A negative delta narrows until the ends
// meet in the middle, so -5..5 becomes 0..0.
TEST(AdjustIntRangeTest, MovesAndWidensInsideTheLimits) {
    struct Case {
        const char* name;
        int a, b, lo, hi;
        float delta;
        bool widen;
        int lower, upper;
    };
    const Case cases[] = {
        {"move up to the limit", 10, 20, -127, 127, 200.0f, false, 117, 127},
        {"move down to the limit", 10, 20, -127, 127, -500.0f, false, -127, -117},
        {"widen to the limits", -5, 5, -127, 127, 200.0f, true, -127, 127},
        {"narrow to zero width", -5, 5, -127, 127, -100.0f, true, 0, 0},
        {"widen against the nearer limit", 100, 120, 0, 127, 50.0f, true, 93, 127},
        {"start outside is clamped first", -300, 300, -64, 64, 0.0f, false, -64, 64},
        {"rounded", 0, 0, -64, 64, 2.6f, false, 3, 3},
    };
    for (const Case& c : cases) {
        const IntRange r = AdjustIntRange(c.a, c.b, c.lo, c.hi, c.delta, c.widen);
        EXPECT_EQ(r.lower, c.lower) << c.name;
        EXPECT_EQ(r.upper, c.upper) << c.name;
    }
}

TEST(BipolarKnobTest, EmptyLimitsDrawNothingAndEndsAreOrdered) {
    InputFrames frames;
    frames.Frame(ImVec2(-100, -100), false);
    // The ends start in the wrong order on purpose, for the last call to sort out.
    int lower = 3, upper = -3;
    const ImVec2 before = ImGui::GetCursorScreenPos();
    EXPECT_FALSE(DrawBipolarKnob("Range##a", &lower, &upper, 5, 5, "%+d..%+d", {}, "Min", "Max", KnobSize::Small));
    EXPECT_FALSE(DrawBipolarKnob("Range##b", nullptr, &upper, -64, 64, "%+d..%+d", {}, "Min", "Max", KnobSize::Small));
    // An unmoved cursor shows that the two refused calls laid out no item.
    EXPECT_EQ(ImGui::GetCursorScreenPos().y, before.y);
    // No input is given; exchanging the swapped ends is in itself a change, so the call returns
    // true.
    EXPECT_TRUE(DrawBipolarKnob("Range##c", &lower, &upper, -64, 64, "%+d..%+d", {}, "Min", "Max", KnobSize::Small));
    EXPECT_EQ(lower, -3);
    EXPECT_EQ(upper, 3);
}

// A drag moves the interval; a Shift-click without movement empties it at zero.
TEST(BipolarKnobTest, DragMovesAndShiftClickResets) {
    InputFrames frames;
    int lower = -10, upper = 10;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 at = InputFrames::Cursor();
    (void)DrawBipolarKnob("Range", &lower, &upper, -64, 64, "%+d..%+d", {}, "Min", "Max", KnobSize::Small);
    const float d = KnobDiameter(KnobSize::Small);
    // The disc is centred in the wider of disc and caption, so its middle lies at half the larger
    // width.
    const ImVec2 disc(at.x + std::max(d, ImGui::CalcTextSize("Range").x) / 2.0f, at.y + d / 2.0f);
    auto frame = [&](ImVec2 pos, bool down, bool shift) {
        frames.Frame(pos, down, shift);
        // Drawing at the same spot in each frame keeps the disc under the pointer positions worked
        // out above.
        ImGui::SetCursorScreenPos(at);
        (void)DrawBipolarKnob("Range", &lower, &upper, -64, 64, "%+d..%+d", {}, "Min", "Max", KnobSize::Small);
    };
    frame(disc, false, false);
    frame(disc, true, false);
    frame(ImVec2(disc.x, disc.y - 25.0f), true, false);  // 25 px up: +16 of 128 over 200 px
    frame(ImVec2(disc.x, disc.y - 25.0f), false, false);
    EXPECT_EQ(lower, 6);
    EXPECT_EQ(upper, 26);
    // On a slow frame the motion arrives with the release: it still counts.
    for (int i = 0; i < 30; ++i) frame(disc, false, false);
    frame(disc, true, false);
    // 25 px down take off the 16 that the first drag added: 6..26 returns to -10..10. The further
    // released frame must not apply the motion a second time.
    frame(ImVec2(disc.x, disc.y + 25.0f), false, false);
    frame(ImVec2(disc.x, disc.y + 25.0f), false, false);
    EXPECT_EQ(lower, -10);
    EXPECT_EQ(upper, 10);
    for (int i = 0; i < 30; ++i) frame(disc, false, false);  // past the double-click time
    frame(disc, false, true);
    frame(disc, true, true);
    frame(disc, false, true);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 0);
}

TEST(KnobGridTest, ColumnsFitTheWidthAndAShortLastRowIsCentred) {
    InputFrames frames;
    frames.Frame(ImVec2(-100, -100), false);
    // The row offsets hold one entry more than there are rows: one row gives 2, and three groups
    // in two columns make two rows and give 3.
    const KnobGridLayout one = ComputeKnobGridLayout(1, 2, {"A"}, {2});
    EXPECT_EQ(one.columns, 1);
    EXPECT_EQ(one.rowOffsets.size(), 2u);
    const KnobGridLayout three = ComputeKnobGridLayout(3, 1, {"A", "B", "C"}, {1, 1, 1});
    EXPECT_EQ(three.columns, 2);
    EXPECT_EQ(three.rowOffsets.size(), 3u);
    const ImVec2 first = three.CellOrigin(0), second = three.CellOrigin(1), third = three.CellOrigin(2);
    // The lone third cell sits halfway between the two cells above it.
    EXPECT_FLOAT_EQ(third.x, (first.x + second.x) / 2.0f);
    EXPECT_GT(third.y, first.y);
    ImGui::SetCursorScreenPos(ImVec2(0, 0));
    // Out-of-range arguments are corrected, not refused: -2 groups become 0, and 5 knobs per row
    // become 2.
    const KnobGridLayout negative = ComputeKnobGridLayout(-2, 5, {}, {});
    EXPECT_EQ(negative.groupCount, 0);
    EXPECT_EQ(negative.knobsPerRow, 2);
}

// Free room beside the columns widens the knob slots (so captions are not cut short) up to twice
// their width; the widened grid still fits the width it was given, and a narrow one keeps its slots.
TEST(KnobGridTest, SlotsWidenIntoFreeRoomAndTheGridStillFits) {
    InputFrames frames;
    frames.Frame(ImVec2(-100, -100), false);
    const ImGuiStyle& style = ImGui::GetStyle();
    int child = 0;  // each grid in a child window of its own
    auto layOut = [&child](float width, int groups, float* available) {
        // The child name is the same each time, so the pushed id is what makes a new window.
        // Without it, a later layout would be appended to the first child and measured against the
        // wrong width.
        ImGui::PushID(child++);
        ImGui::BeginChild("grid", ImVec2(width, 400.0f), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
        *available = ImGui::GetContentRegionAvail().x;
        const KnobGridLayout grid =
            ComputeKnobGridLayout(groups, 2, {}, std::vector<int>(static_cast<size_t>(groups), 2));
        ImGui::EndChild();
        ImGui::PopID();
        return grid;
    };
    float unused = 0.0f;
    const float plain = layOut(10.0f, 1, &unused).slotWidth;  // no room at all: the slot's own width
    // The narrowest group: two slots at their plain width and one gap between them.
    const float group = 2.0f * plain + style.ItemSpacing.x;
    struct Case {
        const char* name;
        float width;
        int groups;
        float minSlot, maxSlot;
    };
    // Spare width is shared by all slots in a row. One group with 60 px to spare has two slots, so
    // each gains 30; two columns with 120 px have four slots and again gain 30 each. The bounds
    // allow 1 px either way.
    const Case cases[] = {
        {"narrower than a group", group / 2.0f, 1, plain, plain},
        {"exactly one group", group, 1, plain, plain},
        {"some room", group + 60.0f, 1, plain + 29.0f, plain + 31.0f},
        {"much room: twice at most", 4.0f * group, 1, 2.0f * plain, 2.0f * plain},
        {"two columns share the room", 2.0f * group + style.ItemSpacing.x + 120.0f, 4, plain + 29.0f, plain + 31.0f},
    };
    for (const Case& c : cases) {
        float available = 0.0f;
        const KnobGridLayout grid = layOut(c.width, c.groups, &available);
        EXPECT_GE(grid.slotWidth, c.minSlot) << c.name;
        EXPECT_LE(grid.slotWidth, c.maxSlot) << c.name;
        EXPECT_GE(grid.groupWidth, style.ItemSpacing.x + 2.0f * grid.slotWidth - 0.01f) << c.name;
        // Slots do not shrink below their plain width, so a grid in less room than one group
        // cannot fit and is left out of this check.
        if (available >= group) {
            const float gridWidth = static_cast<float>(grid.columns) * grid.groupWidth +
                                    static_cast<float>(grid.columns - 1) * grid.groupSpacing;
            EXPECT_LE(gridWidth, available + 0.5f) << c.name;
        }
    }
}

// Pressing an enabled channel and dragging across others disables every channel passed over.
TEST(ChannelMaskTest, DragPaintsTheOppositeOfThePressedChannel) {
    InputFrames frames;
    uint16_t mask = 0xFFFF;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 at = InputFrames::Cursor();
    (void)DrawChannelMaskEditor(mask);
    // A cell is 32 wide with a gap of 6, so the middle of channel 2 lies 16 + 2 * 38 = 92 to the
    // right of the start.
    const float step = 32.0f + 6.0f;  // unit scale 1
    auto channel = [&](int i) { return ImVec2(at.x + 16.0f + step * static_cast<float>(i), at.y + 16.0f); };
    const struct {
        ImVec2 pos;
        bool down;
    } steps[] = {{channel(0), false}, {channel(0), true},  {channel(1), true},
                 {channel(2), true},  {channel(3), false}, {channel(4), false}};
    for (const auto& s : steps) {
        frames.Frame(s.pos, s.down);
        ImGui::SetCursorScreenPos(at);
        (void)DrawChannelMaskEditor(mask);
    }
    // Bits 0, 1 and 2 are cleared. Channel 3 keeps its bit, because the pointer reaches it in the
    // same frame as the release: here, unlike on the knob, that last motion does not count.
    EXPECT_EQ(mask, 0xFFF8);
}

}  // namespace

namespace {

// A double-click opens the exact-value fields; a minimum typed above the upper end is stored as
// the upper end, and only Enter commits it.
TEST(BipolarKnobTest, TypedMinimumAboveTheUpperEndBecomesTheUpperEnd) {
    InputFrames frames;
    int lower = -10, upper = 10;
    frames.Frame(ImVec2(-100, -100), false);
    const ImVec2 at = InputFrames::Cursor();
    const float d = KnobDiameter(KnobSize::Small);
    const ImVec2 disc(at.x + std::max(d, ImGui::CalcTextSize("Range").x) / 2.0f, at.y + d / 2.0f);
    auto frame = [&](ImVec2 pos, bool down) {
        frames.Frame(pos, down);
        ImGui::SetCursorScreenPos(at);
        (void)DrawBipolarKnob("Range", &lower, &upper, -64, 64, "%+d..%+d", {}, "Min", "Max", KnobSize::Small);
    };
    // Two presses at one spot with no idle frames between them make the double-click; the released
    // frames after it let the field open and take the keyboard before the digits arrive.
    for (const bool down : {false, true, false, true, false, false, false}) frame(disc, down);
    for (const char c : std::string("90")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    frame(disc, false);
    frame(disc, false);
    EXPECT_EQ(lower, -10);  // typed, not committed
    // The key goes down before one frame and up before the next, so the widget is drawn once with
    // Enter pressed.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame(disc, false);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame(disc, false);
    // 90 is also above the limit of 64, so a result of 10 shows that the upper end is the bound
    // that applies to a typed minimum.
    EXPECT_EQ(lower, 10);
    EXPECT_EQ(upper, 10);
}

}  // namespace
