#include "engine/shaping/Scales.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

using namespace Korvane;

namespace {

constexpr auto Up = ScaleSnappingMode::NearestUp;
constexpr auto Down = ScaleSnappingMode::NearestDown;
constexpr auto White = ScaleSnappingMode::WhiteKeys;

constexpr uint16_t kCMajor = 0xAB5;
constexpr uint16_t kAMajor = 0xB56;  // pitch classes 1, 2, 4, 6, 8, 9, 11
constexpr uint16_t kOnlyC = 0x001;

// Of all in-scale notes 0..127, the nearest; on a tie the lower or the higher.
int ReferenceNearest(int note, uint16_t mask, bool lowerOnTie) {
    int best = -1;
    for (int n = 0; n < 128; ++n) {
        if (((mask >> (n % 12)) & 1) == 0) continue;
        const int d = std::abs(n - note);
        const int bestD = std::abs(best - note);
        if (best < 0 || d < bestD || (d == bestD && !lowerOnTie)) best = n;
    }
    return best;
}

// The white-key mapping step by step; nearestDown is the note's NearestDown result.
int ReferenceWhiteKeys(int note, uint16_t mask, int root, int nearestDown) {
    root %= 12;
    int degrees[12];
    int d = 0;
    for (int k = 0; k < 12; ++k)
        if ((mask >> ((root + k) % 12)) & 1) degrees[d++] = k;
    const int pc = note % 12;
    if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10 || d > 7) return nearestDown;
    const int whiteIndex[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    const int target = 12 * (note / 12) + root + degrees[(whiteIndex[pc] * (d - 1) + 3) / 6];
    if (target <= 127) return target;
    for (int n = 127;; --n)
        if (n % 12 == target % 12) return n;
}

}  // namespace

TEST(ScaleTable, ListsTheRowsInOrder) {
    ASSERT_EQ(ScaleTable.size(), 120u);
    struct Case {
        int row;
        const char* group;
        const char* name;
        uint16_t mask;
    };
    const Case cases[] = {
        {0, "Main", "Chromatic", 0xFFF},       {1, "Main", "Major", 0xAB5},      {37, "Jazz", "Bebop", 0xEB5},
        {89, "Modern", "Messiaen VII", 0xBEF}, {119, "Minor", "Penta 3", 0x589},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_STREQ(ScaleTable[c.row].group, c.group);
        EXPECT_STREQ(ScaleTable[c.row].name, c.name);
        EXPECT_EQ(ScaleTable[c.row].mask, c.mask);
    }
}

TEST(ScaleTable, EveryRowHoldsItsRootWithinTwelveBits) {
    for (const ScaleRow& row : ScaleTable) {
        EXPECT_EQ(row.mask & 1, 1) << row.group << " / " << row.name;
        EXPECT_EQ(row.mask & ~0xFFF, 0) << row.group << " / " << row.name;
    }
}

TEST(ScaleRowFor, TypesAbove119ActAs119) {
    EXPECT_EQ(&ScaleRowFor(0), &ScaleTable[0]);
    EXPECT_EQ(&ScaleRowFor(119), &ScaleTable[119]);
    EXPECT_EQ(&ScaleRowFor(120), &ScaleTable[119]);
    EXPECT_EQ(&ScaleRowFor(255), &ScaleTable[119]);
}

