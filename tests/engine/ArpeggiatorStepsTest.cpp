/*
 * Checks the arpeggiator's step computation against tables of expected numbers. Three small tests
 * cover the helpers for rate lengths, swing lengths and random draws. The scenario table then
 * drives one parameterised test: each row configures default settings, builds a held-note view and
 * computes steps one after another, feeding the state left by one step into the next. Because
 * cursors, octave repeat and generator state carry over, a wrong value early in a row disturbs the
 * steps after it. The closing tests cover the output record itself: reuse of its storage, the
 * returning overload, stale contents and bounded work for very long patterns.
 */
#include "engine/shaping/ArpeggiatorSteps.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

using namespace Korvane;

namespace {

using K = ArpeggiatorStepKind;

// A note as it should sound, after offsets, randomness and octave shift. The channel is not listed
// because RunScenario looks it up from the held key that the note came from.
struct ExpectedNote {
    int note;
    int velocity;
    // Position of the source key in the scenario's held list. It also selects the channel to
    // compare, so it has to be a valid index into that list.
    uint64_t heldIndex;
};

// One step's result and the step state after it.
struct ExpectedStep {
    K kind;
    std::vector<ExpectedNote> notes;  // compared for Play steps
    // Swung length of this one step. Ties and rests have it too, since time passes during them: at
    // the default rate it is 24 without swing, and 30 or 18 with swing 50.
    uint32_t stepLength;
    // Length of the played step plus the tied steps that follow it. Rest and tie steps expect 0,
    // and so does a play step when no keys are held.
    uint64_t spanLength;
    // Gate after randomness, limited to 0..100. Rest and tie steps expect 100 whatever the gate
    // lane holds.
    int gatePercent;
    // False for rests, ties and an empty held view, and also for a played step in a pattern where
    // all steps are tied, because that note has no last step at which to let go.
    bool releaseAtGate;
    // The values from here down describe the state after the step, so they tell where the next
    // step starts, not where this one did.
    uint64_t heldCursor;
    uint32_t stepIndex;
    int octaveRepeat;
    // Unchanged from the previous row when the step drew nothing, which makes an extra or missing
    // draw visible even if the notes happen to agree.
    uint64_t rngState;
};

// A key as written in the tables. The members are plain ints for short initialisers; HeldView
// narrows them, so notes and channels must fit 8 bits and velocities 16 bits.
struct HeldKey {
    int note;
    int channel;
    int velocity;
};

// One table row: how to change the default settings, what is held, where the state starts, and the
// result expected from each consecutive step.
struct Scenario {
    // Doubles as the test name through ScenarioName, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest demands of parameter names.
    const char* name;
    // Changes a freshly constructed settings object, so whatever a row leaves alone keeps its
    // default. The default offsets matter most: they are 0, 4, 7, 12 over four steps, as the first
    // scenario's 60, 68, 74, 72 from keys 60, 64, 67, 60 shows.
    std::function<void(ArpeggiatorSettings&)> setUp;
    std::vector<HeldKey> held;
    // Values in order: held cursor, the cursor position the octave repeats go back to, step index,
    // octave repeat, generator state, gate open.
    ArpeggiatorStepState start;
    // Bit n stands for pitch class n counted from C, not from the root: 0xB56 with root 9 sets
    // bits 1, 2, 4, 6, 8, 9 and 11. It has an effect when a row turns on both scaleMode and
    // scaleUsesGlobal.
    uint16_t globalScaleMask;
    uint8_t globalScaleRoot;
    // Consecutive steps, not independent cases. Inserting or removing an entry changes the
    // starting state of the ones behind it.
    std::vector<ExpectedStep> steps;
};

// Names the scenario in test output instead of dumping its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Turns table keys into the view the step computation takes, giving each entry its position as the
// held index. The order is kept, so Up walks the list forwards and Down walks it backwards; the
// tables list keys from low to high.
std::vector<ArpeggiatorStepNote> HeldView(const std::vector<HeldKey>& held) {
    std::vector<ArpeggiatorStepNote> view;
    for (size_t i = 0; i < held.size(); ++i)
        view.push_back({i, static_cast<uint8_t>(held[i].note), static_cast<uint8_t>(held[i].channel),
                        static_cast<uint16_t>(held[i].velocity)});
    return view;
}

// Runs the steps with one reused step record; gateOpen follows the steps as a runtime sets it.
void RunScenario(const Scenario& scenario) {
    // Adds the scenario name, and below it the step number, to failure messages, since the
    // assertions are shared by all rows.
    SCOPED_TRACE(scenario.name);
    ArpeggiatorSettings settings;
    scenario.setUp(settings);
    const std::vector<ArpeggiatorStepNote> view = HeldView(scenario.held);
    ArpeggiatorStepState state = scenario.start;
    // Kept outside the loop on purpose: a play step that follows a tie, or a rest that follows a
    // chord, must not show anything left over from the step before.
    ArpeggiatorStep step;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const ExpectedStep& want = scenario.steps[i];
        ComputeArpeggiatorStep(settings, state, view, scenario.globalScaleMask, scenario.globalScaleRoot, step);
        // Has to come after the computation and before the next one, which reads the flag to
        // decide whether a fully tied pattern starts its note or goes on holding it. A play step
        // whose notes were all dropped leaves the gate closed. Ties change nothing, so a held note
        // stays open through them.
        if (step.kind == K::Play) state.gateOpen = !step.notes.empty();
        if (step.kind == K::Rest) state.gateOpen = false;

        // Fatal, because the remaining comparisons make no sense for a step of another kind. The
        // early return also skips the later steps of the row, whose state would already be off.
        ASSERT_EQ(step.kind, want.kind);
        if (want.kind == K::Play) {
            // Fatal as well: the loop below indexes both lists by the expected size.
            ASSERT_EQ(step.notes.size(), want.notes.size());
            for (size_t n = 0; n < want.notes.size(); ++n) {
                EXPECT_EQ(step.notes[n].note, want.notes[n].note) << "note " << n;
                EXPECT_EQ(step.notes[n].velocity, want.notes[n].velocity) << "note " << n;
                EXPECT_EQ(step.notes[n].heldIndex, want.notes[n].heldIndex) << "note " << n;
                // The table has no channel column, so the expected channel is read from the source
                // key. This catches a note that has the right pitch but was built from another
                // key.
                EXPECT_EQ(step.notes[n].channel, scenario.held[want.notes[n].heldIndex].channel) << "note " << n;
            }
        }
        EXPECT_EQ(step.stepLength, want.stepLength);
        EXPECT_EQ(step.spanLength, want.spanLength);
        EXPECT_EQ(step.gatePercent, want.gatePercent);
        EXPECT_EQ(step.releaseAtGate, want.releaseAtGate);
        // State is compared on rests and ties too. A rest moves the held cursor on, while a tie
        // leaves it where it is unless an octave repeat resets it at the end of the pattern.
        EXPECT_EQ(state.heldCursor, want.heldCursor);
        EXPECT_EQ(state.stepIndex, want.stepIndex);
        EXPECT_EQ(state.octaveRepeat, want.octaveRepeat);
        EXPECT_EQ(state.rngState, want.rngState);
    }
}

}  // namespace

