/*
 * Checks the curve engine against hand-worked numbers: the parametric families, point lists with
 * their interpolation kinds, and the default, repair and resampling steps for stored points. Most
 * tests are tables of rows run through one loop, which sets up a Modifier or a point list,
 * evaluates it and compares with the expected value under the row's name. Parametric curves
 * normalise their input inside the configured input bounds and then scale to the output bounds,
 * while point curves work on v / 127 and ignore those bounds. The final tests cover a per-thread
 * memo, so there the order of calls and the thread they run on are part of what is checked.
 */
#include "engine/shaping/Curves.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

using Points = std::vector<CurvePoint>;

// Absolute tolerance, mostly applied on the 0..127 scale. The rounded literals in the tables carry
// at least twelve decimals, so their own rounding stays far below it and a failure points to the
// formula.
constexpr double kTolerance = 1e-9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr auto kLinear = CurveInterpolation::Linear;
constexpr auto kMonotone = CurveInterpolation::MonotoneCubic;
constexpr auto kStep = CurveInterpolation::Step;
constexpr auto kAkima = CurveInterpolation::ModifiedAkima;
// A value outside the four kinds named above. The tests expect it to behave as monotone cubic, and
// so as linear when there are fewer than three points.
constexpr auto kUnknownKind = static_cast<CurveInterpolation>(7);

// Everything not set here stays at the Modifier defaults, and the expected values lean on that:
// full input and output ranges, blend strength 1 and no flip. A changed default would therefore
// break many rows at once. Note that curveStrength bends the curve, while the separate strength
// field blends the result with the input.
Modifier MakeCurve(CurveType curveType, double curveStrength = 0.0) {
    Modifier m;
    m.curveType = curveType;
    m.curveStrength = curveStrength;
    return m;
}

// The points come in by value and are moved into the modifier, so a const table row can be passed
// and stays usable for later checks. The interpolation kind goes into calibrationInterpolation for
// Custom and Profile curves too, not just for the calibration types.
Modifier MakePointCurve(CurveType curveType, Points points, CurveInterpolation kind) {
    Modifier m = MakeCurve(curveType);
    m.curvePoints = std::move(points);
    m.calibrationInterpolation = kind;
    return m;
}

// The point curve at input v (0..127), scaled back to the output scale.
double CurveAt(const Points& points, double v, CurveInterpolation kind) {
    return 127.0 * InterpolateCurvePoints(points, v / 127.0, kind);
}

// ---- Parametric families ----

struct FamilyCase {
    const char* name;
    CurveType curveType;
    double curveStrength;
    // For the power and logarithmic families this changes the shape but not the side of the
    // diagonal: at x = 64 with power strength 1 the result is 32.5 without it and about 37.9 with
    // it, both below 64.
    bool invert;
    double x;
    double expected;
};

// Full ranges and strength 1: c = (x - 1) / 126 and the result is 1 + 126 * y.
TEST(CurveFamilies, ValueOfEachFamily) {
    // Input 64 gives exactly c = 0.5, which is why a sigmoid leaves it at 64 for any k: c^k and (1
    // - c)^k are then equal. Traced for "log s>0": c = 31/126 = 0.246, 3^c = 1.3104, y = 0.1552,
    // and 1 + 126 * y = 20.55. The bell rows reach exactly 1 at both ends because G, the raw bell
    // height at distance 0.5, is subtracted before scaling.
    const FamilyCase cases[] = {
        // y = c^L with L = 2 at c = 0.5
        {"power s>0", CurveType::Power, 1.0, false, 64, 32.5},
        // y = c^(1/2) at c = 0.5
        {"power s<0", CurveType::Power, -1.0, false, 64, 90.095454429505},
        // y = 1 - (1 - c)^(1/2) at c = 0.5
        {"power inverted s>0", CurveType::Power, 1.0, true, 64, 37.904545570495},
        // y = 1 - (1 - c)^2 at c = 0.5
        {"power inverted s<0", CurveType::Power, -1.0, true, 64, 95.5},
        {"power s=0 is identity", CurveType::Power, 0.0, false, 100, 100.0},
        // t = 2, Y = ln 3: y = (3^c - 1) / 2 at c = 31/126
        {"log s>0", CurveType::Logarithmic, 2.0, false, 32, 20.551985815179144},
        // y = ln(1 + 2c) / ln 3
        {"log s<0", CurveType::Logarithmic, -2.0, false, 32, 46.89441385351123},
        // y = 1 - ln(1 + 2(1 - c)) / ln 3
        {"log inverted s>0", CurveType::Logarithmic, 2.0, true, 32, 21.546966358335055},
        // y = 1 - (3^(1 - c) - 1) / 2
        {"log inverted s<0", CurveType::Logarithmic, -2.0, true, 32, 45.76361510360404},
        {"log s=0 is identity", CurveType::Logarithmic, 0.0, true, 32, 32.0},
        // k = e^(0.05 * 20) = e: y = c^k / (c^k + (1 - c)^k) at c = 31/126
        {"sigmoid s>0", CurveType::Sigmoid, 20.0, false, 32, 6.729168148838271},
        {"sigmoid ignores invert", CurveType::Sigmoid, 20.0, true, 32, 6.729168148838271},
        // k = e^-1 at c = 99/126
        {"sigmoid s<0", CurveType::Sigmoid, -20.0, false, 100, 78.77610181178406},
        {"sigmoid centre", CurveType::Sigmoid, 20.0, false, 64, 64.0},
        {"sigmoid s=0 is identity", CurveType::Sigmoid, 0.0, false, 100, 100.0},
        // L = 2: y = 1 - sqrt(1 - c^2) at c = 0.5
        {"compress/expand s>0", CurveType::CompressExpand, 1.0, false, 64, 17.880799123160738},
        // y = sqrt(1 - (1 - c)^2)
        {"compress/expand s<0", CurveType::CompressExpand, -1.0, false, 64, 110.11920087683926},
        {"compress/expand s=0 is identity", CurveType::CompressExpand, 0.0, false, 77, 77.0},
        // c < 0.5, a = 2c = 62/126: y = 0.5 * sqrt(1 - (1 - a)^2)
        {"crossfade lower half s>0", CurveType::Crossfade, 1.0, false, 32, 55.26785420486054},
        // y = 0.5 * (1 - sqrt(1 - a^2))
        {"crossfade lower half s<0", CurveType::Crossfade, -1.0, false, 32, 9.154763196791643},
        // c = 95/126, a = 2c - 1: y = 0.5 + 0.5 * (1 - sqrt(1 - a^2))
        {"crossfade upper half s>0", CurveType::Crossfade, 1.0, false, 96, 72.73214579513946},
        // y = 0.5 + 0.5 * sqrt(1 - (1 - a)^2)
        {"crossfade upper half s<0", CurveType::Crossfade, -1.0, false, 96, 118.84523680320834},
        {"crossfade s=0 is identity", CurveType::Crossfade, 0.0, false, 40, 40.0},
        // W = 0.3, S = 2, G = e^-(0.5/0.3)^2: y = (e^-(|c - 0.5|/0.3)^2 - G) / (1 - G)
        {"bell", CurveType::Bell, 0.0, false, 32, 58.26174145386006},
        {"bell ignores strength and invert", CurveType::Bell, 5.0, true, 32, 58.26174145386006},
        {"bell peak", CurveType::Bell, 0.0, false, 64, 127.0},
        {"bell low end", CurveType::Bell, 0.0, false, 1, 1.0},
        {"bell high end", CurveType::Bell, 0.0, false, 127, 1.0},
    };
    for (const FamilyCase& tc : cases) {
        // A fresh modifier per row keeps one row's settings out of the next. The check below is an
        // EXPECT, so a failing row is reported by name and the remaining rows still run.
        Modifier m = MakeCurve(tc.curveType, tc.curveStrength);
        m.curveInvert = tc.invert;
        EXPECT_NEAR(m.EvaluateCurve(tc.x), tc.expected, kTolerance) << tc.name;
    }
}

