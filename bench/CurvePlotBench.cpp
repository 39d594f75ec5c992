// The curve plot in a headless ImGui frame (new frame, a 520 px window with the plot, render):
// an empty chain, a chain of 16 modifiers (its curve kept between frames, and changed every frame
// as a dragged point changes it), and the same chain with a script modifier, whose
// script time is capped per frame and its calls spread over frames. For the script chains a curve is
// resampled from scratch once it is whole (a transpose, which the velocity plot does not see,
// alternates, so the script is not compiled again), so every frame of a sampling is measured;
// "worst_frame_us" is the largest per-position median over the samplings (places most samplings
// reach), "frames_per_curve" how many frames one whole curve takes, "whole_curve_frame_us" a frame
// that draws the finished curve without running the script (kept as a plain chain's curve is).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/shaping/LuaModifier.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/CurveEditor.h"

using namespace Korvane;

namespace {

class HeadlessUi {
public:
    HeadlessUi() {
        CreateHeadlessImGuiContext();
        ThemePalette = BuildThemePalette(0, kDefaultAccentColor);
    }
    ~HeadlessUi() {
        ImGui::DestroyContext();
        ClearLuaScriptCache();
    }
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    static void Frame(std::vector<Modifier>& chain) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(520, 520));
        ImGui::Begin("##curve_plot_bench", nullptr, ImGuiWindowFlags_NoSavedSettings);
        DrawCurveEditor({{&chain, IM_COL32(120, 170, 255, 255)}}, kNoId, 255, true, 8.0f, true, false, false);
        ImGui::End();
        EndCurvePlotFrame();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
};

Modifier Velocity(CurveType type, double strength, double width = 0.3, double shape = 2.0) {
    Modifier m;
    m.type = ModifierType::VelocityCurve;
    m.curveType = type;
    m.curveStrength = strength;
    m.curveWidth = width;
    m.curveShape = shape;
    return m;
}

Modifier Points(CurveType type, int count) {
    Modifier m;
    m.type = ModifierType::VelocityCurve;
    m.curveType = type;
    m.calibrationInterpolation = CurveInterpolation::MonotoneCubic;
    if (type == CurveType::Custom) {
        for (int i = 0; i < count; ++i) {
            const int in = 1 + i * 126 / (count - 1);
            m.curvePoints.push_back({static_cast<uint8_t>(in), static_cast<uint8_t>(1 + in * in / 127)});
        }
    }
    m.EnsureCurvePoints();
    return m;
}

Modifier Other(ModifierType type) {
    Modifier m;
    m.type = type;
    m.transpose = 5;
    m.scaleType = 1;
    m.channelOut = 3;
    return m;
}

// Velocity curves of every kind between note modifiers, as a long route chain holds them.
std::vector<Modifier> SixteenModifiers() {
    return {Velocity(CurveType::Power, 0.4),
            Other(ModifierType::Transpose),
            Velocity(CurveType::Sigmoid, 0.3),
            Other(ModifierType::Scale),
            Velocity(CurveType::CompressExpand, -0.2),
            Other(ModifierType::Channel),
            Points(CurveType::Custom, 8),
            Other(ModifierType::Transpose),
            Velocity(CurveType::Logarithmic, 0.2),
            Other(ModifierType::Scale),
            Points(CurveType::CalibrationStandard, 5),
            Other(ModifierType::Channel),
            Velocity(CurveType::Crossfade, 0.3),
            Other(ModifierType::Transpose),
            Velocity(CurveType::Bell, 0.1, 0.4, 2.0),
            Velocity(CurveType::Power, -0.3)};
}

// Chain evaluations one whole curve needs at a 460 px plot side.
double EvaluationsPerCurve(const std::vector<Modifier>& chain) {
    CurvePlotSquare square;
    square.side = 460.0f;
    int count = 0;
    std::vector<ImVec2> points;
    (void)SampleCurve(points, square.lo, [&](double x, ImVec2& p) {
        ++count;
        p = EvaluateChainForPlot(chain, CurvePlotKind::Velocity, 255, square, x);
        return true;
    });
    return count;
}

