/*
 * Checks how a modifier chain becomes a plotted curve, from the bare functions up to the drawn
 * editor. EvaluateChainForPlot turns one input into a point of a square, SampleCurve calls such a
 * function over the input range and adds points at jumps, and CurvePlotCache keeps the result
 * until the chain, kind, note or side changes. Chains with Lua scripts are sampled under a time
 * limit per frame, so their curves may take many frames, with the last whole curve shown
 * meanwhile. The fixture at the end draws real ImGui frames for dragging, selection and the
 * pruning of script states; it saves and restores the shared limits, selection and axis lock.
 */
#include "windows/CurveEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/shaping/LuaModifier.h"
#include "imgui_internal.h"
#include "tests/ui/InputFrames.h"

namespace {

using Korvane::CurveType;
using Korvane::Modifier;
using Korvane::ModifierType;

Modifier PointCurve(std::vector<CurvePoint> points, CurveInterpolation interpolation = CurveInterpolation::Linear) {
    Modifier m;
    m.type = ModifierType::VelocityCurve;
    m.curveType = CurveType::Custom;
    m.curvePoints = std::move(points);
    m.calibrationInterpolation = interpolation;
    return m;
}

Modifier Script(const std::string& text) {
    Modifier m;
    m.type = ModifierType::LuaScript;
    m.luaScript = text;
    return m;
}

Modifier Transpose(int8_t by) {
    Modifier m;
    m.type = ModifierType::Transpose;
    m.transpose = by;
    return m;
}

// Defines the callback of each plot kind, so the script halves the value whichever kind a test
// plots.
const char* kHalvingScript =
    "function onNoteOn(n, v, c, i) return n, v / 2 end\n"
    "function onCC(n, v, c, i) return n, v / 2 end\n"
    "function onAftertouch(n, v, c, i) return n, v / 2 end\n";

// A square of 300 px spanning 40 to 340 both ways. Screen y grows downwards, so bottom is the
// larger y and a higher output has a smaller one. lo is the lowest input: 1 for velocity, 0 for
// the other kinds.
CurvePlotSquare Square(double lo) {
    CurvePlotSquare sq;
    sq.left = 40.0f;
    sq.bottom = 340.0f;
    sq.side = 300.0f;
    sq.lo = lo;
    return sq;
}

std::vector<ImVec2> SampleWhole(const std::vector<Modifier>& chain, CurvePlotKind kind, const CurvePlotSquare& sq) {
    std::vector<ImVec2> points;
    // The callback never refuses, so SampleCurve must run to the end and return true.
    EXPECT_TRUE(SampleCurve(points, sq.lo, [&](double x, ImVec2& p) {
        p = EvaluateChainForPlot(chain, kind, 255, sq, x);
        return true;
    }));
    return points;
}

TEST(CurvePlot, ChainsThatLeaveTheValueAloneDrawTheDiagonal) {
    // Sends each input to 127. If an inactive curve still ran, the line would lie flat along the
    // top instead of on the diagonal.
    Modifier inactive = PointCurve({{1, 127}, {127, 127}});
    inactive.active = false;
    Modifier inactiveCc = inactive;
    inactiveCc.type = ModifierType::ControlChangeCurve;
    struct Case {
        const char* name;
        std::vector<Modifier> chain;
    };
    const std::vector<Case> cases = {{"empty", {}},
                                     {"inactive curves", {inactive, inactiveCc}},
                                     {"note modifiers only", {Transpose(12), Transpose(-3)}}};
    for (const Case& c : cases) {
        for (CurvePlotKind kind : {CurvePlotKind::Velocity, CurvePlotKind::ControlChange, CurvePlotKind::Aftertouch}) {
            const CurvePlotSquare sq = Square(kind == CurvePlotKind::Velocity ? 1.0 : 0.0);
            const std::vector<ImVec2> points = SampleWhole(c.chain, kind, sq);
            // One point for each whole input: 127 for velocities 1 to 127, 128 for values 0 to
            // 127. A straight line gets no extra points.
            ASSERT_EQ(points.size(), static_cast<size_t>(128 - sq.lo)) << c.name;
            for (const ImVec2& p : points) {
                // On the diagonal: as far right of the left edge as up from the bottom.
                EXPECT_NEAR(p.x - sq.left, sq.bottom - p.y, 1e-3) << c.name;
            }
            EXPECT_FLOAT_EQ(points.front().x, sq.left);
            EXPECT_FLOAT_EQ(points.back().y, sq.bottom - sq.side);
        }
    }
}

TEST(CurvePlot, EachKindRunsItsOwnCurveModifierOnly) {
    Modifier velocity = PointCurve({{1, 127}, {127, 127}});
    Modifier cc = velocity;
    cc.type = ModifierType::ControlChangeCurve;
    Modifier aftertouch = velocity;
    aftertouch.type = ModifierType::AftertouchCurve;
    const std::vector<Modifier> chain = {velocity, cc, aftertouch};
    struct Case {
        CurvePlotKind kind;
        std::vector<Modifier> only;
    };
    for (const Case& c : std::vector<Case>{{CurvePlotKind::Velocity, {velocity}},
                                           {CurvePlotKind::ControlChange, {cc}},
                                           {CurvePlotKind::Aftertouch, {aftertouch}}}) {
        EXPECT_EQ(RunChainForPlot(chain, c.kind, 255, 20.0), RunChainForPlot(c.only, c.kind, 255, 20.0));
        EXPECT_EQ(RunChainForPlot(chain, c.kind, 255, 20.0), 127.0);
    }
    // A chain that holds just the control change curve leaves a velocity of 20 as it is, though
    // that curve would make it 127.
    EXPECT_EQ(RunChainForPlot({cc}, CurvePlotKind::Velocity, 255, 20.0), 20.0);
}

TEST(CurvePlot, KeyFilterSeesThePlotsNote) {
    Modifier top = PointCurve({{1, 127}, {127, 127}});
    // Note 64 lies within 60 to 72 and gets the curve, note 40 does not and keeps its 30. The
    // value 255 stands for no note and passes the filter.
    top.keyMask.min = 60;
    top.keyMask.max = 72;
    EXPECT_EQ(RunChainForPlot({top}, CurvePlotKind::Velocity, 255, 30.0), 127.0);  // no particular note
    EXPECT_EQ(RunChainForPlot({top}, CurvePlotKind::Velocity, 64, 30.0), 127.0);
    EXPECT_EQ(RunChainForPlot({top}, CurvePlotKind::Velocity, 40, 30.0), 30.0);
}

TEST(CurvePlot, AllToTopIsAFlatLineFromVelocityOne) {
    // The range starts at 1, so the first point at the left edge is already at the top; there is
    // no ramp from an input of 0.
    const CurvePlotSquare sq = Square(1.0);
    const std::vector<ImVec2> points = SampleWhole({PointCurve({{1, 127}, {127, 127}})}, CurvePlotKind::Velocity, sq);
    ASSERT_EQ(points.size(), 127u);  // nothing to refine
    EXPECT_FLOAT_EQ(points.front().x, sq.left);
    for (const ImVec2& p : points) EXPECT_FLOAT_EQ(p.y, sq.bottom - sq.side);
}

TEST(CurvePlot, AStepIsRefinedToHalfAPixelOrTenBisections) {
    const CurvePlotSquare sq = Square(1.0);
    const std::vector<ImVec2> points = SampleWhole(
        {PointCurve({{1, 10}, {64, 120}, {127, 120}}, CurveInterpolation::Step)}, CurvePlotKind::Velocity, sq);
    // One velocity step is 300 / 126 = 2.38 px wide; halved ten times (1024 parts) it is about
    // 0.0023 px.
    const float finestStep = sq.side / 126.0f / 1024.0f;
    size_t bigJumps = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        const float dx = points[i].x - points[i - 1].x;
        const float dy = std::fabs(points[i].y - points[i - 1].y);
        ASSERT_GT(dx, 0.0f) << i;
        // The output rises from 10 to 120, about 262 px, so this one segment stays taller than
        // half a pixel however often it is halved. What ends the refinement there is the limit of
        // ten, which shows in the segment's width.
        if (dy > 0.5f) {
            ++bigJumps;
            EXPECT_LE(dx, finestStep * 1.01f) << i;  // a near-vertical segment
        }
    }
    EXPECT_EQ(bigJumps, 1u);
    EXPECT_GT(points.size(), 127u);
    // Each bisection adds one midpoint, and only the half that holds the jump is split again, so
    // ten bisections add at most ten points.
    EXPECT_LE(points.size(), 127u + 10u);
}