// Both settings exceed their upper limits together. Used as given, W = 2 and S = 10 would make the
// top so flat that input 32 lands near 126.9 instead of 124.82, far outside the tolerance.
TEST(CurveFamilies, BellClampsWidthAndShape) {
    // W = 2 acts as 1 and S = 10 as 6: y = (e^-(|c - 0.5|)^6 - e^-(0.5^6)) / (1 - e^-(0.5^6)), c = 31/126
    Modifier m = MakeCurve(CurveType::Bell);
    m.curveWidth = 2.0;
    m.curveShape = 10.0;
    EXPECT_NEAR(m.EvaluateCurve(32), 124.81949363223617, kTolerance);
}

// A default-constructed modifier has to be neutral, or adding one would alter playing. The loop
// starts at 1 because 0 takes the separate pass-through path tested further down.
TEST(CurveFamilies, DefaultModifierPassesVelocitiesThrough) {
    const Modifier m;
    for (int v = 1; v <= 127; ++v) EXPECT_NEAR(m.EvaluateCurve(v), v, kTolerance) << v;
}

// ---- Flip ----

struct FlipCase {
    const char* name;
    ModifierType type;
    double x;
    double expected;
};

// Mirroring around 128 maps 1..127 onto itself, so a velocity never becomes 0, while mirroring
// around 127 maps 0..127 onto itself. For velocity 32, P = 96 and the result is 1 + 95^2 / 126 =
// 72.63. The rows at input 0 show that the flip comes before the zero check: the mirrored value is
// evaluated and gives 127 instead of passing 0 through.
TEST(CurveFlip, VelocityMirrorsAround128OthersAround127) {
    // Power, s = 1: result 1 + 126 * ((P - 1) / 126)^2 with P = 128 - x or 127 - x.
    const FlipCase cases[] = {
        {"velocity 32 -> P 96", ModifierType::VelocityCurve, 32, 72.62698412698413},
        {"aftertouch 32 -> P 95", ModifierType::AftertouchCurve, 32, 71.12698412698413},
        {"control change 32 -> P 95", ModifierType::ControlChangeCurve, 32, 71.12698412698413},
        {"velocity 126 -> P 2", ModifierType::VelocityCurve, 126, 1.007936507936508},
        {"control change 126 -> P 1", ModifierType::ControlChangeCurve, 126, 1.0},
        {"velocity 0 -> P 128, clamped to the top", ModifierType::VelocityCurve, 0, 127.0},
        {"control change 0 -> P 127", ModifierType::ControlChangeCurve, 0, 127.0},
    };
    for (const FlipCase& tc : cases) {
        Modifier m = MakeCurve(CurveType::Power, 1.0);
        m.type = tc.type;
        m.curveFlip = true;
        EXPECT_NEAR(m.EvaluateCurve(tc.x), tc.expected, kTolerance) << tc.name;
    }
}

// Only the curve sees the mirrored value; the dry share of the blend keeps the original 32. That
// gives 16 + 36.31 = 52.31, whereas blending with the mirrored 96 would give about 84.31. The 95
// in the formula is P - 1 with P = 128 - 32, so the default modifier type mirrors as a velocity.
TEST(CurveFlip, BlendUsesTheUnflippedInput) {
    Modifier m = MakeCurve(CurveType::Power, 1.0);
    m.curveFlip = true;
    m.strength = 0.5;
    // 0.5 * 32 + 0.5 * (1 + 95^2 / 126)
    EXPECT_NEAR(m.EvaluateCurve(32), 52.31349206349206, kTolerance);
}