void BM_CurvePlotFrame(benchmark::State& state, std::vector<Modifier> chain) {
    HeadlessUi ui;
    for (int i = 0; i < 3; ++i) HeadlessUi::Frame(chain);  // the window's first frames draw nothing
    for (auto _ : state) HeadlessUi::Frame(chain);
    state.counters["evaluations"] = EvaluationsPerCurve(chain);
}

// Every frame a point of the custom curve moves, as while it is dragged: the kept curve never holds.
void BM_CurvePlotDragFrames(benchmark::State& state) {
    HeadlessUi ui;
    std::vector<Modifier> chain = SixteenModifiers();
    CurvePoint& point = chain[6].curvePoints[3];
    for (int i = 0; i < 3; ++i) HeadlessUi::Frame(chain);
    bool alternate = false;
    for (auto _ : state) {
        alternate = !alternate;
        point.out = static_cast<uint8_t>(alternate ? point.out + 1 : point.out - 1);
        HeadlessUi::Frame(chain);
    }
}

void BM_CurvePlotScriptFrames(benchmark::State& state, const char* body) {
    HeadlessUi ui;
    PlotScriptLimits = {};
    std::vector<Modifier> chain = SixteenModifiers();
    Modifier script;
    script.type = ModifierType::LuaScript;
    script.luaScript = std::string("function onNoteOn(n, v, c, i)\n") + body + "\nend\n";
    chain.insert(chain.begin() + 8, script);
    Modifier& transpose = chain[1];
    for (int i = 0; i < 3; ++i) HeadlessUi::Frame(chain);

    std::vector<std::vector<double>> byPosition;  // frame times (us) by the frame's place in its sampling
    std::vector<double> whole;                    // frames that draw the whole curve and run no script
    size_t position = 0;
    size_t samplings = 0;
    bool alternate = false;
    for (auto _ : state) {
        if (position == 0) {  // start over: another chain, the same curve
            alternate = !alternate;
            transpose.transpose = alternate ? 6 : 5;
        }
        const auto start = std::chrono::steady_clock::now();
        HeadlessUi::Frame(chain);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (byPosition.size() <= position) byPosition.emplace_back();
        byPosition[position].push_back(us);
        // Whole once a frame runs no script; that frame ends this sampling.
        if (CurvePlotScriptCallsThisFrame() == 0) {
            byPosition[position].pop_back();
            whole.push_back(us);
            position = 0;
            ++samplings;
        } else {
            ++position;
        }
    }
    double worst = 0.0;
    // Places that only a few samplings reach (the curve's length varies a little with the budget
    // each frame got) give no steady median.
    const size_t enough = std::max<size_t>(5, samplings / 4);
    for (std::vector<double>& times : byPosition) {
        if (times.size() < enough) continue;
        std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
        worst = std::max(worst, times[times.size() / 2]);
    }
    state.counters["worst_frame_us"] = worst;
    if (!whole.empty()) {
        std::nth_element(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2), whole.end());
        state.counters["whole_curve_frame_us"] = whole[whole.size() / 2];
    }
    state.counters["frames_per_curve"] =
        samplings > 0 ? static_cast<double>(state.iterations()) / static_cast<double>(samplings) : 0.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_CurvePlotFrame, empty_chain, std::vector<Modifier>{})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CurvePlotFrame, sixteen_modifiers, SixteenModifiers())->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurvePlotDragFrames)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CurvePlotScriptFrames, sixteen_and_a_script, "  return n, v * 0.9")->Unit(benchmark::kMicrosecond);
// Every call runs into the script's instruction limit.
BENCHMARK_CAPTURE(BM_CurvePlotScriptFrames, sixteen_and_a_busy_script,
                  "  local x = 0\n  for k = 1, 1e9 do x = x + k end\n  return n, v")
    ->Unit(benchmark::kMicrosecond);