TEST(CurvePlot, RefusedEvaluationStopsTheSamplingWhereItWas) {
    const CurvePlotSquare sq = Square(1.0);
    const std::vector<Modifier> chain = {PointCurve({{1, 1}, {127, 127}})};
    // Forty evaluations succeed and the 41st is refused. The first point costs one and each
    // further point two, so 1 + 19 * 2 = 39 pay for 20 points; the 40th evaluates the next input
    // and the refusal falls on its midpoint, so that step is not kept.
    int allowed = 40;
    std::vector<ImVec2> points;
    EXPECT_FALSE(SampleCurve(points, sq.lo, [&](double x, ImVec2& p) {
        if (allowed-- == 0) return false;
        p = EvaluateChainForPlot(chain, CurvePlotKind::Velocity, 255, sq, x);
        return true;
    }));
    // Each step of the diagonal costs its integer input and one midpoint: the list holds the
    // whole curve's first points up to the last finished step.
    const std::vector<ImVec2> whole = SampleWhole(chain, CurvePlotKind::Velocity, sq);
    ASSERT_EQ(points.size(), 20u);
    // Compared exactly: a stopped run computes its points just as a whole one does, so there is no
    // rounding to allow for.
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, whole[i].x) << i;
}

TEST(CurvePlot, DraggedPointsClampOntoTheSquareAndTheLockKeepsTheOutput) {
    const CurvePlotSquare sq = Square(1.0);  // x 40..340, y 40..340
    // Worked example: a mouse x of 190 is (190 - 40) / 300 = 0.5 of the width, so the input is 1 +
    // 0.5 * 126 = 64. In the last row x = 41.2 gives 1.50, rounded to 2, and y = 338.9 gives 1.46,
    // rounded to 1. The locked rows keep the starting output of 90.
    struct Case {
        ImVec2 mouse;
        bool locked;
        CurvePoint expected;
    };
    const CurvePoint start{30, 90};
    for (const Case& c : std::vector<Case>{{{190, 190}, true, {64, 90}},
                                           {{190, 190}, false, {64, 64}},
                                           {{-500, 900}, false, {1, 1}},
                                           {{900, -500}, false, {127, 127}},
                                           {{900, -500}, true, {127, 90}},
                                           {{41.2f, 338.9f}, false, {2, 1}}}) {
        const CurvePoint p = DraggedCurvePoint(start, c.mouse, sq, c.locked);
        EXPECT_EQ(p.in, c.expected.in) << c.mouse.x << "," << c.mouse.y;
        EXPECT_EQ(p.out, c.expected.out) << c.mouse.x << "," << c.mouse.y;
    }
}