TEST(ArpeggiatorStepRates, ListsTheTwentyRows) {
    struct Row {
        const char* label;
        uint32_t length;
    };
    // The order is part of the contract, because settings store the row index. Lengths count 384
    // units to a whole note; a triplet is two thirds of the plain value and a dotted one is one
    // and a half times it, so 1/2 gives 192, 128 and 288.
    const Row rows[20] = {{"1/1", 384},         {"1/2", 192},        {"1/4", 96},         {"1/8", 48},
                          {"1/16", 24},         {"1/32", 12},        {"1/64", 6},         {"1/128", 3},
                          {"1/2 Triplet", 128}, {"1/4 Triplet", 64}, {"1/8 Triplet", 32}, {"1/16 Triplet", 16},
                          {"1/32 Triplet", 8},  {"1/64 Triplet", 4}, {"1/2 Dotted", 288}, {"1/4 Dotted", 144},
                          {"1/8 Dotted", 72},   {"1/16 Dotted", 36}, {"1/32 Dotted", 18}, {"1/64 Dotted", 9}};
    ASSERT_EQ(ArpeggiatorStepRates.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_STREQ(ArpeggiatorStepRates[i].label, rows[i].label) << i;
        EXPECT_EQ(ArpeggiatorStepRates[i].length, rows[i].length) << i;
        EXPECT_EQ(ArpeggiatorStepRateLength(static_cast<uint8_t>(i)), rows[i].length) << i;
    }
    // An index past the end falls back to the last row, 1/64 Dotted with length 9, instead of
    // reading beyond the table.
    EXPECT_EQ(ArpeggiatorStepRateLength(20), 9u);
    EXPECT_EQ(ArpeggiatorStepRateLength(255), 9u);
}

TEST(ArpeggiatorSwingStepLength, EvenStepsLongOddStepsShort) {
    struct Case {
        int rateIndex;
        int swing;
        uint64_t stepNumber;
        uint32_t length;
    };
    // Swing moves time from odd steps to even ones. At length 24, swing 50 moves 6 units (30 and
    // 18) and swing 100 moves 12 (36 and 12). Length 3 at full swing gives 5 and 1, so a pair
    // still lasts 6 and the short step does not vanish. Index 255 acts as the last rate and swing
    // 255 as 100, giving 4 on an odd step. The largest 64-bit step number is odd and therefore
    // short.
    const Case cases[] = {
        {4, 0, 0, 24},    {4, 0, 1, 24},    {4, 50, 0, 30},
        {4, 50, 1, 18},   {4, 100, 0, 36},  {4, 100, 1, 12},
        {0, 100, 0, 576}, {0, 100, 1, 192}, {7, 100, 0, 5},
        {7, 100, 1, 1},   {7, 1, 0, 3},     {19, 33, 0, 10},
        {19, 33, 1, 8},   {20, 0, 0, 9},    {255, 255, 3, 4},
        {14, 2, 2, 294},  {14, 2, 5, 282},  {4, 50, 0xFFFFFFFFFFFFFFFFull, 18},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ArpeggiatorSwingStepLength(static_cast<uint8_t>(c.rateIndex), static_cast<uint8_t>(c.swing), c.stepNumber),
            c.length)
            << c.rateIndex << " " << c.swing << " " << c.stepNumber;
}

TEST(DrawArpeggiatorRandom, XorshiftStarDrawsInOrderedBounds) {
    struct Case {
        uint64_t state;
        int a;
        int b;
        int value;
        uint64_t stateAfter;
    };
    // The state update can be followed by hand for 7: the right shift by 12 adds nothing, the left
    // shift by 25 gives 0x0E000007, and xor with that value shifted right by 27, which is 1, gives
    // 0x0E000006. The INT_MIN..INT_MAX row needs a range wider than int can hold, so the width has
    // to be computed in a larger type.
    const Case cases[] = {
        {0x0000000000000001ull, 0, 10, 9, 0x0000000002000001ull},
        {0x0000000000000000ull, 0, 10, 5, 0x03F721DFFE39B342ull},  // 0 replaced by the golden-ratio constant
        {0x0000000000000000ull, 10, 0, 5, 0x03F721DFFE39B342ull},  // bounds in either order
        {0x123456789ABCDEF0ull, -12, 12, 0, 0x69CF1FDABED68FCDull},
        {0x123456789ABCDEF0ull, 12, -12, 0, 0x69CF1FDABED68FCDull},
        {0x000000000000002Aull, 5, 5, 5, 0x000000000000002Aull},  // equal bounds: no draw
        {0x0000000000000000ull, -3, -3, -3, 0x0000000000000000ull},
        {0xFFFFFFFFFFFFFFFFull, -100, 100, 35, 0xFFF0001FFE000000ull},
        {0x0000000000000007ull, INT_MIN, INT_MAX, 1375448959, 0x000000000E000006ull},
        {0x0000000000000007ull, 0, 1, 1, 0x000000000E000006ull},
    };
    for (const Case& c : cases) {
        // A copy, since the draw advances the state through its reference argument and the case
        // table is const.
        uint64_t state = c.state;
        EXPECT_EQ(DrawArpeggiatorRandom(state, c.a, c.b), c.value) << c.a << ".." << c.b;
        EXPECT_EQ(state, c.stateAfter) << c.a << ".." << c.b;
    }
}