// With the flip applied, 32 would come out as 96 or 95. Input 0 is compared exactly: it must pass
// through as 0, neither mirrored to the top nor raised to the first point's output of 1.
TEST(CurveFlip, PointCurvesIgnoreFlip) {
    Modifier m = MakePointCurve(CurveType::Custom, {{1, 1}, {127, 127}}, kLinear);
    m.curveFlip = true;
    EXPECT_NEAR(m.EvaluateCurve(32), 32.0, kTolerance);
    EXPECT_EQ(m.EvaluateCurve(0), 0.0);
}

// The point at input 0 has output 100 and the blend is one half, so evaluating a point curve at 0
// would give 50. An exact 0 proves that the early return comes before both the curve and the
// blend. The flip is switched on only for non-parametric types, because on a parametric one it
// would turn 0 into the top of the range. The loop runs past the named types to include unknown
// ones.
TEST(CurveEvaluate, ZeroAndNegativeInputsPassUnchangedWithoutFlip) {
    for (int t = 0; t <= 12; ++t) {
        Modifier m = MakePointCurve(static_cast<CurveType>(t), {{0, 100}, {127, 127}}, kLinear);
        m.strength = 0.5;
        m.curveFlip = !IsParametricCurveType(m.curveType);  // flip is void for point curves
        EXPECT_EQ(m.EvaluateCurve(0.0), 0.0) << "type " << t;
        EXPECT_EQ(m.EvaluateCurve(-3.5), -3.5) << "type " << t;
    }
}

// ---- Input and output ranges ----

struct RangeCase {
    const char* name;
    CurveType curveType;
    double curveStrength;
    // Stored as bytes, so a row can hold values outside the usable 1..127, such as 0 or 200, and
    // check how they are pulled back in.
    uint8_t minIn, maxIn, minOut, maxOut;
    double x;
    double expected;
};

// Reversed bounds are put in order, not treated as an inverted curve: 96..32 reads as 32..96. When
// the bounds are equal there is no width to divide by, so c becomes the bound over 127 whatever
// the input. With a stored maximum of 0 both bounds become 1, c = 1/127, and the result is 1 +
// 126/127, about 1.99. A minimum of 0 has to be raised to 1 before c is computed, or input 64
// would give about 64.5 instead of 64.
TEST(CurveRanges, InputAndOutputBounds) {
    // Power with s = 0 is y = c, so the result is loOut + (hiOut - loOut) * c.
    const RangeCase cases[] = {
        {"below the input range", CurveType::Power, 0, 32, 96, 20, 100, 10, 20.0},
        {"at the low input bound", CurveType::Power, 0, 32, 96, 20, 100, 32, 20.0},
        {"middle: c = 32/64", CurveType::Power, 0, 32, 96, 20, 100, 64, 60.0},
        {"at the high input bound", CurveType::Power, 0, 32, 96, 20, 100, 96, 100.0},
        {"above the input range", CurveType::Power, 0, 32, 96, 20, 100, 120, 100.0},
        {"reversed bounds, low", CurveType::Power, 0, 96, 32, 100, 20, 32, 20.0},
        {"reversed bounds, middle", CurveType::Power, 0, 96, 32, 100, 20, 64, 60.0},
        {"reversed bounds, high", CurveType::Power, 0, 96, 32, 100, 20, 110, 100.0},
        {"bell falls back to loOut at the top", CurveType::Bell, 0, 32, 96, 20, 100, 96, 20.0},
        // equal bounds: c = 64/127 for every input, y = c^2, result 1 + 126 * (64/127)^2
        {"equal input bounds, low input", CurveType::Power, 1, 64, 64, 1, 127, 1, 32.99801599603199},
        {"equal input bounds, high input", CurveType::Power, 1, 64, 64, 1, 127, 127, 32.99801599603199},
        // a stored 0 acts as 1: c = (64 - 1) / 126, not 64/127
        {"min input 0 acts as 1", CurveType::Power, 0, 0, 127, 1, 127, 64, 64.0},
        {"min output 0 acts as 1", CurveType::Power, 0, 1, 127, 0, 127, 1, 1.0},
        {"max output above 127 acts as 127", CurveType::Power, 0, 1, 127, 1, 200, 127, 127.0},
        {"max input 0 acts as 1, so bounds are 1 and 1", CurveType::Power, 0, 1, 0, 1, 127, 50, 1.0 + 126.0 / 127.0},
    };
    for (const RangeCase& tc : cases) {
        Modifier m = MakeCurve(tc.curveType, tc.curveStrength);
        m.minInputVelocity = tc.minIn;
        m.maxInputVelocity = tc.maxIn;
        m.minOutputVelocity = tc.minOut;
        m.maxOutputVelocity = tc.maxOut;
        EXPECT_NEAR(m.EvaluateCurve(tc.x), tc.expected, kTolerance) << tc.name;
    }
}

// If the bounds applied here, input 50 would be raised to 60 and the output could not fall below
// 100, so a plain 50 rules out both.
TEST(CurveRanges, PointCurvesIgnoreRanges) {
    Modifier m = MakePointCurve(CurveType::Custom, {{1, 1}, {127, 127}}, kLinear);
    m.minInputVelocity = 60;
    m.minOutputVelocity = 100;
    EXPECT_NEAR(m.EvaluateCurve(50), 50.0, kTolerance);
}

// ---- Strength blending ----

TEST(CurveStrength, BlendsWithTheInput) {
    struct Case {
        double strength;
        double expected;  // (1 - strength) * 64 + strength * 32.5 (Power, s = 1, at 64)
    };
    // Strength is not capped at 1. At 1.5 the blend extrapolates past the curve: -0.5 * 64 + 1.5 *
    // 32.5 = 16.75.
    const Case cases[] = {{1.0, 32.5}, {0.0, 64.0}, {0.25, 56.125}, {1.5, 16.75}};
    for (const Case& tc : cases) {
        Modifier m = MakeCurve(CurveType::Power, 1.0);
        m.strength = tc.strength;
        EXPECT_NEAR(m.EvaluateCurve(64), tc.expected, kTolerance) << "strength " << tc.strength;
    }
}