TEST(CurvePlot, LiveMarkersFadeOverFiveSeconds) {
    struct Case {
        uint64_t now;
        int64_t time;
        float styleAlpha;
        float alpha;
    };
    // The marker starts at 0.65 times the style's alpha and fades evenly: after 2500 of 5000 ms
    // half is left, 0.325. One millisecond before the end the even fade would still give 0.00013,
    // yet zero is expected, so so faint a marker already counts as gone.
    for (const Case& c : std::vector<Case>{{10'000, 10'000, 1.0f, 0.65f},
                                           {12'500, 10'000, 1.0f, 0.325f},
                                           {10'000, 10'000, 0.5f, 0.325f},
                                           {14'999, 10'000, 1.0f, 0.0f},
                                           {15'000, 10'000, 1.0f, 0.0f},
                                           {9'000, 10'000, 1.0f, 0.0f}})  // stamped after now: never shown
        EXPECT_NEAR(LiveCurveMarkerAlpha(c.now, c.time, c.styleAlpha), c.alpha, 1e-5) << c.now - c.time;
}

// ---- kept curves of chains without scripts

Modifier Parametric(CurveType type, double strength) {
    Modifier m;
    m.type = ModifierType::VelocityCurve;
    m.curveType = type;
    m.curveStrength = strength;
    return m;
}

// What the cache is given besides itself: a change to any of these fields has to lead to a new
// curve.
struct PlotInputs {
    std::vector<Modifier> chain;
    CurvePlotKind kind = CurvePlotKind::Velocity;
    uint8_t note = 255;
    float side = 300.0f;
};

// The curve computed from scratch, relative to the square's bottom-left corner.
std::vector<ImVec2> FreshCurve(const PlotInputs& in) {
    // The cache keeps its points relative to the bottom-left corner, so the square sits at the
    // origin and the points above the bottom have negative y.
    CurvePlotSquare sq;
    sq.left = 0.0f;
    sq.bottom = 0.0f;
    sq.side = in.side;
    sq.lo = in.kind == CurvePlotKind::Velocity ? 1.0 : 0.0;
    std::vector<ImVec2> points;
    EXPECT_TRUE(SampleCurve(points, sq.lo, [&](double x, ImVec2& p) {
        p = EvaluateChainForPlot(in.chain, in.kind, in.note, sq, x);
        return true;
    }));
    return points;
}

