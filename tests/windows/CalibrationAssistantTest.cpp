/*
 * Runs the calibration assistant without its buttons: notes go in through the UI event intake,
 * actions are applied to the shared CalibrationAssistantState, and the results are read back from
 * that state and from the route's modifier. A run goes from choosing a port (step 0) through
 * capturing one level after another (step 1) to complete (step 2), and Finish then writes the
 * curve points. The state is global, so the fixture resets it before and after each test. Further
 * tests cover a modifier that changes or disappears during a run, the level tables and the drawn
 * popup.
 */
#include "windows/CalibrationAssistant.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/shaping/Curves.h"
#include "tests/ProgramState.h"
#include "tests/ui/InputFrames.h"

namespace {

using Korvane::CurveType;
using Korvane::Modifier;

constexpr uint64_t kKeyboard = 7;
constexpr uint64_t kOther = 8;

class Calibration : public ProgramStateTest {
protected:
    void SetUp() override { Prepare(); }
    // Apart from SetUp so that a test looping over cases can start each one from fresh ports,
    // route and state.
    void Prepare() {
        CalibrationAssistantState = {};
        Ports.clear();
        for (uint64_t id : {kKeyboard, kOther}) {
            Port port;
            port.uniqueId = id;
            port.name = "port " + std::to_string(id);
            port.direction = PortDirection::Input;
            port.available = port.enabled = true;
            Ports.push_back(port);
        }
        Modifier m;
        m.curveType = CurveType::CalibrationSimple;
        // The calibrated modifier comes second, after a default one, so a lookup that simply took
        // the first would be noticed.
        route_.modifiers = {Modifier{}, m};
    }
    void TearDown() override { CalibrationAssistantState = {}; }
    Modifier& Calibrated() { return route_.modifiers[1]; }

    // Notes as the port received them, through the event intake.
    static void Play(uint64_t port, double velocity, int count) {
        std::vector<VisualizerNoteEvent> notes;
        for (int i = 0; i < count; ++i) {
            VisualizerNoteEvent e;
            e.noteOn = true;
            e.velocity = velocity;
            // Both port fields name the same port, as for a note that arrives directly on that
            // input.
            e.portId = e.inputPortId = port;
            notes.push_back(e);
        }
        ApplyUiEvents(notes, {}, {}, 0);
    }
    // Looks the modifier up again before each action. False means either that the lookup found
    // none, which can also end the run, or that the action was refused.
    bool Do(CalibrationAction action) {
        Modifier* m = FindCalibrationModifier(CalibrationAssistantState, route_);
        return m != nullptr && ApplyCalibrationAction(CalibrationAssistantState, *m, action);
    }
    void StartOnKeyboard() {
        StartCalibrationAssistant(route_, Calibrated());
        SelectCalibrationPort(CalibrationAssistantState, kKeyboard);
        // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
        // line.
        ASSERT_TRUE(Do(CalibrationAction::Begin));
    }

    Route route_;
};

TEST_F(Calibration, ThreeLevelRunWritesTheMeasuredInputsAndKeepsTheOutputs) {
    // With no points to begin with, the three found after Begin must have been made by it.
    Calibrated().curvePoints.clear();
    StartCalibrationAssistant(route_, Calibrated());
    EXPECT_FALSE(Do(CalibrationAction::Begin));  // no port yet
    SelectCalibrationPort(CalibrationAssistantState, kKeyboard);
    ASSERT_TRUE(Do(CalibrationAction::Begin));
    EXPECT_EQ(Calibrated().curvePoints.size(), 3u);  // made at Begin
    EXPECT_EQ(CalibrationAssistantState.capturedVelocities.size(), 3u);

    // Nine notes are one short of the ten a level needs, so Continue is refused until the single
    // note further down.
    Play(kKeyboard, 20, 9);
    EXPECT_FALSE(ViewCalibrationLevel(CalibrationAssistantState).canContinue);
    EXPECT_FALSE(Do(CalibrationAction::Continue));
    Play(kOther, 127, 10);  // another keyboard does not count
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 9u);
    Play(kKeyboard, 20, 1);
    EXPECT_EQ(ViewCalibrationLevel(CalibrationAssistantState).velocity, 20);
    ASSERT_TRUE(Do(CalibrationAction::Continue));