// Expected steps worked out from the step rules, outside this code, step by step.
const Scenario kScenarios[] = {
    {"DefaultUpContinuesAcrossCycles",
     [](ArpeggiatorSettings&) {},
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000001ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000001ull},
         {K::Play, {{68, 45000, 1}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000001ull},
         {K::Play, {{74, 50000, 2}}, 24, 24, 100, true, 0, 3, 0, 0x0000000000000001ull},
         {K::Play, {{72, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000001ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x0000000000000001ull},
         {K::Play, {{71, 50000, 2}}, 24, 24, 100, true, 0, 2, 0, 0x0000000000000001ull},
         {K::Play, {{67, 40000, 0}}, 24, 24, 100, true, 1, 3, 0, 0x0000000000000001ull},
         {K::Play, {{76, 45000, 1}}, 24, 24, 100, true, 2, 0, 0, 0x0000000000000001ull},
     }},
    {"DownWithRestsAndShortLanes",
     [](ArpeggiatorSettings& s) {
         // Down starts at the last held key. The rest on step 2 still uses up its turn: key 52 is
         // passed over, and step 3 plays 48 + 12 = 60. The fifth step lies beyond the four default
         // offsets and gets offset 0, so 59 sounds unchanged.
         s.mode = ArpeggiatorMode::Down;
         s.stepCount = 5;
         s.stepMuted = {0, 0, 1, 0, 0};
     },
     {{48, 1, 30000}, {52, 2, 31000}, {55, 3, 32000}, {59, 4, 33000}},
     {0u, 0u, 0u, 0, 0x0000000000000007ull, false},
     0xFFF, 0,
     {
         {K::Play, {{59, 33000, 3}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000007ull},
         {K::Play, {{59, 32000, 2}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000007ull},
         {K::Rest, {}, 24, 0, 100, false, 3, 3, 0, 0x0000000000000007ull},
         {K::Play, {{60, 30000, 0}}, 24, 24, 100, true, 0, 4, 0, 0x0000000000000007ull},
         {K::Play, {{59, 33000, 3}}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000007ull},
         {K::Play, {{55, 32000, 2}}, 24, 24, 100, true, 2, 1, 0, 0x0000000000000007ull},
         {K::Play, {{56, 31000, 1}}, 24, 24, 100, true, 3, 2, 0, 0x0000000000000007ull},
         {K::Rest, {}, 24, 0, 100, false, 0, 3, 0, 0x0000000000000007ull},
         {K::Play, {{71, 33000, 3}}, 24, 24, 100, true, 1, 4, 0, 0x0000000000000007ull},
         {K::Play, {{55, 32000, 2}}, 24, 24, 100, true, 2, 0, 0, 0x0000000000000007ull},
     }},
    {"ChordWithTiesSwingAndGates",
     [](ArpeggiatorSettings& s) {
         // Chord plays all held keys together and leaves the held cursor at 0. The tie flag
         // belongs to the step that is extended: step 0 is flagged, so its span is 30 + 18 = 48
         // and step 1 becomes the tie. The gate of 80 comes from step 0, and the 50 stored for the
         // tied step goes unused.
         s.mode = ArpeggiatorMode::Chord;
         s.stepTies = {1, 0, 0, 0};
         s.swingPercent = 50;
         s.stepGateLength = {80, 50, 100, 30};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000063ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}, {64, 45000, 1}, {67, 50000, 2}}, 30, 48, 80, true, 0, 1, 0, 0x0000000000000063ull},
         {K::Tie, {}, 18, 0, 100, false, 0, 2, 0, 0x0000000000000063ull},
         {K::Play, {{67, 40000, 0}, {71, 45000, 1}, {74, 50000, 2}}, 30, 30, 100, true, 0, 3, 0, 0x0000000000000063ull},
         {K::Play, {{72, 40000, 0}, {76, 45000, 1}, {79, 50000, 2}}, 18, 18, 30, true, 0, 0, 0, 0x0000000000000063ull},
         {K::Play, {{60, 40000, 0}, {64, 45000, 1}, {67, 50000, 2}}, 30, 48, 80, true, 0, 1, 0, 0x0000000000000063ull},
         {K::Tie, {}, 18, 0, 100, false, 0, 2, 0, 0x0000000000000063ull},
         {K::Play, {{67, 40000, 0}, {71, 45000, 1}, {74, 50000, 2}}, 30, 30, 100, true, 0, 3, 0, 0x0000000000000063ull},
         {K::Play, {{72, 40000, 0}, {76, 45000, 1}, {79, 50000, 2}}, 18, 18, 30, true, 0, 0, 0, 0x0000000000000063ull},
     }},
    {"UpOctaveRepeatsRestartAtCycleStart",
     [](ArpeggiatorSettings& s) {
         // Two repeats mean three passes, each an octave higher. The first step stores cursor 1 as
         // the cycle start, and the end of every pass goes back to it, so keys 72 and 110 are
         // played each time and 60 is not. In the third pass 110 + 24 = 134 is above 127: the note
         // is dropped, yet the step keeps its length of 24 and the state moves on.
         s.octaveRepeats = 2;
         s.stepCount = 2;
         s.stepOffsets = {0, 0};
     },
     {{60, 0, 40000}, {72, 0, 40000}, {110, 0, 40000}},
     {1u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{72, 40000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x0000000000000000ull},
         {K::Play, {{110, 40000, 2}}, 24, 24, 100, true, 1, 0, 1, 0x0000000000000000ull},
         {K::Play, {{84, 40000, 1}}, 24, 24, 100, true, 2, 1, 1, 0x0000000000000000ull},
         {K::Play, {{122, 40000, 2}}, 24, 24, 100, true, 1, 0, 2, 0x0000000000000000ull},
         {K::Play, {{96, 40000, 1}}, 24, 24, 100, true, 2, 1, 2, 0x0000000000000000ull},
         {K::Play, {}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000000ull},
         {K::Play, {{72, 40000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x0000000000000000ull},
         {K::Play, {{110, 40000, 2}}, 24, 24, 100, true, 1, 0, 1, 0x0000000000000000ull},
         {K::Play, {{84, 40000, 1}}, 24, 24, 100, true, 2, 1, 1, 0x0000000000000000ull},
         {K::Play, {{122, 40000, 2}}, 24, 24, 100, true, 1, 0, 2, 0x0000000000000000ull},
         {K::Play, {{96, 40000, 1}}, 24, 24, 100, true, 2, 1, 2, 0x0000000000000000ull},
         {K::Play, {}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000000ull},
         {K::Play, {{72, 40000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x0000000000000000ull},
         {K::Play, {{110, 40000, 2}}, 24, 24, 100, true, 1, 0, 1, 0x0000000000000000ull},
     }},
    {"DownNegativeOctaveRepeatsDropBelowZero",
     [](ArpeggiatorSettings& s) {
         // Negative repeats go down by octaves. Key 20 becomes 8 in the second pass and would be
         // -4 in the third, so that step plays nothing instead of clamping to 0.
         s.mode = ArpeggiatorMode::Down;
         s.octaveRepeats = -2;
         s.stepCount = 3;
         s.stepOffsets = {0, 0, 0};
     },
     {{20, 0, 40000}, {30, 0, 40000}, {60, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 2}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000000ull},
         {K::Play, {{30, 40000, 1}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000000ull},
         {K::Play, {{20, 40000, 0}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{48, 40000, 2}}, 24, 24, 100, true, 1, 1, 1, 0x0000000000000000ull},
         {K::Play, {{18, 40000, 1}}, 24, 24, 100, true, 2, 2, 1, 0x0000000000000000ull},
         {K::Play, {{8, 40000, 0}}, 24, 24, 100, true, 0, 0, 2, 0x0000000000000000ull},
         {K::Play, {{36, 40000, 2}}, 24, 24, 100, true, 1, 1, 2, 0x0000000000000000ull},
         {K::Play, {{6, 40000, 1}}, 24, 24, 100, true, 2, 2, 2, 0x0000000000000000ull},
         {K::Play, {}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 2}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000000ull},
         {K::Play, {{30, 40000, 1}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000000ull},
         {K::Play, {{20, 40000, 0}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
     }},
    {"OctaveRepeatsClampedToFour",
     [](ArpeggiatorSettings& s) {
         // 100 is limited to 4, so five passes run from 40 up to 88 before starting again. The
         // starting octave repeat of 9 is outside the range and is taken as 0, which is why the
         // first note is 40 without a shift.
         s.octaveRepeats = 100;
         s.stepCount = 1;
         s.stepOffsets = {0};
     },
     {{40, 0, 40000}},
     {0u, 0u, 0u, 9, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{40, 40000, 0}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{52, 40000, 0}}, 24, 24, 100, true, 0, 0, 2, 0x0000000000000000ull},
         {K::Play, {{64, 40000, 0}}, 24, 24, 100, true, 0, 0, 3, 0x0000000000000000ull},
         {K::Play, {{76, 40000, 0}}, 24, 24, 100, true, 0, 0, 4, 0x0000000000000000ull},
         {K::Play, {{88, 40000, 0}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{40, 40000, 0}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{52, 40000, 0}}, 24, 24, 100, true, 0, 0, 2, 0x0000000000000000ull},
     }},
    {"NegativeOctaveRepeatsClampedToFour",
     [](ArpeggiatorSettings& s) {
         // The same limit for the other direction: -128 acts as -4, taking 60 down through 48, 36
         // and 24 to 12 before it returns to 60.
         s.octaveRepeats = -128;
         s.stepCount = 1;
         s.stepOffsets = {0};
         s.mode = ArpeggiatorMode::Chord;
     },
     {{60, 0, 40000}, {100, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}, {100, 40000, 1}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{48, 40000, 0}, {88, 40000, 1}}, 24, 24, 100, true, 0, 0, 2, 0x0000000000000000ull},
         {K::Play, {{36, 40000, 0}, {76, 40000, 1}}, 24, 24, 100, true, 0, 0, 3, 0x0000000000000000ull},
         {K::Play, {{24, 40000, 0}, {64, 40000, 1}}, 24, 24, 100, true, 0, 0, 4, 0x0000000000000000ull},
         {K::Play, {{12, 40000, 0}, {52, 40000, 1}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}, {100, 40000, 1}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
     }},
    {"ChordOctaveRepeatAboveRangeDropsNote",
     [](ArpeggiatorSettings& s) {
         // Range is judged for each note after the octave shift. In the second pass 100 becomes
         // 112 and stays, while 120 would be 132 and is left out, so the chord shrinks to one
         // note.
         s.mode = ArpeggiatorMode::Chord;
         s.octaveRepeats = 1;
         s.stepCount = 2;
         s.stepOffsets = {0, 1};
     },
     {{100, 0, 40000}, {120, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{100, 40000, 0}, {120, 40000, 1}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{101, 40000, 0}, {121, 40000, 1}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{112, 40000, 0}}, 24, 24, 100, true, 0, 1, 1, 0x0000000000000000ull},
         {K::Play, {{113, 40000, 0}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{100, 40000, 0}, {120, 40000, 1}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
     }},
    {"UpEveryRandomnessLane",
     [](ArpeggiatorSettings& s) {
         // Bounds may come in either order and pitch randomness is limited to 12 either way. Step
         // 2 has -20 and -30, which both become -12, so its pitch is fixed at 67 + 7 - 12 = 62.
         // Its velocity lanes are 0, leaving humanize alone: -4 units take 50000 down by 2064 to
         // 47936.
         s.stepPitchRandomnessMin = {-3, 0, -20, 5};
         s.stepPitchRandomnessMax = {3, 7, -30, 2};
         s.stepVelocityRandomnessMin = {-10, -128, 0, 30};
         s.stepVelocityRandomnessMax = {10, 20, 0, -30};
         s.velocityHumanizeMinOffset = -10;
         s.velocityHumanizeMaxOffset = 20;
         s.stepGateRandomnessMin = {-50, 0, -100, -128};
         s.stepGateRandomnessMax = {50, 0, 100, 127};
         s.stepVelocityOffsets = {5, -20, 0, 100};
         s.stepGateLength = {90, 60, 100, 50};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x123456789ABCDEF0ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40516, 0}}, 24, 24, 100, true, 1, 1, 0, 0x7412C236B36E06F6ull},
         {K::Play, {{72, 4235, 1}}, 24, 24, 60, true, 2, 2, 0, 0xC05275D3068DA9B9ull},
         {K::Play, {{62, 47936, 2}}, 24, 24, 34, true, 0, 3, 0, 0xEE84CCB2133D3382ull},
         {K::Play, {{75, 62955, 0}}, 24, 24, 21, true, 1, 0, 0, 0xB24C9192079CAA82ull},
         {K::Play, {{67, 55320, 1}}, 24, 24, 84, true, 2, 1, 0, 0x2B88F702561D4757ull},
         {K::Play, {{73, 8719, 2}}, 24, 24, 60, true, 0, 2, 0, 0xE9488E940E897167ull},
         {K::Play, {{55, 41548, 0}}, 24, 24, 100, true, 1, 3, 0, 0x8B8FD21BC25392CDull},
         {K::Play, {{78, 65535, 1}}, 24, 24, 36, true, 2, 0, 0, 0x733E1B47ABDEA42Eull},
         {K::Play, {{70, 61868, 2}}, 24, 24, 100, true, 0, 1, 0, 0xCB57C6E473FC64C2ull},
     }},
    {"ChordEveryRandomnessLaneFromZeroState",
     [](ArpeggiatorSettings& s) {
         // A chord shares one pitch move while velocity varies by note: on step 2 all four notes
         // drop by 5, yet their velocities change by 4128, 516, 2064 and 0. In the second pass key
         // 120 leaves the range after the octave shift and is missing from the chord.
         s.stepPitchRandomnessMin = {-3, 0, -20, 5};
         s.stepPitchRandomnessMax = {3, 7, -30, 2};
         s.stepVelocityRandomnessMin = {-10, -128, 0, 30};
         s.stepVelocityRandomnessMax = {10, 20, 0, -30};
         s.velocityHumanizeMinOffset = -10;
         s.velocityHumanizeMaxOffset = 20;
         s.stepGateRandomnessMin = {-50, 0, -100, -128};
         s.stepGateRandomnessMax = {50, 0, 100, 127};
         s.stepVelocityOffsets = {5, -20, 0, 100};
         s.stepGateLength = {90, 60, 100, 50};
         s.mode = ArpeggiatorMode::Chord;
         s.octaveRepeats = 1;
     },
     {{48, 0, 20000}, {60, 1, 30000}, {64, 2, 40000}, {120, 3, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{51, 18452, 0}, {63, 41352, 1}, {67, 52384, 2}, {123, 60836, 3}}, 24, 24, 75, true, 0, 1, 0, 0x21B2559239804081ull},
         {K::Play, {{58, 1, 0}, {70, 2065, 1}, {74, 1, 2}, {127, 7741, 3}}, 24, 24, 60, true, 0, 2, 0, 0xC2EDB8C27A02E2C8ull},
         {K::Play, {{43, 24128, 0}, {55, 30516, 1}, {59, 42064, 2}, {115, 50000, 3}}, 24, 24, 24, true, 0, 3, 0, 0x0378EA42A59801ABull},
         {K::Play, {{64, 64378, 0}, {76, 62439, 1}, {80, 65535, 2}, {127, 65535, 3}}, 24, 24, 100, true, 0, 0, 1, 0xB231B2D8081370DDull},
         {K::Play, {{60, 29288, 0}, {72, 42900, 1}, {76, 53416, 2}}, 24, 24, 44, true, 0, 1, 1, 0x85D8367068653E57ull},
         {K::Play, {{64, 5161, 0}, {76, 10321, 1}, {80, 3097, 2}}, 24, 24, 60, true, 0, 2, 1, 0x08C64EED10D072F7ull},
         {K::Play, {{55, 20000, 0}, {67, 25872, 1}, {71, 49804, 2}}, 24, 24, 47, true, 0, 3, 1, 0x8AB0578EB81B4D23ull},
         {K::Play, {{75, 59734, 0}, {87, 65535, 1}, {91, 65535, 2}}, 24, 24, 0, true, 0, 0, 0, 0x3FCEB184FF3E8F7Eull},
         {K::Play, {{45, 21032, 0}, {57, 26904, 1}, {61, 46708, 2}, {117, 45356, 3}}, 24, 24, 100, true, 0, 1, 0, 0xCCD66576E59173FFull},
     }},
    {"DownRandomnessWithRestsAndTies",
     [](ArpeggiatorSettings& s) {
         // Rest and tie steps draw nothing, so the generator state in their rows equals that of
         // the play step before. The muted step 1 passes over key 64, and the tie flag on step 2
         // lengthens that note to 48.
         s.stepPitchRandomnessMin = {-3, 0, -20, 5};
         s.stepPitchRandomnessMax = {3, 7, -30, 2};
         s.stepVelocityRandomnessMin = {-10, -128, 0, 30};
         s.stepVelocityRandomnessMax = {10, 20, 0, -30};
         s.velocityHumanizeMinOffset = -10;
         s.velocityHumanizeMaxOffset = 20;
         s.stepGateRandomnessMin = {-50, 0, -100, -128};
         s.stepGateRandomnessMax = {50, 0, 100, 127};
         s.stepVelocityOffsets = {5, -20, 0, 100};
         s.stepGateLength = {90, 60, 100, 50};
         s.mode = ArpeggiatorMode::Down;
         s.stepMuted = {0, 1, 0, 0};
         s.stepTies = {0, 0, 1, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x00000000DEADBEEFull, false},
     0xFFF, 0,
     {
         {K::Play, {{70, 57740, 2}}, 24, 24, 100, true, 1, 1, 0, 0xE4253E99EB85E78Dull},
         {K::Rest, {}, 24, 0, 100, false, 2, 2, 0, 0xE4253E99EB85E78Dull},
         {K::Play, {{55, 36388, 0}}, 24, 48, 100, true, 0, 3, 0, 0x6E24D89E4ED31C37ull},
         {K::Tie, {}, 24, 0, 100, false, 0, 0, 0, 0x6E24D89E4ED31C37ull},
         {K::Play, {{65, 62900, 2}}, 24, 24, 62, true, 1, 1, 0, 0xC9AA404581B01D5Full},
         {K::Rest, {}, 24, 0, 100, false, 2, 2, 0, 0xC9AA404581B01D5Full},
         {K::Play, {{55, 37420, 0}}, 24, 48, 100, true, 0, 3, 0, 0x7328BF0C7F987F2Full},
         {K::Tie, {}, 24, 0, 100, false, 0, 0, 0, 0x7328BF0C7F987F2Full},
         {K::Play, {{66, 47420, 2}}, 24, 24, 58, true, 1, 1, 0, 0xA342406B862CE7FEull},
     }},
    {"EqualBoundsDrawNothing",
     [](ArpeggiatorSettings& s) {
         // Bounds are limited before they are compared, so pairs that look different can become
         // equal and cost no draw: 20 and 30 are both 12, -128 and -127 are both -127, and 101 and
         // 127 are both 100 for the gate. The state stays 0x2A throughout. Humanize at -127 pushes
         // all velocities down to the floor of 1.
         s.mode = ArpeggiatorMode::Chord;
         s.stepPitchRandomnessMin = {3, 20, -13, 0};
         s.stepPitchRandomnessMax = {3, 30, -40, 0};
         s.stepVelocityRandomnessMin = {5, -128, -127, 0};
         s.stepVelocityRandomnessMax = {5, -127, -128, 0};
         s.velocityHumanizeMinOffset = -128;
         s.velocityHumanizeMaxOffset = -127;
         s.stepGateRandomnessMin = {-20, 101, -128, 0};
         s.stepGateRandomnessMax = {-20, 127, -101, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x000000000000002Aull, false},
     0xFFF, 0,
     {
         {K::Play, {{63, 1, 0}, {67, 1, 1}, {70, 1, 2}}, 24, 24, 80, true, 0, 1, 0, 0x000000000000002Aull},
         {K::Play, {{76, 1, 0}, {80, 1, 1}, {83, 1, 2}}, 24, 24, 100, true, 0, 2, 0, 0x000000000000002Aull},
         {K::Play, {{55, 1, 0}, {59, 1, 1}, {62, 1, 2}}, 24, 24, 0, true, 0, 3, 0, 0x000000000000002Aull},
         {K::Play, {{72, 1, 0}, {76, 1, 1}, {79, 1, 2}}, 24, 24, 100, true, 0, 0, 0, 0x000000000000002Aull},
     }},
    {"HumanizeEqualNonZeroBounds",
     [](ArpeggiatorSettings& s) {
         // Equal bounds still apply their value even though nothing is drawn. Velocity offsets are
         // scaled so that 127 units equal 65535, which makes 7 units 3612 and turns 40000 into
         // 43612.
         s.velocityHumanizeMinOffset = 7;
         s.velocityHumanizeMaxOffset = 7;
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x000000000000002Aull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 43612, 0}}, 24, 24, 100, true, 1, 1, 0, 0x000000000000002Aull},
         {K::Play, {{68, 48612, 1}}, 24, 24, 100, true, 2, 2, 0, 0x000000000000002Aull},
         {K::Play, {{74, 53612, 2}}, 24, 24, 100, true, 0, 3, 0, 0x000000000000002Aull},
     }},
    {"ScaleModeOwnScaleMovesByDegrees",
     [](ArpeggiatorSettings& s) {
         // In scale mode, offsets and pitch randomness count scale degrees, not semitones. Key 62
         // with offset -3 walks through 61 and 59 to 57. A total move of 0 leaves the key alone
         // even when it is outside the scale, so 63 stays 63. The global mask 0x001 must not
         // influence this row, since scaleUsesGlobal is left at its default.
         s.scaleMode = true;
         s.scaleRoot = 2;
         s.scaleType = 1;
         s.stepOffsets = {0, 1, 2, -3};
         s.stepPitchRandomnessMin = {0, 0, -2, 0};
         s.stepPitchRandomnessMax = {0, 0, 2, 0};
     },
     {{62, 0, 40000}, {63, 0, 40000}, {66, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000005ull, false},
     0x001, 0,
     {
         {K::Play, {{62, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000005ull},
         {K::Play, {{66, 40000, 1}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000005ull},
         {K::Play, {{67, 40000, 2}}, 24, 24, 100, true, 0, 3, 0, 0x000000000A000004ull},
         {K::Play, {{57, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0x000000000A000004ull},
         {K::Play, {{63, 40000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x000000000A000004ull},
         {K::Play, {{67, 40000, 2}}, 24, 24, 100, true, 0, 2, 0, 0x000000000A000004ull},
         {K::Play, {{67, 40000, 0}}, 24, 24, 100, true, 1, 3, 0, 0x0014014000808804ull},
         {K::Play, {{59, 40000, 1}}, 24, 24, 100, true, 2, 0, 0, 0x0014014000808804ull},
     }},
    {"ScaleModeGlobalScale",
     [](ArpeggiatorSettings& s) {
         // The global mask 0x4A9 contains pitch classes 0, 3, 5, 7 and 10, and the row's own root
         // and type are ignored. Key 64 is not in it, so it snaps down to 63 before moving: +1
         // gives 65 and -1 gives 60. With offset 0 nothing snaps and 64 sounds as played.
         s.mode = ArpeggiatorMode::Chord;
         s.scaleMode = true;
         s.scaleUsesGlobal = true;
         s.scaleRoot = 2;
         s.scaleType = 1;
         s.stepOffsets = {1, -1, 0, 4};
         s.scaleSnappingMode = ScaleSnappingMode::NearestDown;
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0x4A9, 0,
     {
         {K::Play, {{63, 40000, 0}, {65, 45000, 1}, {70, 50000, 2}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{58, 40000, 0}, {60, 45000, 1}, {65, 50000, 2}}, 24, 24, 100, true, 0, 2, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}, {64, 45000, 1}, {67, 50000, 2}}, 24, 24, 100, true, 0, 3, 0, 0x0000000000000000ull},
         {K::Play, {{70, 40000, 0}, {72, 45000, 1}, {77, 50000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"ScaleModeWhiteKeysSnapping",
     [](ArpeggiatorSettings& s) {
         // White keys stand for scale degrees counted from the root. Key 60 is the first degree,
         // 69 for root 9, and one step up gives 71. Key 61 is black and moves from its own pitch,
         // to 62. Step 1 has offset 0, so the mapping is not applied and the played keys sound.
         s.mode = ArpeggiatorMode::Chord;
         s.scaleMode = true;
         s.scaleRoot = 9;
         s.scaleType = 1;
         s.stepOffsets = {1, 0, -1, 2};
         s.scaleSnappingMode = ScaleSnappingMode::WhiteKeys;
     },
     {{60, 0, 40000}, {61, 0, 40000}, {71, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{71, 40000, 0}, {62, 40000, 1}, {81, 40000, 2}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}, {61, 40000, 1}, {71, 40000, 2}}, 24, 24, 100, true, 0, 2, 0, 0x0000000000000000ull},
         {K::Play, {{68, 40000, 0}, {59, 40000, 1}, {78, 40000, 2}}, 24, 24, 100, true, 0, 3, 0, 0x0000000000000000ull},
         {K::Play, {{73, 40000, 0}, {64, 40000, 1}, {83, 40000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"CycleStartKeptWhileRepeating",
     [](ArpeggiatorSettings& s) {
         // Starts in the middle of the repeats with cursor 1 and a stored cycle start of 0. The
         // stored position must not be replaced by the current cursor here, because a new one is
         // taken when the octave repeat is 0. The third step does so, and the fourth returns the
         // cursor to 0.
         s.octaveRepeats = 1;
         s.stepCount = 2;
         s.stepOffsets = {0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {1u, 0u, 0u, 1, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{76, 45000, 1}}, 24, 24, 100, true, 2, 1, 1, 0x0000000000000000ull},
         {K::Play, {{79, 50000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000000ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 0, 0, 1, 0x0000000000000000ull},
         {K::Play, {{72, 40000, 0}}, 24, 24, 100, true, 1, 1, 1, 0x0000000000000000ull},
         {K::Play, {{76, 45000, 1}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"ScaleModeGlobalRootDrivesWhiteKeys",
     [](ArpeggiatorSettings& s) {
         // The own root 0 differs from the global root 9, so the result shows which one the
         // white-key mapping uses: key 60 with offset 1 gives 71, one degree above 69.
         s.mode = ArpeggiatorMode::Chord;
         s.scaleMode = true;
         s.scaleUsesGlobal = true;
         s.scaleRoot = 0;
         s.scaleType = 1;
         s.stepOffsets = {1, -1, 2, 0};
         s.scaleSnappingMode = ScaleSnappingMode::WhiteKeys;
     },
     {{60, 0, 40000}, {62, 0, 40000}, {71, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xB56, 9,
     {
         {K::Play, {{71, 40000, 0}, {73, 40000, 1}, {81, 40000, 2}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{68, 40000, 0}, {69, 40000, 1}, {78, 40000, 2}}, 24, 24, 100, true, 0, 2, 0, 0x0000000000000000ull},
         {K::Play, {{73, 40000, 0}, {74, 40000, 1}, {83, 40000, 2}}, 24, 24, 100, true, 0, 3, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}, {62, 40000, 1}, {71, 40000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"AllTiedPlaysOnceThenTies",
     [](ArpeggiatorSettings& s) {
         // With all flags set there is no natural start, so a closed gate on step 0 makes it play;
         // RunScenario then opens the gate and the steps after it tie. The span covers one
         // pattern, 4 x 24 = 96, and there is no release at the gate, so the note is held on.
         s.stepTies = {1, 1, 1, 1};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 96, 100, false, 1, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 3, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 3, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 1, 0, 0x0000000000000000ull},
     }},
    {"AllTiedWithOctaveRepeatMovesCursorAtWrap",
     [](ArpeggiatorSettings& s) {
         // Ties still run the end-of-pattern work. The played step moves the cursor from 2 to 0;
         // two steps later the pattern wraps, the cursor returns to the stored 2 and the octave
         // repeat becomes 1, although no new note is started in that octave.
         s.stepTies = {1, 1, 1};
         s.stepCount = 3;
         s.octaveRepeats = 1;
         s.stepOffsets = {0, 0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {2u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{67, 50000, 2}}, 24, 72, 100, false, 0, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 0, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 0, 1, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 1, 1, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 2, 1, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 2, 0, 0x0000000000000000ull},
     }},
    {"StepCountZeroActsAsOne",
     [](ArpeggiatorSettings& s) {
         // A count of 0 is treated as 1, which also avoids a remainder by zero when the starting
         // index 5 is reduced. The index stays at 0 while the held cursor keeps moving through the
         // keys.
         s.stepCount = 0;
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 5u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000000ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 0, 0, 0x0000000000000000ull},
         {K::Play, {{67, 50000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0x0000000000000000ull},
     }},
    {"StepCountZeroTiedPlaysThenTies",
     [](ArpeggiatorSettings& s) {
         // A single tied step is its own predecessor. It plays once while the gate is closed,
         // spans just its own 24 units and is then held.
         s.stepCount = 0;
         s.stepTies = {1};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, false, 1, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 24, 0, 100, false, 1, 0, 0, 0x0000000000000000ull},
     }},
    {"SpanKeepsParityAcrossWrap",
     [](ArpeggiatorSettings& s) {
         // Starts at step 1, whose tie runs on through step 2 and into the next pass. The span
         // numbers its steps 1, 2, 3 without going back to 0, which gives 18 + 30 + 18 = 66.
         s.stepCount = 3;
         s.stepTies = {0, 1, 1};
         s.swingPercent = 50;
         s.stepOffsets = {0, 0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 1u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 18, 66, 100, true, 1, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 30, 0, 100, false, 1, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 30, 0, 100, false, 1, 1, 0, 0x0000000000000000ull},
         {K::Play, {{64, 45000, 1}}, 18, 66, 100, true, 2, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 30, 0, 100, false, 2, 0, 0, 0x0000000000000000ull},
         {K::Tie, {}, 30, 0, 100, false, 2, 1, 0, 0x0000000000000000ull},
     }},
    {"FullSwingTinyRate",
     [](ArpeggiatorSettings& s) {
         // Length 3 at full swing splits into 5 and 1. The tied pair therefore spans 6, the same
         // as two steps without swing, and the shortest step still lasts 1.
         s.stepRateIndex = 7;
         s.swingPercent = 100;
         s.stepTies = {1, 0, 0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 5, 6, 100, true, 1, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 1, 0, 100, false, 1, 2, 0, 0x0000000000000000ull},
         {K::Play, {{71, 45000, 1}}, 5, 5, 100, true, 2, 3, 0, 0x0000000000000000ull},
         {K::Play, {{79, 50000, 2}}, 1, 1, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"RateIndexAboveTableAndSwingAbove100",
     [](ArpeggiatorSettings& s) {
         // Both values are limited where they are used: index 200 takes the last rate with length
         // 9, and swing 255 acts as 100, giving 14 and 4.
         s.stepRateIndex = 200;
         s.swingPercent = 255;
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 14, 14, 100, true, 1, 1, 0, 0x0000000000000000ull},
         {K::Play, {{68, 45000, 1}}, 4, 4, 100, true, 2, 2, 0, 0x0000000000000000ull},
     }},
    {"LanesShorterThanStepCount",
     [](ArpeggiatorSettings& s) {
         // A lane that ends early supplies a neutral value and does not repeat: offset 0, not
         // muted, not tied, no randomness, gate 100. The two bounds of a range are read
         // separately, so step 4 has a minimum of -5 against a missing maximum of 0; it draws -5
         // and lowers 40000 by 2580 to 37420. The 30 at position 7 is beyond the six steps and is
         // not reached.
         s.stepCount = 6;
         s.stepOffsets = {1, 2, 3};
         s.stepMuted = {};
         s.stepTies = {0, 1};
         s.stepVelocityOffsets = {10};
         s.stepPitchRandomnessMin = {};
         s.stepPitchRandomnessMax = {-2, -2, -2, 4, 4};
         s.stepVelocityRandomnessMin = {0, 0, 0, 0, -5};
         s.stepVelocityRandomnessMax = {};
         s.stepGateLength = {40, 40};
         s.stepGateRandomnessMin = {};
         s.stepGateRandomnessMax = {0, 0, 0, 0, 0, 0, 0, 30};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000003ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 45160, 0}}, 24, 24, 40, true, 1, 1, 0, 0x0000000006000003ull},
         {K::Play, {{64, 45000, 1}}, 24, 48, 40, true, 2, 2, 0, 0x000C00C001807803ull},
         {K::Tie, {}, 24, 0, 100, false, 2, 3, 0, 0x000C00C001807803ull},
         {K::Play, {{70, 50000, 2}}, 24, 24, 100, true, 0, 4, 0, 0x001700C007607804ull},
         {K::Play, {{61, 37420, 0}}, 24, 24, 100, true, 1, 5, 0, 0x182970631076E203ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 0, 0, 0x182970631076E203ull},
         {K::Play, {{67, 55160, 2}}, 24, 24, 40, true, 0, 1, 0, 0xF0047D20CCC842B4ull},
         {K::Play, {{60, 40000, 0}}, 24, 48, 40, true, 1, 2, 0, 0x3E36F47CB81A015Full},
         {K::Tie, {}, 24, 0, 100, false, 1, 3, 0, 0x3E36F47CB81A015Full},
         {K::Play, {{65, 45000, 1}}, 24, 24, 100, true, 2, 4, 0, 0x19CAB411388702BFull},
         {K::Play, {{71, 50000, 2}}, 24, 24, 100, true, 0, 5, 0, 0x298BB34B9BC6DFADull},
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0x298BB34B9BC6DFADull},
     }},
    {"EveryLaneEmpty",
     [](ArpeggiatorSettings& s) {
         // The extreme case of missing lane entries: the keys come out as held, with full gate and
         // an untouched generator state.
         s.stepCount = 3;
         s.stepOffsets = {};
         s.stepMuted = {};
         s.stepTies = {};
         s.stepVelocityOffsets = {};
         s.stepPitchRandomnessMin = {};
         s.stepPitchRandomnessMax = {};
         s.stepVelocityRandomnessMin = {};
         s.stepVelocityRandomnessMax = {};
         s.stepGateLength = {};
         s.stepGateRandomnessMin = {};
         s.stepGateRandomnessMax = {};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000003ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000003ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 2, 0, 0x0000000000000003ull},
         {K::Play, {{67, 50000, 2}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000003ull},
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x0000000000000003ull},
     }},
    {"VelocityNeverLeavesOneTo65535",
     [](ArpeggiatorSettings& s) {
         // The 1..65535 limit is applied after each offset, not once at the end. For 30000 on step
         // 0, the two large negative offsets stop at 1, and a humanize draw of 12 units then adds
         // 6192 to give 6193. Summing the offsets first would have ended at 1.
         s.mode = ArpeggiatorMode::Chord;
         s.stepVelocityOffsets = {-128, 127, -128, 127};
         s.stepVelocityRandomnessMin = {-128, 127, 0, 0};
         s.stepVelocityRandomnessMax = {-128, 127, 0, 0};
         s.velocityHumanizeMinOffset = -128;
         s.velocityHumanizeMaxOffset = 127;
     },
     {{60, 0, 1}, {64, 0, 30000}, {67, 0, 65535}},
     {0u, 0u, 0u, 0, 0x000000000000000Bull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 1, 0}, {64, 6193, 1}, {67, 1, 2}}, 24, 24, 100, true, 0, 1, 0, 0x0077024017616819ull},
         {K::Play, {{64, 65535, 0}, {68, 65535, 1}, {71, 65535, 2}}, 24, 24, 100, true, 0, 2, 0, 0x703C7AA2F9CD09D4ull},
         {K::Play, {{67, 1, 0}, {71, 1, 1}, {74, 1, 2}}, 24, 24, 100, true, 0, 3, 0, 0x6CF318E67D7854F0ull},
         {K::Play, {{72, 43346, 0}, {76, 65535, 1}, {79, 55731, 2}}, 24, 24, 100, true, 0, 0, 0, 0x73A888EB0E2B39C4ull},
     }},
    {"PitchOffsetsClampToMidiRange",
     [](ArpeggiatorSettings& s) {
         // Step offsets and pitch randomness clamp to 0..127 and keep the note, unlike octave
         // repeats, which drop it. On step 3, 125 + 5 becomes 127, and on step 0 both keys end at
         // 0.
         s.mode = ArpeggiatorMode::Chord;
         s.stepOffsets = {-128, 127, -5, 5};
         s.stepPitchRandomnessMin = {-12, 12, 0, 0};
         s.stepPitchRandomnessMax = {-12, 12, 0, 0};
     },
     {{2, 0, 40000}, {125, 0, 40000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{0, 40000, 0}, {0, 40000, 1}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{127, 40000, 0}, {127, 40000, 1}}, 24, 24, 100, true, 0, 2, 0, 0x0000000000000000ull},
         {K::Play, {{0, 40000, 0}, {120, 40000, 1}}, 24, 24, 100, true, 0, 3, 0, 0x0000000000000000ull},
         {K::Play, {{7, 40000, 0}, {127, 40000, 1}}, 24, 24, 100, true, 0, 0, 0, 0x0000000000000000ull},
     }},
    {"EmptyHeldViewTiesStillAdvance",
     [](ArpeggiatorSettings& s) {
         // Ties are decided before the held keys are looked at, so step 1 ties and the index moves
         // from 1 to 2. After that the empty view gives play steps without notes or span, and the
         // state stands still: the index stays 2 and the cursor keeps its 5 for when keys return.
         s.stepTies = {1, 0, 0, 0};
         s.octaveRepeats = 1;
     },
     {},
     {5u, 3u, 1u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Tie, {}, 24, 0, 100, false, 5, 2, 0, 0x0000000000000000ull},
         {K::Play, {}, 24, 0, 100, false, 5, 2, 0, 0x0000000000000000ull},
         {K::Play, {}, 24, 0, 100, false, 5, 2, 0, 0x0000000000000000ull},
     }},
    {"CursorsOutOfRangeAreReduced",
     [](ArpeggiatorSettings& s) {
         // Each cursor is reduced by its own length before use. With three keys the held cursor
         // 2^64 - 1 becomes 0 and the stored cycle start 2^64 - 2 becomes 2; with two steps the
         // index 2^32 - 1 becomes 1. That is the last step, so the first row already wraps, takes
         // the cursor to 2 and starts the octave repeat.
         s.octaveRepeats = 1;
         s.stepCount = 2;
         s.stepOffsets = {0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {18446744073709551615u, 18446744073709551614u, 4294967295u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 2, 0, 1, 0x0000000000000000ull},
         {K::Play, {{79, 50000, 2}}, 24, 24, 100, true, 0, 1, 1, 0x0000000000000000ull},
         {K::Play, {{72, 40000, 0}}, 24, 24, 100, true, 2, 0, 0, 0x0000000000000000ull},
         {K::Play, {{67, 50000, 2}}, 24, 24, 100, true, 0, 1, 0, 0x0000000000000000ull},
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 2, 0, 1, 0x0000000000000000ull},
     }},
    {"HugeStepCountIsBoundedTo128",
     [](ArpeggiatorSettings& s) {
         // The count is limited to 128 before the index is reduced: 1126 mod 128 = 102, so the
         // next index is 103. Without the limit it would have been 1127.
         s.stepCount = 4294967295;
         s.octaveRepeats = 1;
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 1126u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 103, 0, 0x0000000000000000ull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 104, 0, 0x0000000000000000ull},
         {K::Play, {{67, 50000, 2}}, 24, 24, 100, true, 0, 105, 0, 0x0000000000000000ull},
     }},
    {"HugeStepCountAllTiedSpansAtMost128Steps",
     [](ArpeggiatorSettings& s) {
         // The search for the end of a tie stops after 128 steps even though the lane continues.
         // With swing 50 that is 64 pairs of 30 + 18, or 3072.
         s.stepCount = 2147483647;
         s.swingPercent = 50;
         s.stepTies = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
         s.stepOffsets = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x0000000000000000ull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 30, 3072, 100, false, 1, 1, 0, 0x0000000000000000ull},
         {K::Tie, {}, 18, 0, 100, false, 1, 2, 0, 0x0000000000000000ull},
         {K::Tie, {}, 30, 0, 100, false, 1, 3, 0, 0x0000000000000000ull},
     }},
    {"GateRandomnessClampedToPercentRange",
     [](ArpeggiatorSettings& s) {
         // The gate is limited after the random value is added, not before. A gate of 255 with
         // -100 is still 155 and ends at 100, so step 0 reads 100 for any draw. Step 1 starts from
         // 0 with negative bounds and always ends at 0, while step 2 can land anywhere from 0 to
         // 100.
         s.stepGateLength = {255, 0, 10, 100};
         s.stepGateRandomnessMin = {-100, -30, -128, 90};
         s.stepGateRandomnessMax = {-10, -1, 127, 127};
     },
     {{60, 0, 40000}, {64, 0, 45000}, {67, 0, 50000}},
     {0u, 0u, 0u, 0, 0x000000000000004Dull, false},
     0xFFF, 0,
     {
         {K::Play, {{60, 40000, 0}}, 24, 24, 100, true, 1, 1, 0, 0x000000009A00005Eull},
         {K::Play, {{68, 45000, 1}}, 24, 24, 0, true, 2, 2, 0, 0x01341340008BC85Aull},
         {K::Play, {{74, 50000, 2}}, 24, 24, 0, true, 0, 3, 0, 0x035D1780932930F9ull},
         {K::Play, {{72, 40000, 0}}, 24, 24, 100, true, 1, 0, 0, 0xA08B62412E4C48CDull},
         {K::Play, {{64, 45000, 1}}, 24, 24, 100, true, 2, 1, 0, 0x4E95D7A6CAE459EAull},
         {K::Play, {{71, 50000, 2}}, 24, 24, 0, true, 0, 2, 0, 0xB9F02F03D08D1532ull},
         {K::Play, {{67, 40000, 0}}, 24, 24, 24, true, 1, 3, 0, 0xBBBAD02D91EA1ABFull},
         {K::Play, {{76, 45000, 1}}, 24, 24, 100, true, 2, 0, 0, 0xBA970D9FFDD2B50Bull},
     }},
};

// Carries no members of its own; state lives inside RunScenario, so rows cannot affect one
// another.
class ArpeggiatorStepSequence : public testing::TestWithParam<Scenario> {};

TEST_P(ArpeggiatorStepSequence, MatchesWorkedSteps) { RunScenario(GetParam()); }

// Supplies the suffix of each generated test name, so that a single scenario can be selected with
// a test filter.
std::string ScenarioName(const testing::TestParamInfo<Scenario>& scenario) { return scenario.param.name; }

// Registers one test per table row, which means a new scenario needs nothing more than an entry in
// kScenarios.
INSTANTIATE_TEST_SUITE_P(Scenarios, ArpeggiatorStepSequence, testing::ValuesIn(kScenarios), ScenarioName);

TEST(ComputeArpeggiatorStep, ReusedRecordKeepsItsCapacity) {
    ArpeggiatorSettings settings;
    settings.mode = ArpeggiatorMode::Chord;
    // The muted step puts rests among the chords, so clearing the notes is exercised too and must
    // not give up the storage.
    settings.stepMuted = {0, 0, 1, 0};
    const std::vector<ArpeggiatorStepNote> held = HeldView({{60, 0, 40000}, {64, 0, 40000}, {67, 0, 40000}});
    ArpeggiatorStepState state;
    ArpeggiatorStep step;
    // Room for the largest chord is made up front. From here on the step computation should have
    // no reason to allocate.
    step.notes.reserve(held.size());
    const ArpeggiatorStepNote* storage = step.notes.data();
    for (int i = 0; i < 16; ++i) {
        ComputeArpeggiatorStep(settings, state, held, 0xFFF, 0, step);
        // An unchanged address shows that the vector was refilled in place; swapping in a new
        // vector of equal size would pass the capacity check but fail this one.
        EXPECT_EQ(step.notes.data(), storage) << i;
        EXPECT_EQ(step.notes.capacity(), held.size()) << i;
    }
}

TEST(ComputeArpeggiatorStep, ReturningFormMatchesTheInPlaceForm) {
    ArpeggiatorSettings settings;
    settings.mode = ArpeggiatorMode::Chord;
    settings.stepPitchRandomnessMin = {-5, -5, -5, -5};
    settings.stepPitchRandomnessMax = {5, 5, 5, 5};
    settings.velocityHumanizeMinOffset = -20;
    settings.velocityHumanizeMaxOffset = 20;
    const std::vector<ArpeggiatorStepNote> held = HeldView({{60, 0, 40000}, {64, 1, 41000}});
    // Non-zero generator state plus the pitch and humanize ranges above make both forms draw. Each
    // form gets its own copy of the state, so one cannot advance the other.
    ArpeggiatorStepState a{0, 0, 0, 0, 12345, false};
    ArpeggiatorStepState b = a;
    ArpeggiatorStep inPlace;
    // Six steps pass the end of the four-step pattern, so the comparison includes a wrap.
    for (int i = 0; i < 6; ++i) {
        ComputeArpeggiatorStep(settings, a, held, 0xFFF, 0, inPlace);
        const ArpeggiatorStep returned = ComputeArpeggiatorStep(settings, b, held, 0xFFF, 0);
        ASSERT_EQ(returned.notes.size(), inPlace.notes.size());
        for (size_t n = 0; n < returned.notes.size(); ++n) {
            EXPECT_EQ(returned.notes[n].note, inPlace.notes[n].note);
            EXPECT_EQ(returned.notes[n].velocity, inPlace.notes[n].velocity);
        }
        EXPECT_EQ(returned.kind, inPlace.kind);
        EXPECT_EQ(returned.spanLength, inPlace.spanLength);
        // Matching generator states show that both forms made the same draws, beyond producing the
        // same notes.
        EXPECT_EQ(a.rngState, b.rngState);
        EXPECT_EQ(a.stepIndex, b.stepIndex);
    }
}

TEST(ComputeArpeggiatorStep, RecordFromAnEarlierStepIsFullyOverwritten) {
    ArpeggiatorSettings settings;
    settings.stepTies = {1, 0, 0, 0};
    settings.stepGateLength = {40, 100, 100, 100};
    const std::vector<ArpeggiatorStepNote> held = HeldView({{60, 0, 40000}});
    ArpeggiatorStepState state;
    ArpeggiatorStep step;
    // Fills the record with values that differ from those of a tie: one note, gate 40 and a span
    // of 24 + 24 = 48. The assertions that follow confirm this, as the test would prove nothing if
    // the record started out neutral.
    ComputeArpeggiatorStep(settings, state, held, 0xFFF, 0, step);
    ASSERT_EQ(step.kind, K::Play);
    ASSERT_EQ(step.gatePercent, 40);
    ASSERT_EQ(step.spanLength, 48u);
    // Does what a runtime does after a play step, so that the second step sees the tied note as
    // sounding.
    state.gateOpen = true;
    ComputeArpeggiatorStep(settings, state, held, 0xFFF, 0, step);
    EXPECT_EQ(step.kind, K::Tie);
    EXPECT_TRUE(step.notes.empty());
    EXPECT_EQ(step.spanLength, 0u);
    EXPECT_EQ(step.gatePercent, 100);
    EXPECT_FALSE(step.releaseAtGate);
}

// Patterns longer than the editor's 128 steps, with lanes just as long, still cost one bounded step.
TEST(ComputeArpeggiatorStep, HugeStepCountWithHugeLanesStaysBounded) {
    struct Case {
        uint32_t stepCount;
        uint32_t stepIndex;
        uint32_t nextIndex;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, 0, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0},  // 0xFFFFFFFF mod 128 = 127, the last step
        {129, 128, 1},                  // 128 mod 128 = 0
        {128, 127, 0},
    };
    ArpeggiatorSettings settings;
    // Over a million entries per lane, so that the limit of 128 steps, and not the end of a lane,
    // is what ends the tie.
    settings.stepTies.assign(1u << 20, 1);
    settings.stepOffsets.assign(1u << 20, 0);
    const std::vector<ArpeggiatorStepNote> held = HeldView({{60, 0, 40000}});
    for (const Case& c : cases) {
        settings.stepCount = c.stepCount;
        // A fresh state for each case keeps the gate closed. In a fully tied pattern step 0 then
        // plays, while a later step still ties because the step before it is flagged.
        ArpeggiatorStepState state;
        state.stepIndex = c.stepIndex;
        const ArpeggiatorStep step = ComputeArpeggiatorStep(settings, state, held, 0xFFF, 0);
        EXPECT_EQ(state.stepIndex, c.nextIndex) << c.stepCount << " " << c.stepIndex;
        // Works on the index as given: 0 and 128 both reduce to step 0, while 127 and 0xFFFFFFFF
        // both reduce to 127 and take the tie branch.
        if (c.stepIndex % 128 == 0) {
            // The all-tied pattern's first step spans the 128 bounded steps.
            EXPECT_EQ(step.kind, K::Play);
            EXPECT_EQ(step.spanLength, 128u * 24u);
            EXPECT_FALSE(step.releaseAtGate);
        } else {
            EXPECT_EQ(step.kind, K::Tie);
        }
    }
}