// Exact equality without a tolerance: a kept or spread-out curve has to be the very one computed
// in a single run.
bool SamePoints(const std::vector<ImVec2>& a, const std::vector<ImVec2>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

PlotInputs MixedChain() {
    PlotInputs in;
    Modifier bell = Parametric(CurveType::Bell, 0.2);
    Modifier cc = Parametric(CurveType::Power, 0.5);
    cc.type = ModifierType::ControlChangeCurve;
    Modifier aftertouch = Parametric(CurveType::Sigmoid, -0.4);
    aftertouch.type = ModifierType::AftertouchCurve;
    Modifier upper = Parametric(CurveType::CompressExpand, 0.6);
    upper.keyMask.min = 60;
    upper.keyMask.max = 72;
    // ChainChanges addresses these modifiers by index (0 power, 2 points, 3 bell, 6 key range, 7
    // logarithmic), so a new one belongs at the end or the indexes there must move with it.
    in.chain = {Parametric(CurveType::Power, 0.4),
                Transpose(5),
                PointCurve({{1, 1}, {40, 90}, {127, 127}}),
                bell,
                cc,
                aftertouch,
                upper,
                Parametric(CurveType::Logarithmic, -0.3)};
    return in;
}

struct ChainChange {
    const char* name;
    std::function<void(PlotInputs&)> change;
};

// Each change has to alter the curve of MixedChain as drawn for note 64, because
// ExpectKeptUntilChanged fails on a change that does not show. The changes of kind pass this too,
// since the chain holds a control change and an aftertouch curve of its own.
std::vector<ChainChange> ChainChanges() {
    return {
        {"curve strength", [](PlotInputs& in) { in.chain[0].curveStrength = 0.7; }},
        {"blend strength", [](PlotInputs& in) { in.chain[3].strength = 0.5; }},
        {"bell width", [](PlotInputs& in) { in.chain[3].curveWidth = 0.6; }},
        {"curve type", [](PlotInputs& in) { in.chain[0].curveType = CurveType::Sigmoid; }},
        {"invert", [](PlotInputs& in) { in.chain[7].curveInvert = !in.chain[7].curveInvert; }},
        {"flip", [](PlotInputs& in) { in.chain[0].curveFlip = true; }},
        {"output range", [](PlotInputs& in) { in.chain[0].maxOutputVelocity = 100; }},
        {"input range", [](PlotInputs& in) { in.chain[0].minInputVelocity = 30; }},
        {"modifier type", [](PlotInputs& in) { in.chain[0].type = ModifierType::AftertouchCurve; }},
        {"deactivated", [](PlotInputs& in) { in.chain[2].active = false; }},
        {"activated", [](PlotInputs& in) { in.chain[7].active = true; }},  // off in the base, below
        {"reordered", [](PlotInputs& in) { std::swap(in.chain[0], in.chain[2]); }},
        {"removed", [](PlotInputs& in) { in.chain.erase(in.chain.begin() + 3); }},
        {"added", [](PlotInputs& in) { in.chain.push_back(Parametric(CurveType::Crossfade, 0.5)); }},
        {"point dragged",
         [](PlotInputs& in) {
             CurvePlotSquare sq;
             sq.side = in.side;
             CurvePoint& point = in.chain[2].curvePoints[1];
             // Moves the point with the editor's own drag function and the lock off, so input and
             // output may both change.
             point = DraggedCurvePoint(point, ImVec2(0.3f * sq.side, -0.2f * sq.side), sq, false);
         }},
        {"point added",
         [](PlotInputs& in) {
             // The new point goes to the end of the list, after {127, 127}, so this case also
             // covers points that are not sorted by input.
             in.chain[2].curvePoints.push_back({90, 20});
         }},
        {"interpolation", [](PlotInputs& in) { in.chain[2].calibrationInterpolation = CurveInterpolation::Step; }},
        {"key range", [](PlotInputs& in) { in.chain[6].keyMask.max = 63; }},
        {"note", [](PlotInputs& in) { in.note = 40; }},
        {"kind: control change", [](PlotInputs& in) { in.kind = CurvePlotKind::ControlChange; }},
        {"kind: aftertouch", [](PlotInputs& in) { in.kind = CurvePlotKind::Aftertouch; }},
        {"side", [](PlotInputs& in) { in.side = 180.0f; }},
    };
}

// The cache computes the curve once, keeps it for an equal chain, and computes it again after the
// change. nextFrame starts a frame before each update, as the plot is drawn once a frame.
void ExpectKeptUntilChanged(PlotInputs in, const ChainChange& c, const std::function<void()>& nextFrame) {
    // Switching a modifier on only changes something if it was off when the first curve was taken.
    if (std::string(c.name) == "activated") in.chain[7].active = false;
    CurvePlotCache cache;
    nextFrame();
    // True means that the update did sampling work, false that the kept curve still fits.
    EXPECT_TRUE(UpdateCurvePlotCache(cache, in.chain, in.kind, in.note, in.side)) << c.name;
    ASSERT_TRUE(cache.complete) << c.name;
    const std::vector<ImVec2> before = cache.points;
    EXPECT_TRUE(SamePoints(before, FreshCurve(in))) << c.name;
    // An equal chain elsewhere (the property panel plots a fresh copy each frame) keeps the curve.
    const std::vector<Modifier> copy = in.chain;
    // The copy holds equal values at another address, so the cache must compare contents, not
    // where the chain lives.
    nextFrame();
    EXPECT_FALSE(UpdateCurvePlotCache(cache, copy, in.kind, in.note, in.side)) << c.name;
    EXPECT_EQ(CurvePlotScriptCallsThisFrame(), 0) << c.name;
    EXPECT_TRUE(SamePoints(CurvePlotPoints(cache, in.side), before)) << c.name;

    // The caller's chain changes under the cache, which therefore needs its own copy of what it
    // last sampled; a kept pointer would compare the chain with itself and miss the change.
    c.change(in);  // in place, as the editors change a plotted chain
    const std::vector<ImVec2> fresh = FreshCurve(in);
    // Guards the table: if a change left the curve as it was, the checks below would say nothing
    // about resampling.
    ASSERT_FALSE(SamePoints(fresh, before)) << c.name << ": the change must show in the curve";
    nextFrame();
    EXPECT_TRUE(UpdateCurvePlotCache(cache, in.chain, in.kind, in.note, in.side)) << c.name;
    ASSERT_TRUE(cache.complete) << c.name;
    EXPECT_TRUE(SamePoints(cache.points, fresh)) << c.name;
    // Once the changed chain is sampled it is the kept one, and a further frame computes nothing.
    nextFrame();
    EXPECT_FALSE(UpdateCurvePlotCache(cache, in.chain, in.kind, in.note, in.side)) << c.name;
}

TEST(CurvePlotCache, KeepsTheCurveForAnEqualChainAndSamplesAgainOnEveryChange) {
    for (const ChainChange& c : ChainChanges()) {
        PlotInputs in = MixedChain();
        // With note 64 the modifier limited to 60 to 72 takes part, even after the transpose by 5
        // to 69. The cases that set the upper key to 63 or the note to 40 then switch it off.
        in.note = 64;
        // These chains hold no scripts and no ImGui frame is open here, so there is none to
        // advance.
        ExpectKeptUntilChanged(in, c, [] {});
    }
}

TEST(CurvePlotCache, ChainsAreComparedFieldByFieldAndFloatsBitForBit) {
    const std::vector<Modifier> base = MixedChain().chain;
    struct Case {
        const char* name;
        std::function<void(std::vector<Modifier>&)> change;
        bool same;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Settings that do not shape a velocity curve count as well, such as the script text of a
    // curve modifier or an output channel. That may cost a needless sampling but cannot leave an
    // old curve on show.
    const std::vector<Case> cases = {
        {"copy", [](std::vector<Modifier>&) {}, true},
        {"negative zero", [](std::vector<Modifier>& c) { c[0].curveStrength = 0.0; }, false},
        {"script text of a curve", [](std::vector<Modifier>& c) { c[0].luaScript += " "; }, false},
        {"channel out", [](std::vector<Modifier>& c) { c[1].channelOut = 9; }, false},
        {"key mask bits", [](std::vector<Modifier>& c) { c[6].keyMask.m1 &= ~1ull; }, false},
        {"channel mask", [](std::vector<Modifier>& c) { c[6].channelMask = 1; }, false},
        {"scale", [](std::vector<Modifier>& c) { c[1].scaleType = 3; }, false},
        {"one point out", [](std::vector<Modifier>& c) { c[2].curvePoints[1].out = 91; }, false},
        {"shorter", [](std::vector<Modifier>& c) { c.pop_back(); }, false},
    };
    for (const Case& c : cases) {
        std::vector<Modifier> a = base;
        // Negative zero equals 0.0 under == but has other bits, so the "negative zero" case tells
        // a comparison of bits from one of values.
        a[0].curveStrength = -0.0;
        std::vector<Modifier> b = a;
        c.change(b);
        EXPECT_EQ(SameChainForPlot(a, b), c.same) << c.name;
        // Compared both ways round, so the shorter chain is once the first argument and once the
        // second.
        EXPECT_EQ(SameChainForPlot(b, a), c.same) << c.name;
    }
    // The same NaN is the same setting: no endless resampling.
    std::vector<Modifier> a = base;
    // NaN is unequal to itself under ==, which would make a chain that holds one look changed in
    // each frame.
    a[3].curveShape = nan;
    EXPECT_TRUE(SameChainForPlot(a, std::vector<Modifier>(a)));
}

// ---- drawn plots

class CurvePlotFrames : public ::testing::Test {
protected:
    // The script cache, the limits, the lock and the selection are shared by the whole program, so
    // each test starts from known values and TearDown puts them back.
    void SetUp() override {
        Korvane::ClearLuaScriptCache();
        saved_ = PlotScriptLimits;
        CurveOutputAxisLocked = true;
        SelectedCurvePoint = {};
    }
    void TearDown() override {
        PlotScriptLimits = saved_;
        Korvane::ClearLuaScriptCache();
        CurveOutputAxisLocked = true;
        SelectedCurvePoint = {};
    }
    // Draws the editable plot of chain in a 400 px child and returns its square.
    CurvePlotSquare Draw(std::vector<Modifier>& chain, bool preview = false) {
        ImGui::BeginChild("##plot_host", ImVec2(400, 400));
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        DrawCurveEditor({{&chain, IM_COL32(255, 128, 0, 255)}}, kNoId, 255, preview, 0.0f, false, false, false);
        ImGui::EndChild();
        CurvePlotSquare sq;
        // Repeats the editor's margins: 32 px on the left, 4 on the right and 8 above. If the
        // editor's layout changes, these must follow, or the mouse positions below miss the
        // handles.
        sq.side = width - 36.0f;
        sq.left = origin.x + 32.0f;
        sq.bottom = origin.y + 8.0f + sq.side;
        return sq;
    }
    static ImVec2 At(const CurvePlotSquare& sq, CurvePoint p) {
        // The way from a point to the screen for the range 1 to 127: {64, 64} is 63 / 126 = 0.5
        // along both sides, the middle of the square.
        return ImVec2(sq.left + (p.in - 1) / 126.0f * sq.side, sq.bottom - (p.out - 1) / 126.0f * sq.side);
    }

    InputFrames frames_;
    CurvePlotScriptLimits saved_;
};

TEST_F(CurvePlotFrames, DraggingAHandleMovesThePointAlongTheUnlockedAxes) {
    for (bool locked : {true, false}) {
        CurveOutputAxisLocked = locked;
        // The transpose comes first, so the dragged curve is modifier 1 and a selection that
        // ignored the index would be noticed.
        std::vector<Modifier> chain = {Transpose(1), PointCurve({{1, 1}, {40, 90}, {127, 127}})};
        frames_.Frame(ImVec2(0, 0), false);
        CurvePlotSquare sq = Draw(chain);
        frames_.Frame(ImVec2(0, 0), false);
        // Taken from the second frame, since a window's first frame draws nothing.
        sq = Draw(chain);
        const ImVec2 handle = At(sq, chain[1].curvePoints[1]);
        // The mouse first rests on the handle with the button up, so the next frame is a fresh
        // press on it and not a button dragged in from elsewhere.
        frames_.Frame(handle, false);
        Draw(chain);
        frames_.Frame(handle, true);
        Draw(chain);
        EXPECT_EQ(SelectedCurvePoint.curve, 0);
        EXPECT_EQ(SelectedCurvePoint.modifier, 1);
        EXPECT_EQ(SelectedCurvePoint.point, 1);
        // Far beyond the square's top right: clamped to 127.
        frames_.Frame(ImVec2(sq.left + sq.side + 300, sq.bottom - sq.side - 300), true);
        Draw(chain);
        EXPECT_EQ(chain[1].curvePoints[1].in, 127);
        // With the lock on, just the input follows the mouse and the output keeps its 90.
        EXPECT_EQ(chain[1].curvePoints[1].out, locked ? 90 : 127);
        frames_.Frame(ImVec2(sq.left + sq.side + 300, sq.bottom - sq.side - 300), false);
        Draw(chain);
        // The release ends the drag and clears the selection, so later mouse movement does not
        // move the point.
        EXPECT_EQ(SelectedCurvePoint.point, -1);
        // On a slow frame the motion arrives with the release: the point ends where it let go.
        chain[1].curvePoints[1] = {40, 90};
        const ImVec2 start = At(sq, chain[1].curvePoints[1]);
        // ImGui joins two presses close in time and place into a double click; the idle frames put
        // time between this press and the earlier one on the same handle.
        for (int i = 0; i < 30; ++i) {
            frames_.Frame(start, false);
            Draw(chain);
        }
        frames_.Frame(start, true);
        Draw(chain);
        // The button is already up when the mouse arrives at {64, 64}, so the editor has to apply
        // the last movement before it lets go of the point.
        frames_.Frame(At(sq, CurvePoint{64, 64}), false);
        Draw(chain);
        EXPECT_EQ(chain[1].curvePoints[1].in, 64);
        EXPECT_EQ(chain[1].curvePoints[1].out, locked ? 90 : 64);
    }
}

TEST_F(CurvePlotFrames, AHeldPointIsSelectedOnlyInItsOwnEditor) {
    // Two modifiers' panels, each plotting its own one-modifier chain (same curve and indices).
    std::vector<Modifier> first = {PointCurve({{1, 1}, {40, 90}, {127, 127}})};
    std::vector<Modifier> second = {PointCurve({{1, 1}, {40, 90}, {127, 127}})};
    CurvePlotSquare sq;
    // The vertices the second plot draws this frame.
    const auto frame = [&](ImVec2 mouse, bool down) {
        frames_.Frame(mouse, down);
        sq = Draw(first);
        ImGui::PushID("second");
        // Beyond the 400 px of the first plot, so the two do not overlap and the mouse on the
        // first handle is not over the second plot.
        ImGui::SetCursorScreenPos(ImVec2(600, 0));
        (void)Draw(second);
        ImGui::PopID();
        int vertices = 0;
        for (ImGuiWindow* window : GImGui->Windows)
            if (window->Active && std::string(window->Name).find("second") != std::string::npos)
                vertices += window->DrawList->VtxBuffer.Size;
        return vertices;
    };
    (void)frame(ImVec2(0, 0), false);
    (void)frame(ImVec2(0, 0), false);
    // The square belongs to the first plot, so the press below lands on the first editor's handle.
    const ImVec2 handle = At(sq, first[0].curvePoints[1]);
    const int idle = frame(handle, false);
    EXPECT_EQ(frame(handle, true), idle);
    EXPECT_EQ(SelectedCurvePoint.point, 1);
    // Curve, modifier and point indexes are the same in both editors; the modifier's own id is
    // what tells them apart.
    EXPECT_EQ(SelectedCurvePoint.modifierId, first[0].uniqueId);
    EXPECT_EQ(frame(handle, true), idle);
    EXPECT_EQ(second[0].curvePoints[1].in, 40);
}

TEST_F(CurvePlotFrames, APreviewHasNoHandles) {
    std::vector<Modifier> chain = {PointCurve({{1, 1}, {40, 90}, {127, 127}})};
    frames_.Frame(ImVec2(0, 0), false);
    CurvePlotSquare sq = Draw(chain, true);
    frames_.Frame(ImVec2(0, 0), false);
    sq = Draw(chain, true);
    const ImVec2 handle = At(sq, chain[0].curvePoints[1]);
    // Hover, press and hold at the place where an editable plot has its handle: none of them may
    // select or move the point.
    for (bool down : {false, true, true}) {
        frames_.Frame(handle, down);
        Draw(chain, true);
    }
    EXPECT_EQ(SelectedCurvePoint.point, -1);
    EXPECT_EQ(chain[0].curvePoints[1].in, 40);
}

TEST_F(CurvePlotFrames, AFinishedScriptCurveIsKeptUntilTheScriptOrAnyOtherFieldChanges) {
    PlotScriptLimits.timePerFrameNs = std::numeric_limits<int64_t>::max();  // whole in one frame
    std::vector<ChainChange> changes = ChainChanges();
    // The script is appended to the eight modifiers of MixedChain, so it has index 8.
    changes.push_back({"script text", [](PlotInputs& in) {
                           in.chain[8].luaScript =
                               "function onNoteOn(n, v, c, i) return n, v / 3 end\n"
                               "function onCC(n, v, c, i) return n, v / 3 end\n"
                               "function onAftertouch(n, v, c, i) return n, v / 3 end\n";
                       }});
    changes.push_back({"script deactivated", [](PlotInputs& in) { in.chain[8].active = false; }});
    for (const ChainChange& c : changes) {
        PlotInputs in = MixedChain();
        in.note = 64;
        in.chain.push_back(Script(kHalvingScript));
        // The script calls are counted per frame, so each update gets a new frame; otherwise calls
        // of an earlier update would still be in the count.
        ExpectKeptUntilChanged(in, c, [this] { frames_.Frame(ImVec2(0, 0), false); });
    }
}

TEST_F(CurvePlotFrames, ScriptTimeIsCappedPerFrameAndTheSpreadCurveEqualsAWholeOne) {
    struct Case {
        int scripts;
        int64_t timePerFrameNs;
        bool oneFrame;
    };
    // With no time at all a frame still makes one evaluation, so a curve always gets finished, one
    // evaluation after another. With three scripts that one evaluation still runs the whole chain.
    for (const Case& c : std::vector<Case>{{1, std::numeric_limits<int64_t>::max(), true},
                                           {1, 0, false},     // the time is spent after the first call
                                           {3, 0, false}}) {  // one evaluation always runs
        PlotScriptLimits.timePerFrameNs = c.timePerFrameNs;
        std::vector<Modifier> chain = {PointCurve({{1, 1}, {64, 100}, {127, 127}})};
        for (int i = 0; i < c.scripts; ++i) chain.push_back(Script(kHalvingScript));
        CurvePlotCache cache;
        size_t recordedBefore = 0;
        int frames = 0;
        // The limit on frames ends the loop should a curve never complete; the ASSERT after it
        // then reports that.
        while (!cache.complete && frames < 2000) {
            frames_.Frame(ImVec2(0, 0), false);
            ++frames;
            EXPECT_TRUE(UpdateCurvePlotCache(cache, chain, CurvePlotKind::Velocity, 255, 300.0f));
            if (!cache.complete) {
                // An unfinished frame adds exactly one recorded evaluation to those of earlier
                // frames, so work already done is kept and not repeated.
                EXPECT_EQ(cache.recorded.size() - recordedBefore, 1u);
                // One evaluation runs each script of the chain once, so the calls in a frame equal
                // the number of scripts.
                EXPECT_EQ(CurvePlotScriptCallsThisFrame(), c.scripts);
                recordedBefore = cache.recorded.size();
            }
        }
        ASSERT_TRUE(cache.complete) << c.scripts;
        CurvePlotSquare local;
        local.side = 300.0f;
        local.left = 0.0f;
        local.bottom = 0.0f;
        local.lo = 1.0;
        // Sampled in one go in the same corner-relative square as the cache, so that both lists
        // can be compared exactly.
        const std::vector<ImVec2> whole = SampleWhole(chain, CurvePlotKind::Velocity, local);
        EXPECT_TRUE(SamePoints(cache.points, whole)) << c.scripts;
        if (c.oneFrame)
            EXPECT_EQ(frames, 1);
        else
            EXPECT_GE(frames, static_cast<int>(whole.size()));  // one evaluation a frame
        // Done: later frames run no script.
        frames_.Frame(ImVec2(0, 0), false);
        EXPECT_FALSE(UpdateCurvePlotCache(cache, chain, CurvePlotKind::Velocity, 255, 300.0f));
        EXPECT_EQ(CurvePlotScriptCallsThisFrame(), 0);
    }
}

TEST_F(CurvePlotFrames, AChangedScriptChainShowsTheLastWholeCurveUntilTheNewOneIsDone) {
    PlotScriptLimits.timePerFrameNs = 0;
    std::vector<Modifier> chain = {Script(kHalvingScript)};
    CurvePlotCache cache;
    // At one evaluation a frame the first curve needs many frames; the bound keeps a curve that
    // never completes from looping forever.
    for (int i = 0; i < 1000 && !cache.complete; ++i) {
        frames_.Frame(ImVec2(0, 0), false);
        UpdateCurvePlotCache(cache, chain, CurvePlotKind::Velocity, 255, 300.0f);
    }
    ASSERT_TRUE(cache.complete);
    const std::vector<ImVec2> halved = cache.points;
    // The plot is of velocities, so the note callback is enough. It leaves the value alone, which
    // would put the last point at the top instead of about halfway up.
    chain[0].luaScript = "function onNoteOn(n, v, c, i) return n, v end";
    frames_.Frame(ImVec2(0, 0), false);
    // True because a sample was taken, though the new curve is far from whole.
    EXPECT_TRUE(UpdateCurvePlotCache(cache, chain, CurvePlotKind::Velocity, 255, 300.0f));
    EXPECT_FALSE(cache.complete);
    std::vector<ImVec2> shown = CurvePlotPoints(cache, 300.0f);
    ASSERT_EQ(shown.size(), halved.size());
    EXPECT_FLOAT_EQ(shown.back().y, halved.back().y);
    // Drawn larger meanwhile: the old curve is scaled, not resampled at once.
    shown = CurvePlotPoints(cache, 600.0f);
    // The points are relative to the bottom-left corner, so showing a 300 px curve at 600 px just
    // doubles them.
    EXPECT_FLOAT_EQ(shown.back().y, 2.0f * halved.back().y);
    // Changed again before the new curve is whole: still the last whole one.
    chain[0].luaScript = "function onNoteOn(n, v, c, i) return n, v / 4 end";
    frames_.Frame(ImVec2(0, 0), false);
    // The second script never got its whole curve, so there is none of it to show: the halved
    // curve stays, and sampling starts over for the third script.
    UpdateCurvePlotCache(cache, chain, CurvePlotKind::Velocity, 255, 300.0f);
    ASSERT_FALSE(cache.complete);
    shown = CurvePlotPoints(cache, 300.0f);
    ASSERT_EQ(shown.size(), halved.size());
    EXPECT_FLOAT_EQ(shown.back().y, halved.back().y);
}

TEST_F(CurvePlotFrames, ScriptStatesOfModifiersNoLongerPlottedArePruned) {
    PlotScriptLimits.timePerFrameNs = std::numeric_limits<int64_t>::max();
    std::vector<Modifier> first = {Script(kHalvingScript)};
    // All three modifiers have the same text, yet three states are expected below: a state belongs
    // to a modifier, not to its script text.
    std::vector<Modifier> second = {Script(kHalvingScript), Script(kHalvingScript)};
    frames_.Frame(ImVec2(0, 0), false);  // the window's first frame draws nothing
    frames_.Frame(ImVec2(0, 0), false);
    // Both plots are drawn in the same parent window, so the pushed id keeps their ImGui ids
    // apart.
    ImGui::PushID(1);
    Draw(first);
    ImGui::PopID();
    Draw(second);
    // States are pruned at the end of the frame, after all plots are drawn; before that a plot
    // still to come could lose its state.
    EndCurvePlotFrame();
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 3u);
    frames_.Frame(ImVec2(0, 0), false);
    Draw(second);
    EndCurvePlotFrame();
    // The first chain was not drawn in this frame, so its one state is gone and the two of the
    // second chain remain.
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 2u);
    // An inactive script keeps its state while its chain is plotted; removed, it goes.
    second[1].active = false;
    frames_.Frame(ImVec2(0, 0), false);
    Draw(second);
    EndCurvePlotFrame();
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 2u);
    second.pop_back();
    frames_.Frame(ImVec2(0, 0), false);
    Draw(second);
    EndCurvePlotFrame();
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 1u);
    frames_.Frame(ImVec2(0, 0), false);
    // A frame without any plot leaves no state in use, so the cache ends up empty.
    EndCurvePlotFrame();
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 0u);
}

}  // namespace
