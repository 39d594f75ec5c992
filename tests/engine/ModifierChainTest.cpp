/*
 * Runs single modifiers and short chains over hand-built MIDI values and compares every shaped
 * field with a result worked out in advance. Small builders produce the modifiers and the input
 * values; a table then pairs a chain and an input with its expected output, and one loop pushes
 * each row through ApplyModifierChain, which edits the values in place. Two further tests call
 * Apply on a lone modifier, one for the default curve and one for the scale carried by the event.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/shaping/ModifierChain.h"
#include "engine/shaping/Scales.h"
#include "tests/engine/ModifierValuesBuilders.h"

using namespace Korvane;

namespace {

// The type is set before setUp runs, so the callback adjusts a modifier that otherwise holds its
// defaults. The test on setUp is needed because calling an empty std::function throws.
Modifier Make(ModifierType type, const std::function<void(Modifier&)>& setUp = {}) {
    Modifier modifier;
    modifier.type = type;
    if (setUp) setUp(modifier);
    return modifier;
}

ModifierValues Pressure(uint8_t note, double pressure, uint8_t channel) {
    ModifierValues v;
    v.note = note;
    v.channel = channel;
    v.pressure = pressure;
    return v;
}

// The channel alone is filled in; note, pressure and controller value keep their defaults. Channel
// 255 is used below for an event that has no channel.
ModifierValues ProgramChange(uint8_t channel) {
    ModifierValues v;
    v.channel = channel;
    return v;
}

// Power curve with curveStrength 1 maps 64 to 1 + 126 * (63/126)^2 = 32.5.
Modifier SquareVelocityCurve() {
    return Make(ModifierType::VelocityCurve, [](Modifier& m) {
        m.curveType = CurveType::Power;
        // By the same formula the ends stay put: 1 maps to 1 and 127 to 127, so only the values
        // between them are lowered.
        m.curveStrength = 1.0;
    });
}

struct ChainCase {
    const char* what;
    std::vector<Modifier> chain;
    ModifierValues in;
    ModifierValues expected;
};

// The optional fields must agree on presence before they are dereferenced. A failed ASSERT returns
// from this helper only, so the caller's loop goes on to the next row. The global scale fields are
// not compared.
void ExpectSameValues(const ModifierValues& actual, const ModifierValues& expected, const char* what) {
    EXPECT_DOUBLE_EQ(actual.velocity, expected.velocity) << what;
    EXPECT_EQ(actual.note, expected.note) << what;
    EXPECT_EQ(actual.channel, expected.channel) << what;
    EXPECT_EQ(actual.ccNumber, expected.ccNumber) << what;
    ASSERT_EQ(actual.ccValue.has_value(), expected.ccValue.has_value()) << what;
    if (actual.ccValue) {
        EXPECT_DOUBLE_EQ(*actual.ccValue, *expected.ccValue) << what;
    }
    ASSERT_EQ(actual.pressure.has_value(), expected.pressure.has_value()) << what;
    if (actual.pressure) {
        EXPECT_DOUBLE_EQ(*actual.pressure, *expected.pressure) << what;
    }
}

}  // namespace

TEST(ModifierChain, ShapesEachMessageKindAsItsTypeSays) {
    const Modifier transposeUp = Make(ModifierType::Transpose, [](Modifier& m) {
        m.transpose = 24;
        // Raises the upper key limit so that note 120 reaches the transposition, where 120 + 24 =
        // 144 is clamped to 127. Note 200 still falls outside the range.
        m.keyMask.max = 127;
    });
    const Modifier transposeDown = Make(ModifierType::Transpose, [](Modifier& m) { m.transpose = -24; });
    const Modifier transposeOne = Make(ModifierType::Transpose, [](Modifier& m) { m.transpose = 1; });
    const Modifier toChannel9 = Make(ModifierType::Channel, [](Modifier& m) { m.channelOut = 9; });
    const Modifier noKeys = Make(ModifierType::Channel, [](Modifier& m) {
        m.channelOut = 9;
        // Both halves of the key mask are cleared, so a control change that still moves from
        // channel 3 to 9 shows that the key filter was not consulted.
        m.keyMask.m0 = m.keyMask.m1 = 0;
    });
    const Modifier noChannels = Make(ModifierType::Channel, [](Modifier& m) {
        m.channelOut = 9;
        m.channelMask = 0;
    });
    // Note 61 lies one semitone from both 60 and 62, so this scale also pins down the tie: the
    // higher note wins.
    const Modifier cMajor = Make(ModifierType::Scale, [](Modifier& m) { m.scaleType = 1; });
    const Modifier globalScale = Make(ModifierType::Scale, [](Modifier& m) { m.scaleUsesGlobal = true; });
    const Modifier pressureCurve = Make(ModifierType::AftertouchCurve, [](Modifier& m) {
        m.curveType = CurveType::Power;
        m.curveStrength = 1.0;
    });
    const Modifier ccCurve = Make(ModifierType::ControlChangeCurve, [](Modifier& m) {
        m.curveType = CurveType::Power;
        m.curveStrength = 1.0;
    });
    const Modifier inactive = Make(ModifierType::Transpose, [](Modifier& m) {
        m.transpose = 5;
        m.active = false;
    });
    const Modifier script = Make(ModifierType::LuaScript);

    // With an empty mask there is no note to snap to, so 61 has to come back unchanged; the same
    // object therefore serves as input and expectation.
    ModifierValues emptyGlobalScale = NoteOn(61, 100);
    emptyGlobalScale.globalScaleMask = 0;

    // Many rows expect the output to equal the input: a filter that does not match leaves the
    // event as it is and does not drop it.
    const ChainCase cases[] = {
        {"transpose +24 clamps at 127", {transposeUp}, NoteOn(120, 90), NoteOn(127, 90)},
        {"transpose +24", {transposeUp}, NoteOn(100, 90), NoteOn(124, 90)},
        // Note 10 lies below the default key range, so widen it for the downward case.
        {"transpose -24 clamps at 0",
         {Make(ModifierType::Transpose,
               [](Modifier& m) {
                   // 10 - 24 = -14, which is clamped to 0.
                   m.transpose = -24;
                   m.keyMask.min = 0;
               })},
         NoteOn(10, 90),
         NoteOn(0, 90)},
        {"note below the key range is left alone", {transposeDown}, NoteOn(10, 90), NoteOn(10, 90)},
        {"velocity curve on a note on", {SquareVelocityCurve()}, NoteOn(64, 64), NoteOn(64, 32.5)},
        {"release velocity is never curved", {SquareVelocityCurve()}, NoteOff(64, 64), NoteOff(64, 64)},
        {"transpose acts on a note off", {transposeUp}, NoteOff(60, 30), NoteOff(84, 30)},
        {"channel moves a program change", {toChannel9}, ProgramChange(0), ProgramChange(9)},
        {"control change ignores the key filter", {noKeys}, ControlChange(7, 10, 3), ControlChange(7, 10, 9)},
        {"poly pressure outside the key range is left alone", {toChannel9}, Pressure(110, 5, 3), Pressure(110, 5, 3)},
        {"channel mask 0 blocks channelled events", {noChannels}, ProgramChange(4), ProgramChange(4)},
        {"channel mask 0 passes an event without channel", {noChannels}, ProgramChange(255), ProgramChange(9)},
        {"scale snaps up", {cMajor}, NoteOn(61, 100), NoteOn(62, 100)},
        {"empty global scale leaves the note", {globalScale}, emptyGlobalScale, emptyGlobalScale},
        {"aftertouch curve shapes pressure", {pressureCurve}, Pressure(64, 64, 0), Pressure(64, 32.5, 0)},
        {"aftertouch curve skips control changes", {pressureCurve}, ControlChange(1, 64, 0), ControlChange(1, 64, 0)},
        {"control-change curve shapes the value", {ccCurve}, ControlChange(1, 64, 0), ControlChange(1, 32.5, 0)},
        {"control-change curve skips notes", {ccCurve}, NoteOn(64, 64), NoteOn(64, 64)},
        {"inactive modifiers are skipped", {inactive}, NoteOn(60, 1), NoteOn(60, 1)},
        {"script branch passes the event on", {script}, NoteOn(60, 80), NoteOn(60, 80)},
        // Order matters: 61 + 1 = 62 is in C major; snapping first gives 62 + 1 = 63.
        {"chain runs in list order", {transposeOne, cMajor, toChannel9}, NoteOn(61, 100, 2), NoteOn(62, 100, 9)},
        {"chain runs in list order, reversed", {cMajor, transposeOne}, NoteOn(61, 100), NoteOn(63, 100)},
        {"fractions survive between curves",
         {SquareVelocityCurve(), SquareVelocityCurve()},
         NoteOn(64, 64),
         // 32.5 -> 1 + 126 * (31.5/126)^2 = 8.875
         NoteOn(64, 8.875)},
        {"note 200 fails the key filter", {transposeUp}, NoteOn(200, 50), NoteOn(200, 50)},
        {"channel 40 fails the channel filter", {toChannel9}, ProgramChange(40), ProgramChange(40)},
    };
    for (const ChainCase& c : cases) {
        // Works on a copy because the chain overwrites its argument and the table is const.
        ModifierValues values = c.in;
        ApplyModifierChain(c.chain, values);
        ExpectSameValues(values, c.expected, c.what);
    }
}

TEST(ModifierChain, DefaultModifierIsTheIdentityOnVelocities) {
    const Modifier identity;
    for (int velocity = 1; velocity <= 127; ++velocity) {
        ModifierValues values = NoteOn(60, velocity);
        identity.Apply(values);
        // The tolerance allows for rounding in the floating-point curve arithmetic.
        EXPECT_NEAR(values.velocity, velocity, 1e-9) << velocity;
    }
}

// The modifier's own scale would leave note 60 alone, as C belongs to C major, so a result of 61
// can come only from the event's global scale. B (59) and C# (61) are equally near, and the tie
// again goes upward.
TEST(ModifierChain, ScaleModifierFollowsTheGlobalScaleWhenAsked) {
    const Modifier globalScale = Make(ModifierType::Scale, [](Modifier& m) {
        m.scaleUsesGlobal = true;
        m.scaleType = 1;  // ignored
    });
    ModifierValues values = NoteOn(60, 100);
    values.globalScaleMask = ScaleMaskForRoot(2, 1);  // D major: C is not in it
    values.globalScaleRoot = 2;
    globalScale.Apply(values);
    EXPECT_EQ(values.note, 61);  // C# is the nearest D-major note
}