    // Level 2 must go above level 1.
    Play(kKeyboard, 20, 10);
    // The second level's mean is 20, equal to the first level's; it has to be greater, so ten
    // notes alone do not allow Continue.
    CalibrationLevelView view = ViewCalibrationLevel(CalibrationAssistantState);
    EXPECT_FALSE(view.increasing);
    EXPECT_FALSE(Do(CalibrationAction::Continue));
    ASSERT_TRUE(Do(CalibrationAction::ResetLevel));
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 0u);
    Play(kKeyboard, 70, 10);
    ASSERT_TRUE(Do(CalibrationAction::Continue));

    // Back to level 2 clears its capture; Continue overwrites what it had.
    Play(kKeyboard, 100, 4);
    ASSERT_TRUE(Do(CalibrationAction::Back));
    EXPECT_EQ(CalibrationAssistantState.levelIndex, 1u);
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 0u);
    Play(kKeyboard, 60, 10);
    ASSERT_TRUE(Do(CalibrationAction::Continue));
    Play(kKeyboard, 110, 10);
    ASSERT_TRUE(Do(CalibrationAction::Continue));
    EXPECT_EQ(CalibrationAssistantState.step, 2);
    // Remembered and not assumed, since the test only needs the count to stay as it was when the
    // run completed.
    const uint32_t captured = CalibrationAssistantState.sampleCount;
    Play(kKeyboard, 1, 10);  // nothing is captured once complete
    EXPECT_EQ(CalibrationAssistantState.sampleCount, captured);

    ASSERT_TRUE(Do(CalibrationAction::Finish));
    const std::vector<CurvePoint> defaults = Korvane::DefaultCurvePoints(CurveType::CalibrationSimple);
    ASSERT_EQ(Calibrated().curvePoints.size(), 3u);
    // 60 is the second try at level 2, which replaced the 70 captured before Back. The outputs
    // stay those of the default curve.
    const uint8_t expected[3] = {20, 60, 110};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Calibrated().curvePoints[i].in, expected[i]) << i;
        EXPECT_EQ(Calibrated().curvePoints[i].out, defaults[i].out) << i;
    }
    EXPECT_FALSE(CalibrationAssistantState.open);
}

TEST_F(Calibration, MeanCountsWholeNotesOfEveryBin) {
    struct Case {
        std::vector<std::pair<size_t, float>> bins;
        uint32_t count;
        double mean;
    };
    // The last row has 2.9 notes in bin 10 and 1 in bin 40. Counted whole that is (2 * 10 + 1 *
    // 40) / 3 = 20; with the fraction it would be about 17.7. The empty capture gives 0 and no
    // division by zero.
    for (const Case& c : std::vector<Case>{{{}, 0, 0.0},
                                           {{{20, 10.0f}}, 10, 20.0},
                                           {{{10, 1.0f}, {30, 1.0f}}, 2, 20.0},
                                           {{{10, 2.9f}, {40, 1.0f}}, 3, 20.0}}) {  // a bin counts whole notes
        ClearCalibrationCapture();
        for (const auto& [bin, value] : c.bins) CalibrationAssistantState.histogram[bin] = value;
        // The bins are filled by hand, past the event intake, so the count has to be set to match
        // their whole notes.
        CalibrationAssistantState.sampleCount = c.count;
        EXPECT_DOUBLE_EQ(CalibrationCaptureMeanVelocity(), c.mean);
    }
}

TEST_F(Calibration, ChoosingTheSamePortAgainKeepsTheCapture) {
    StartOnKeyboard();
    Play(kKeyboard, 50, 5);
    // False means that nothing changed, so the five notes stay. Choosing another port returns true
    // and empties both the count and the histogram.
    EXPECT_FALSE(SelectCalibrationPort(CalibrationAssistantState, kKeyboard));
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 5u);
    EXPECT_TRUE(SelectCalibrationPort(CalibrationAssistantState, kOther));
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 0u);
    EXPECT_EQ(CalibrationAssistantState.histogram[50], 0.0f);
}

TEST_F(Calibration, ACurveTypeChangedUnderTheRunEndsIt) {
    struct Case {
        CurveType newType;
        int levelsDone;  // 3 = complete
    };
    for (const Case& c : std::vector<Case>{{CurveType::CalibrationAdvanced, 0},
                                           {CurveType::CalibrationAdvanced, 3},
                                           {CurveType::CalibrationStandard, 2},
                                           {CurveType::Power, 1}}) {
        Prepare();
        StartOnKeyboard();
        const int velocities[3] = {20, 60, 110};
        for (int level = 0; level < c.levelsDone; ++level) {
            Play(kKeyboard, velocities[level], 10);
            ASSERT_TRUE(Do(CalibrationAction::Continue));
        }
        Calibrated().curveType = c.newType;  // an undo, a preset or a remote load
        // Copied after the type change and before the lookup, so the last comparison shows that
        // ending the run writes none of the captured levels into the points.
        const std::vector<CurvePoint> before = Calibrated().curvePoints;
        // The lookup itself closes the run and resets its step and captures; the Finish below then
        // finds no modifier to act on.
        EXPECT_EQ(FindCalibrationModifier(CalibrationAssistantState, route_), nullptr);
        EXPECT_FALSE(CalibrationAssistantState.open);
        EXPECT_EQ(CalibrationAssistantState.step, 0);
        EXPECT_TRUE(CalibrationAssistantState.capturedVelocities.empty());
        EXPECT_FALSE(Do(CalibrationAction::Finish));
        EXPECT_EQ(Calibrated().curvePoints, before);
    }
}