// ---- Point curves through the modifier ----

struct PointCurveCase {
    const char* name;
    CurveType curveType;
    Points points;
    CurveInterpolation kind;
    double x;
    double expected;
};

// Evaluation uses whatever non-empty list it is given: the standard calibration here has three
// points where its defaults have five, and it is not replaced. Enforcing the count is left to
// EnsureCurvePoints. Outputs are limited to 1..127 once the input is positive, so a curve never
// turns a sounding value into 0.
TEST(CurvePointEvaluation, PointsDefaultsAndOutputClamp) {
    const Points calibration{{20, 5}, {70, 75}, {127, 127}};
    const PointCurveCase cases[] = {
        {"below the first point", CurveType::CalibrationStandard, calibration, kAkima, 10, 5.0},
        {"top point", CurveType::CalibrationStandard, calibration, kAkima, 127, 127.0},
        {"on a middle point", CurveType::CalibrationStandard, calibration, kAkima, 70, 75.0},
        // empty calibration lists use the type's defaults, which start at (5, 5)
        {"standard defaults", CurveType::CalibrationStandard, {}, kAkima, 3, 5.0},
        {"advanced defaults", CurveType::CalibrationAdvanced, {}, kLinear, 3, 5.0},
        {"simple defaults", CurveType::CalibrationSimple, {}, kMonotone, 3, 5.0},
        {"custom defaults start at (1, 1)", CurveType::Custom, {}, kLinear, 0.5, 1.0},
        // an empty profile stays empty: y = c, then 127 * c clamped to 1..127
        {"empty profile is the identity", CurveType::Profile, {}, kAkima, 3, 3.0},
        {"empty profile clamps to 1", CurveType::Profile, {}, kAkima, 0.5, 1.0},
        {"output 0 clamps to 1", CurveType::Custom, {{1, 0}, {127, 0}}, kLinear, 64, 1.0},
        {"input above 127", CurveType::Custom, {{1, 1}, {127, 127}}, kLinear, 300, 127.0},
        // an unknown curve type: 127 * c clamped to 1..127
        {"unknown type", static_cast<CurveType>(11), {}, kLinear, 50, 50.0},
        {"unknown type clamps to 1", static_cast<CurveType>(11), {}, kLinear, 0.5, 1.0},
        {"unknown type clamps to 127", static_cast<CurveType>(11), {}, kLinear, 300, 127.0},
    };
    for (const PointCurveCase& tc : cases) {
        const Modifier m = MakePointCurve(tc.curveType, tc.points, tc.kind);
        EXPECT_NEAR(m.EvaluateCurve(tc.x), tc.expected, kTolerance) << tc.name;
    }
}

// ---- InterpolateCurvePoints ----

struct InterpolationCase {
    const char* name;
    Points points;
    CurveInterpolation kind;
    double v;         // input on the 0..127 scale
    double expected;  // output on the 0..127 scale
};

// A failed check reports the location inside this helper, not the table row, so the streamed name
// is what identifies the case.
void CheckInterpolation(const InterpolationCase& tc) {
    EXPECT_NEAR(CurveAt(tc.points, tc.v, tc.kind), tc.expected, kTolerance) << tc.name;
}

