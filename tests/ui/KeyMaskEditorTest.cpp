/*
 * Checks the note mask helpers without a window, then the filter widget in a headless ImGui
 * context. The first two tests run tables of cases through SummarizeKeyMask and
 * ApplyKeyMaskAction, each case naming itself on failure. The last test draws the widget over
 * several frames with the mouse kept away and expects its inputs back unchanged.
 */
#include "ui/KeyMaskEditor.h"

#include <gtest/gtest.h>

#include "tests/ui/InputFrames.h"
#include "ui/Tables.h"

namespace {

// Bit n of m0 is note n, and bit n of m1 is note 64 + n; in pitch-class mode only the low 12 bits
// of m0 count, with C at bit 0.
KeyMask Mask(uint64_t m0, uint64_t m1, uint8_t min, uint8_t max) { return KeyMask{m0, m1, min, max}; }

// Range bytes from a file may hold anything up to 255 and min may exceed max: the summary never
// reads past note 127 (or pitch class 11) and counts only inside the clamped range.
TEST(KeyMaskSummaryTest, ClampsTheRangeAndCountsInsideIt) {
    struct Case {
        const char* name;
        KeyMask mask;
        bool pitchClass;
        int first, last, count;
    };
    // Where the bits are all set, the count is simply last - first + 1, so it shows the clamping:
    // 200..250 becomes 127..127 and counts 1, and 50..30 becomes 50..50, as a max below min is
    // raised to it. In the pitch-class row 0xAB5 has seven bits set within 0..11.
    const Case cases[] = {
        {"default full", Mask(~0ull, ~0ull, 21, 108), false, 21, 108, 88},
        {"narrow", Mask(~0ull, ~0ull, 40, 50), false, 40, 50, 11},
        {"both above 127", Mask(~0ull, ~0ull, 200, 250), false, 127, 127, 1},
        {"max above 127", Mask(0, ~0ull, 100, 255), false, 100, 127, 28},
        {"min above max", Mask(~0ull, ~0ull, 50, 30), false, 50, 50, 1},
        {"top bit only", Mask(0, 1ull << 63, 0, 127), false, 0, 127, 1},
        {"pitch classes", Mask(0xAB5, 0, 0, 11), true, 0, 11, 7},
        {"pitch classes wild", Mask(0xFFF, 0, 9, 200), true, 9, 11, 3},
    };
    for (const Case& c : cases) {
        const KeyMaskSummary s = SummarizeKeyMask(c.mask, c.pitchClass);
        EXPECT_EQ(s.first, c.first) << c.name;
        EXPECT_EQ(s.last, c.last) << c.name;
        EXPECT_EQ(s.count, c.count) << c.name;
    }
}

TEST(KeyMaskActionTest, ActionsCoverAllNotesOrTheTwelvePitchClasses) {
    struct Case {
        const char* name;
        KeyMask before;
        KeyMaskAction action;
        bool pitchClass;
        uint64_t m0, m1;
    };
    constexpr uint64_t kWhite12 = 0xAB5;  // C D E F G A B
    // Without pitchClass an action works on all 128 bits, even those outside min..max. With it,
    // only the low 12 bits of m0 may change: black keys give 0x54A, the complement of 0xAB5 within
    // 0xFFF, while the higher bits of m0 and the whole of m1 stay.
    const Case cases[] = {
        {"select all keeps range", Mask(0, 0, 40, 50), KeyMaskAction::SelectAll, false, ~0ull, ~0ull},
        {"clear", Mask(~0ull, ~0ull, 21, 108), KeyMaskAction::Clear, false, 0, 0},
        {"invert", Mask(0xF0, 1, 21, 108), KeyMaskAction::Invert, false, ~0xF0ull, ~1ull},
        {"pitch-class white keys", Mask(0, 0, 0, 11), KeyMaskAction::WhiteKeys, true, kWhite12, 0},
        {"pitch-class black keys", Mask(~0ull, 0, 0, 11), KeyMaskAction::BlackKeys, true, (~0ull & ~0xFFFull) | 0x54A,
         0},
        {"pitch-class clear leaves the rest", Mask(~0ull, 5, 0, 11), KeyMaskAction::Clear, true, ~0xFFFull, 5},
    };
    for (const Case& c : cases) {
        KeyMask mask = c.before;
        ApplyKeyMaskAction(mask, c.action, c.pitchClass);
        EXPECT_EQ(mask.m0, c.m0) << c.name;
        EXPECT_EQ(mask.m1, c.m1) << c.name;
        // Actions edit bits only, so the range must come back as it went in.
        EXPECT_EQ(mask.min, c.before.min) << c.name;
        EXPECT_EQ(mask.max, c.before.max) << c.name;
    }
    // A white-keys mask over all notes has 75 white keys.
    KeyMask all = Mask(0, 0, 0, 127);
    ApplyKeyMaskAction(all, KeyMaskAction::WhiteKeys, false);
    // Ten full octaves give 70, and notes 120 to 127 add C, D, E, F and G.
    EXPECT_EQ(SummarizeKeyMask(all, false).count, 75);
}

// Drawing the filter of a mask with wild range bytes shows it clamped and writes nothing back.
TEST(KeyMaskEditorDrawTest, WildRangeIsShownClampedAndKeptUntilEdited) {
    InputFrames frames;
    for (const KeyMask start : {Mask(~0ull, ~0ull, 200, 250), Mask(~0ull, ~0ull, 50, 30), Mask(0, 0, 255, 255)}) {
        KeyMask mask = start;
        uint16_t channels = 0xFFFF;
        // More than one frame, since the window skips its items in its first and the widget would
        // not be drawn at all.
        for (int frame = 0; frame < 3; ++frame) {
            // The mouse is outside the window with its button up, so any change to the values
            // would come from drawing alone.
            frames.Frame(ImVec2(-100, -100), false);
            DrawKeyChannelFilter(channels, mask, ~0ull, "Channels", "Range");
        }
        EXPECT_EQ(mask.min, start.min);
        EXPECT_EQ(mask.max, start.max);
        EXPECT_EQ(mask.m0, start.m0);
        EXPECT_EQ(mask.m1, start.m1);
        EXPECT_EQ(channels, 0xFFFF);
    }
}

}  // namespace