TEST_F(Calibration, AMissingModifierOrAnotherRouteEndsOrSkipsTheRun) {
    StartOnKeyboard();
    Route other;
    // Keeps a copy of the modifiers, so that the one removed from the route can be placed in a
    // port chain further down.
    other.modifiers = route_.modifiers;
    // The failed lookup resets the shared state, so the running state is saved here and put back
    // for the second half.
    CalibrationCapture copy = CalibrationAssistantState;
    route_.modifiers.pop_back();
    EXPECT_EQ(FindCalibrationModifier(CalibrationAssistantState, route_), nullptr);
    EXPECT_FALSE(CalibrationAssistantState.open);
    // A port chain's modifier is found as well.
    CalibrationAssistantState = copy;
    route_.inputModifiers[kKeyboard] = {other.modifiers[1]};
    EXPECT_NE(FindCalibrationModifier(CalibrationAssistantState, route_), nullptr);
}

TEST_F(Calibration, LevelsAndGlyphsStayInsideTheirTables) {
    struct Case {
        int curveType;
        std::vector<int> levels;
    };
    // Each type uses some of the eight places of the glyph table. Type 3 has five points, and its
    // second one (i = 1) takes place 2.
    for (const Case& c : std::vector<Case>{{3, {0, 2, 4, 5, 7}}, {4, {0, 1, 2, 3, 4, 5, 6, 7}}, {5, {0, 3, 7}}}) {
        EXPECT_EQ(CalibrationPointCount(c.curveType), static_cast<int>(c.levels.size()));
        for (size_t i = 0; i < c.levels.size(); ++i) {
            EXPECT_EQ(CalibrationLevelIndex(c.curveType, static_cast<int>(i)), c.levels[i]);
            EXPECT_EQ(CalibrationLevelGlyph(c.curveType, static_cast<int>(i)),
                      CalibrationLevelGlyphs[static_cast<size_t>(c.levels[i])]);
        }
    }
    // An index past the type's list comes back unchanged, while the glyph lookup is clamped to the
    // table: 40 gives the last glyph and -1 the first.
    EXPECT_EQ(CalibrationLevelIndex(5, 4), 4);  // beyond the list
    EXPECT_EQ(CalibrationLevelGlyph(5, 40), CalibrationLevelGlyphs[7]);
    EXPECT_EQ(CalibrationLevelGlyph(3, -1), CalibrationLevelGlyphs[0]);
    EXPECT_EQ(CalibrationPointCount(0), 0);
}

TEST_F(Calibration, ThePopupDrawsEveryStepAndEndsWhenTheTypeChanges) {
    InputFrames frames;
    StartCalibrationAssistant(route_, Calibrated());
    SelectCalibrationPort(CalibrationAssistantState, kKeyboard);
    for (int step = 0; step < 3; ++step) {
        // Drawing a step twice shows that neither the frame that first shows it nor the next one
        // ends or advances the run.
        for (int i = 0; i < 2; ++i) {
            frames.Frame(ImVec2(0, 0), false);
            DrawCalibrationAssistant(route_, route_.modifiers);
        }
        EXPECT_TRUE(CalibrationAssistantState.open);
        EXPECT_EQ(CalibrationAssistantState.step, step);
        if (step == 0) {
            ASSERT_TRUE(Do(CalibrationAction::Begin));
        }
        // Runs only in step 1, with the rising velocities 20, 60 and 100; the third Continue
        // completes the run, which the next round expects as step 2.
        for (int level = 0; step == 1 && level < 3; ++level) {
            Play(kKeyboard, 20 + 40 * level, 10);
            ASSERT_TRUE(Do(CalibrationAction::Continue));
        }
    }
    // Here no action follows the change: drawing alone has to notice the new type and end the run.
    Calibrated().curveType = CurveType::CalibrationStandard;
    frames.Frame(ImVec2(0, 0), false);
    DrawCalibrationAssistant(route_, route_.modifiers);
    EXPECT_FALSE(CalibrationAssistantState.open);
    EXPECT_EQ(CalibrationAssistantState.step, 0);
}

}  // namespace