// Outside the listed inputs the nearest end output is held, with no extrapolation. The line has
// slope 1, so extending it would give 0 at input 10 and 100 at input 110, where the rows expect 10
// and 90. Inputs -127 and 254 become x = -1 and x = 2, which are clamped to 0..1 first.
TEST(InterpolateCurvePoints, LinearAndEnds) {
    const Points line{{20, 10}, {100, 90}};
    const InterpolationCase cases[] = {
        {"below the first input", line, kLinear, 10, 10.0},
        {"above the last input", line, kLinear, 110, 90.0},
        {"middle", line, kLinear, 60, 50.0},
        {"x below 0 clamps", line, kLinear, -127, 10.0},
        {"x above 1 clamps", line, kLinear, 254, 90.0},
        // fewer than 3 points: the cubic kinds are linear, 0 + 64 * 0.5
        {"two points, monotone", {{0, 0}, {127, 64}}, kMonotone, 63.5, 32.0},
        {"two points, Akima", {{0, 0}, {127, 64}}, kAkima, 63.5, 32.0},
        {"two points, unknown kind", {{0, 0}, {127, 64}}, kUnknownKind, 63.5, 32.0},
        {"one point, below", {{40, 90}}, kAkima, 0, 90.0},
        {"one point, on it", {{40, 90}}, kLinear, 40, 90.0},
        {"one point, on it, step", {{40, 90}}, kStep, 40, 90.0},
        {"one point, above", {{40, 90}}, kMonotone, 127, 90.0},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
}

TEST(InterpolateCurvePoints, NoPointsReturnsClampedX) {
    const Points none;
    EXPECT_DOUBLE_EQ(InterpolateCurvePoints(none, 0.3, kAkima), 0.3);
    EXPECT_EQ(InterpolateCurvePoints(none, -1.0, kAkima), 0.0);
    EXPECT_EQ(InterpolateCurvePoints(none, 2.0, kLinear), 1.0);
}

// A point's output holds while the input is strictly below the next point's input, so 63.5 still
// gives 10 and 64 already gives 100. The three-point list repeats this at a middle and at a last
// input, since the end of the list is easy to treat differently by mistake.
TEST(InterpolateCurvePoints, StepHoldsWithStrictComparison) {
    const Points two{{0, 10}, {64, 100}};
    const Points three{{0, 10}, {64, 100}, {100, 30}};
    const InterpolationCase cases[] = {
        {"just below the second input", two, kStep, 63.5, 10.0},
        {"at the second input", two, kStep, 64, 100.0},
        {"above the last input", two, kStep, 127, 100.0},
        {"at the first input", two, kStep, 0, 10.0},
        {"at a middle input takes that point", three, kStep, 64, 100.0},
        {"just below the last input", three, kStep, 99.5, 100.0},
        {"at the last input", three, kStep, 100, 30.0},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
}

TEST(InterpolateCurvePoints, EqualInputs) {
    // Equal inputs keep their given order; the later one wins at that input.
    const Points jump{{30, 20}, {30, 80}, {127, 127}};
    const InterpolationCase cases[] = {
        {"at the shared input", jump, kLinear, 30, 80.0},
        {"below the shared input", jump, kLinear, 20, 20.0},
        // t = 48.5 / 97: 80 + 47 * 0.5
        {"segment after the shared input", jump, kLinear, 78.5, 103.5},
        // secant 0 across the jump; first tangent ((2*50 + 0) * 0.8 - 0) / 50 = 1.6, second 0;
        // Hermite at t = 0.5: 0.125 * 50 * 1.6 + 0.5 * 40
        {"cubic next to a vertical jump", {{0, 0}, {50, 40}, {50, 90}, {100, 100}}, kMonotone, 25, 30.0},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
}

TEST(InterpolateCurvePoints, MonotoneCubicTangents) {
    const Points rising{{0, 0}, {10, 10}, {20, 100}};
    const InterpolationCase cases[] = {
        // Flat first segment: the end tangent is 0 (not -2.5), so the curve stays at 50.
        {"flat first segment, no dip", {{0, 50}, {10, 50}, {20, 100}}, kMonotone, 3, 50.0},
        // same points, last segment: m1 = 0, m2 = (30 * 5 - 10 * 0) / 20 = 7.5;
        // Y = 0.5 * 50 + 0.5 * 100 - 0.125 * 10 * 7.5
        {"flat first segment, rising end", {{0, 50}, {10, 50}, {20, 100}}, kMonotone, 15, 65.625},
        // flat last segment: no overshoot above 50
        {"flat last segment, no overshoot", {{0, 0}, {10, 50}, {20, 50}}, kMonotone, 17, 50.0},
        // d = 1, 9: end m = (30 * 1 - 10 * 9) / 20 = -3 has the wrong sign -> 0;
        // interior m = 3 * 20 / (30 / 9 + 30 / 1) = 1.8; Y = 0.5 * 10 - 0.125 * 10 * 1.8
        {"end tangent against the secant", rising, kMonotone, 5, 2.75},
        // last tangent (30 * 9 - 10 * 1) / 20 = 13 (below 27); Y = 5 + 0.125*10*1.8 + 50 - 0.125*10*13
        {"one-sided last tangent", rising, kMonotone, 15, 41.0},
        // d = 2, -20: m = (21 * 2 + 10 * 20) / 11 = 22, limited to 3 * 2 = 6; interior 0;
        // Y = 0.125 * 10 * 6 + 0.5 * 20
        {"end tangent limited to 3 d", {{0, 0}, {10, 20}, {11, 0}}, kMonotone, 5, 17.5},
        {"unknown kind is monotone cubic", rising, kUnknownKind, 5, 2.75},
        {"unsorted points are sorted first", {{20, 100}, {0, 0}, {10, 10}}, kMonotone, 5, 2.75},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
}

// Missing secants are extended linearly: d[-1] = 2 * 1 - 9 = -7 and d[-2] = 2 * -7 - 1 = -15. The
// weight on the left secant comes from the pair on the right and the other way round, as
// |difference| + |sum| / 2. For m0 the pair 1, 9 gives 8 + 5 = 13 and the pair -15, -7 gives 8 +
// 11 = 19. These tangents can overshoot, so the result is clamped to the outputs at the two ends
// of the segment.
TEST(InterpolateCurvePoints, ModifiedAkimaTangents) {
    // d = 1, 9, extended: d[-2] = -15, d[-1] = -7, d[2] = 17, d[3] = 25.
    // m0 = (13 * -7 + 19 * 1) / 32 = -2.25, m1 = (21 * 1 + 11 * 9) / 32 = 3.75,
    // m2 = (29 * 9 + 13 * 17) / 42 = 482 / 42.
    const Points rising{{0, 0}, {10, 10}, {20, 100}};
    const InterpolationCase cases[] = {
        // t = 0.8: 0.032 * 10 * -2.25 + 0.896 * 10 - 0.128 * 10 * 3.75
        {"first segment", rising, kAkima, 8, 3.44},
        // Hermite gives -2.5 at t = 0.5; clamped to the segment's outputs 0..10
        {"first segment clamped", rising, kAkima, 5, 0.0},
        // t = 0.5: 5 + 0.125 * 10 * 3.75 + 50 - 0.125 * 10 * 482 / 42
        {"last segment", rising, kAkima, 15, 45.342261904761905},
        // plateau between two slopes: m1 = 3.75, m2 = -3.75 would rise to 107.03 at t = 0.25
        {"plateau does not overshoot", {{0, 0}, {10, 100}, {20, 100}, {30, 0}}, kAkima, 12.5, 100.0},
        // all secants 0: weights 0, tangent (0 + 0) / 2
        {"flat", {{0, 50}, {10, 50}, {20, 50}}, kAkima, 5, 50.0},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
}

// Both calls should interpolate the same ordered points, so the results are compared exactly,
// without a tolerance. The list is const, so sorting has to happen on a copy and leave the
// caller's order as it was. The inputs take in both ends, the middle point and one value inside
// each segment.
TEST(InterpolateCurvePoints, PointerOverloadSortsUnsortedPoints) {
    const Points unsorted{{20, 100}, {10, 10}, {0, 0}};
    for (const CurveInterpolation kind : {kLinear, kMonotone, kStep, kAkima}) {
        const Points sorted{{0, 0}, {10, 10}, {20, 100}};
        for (const double v : {0.0, 4.0, 10.0, 13.0, 20.0}) {
            EXPECT_EQ(InterpolateCurvePoints(unsorted.data(), unsorted.size(), v / 127.0, kind),
                      InterpolateCurvePoints(sorted.data(), sorted.size(), v / 127.0, kind))
                << "kind " << static_cast<int>(kind) << " v " << v;
        }
    }
}

// ---- Defaults and point repair ----

TEST(CurveDefaults, LevelsAndDefaultPoints) {
    // The three calibration defaults below draw their inputs from these levels: standard uses
    // five, advanced all eight and simple three. Changing a level means changing those
    // expectations as well.
    EXPECT_EQ(CalibrationLevels, (std::array<int, 8>{5, 30, 45, 60, 75, 90, 108, 127}));
    struct Case {
        CurveType type;
        Points expected;
    };
    const Case cases[] = {
        {CurveType::CalibrationStandard, {{5, 5}, {45, 45}, {75, 75}, {90, 90}, {127, 127}}},
        {CurveType::CalibrationAdvanced,
         {{5, 5}, {30, 30}, {45, 45}, {60, 60}, {75, 75}, {90, 90}, {108, 108}, {127, 127}}},
        {CurveType::CalibrationSimple, {{5, 5}, {60, 60}, {127, 127}}},
        // in = 1 + i * 126 / 4 rounded half away from zero: 32.5 -> 33, 95.5 -> 96
        {CurveType::Custom, {{1, 1}, {33, 33}, {64, 64}, {96, 96}, {127, 127}}},
        {CurveType::Profile, {}},
        {CurveType::Power, {}},
        {CurveType::Bell, {}},
        {static_cast<CurveType>(200), {}},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(DefaultCurvePoints(tc.type), tc.expected) << "type " << static_cast<int>(tc.type);
    }
}

// Checks raw numbers instead of enumerator names, so renumbering CurveType fails here. Going
// through the whole byte range also makes sure that unknown values count as non-parametric.
TEST(CurveDefaults, ParametricTypes) {
    for (int t = 0; t <= 255; ++t) {
        const bool expected = t == 0 || t == 1 || t == 2 || t == 7 || t == 8 || t == 9;
        EXPECT_EQ(IsParametricCurveType(static_cast<CurveType>(t)), expected) << "type " << t;
    }
}

// Inputs start at 0 and grow by step, and outStep may be negative for a falling line. The casts
// would wrap silently, so callers must keep results within a byte: Line(20, 6, 127, -6) ends at
// input 114 and output 127 - 19 * 6 = 13.
Points Line(int count, int step, int firstOut, int outStep) {
    Points points;
    for (int i = 0; i < count; ++i) {
        points.push_back({static_cast<uint8_t>(i * step), static_cast<uint8_t>(firstOut + i * outStep)});
    }
    return points;
}

// Custom curves keep 2 to 16 points and fall back to the defaults below 2. Calibration curves need
// exactly as many points as their defaults. Only the count is judged, not the values: the falling
// oddStandard list is kept for the standard type, yet replaced for the advanced one, which needs
// eight. Profile and parametric types are left alone even when their list would be wrong for
// another type.
TEST(CurvePointRepair, EnsureCurvePoints) {
    const Points twoPoints{{10, 20}, {100, 30}};
    const Points sixteen = Line(16, 8, 0, 8);
    const Points oddStandard{{1, 9}, {2, 8}, {3, 7}, {4, 6}, {5, 5}};
    struct Case {
        const char* name;
        CurveType type;
        Points points;
        Points expected;
    };
    const Case cases[] = {
        {"custom, none", CurveType::Custom, {}, DefaultCurvePoints(CurveType::Custom)},
        {"custom, one", CurveType::Custom, {{3, 4}}, DefaultCurvePoints(CurveType::Custom)},
        {"custom, two kept", CurveType::Custom, twoPoints, twoPoints},
        {"custom, sixteen kept", CurveType::Custom, sixteen, sixteen},
        {"standard, wrong count", CurveType::CalibrationStandard, twoPoints,
         DefaultCurvePoints(CurveType::CalibrationStandard)},
        {"standard, five kept", CurveType::CalibrationStandard, oddStandard, oddStandard},
        {"advanced, five replaced", CurveType::CalibrationAdvanced, oddStandard,
         DefaultCurvePoints(CurveType::CalibrationAdvanced)},
        {"simple, none", CurveType::CalibrationSimple, {}, DefaultCurvePoints(CurveType::CalibrationSimple)},
        {"profile kept", CurveType::Profile, {{3, 4}}, {{3, 4}}},
        {"parametric kept", CurveType::Power, twoPoints, twoPoints},
    };
    for (const Case& tc : cases) {
        Modifier m = MakePointCurve(tc.type, tc.points, kAkima);
        m.EnsureCurvePoints();
        EXPECT_EQ(m.curvePoints, tc.expected) << tc.name;
    }
}

TEST(CurvePointRepair, EnsureResamplesMoreThanSixteenCustomPoints) {
    // 20 points on out = 127 - in for in = 0, 6, .., 114, linear. New inputs
    // 1 + i * 8.4 rounded; outputs 127 - in, and 13 (the last point's output) beyond 114.
    Modifier m = MakePointCurve(CurveType::Custom, Line(20, 6, 127, -6), kLinear);
    // Sixteen points leave fifteen steps across 1..127, hence 126 / 15 = 8.4. For i = 4 the input
    // is 34.6, rounded to 35, and the line gives 127 - 35 = 92.
    m.EnsureCurvePoints();
    const Points expected{{1, 126}, {9, 118}, {18, 109}, {26, 101}, {35, 92},  {43, 84},  {51, 76},  {60, 67},
                          {68, 59}, {77, 50}, {85, 42},  {93, 34},  {102, 25}, {110, 17}, {119, 13}, {127, 13}};
    EXPECT_EQ(m.curvePoints, expected);
}

// Resampling reads the current curve with its own interpolation kind at evenly spaced, rounded
// inputs from 1 to 127. When the count already matches, nothing is touched: the two-point row
// stays unsorted and keeps its output of 0, which a real resample would raise to 1. An empty list
// is first filled with the five-point diagonal, so asking for five then returns that diagonal
// unchanged.
TEST(CurvePointRepair, ResampleCurvePoints) {
    struct Case {
        const char* name;
        Points points;
        CurveInterpolation kind;
        unsigned count;
        Points expected;
    };
    const Points diagonal = DefaultCurvePoints(CurveType::Custom);
    const Case cases[] = {
        {"diagonal to three", diagonal, kAkima, 3, {{1, 1}, {64, 64}, {127, 127}}},
        {"empty starts from the diagonal", {}, kAkima, 3, {{1, 1}, {64, 64}, {127, 127}}},
        {"count 0 acts as 2", diagonal, kMonotone, 0, {{1, 1}, {127, 127}}},
        {"same count leaves the points alone", {{50, 0}, {10, 127}}, kAkima, 2, {{50, 0}, {10, 127}}},
        {"empty with count 5 is the diagonal", {}, kAkima, 5, diagonal},
        {"outputs clamp to 1", {{1, 0}, {127, 0}}, kLinear, 3, {{1, 1}, {64, 1}, {127, 1}}},
        // inputs 1, 33, 64, 96, 127 against the step at 64
        {"step", {{0, 10}, {64, 100}}, kStep, 5, {{1, 10}, {33, 10}, {64, 100}, {96, 100}, {127, 100}}},
    };
    for (const Case& tc : cases) {
        Modifier m = MakePointCurve(CurveType::Custom, tc.points, tc.kind);
        m.ResampleCurvePoints(tc.count);
        EXPECT_EQ(m.curvePoints, tc.expected) << tc.name;
    }
}

TEST(CurvePointRepair, ResampleClampsCountToSixteen) {
    Modifier m = MakePointCurve(CurveType::Custom, {}, kAkima);
    m.ResampleCurvePoints(100);
    // This has to be an ASSERT: the lines below read the front, the second and the last element,
    // which would be undefined on a shorter list.
    ASSERT_EQ(m.curvePoints.size(), 16u);
    EXPECT_EQ(m.curvePoints.front(), (CurvePoint{1, 1}));
    EXPECT_EQ(m.curvePoints[1], (CurvePoint{9, 9}));  // 1 + 126 / 15 = 9.4
    EXPECT_EQ(m.curvePoints.back(), (CurvePoint{127, 127}));
}

// ---- Untrusted points and inputs ----

TEST(CurveBadInput, InterpolationStaysDefined) {
    Points many;  // more points than fit the sorting buffer on the stack, in reverse order
    for (int i = 99; i >= 0; --i) many.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    // Seventy points at one input make every segment zero-width, so any division by a segment's
    // width would produce infinity or NaN.
    Points sameInput;
    for (int i = 0; i < 70; ++i) sameInput.push_back({64, static_cast<uint8_t>(i)});
    const Points sets[] = {
        {},
        {{40, 90}},
        {{90, 10}, {10, 90}, {50, 50}, {50, 0}},
        {{64, 10}, {64, 20}, {64, 30}},
        {{0, 0}, {0, 127}, {127, 0}, {127, 127}},
        many,
        sameInput,
    };
    // These are normalised inputs handed straight to the interpolation, not values on the 0..127
    // scale, so 3.0 already lies beyond the upper end.
    const double xs[] = {kNaN, -kInf, kInf, -1e300, 1e300, -0.5, 0.0, 0.25, 64.0 / 127.0, 1.0, 3.0};
    const CurveInterpolation kinds[] = {kLinear, kMonotone,    kStep,
                                        kAkima,  kUnknownKind, static_cast<CurveInterpolation>(255)};
    for (const Points& points : sets) {
        for (const CurveInterpolation kind : kinds) {
            for (const double x : xs) {
                const double y = InterpolateCurvePoints(points, x, kind);
                // Both comparisons are false for NaN, so this one condition rejects NaN as well as
                // values out of range.
                EXPECT_TRUE(y >= 0.0 && y <= 1.0)
                    << points.size() << " points, kind " << static_cast<int>(kind) << ", x " << x << " -> " << y;
            }
        }
    }
}

TEST(CurveBadInput, DefinedValues) {
    Points many;
    for (int i = 99; i >= 0; --i) many.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    Points sameInput;
    for (int i = 0; i < 70; ++i) sameInput.push_back({64, static_cast<uint8_t>(i)});
    // The reversed list becomes the diagonal 0..99 once sorted, so linear and cubic both return
    // the input. The seventy points at 64 have outputs 0 to 69 in list order. Below 64 the first
    // output holds and above it the last. At 64 itself the result is 1, from the second point,
    // which also depends on the sort keeping equal inputs in order.
    const InterpolationCase cases[] = {
        {"many unsorted points", many, kLinear, 50.5, 50.5},
        {"many unsorted points, cubic", many, kMonotone, 20.25, 20.25},
        {"same input, below", sameInput, kAkima, 10, 0.0},
        // the first segment is the vertical jump from the first to the second point
        {"same input, on it", sameInput, kAkima, 64, 1.0},
        {"same input, above", sameInput, kAkima, 100, 69.0},
    };
    for (const InterpolationCase& tc : cases) CheckInterpolation(tc);
    // NaN acts as the clamp's lower bound
    EXPECT_EQ(InterpolateCurvePoints(Points{}, kNaN, kLinear), 0.0);
    EXPECT_NEAR(127.0 * InterpolateCurvePoints(Points{{0, 10}, {127, 90}}, kNaN, kAkima), 10.0, kTolerance);
}

TEST(CurveBadInput, EvaluateCurveStaysDefined) {
    struct Case {
        const char* name;
        CurveType curveType;
        bool flip;
        double x;
        double expected;
    };
    // With a curve strength of 0 the power family is the identity, so these rows isolate how the
    // input is handled. Flipping positive infinity gives P = -infinity, which clamps to the low
    // end, and a huge negative input flips to the top. The finite results at infinity also require
    // the blend not to use the raw input: at strength 1 its dry weight is 0, and 0 * infinity is
    // NaN.
    const Case cases[] = {
        {"NaN acts as 0", CurveType::Power, false, kNaN, 0.0},
        {"NaN acts as 0, flipped: P = 128", CurveType::Power, true, kNaN, 127.0},
        {"NaN on a point curve", CurveType::Custom, false, kNaN, 0.0},
        {"infinity", CurveType::Power, false, kInf, 127.0},
        {"infinity, flipped", CurveType::Power, true, kInf, 1.0},
        {"infinity on a point curve", CurveType::Custom, false, kInf, 127.0},
        {"huge", CurveType::Bell, false, 1e300, 1.0},
        {"huge negative passes through", CurveType::Power, false, -1e300, -1e300},
        {"huge negative, flipped", CurveType::Power, true, -1e300, 127.0},
        {"negative infinity passes through", CurveType::Sigmoid, false, -kInf, -kInf},
    };
    for (const Case& tc : cases) {
        Modifier m = MakeCurve(tc.curveType, 0.0);
        m.curveFlip = tc.flip;
        EXPECT_EQ(m.EvaluateCurve(tc.x), tc.expected) << tc.name;
    }
}

// Only the range is fixed here, not the value a NaN setting produces. A NaN result would fail the
// check, since it compares false with both limits.
TEST(CurveBadInput, OddSettingsStayInRange) {
    // NaN strengths, widths and shapes of the families still give an output in range.
    for (const int t : {0, 1, 2, 7, 8, 9}) {
        Modifier m = MakeCurve(static_cast<CurveType>(t), kNaN);
        m.curveWidth = kNaN;
        m.curveShape = kNaN;
        for (const double x : {1.0, 64.0, 127.0}) {
            const double y = m.EvaluateCurve(x);
            EXPECT_TRUE(y >= 1.0 && y <= 127.0) << "type " << t << " x " << x << " -> " << y;
        }
    }
}

}  // namespace
}  // namespace Korvane

namespace Korvane {
namespace {

// Integral inputs are served from a per-thread memo of recent curve settings: more distinct
// curves than it holds, and settings edited in place, must never return another curve's value.
TEST(CurveMemo, RotatingManyCurvesGivesEachItsOwnValues) {
    std::vector<Modifier> curves;
    const CurveType families[] = {CurveType::Power,          CurveType::Logarithmic, CurveType::Sigmoid,
                                  CurveType::CompressExpand, CurveType::Crossfade,   CurveType::Bell};
    for (CurveType family : families) {
        for (double s : {-4.0, 2.5}) curves.push_back(MakeCurve(family, s));
    }
    // The bell ignores curve strength, so without this edit the last two curves would have
    // identical values and mixing them up would go unnoticed. It also means the memo has to tell
    // settings apart by width, not just by type and strength.
    curves[11].curveWidth = 0.6;
    // Reference: each curve alone on a fresh thread, so its memo holds nothing else.
    std::vector<std::array<double, 128>> expected(curves.size());
    for (size_t i = 0; i < curves.size(); ++i) {
        // Joining at once means only one thread writes to expected at a time, and the captured
        // references, including the loop variable i, stay valid while the thread runs.
        std::thread([&, i] {
            for (int x = 0; x < 128; ++x) expected[i][x] = curves[i].EvaluateCurve(x);
        }).join();
    }
    // Twelve settings in rotation: every curve is evicted before it comes back.
    for (int round = 0; round < 2; ++round) {
        // The curve index is the innermost loop so that the settings change on each call. With x
        // innermost, one curve would run 128 times in a row and the memo would hardly be stressed.
        // The comparison is exact because a remembered value must equal a freshly computed one bit
        // for bit.
        for (int x = 0; x < 128; ++x) {
            for (size_t i = 0; i < curves.size(); ++i) {
                ASSERT_EQ(curves[i].EvaluateCurve(x), expected[i][x]) << i << " at " << x;
            }
        }
    }
}

// The same object is edited between calls, so a memo that recognised a curve by its address would
// return the old value. The last step goes back to strength 1.0 with a different output maximum:
// reusing the first entry would give 32.5, while the right answer is 1 + 63 * 0.25 = 16.75.
TEST(CurveMemo, EditedSettingsAreNeverServedStale) {
    Modifier edited = MakeCurve(CurveType::Power, 1.0);
    EXPECT_DOUBLE_EQ(edited.EvaluateCurve(64), 32.5);  // 1 + 126 * (63/126)^2
    edited.curveStrength = 0.0;
    EXPECT_DOUBLE_EQ(edited.EvaluateCurve(64), 64.0);
    edited.curveStrength = 1.0;
    edited.maxOutputVelocity = 64;
    EXPECT_DOUBLE_EQ(edited.EvaluateCurve(64), 1 + 63 * 0.25);
}

}  // namespace
}  // namespace Korvane