TEST(ScaleMaskForRoot, RotatesTheRowToTheRoot) {
    struct Case {
        uint8_t root, type;
        uint16_t expected;
    };
    const Case cases[] = {
        {0, 1, 0xAB5},    // C major as listed
        {2, 1, 0xAD6},    // D major: 1, 2, 4, 6, 7, 9, 11
        {14, 1, 0xAD6},   // root taken modulo 12
        {9, 1, 0xB56},    // A major wraps past B
        {5, 119, 0x12B},  // 0, 3, 7, 8, 10 above F: 5, 8, 0, 1, 3
        {3, 200, 0xC4A},  // type above 119 reads row 119
        {11, 0, 0xFFF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleMaskForRoot(c.root, c.type), c.expected) << int(c.root) << " " << int(c.type);
}

TEST(QuantizeToScale, NearestModesPickTheNearestNoteAndBreakTiesByMode) {
    struct Case {
        int note;
        uint16_t mask;
        uint8_t root;
        ScaleSnappingMode mode;
        int expected;
    };
    const Case cases[] = {
        {61, kCMajor, 0, Up, 62},
        {61, kCMajor, 0, Down, 60},
        {61, kCMajor, 7, Up, 62},  // the root plays no part
        {127, kCMajor, 0, Up, 127},
        {127, kOnlyC, 0, Up, 120},
        {127, kOnlyC, 0, Down, 120},
        {5, kOnlyC, 0, Up, 0},  // 0 is nearer than 12
        {5, kOnlyC, 0, Down, 0},
        {6, kOnlyC, 0, Up, 12},
        {6, kOnlyC, 0, Down, 0},
        {0, 0x800, 0, Down, 11},    // B below 0 does not exist
        {127, 0x100, 0, Up, 116},   // G# above 127 does not exist
        {61, 0xFAB5, 0, Down, 60},  // upper four bits ignored
        {61, kCMajor, 0, static_cast<ScaleSnappingMode>(3), 62},
        {61, kCMajor, 0, static_cast<ScaleSnappingMode>(255), 62},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantizeToScale(c.note, c.mask, c.root, c.mode), c.expected)
            << "note " << c.note << " mask " << std::hex << c.mask << " mode " << std::dec << int(c.mode);
}

TEST(QuantizeToScale, EmptyMaskOrNoteAbove127GivesMinusOne) {
    for (ScaleSnappingMode mode : {Up, Down, White}) {
        EXPECT_EQ(QuantizeToScale(60, 0x000, 0, mode), -1);
        EXPECT_EQ(QuantizeToScale(60, 0xF000, 0, mode), -1);
        EXPECT_EQ(QuantizeToScale(128, 0xFFF, 0, mode), -1);
        EXPECT_EQ(QuantizeToScale(INT_MAX, 0xFFF, 0, mode), -1);
    }
}

TEST(QuantizeToScale, NotesBelowZeroGiveTheLowestInScaleNote) {
    for (ScaleSnappingMode mode : {Up, Down, White}) {
        EXPECT_EQ(QuantizeToScale(-1, kCMajor, 0, mode), 0);
        EXPECT_EQ(QuantizeToScale(-1, 0x800, 0, mode), 11);
        EXPECT_EQ(QuantizeToScale(-200, 0x100, 5, mode), 8);
        EXPECT_EQ(QuantizeToScale(INT_MIN, kAMajor, 9, mode), 1);
    }
}

TEST(QuantizeToScale, WhiteKeysNameScaleDegrees) {
    struct Case {
        int note;
        uint16_t mask;
        uint8_t root;
        int expected;
    };
    const Case cases[] = {
        {60, kAMajor, 9, 69},                          // C: the root
        {62, kAMajor, 9, 71},                          // D: the second
        {71, kAMajor, 9, 80},                          // B: the seventh, in the octave above
        {61, kAMajor, 9, 61},                          // black key snaps as NearestDown, already in scale
        {60, kAMajor, 21, 69},                         // root taken modulo 12
        {61, kCMajor, 0, 60},                          // black key tie goes down
        {70, kCMajor, 0, 69},   {60, kCMajor, 1, 62},  // root C# not in the scale: first degree is 1 above it
        {71, kCMajor, 1, 72},   {127, kCMajor, 0, 127}, {120, kAMajor, 9, 117},  // 129 is out of range: highest A
        {127, kAMajor, 9, 124},                                                  // 136: highest E
        {125, 0xC00, 11, 118},                                                   // 142 is two octaves out: highest A#
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuantizeToScale(c.note, c.mask, c.root, White), c.expected)
            << "note " << c.note << " mask " << std::hex << c.mask << " root " << std::dec << int(c.root);
}

TEST(QuantizeToScale, WhiteKeysSpreadOverFiveDegrees) {
    // D major pentatonic (2, 4, 6, 9, 11): C..B give degrees 1, 2, 2, 3, 4, 4, 5.
    const int whiteKeys[7] = {48, 50, 52, 53, 55, 57, 59};
    const int expected[7] = {50, 52, 52, 54, 57, 57, 59};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(QuantizeToScale(whiteKeys[i], 0xA54, 2, White), expected[i]) << whiteKeys[i];
}

TEST(QuantizeToScale, WhiteKeysWithMoreThanSevenDegreesSnapAsNearestDown) {
    // The degree formula would give 66 and 67.
    EXPECT_EQ(QuantizeToScale(65, 0x6DB, 0, White), 64);  // 64 and 66 tie
    EXPECT_EQ(QuantizeToScale(65, 0xEB5, 0, White), 65);  // F is in the bebop scale
}

TEST(QuantizeToScale, MatchesAFullScanForEveryMask) {
    int failures = 0;
    auto check = [&](int note, uint16_t mask, int root, int mode, int want) {
        const int got = QuantizeToScale(note, mask, static_cast<uint8_t>(root), static_cast<ScaleSnappingMode>(mode));
        if (got != want && ++failures <= 10)
            ADD_FAILURE() << "note " << note << " mask " << std::hex << mask << std::dec << " root " << root << " mode "
                          << mode << ": got " << got << ", want " << want;
    };
    for (int mask = 0; mask < 0x1000; ++mask) {
        // Upper bits vary too; they must change nothing.
        const uint16_t word = static_cast<uint16_t>(mask | ((mask * 5) & 0xF) << 12);
        for (int note = -5; note <= 135; ++note) {
            const bool none = mask == 0 || note > 127;
            const int up = none ? -1 : ReferenceNearest(note, static_cast<uint16_t>(mask), false);
            const int down = none ? -1 : ReferenceNearest(note, static_cast<uint16_t>(mask), true);
            check(note, word, mask % 24, 0, up);
            check(note, word, mask % 24, 1, down);
            check(note, word, mask % 24, 3, up);
            // Below 0 every mode gives the nearest in-scale note.
            for (int root : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 23}) {
                const int white = none       ? -1
                                  : note < 0 ? up
                                             : ReferenceWhiteKeys(note, static_cast<uint16_t>(mask), root, down);
                check(note, word, root, 2, white);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(TransposeInScale, SnapsThenMovesByDegreesUntilTheEdge) {
    struct Case {
        uint8_t note;
        int steps;
        uint16_t mask;
        uint8_t root;
        ScaleSnappingMode mode;
        int expected;
    };
    const Case cases[] = {
        {60, 2, kCMajor, 0, Up, 64},        {61, 1, kCMajor, 0, Up, 64},  // 62, then one up
        {61, 1, kCMajor, 0, Down, 62},                                    // 60, then one up
        {64, -3, kCMajor, 0, Up, 59},       {125, 5, kCMajor, 0, Up, 127},    {3, -10, 0xFFF, 0, Up, 0},
        {60, INT_MAX, kCMajor, 0, Up, 127}, {60, INT_MIN, kCMajor, 0, Up, 0}, {60, 1, kOnlyC, 0, Up, 72},
        {120, 1, kOnlyC, 0, Up, 120},    // 132 is out of range
        {5, -1, kOnlyC, 0, Down, 0},     // snaps to 0, nothing below
        {60, 1, kAMajor, 9, White, 71},  // C names A (69), then B
        {60, 2, 0xFAB5, 0, Up, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransposeInScale(c.note, c.steps, c.mask, c.root, c.mode), c.expected)
            << "note " << int(c.note) << " steps " << c.steps << " mask " << std::hex << c.mask;
}

TEST(TransposeInScale, LeavesTheNoteUnchangedWhenItCannotMove) {
    EXPECT_EQ(TransposeInScale(61, 0, kCMajor, 0, Up), 61);  // steps 0: not even snapped
    EXPECT_EQ(TransposeInScale(61, 3, 0x000, 0, Up), 61);
    EXPECT_EQ(TransposeInScale(61, 3, 0xF000, 0, Up), 61);
    EXPECT_EQ(TransposeInScale(200, 1, kCMajor, 0, Up), 200);  // above 127: no snap
}
