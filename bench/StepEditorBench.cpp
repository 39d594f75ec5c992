// The arpeggiator editor's frame CPU with a long pattern against a short one, in a headless ImGui
// context (no renderer; NewFrame, the window, Render):
// - the whole editor window at a fixed 760 x 750, all four sections open, as it first opens;
// - the same window scrolled to the bottom, so the step rows fill what the window shows;
// - the step editor alone in a fixed 760 x 750 window.
// Every lane holds values (ties, mutes, offsets, ranges), so every bar, block and label is drawn.
// Argument: the step count (4 or 128).
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdint>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "services/locale/Localisation.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/ProcessorEditor.h"
#include "windows/StepEditor.h"

namespace {

class HeadlessContext {
public:
    HeadlessContext() {
        CreateHeadlessImGuiContext();
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        (void)SetLanguage("en-US");
    }
    ~HeadlessContext() { ImGui::DestroyContext(); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;
};

Korvane::Processor FilledProcessor(uint32_t steps) {
    Korvane::Processor processor;
    Korvane::ArpeggiatorSettings& s = processor.settings;
    s.stepCount = steps;
    s.ResizeSteps();
    for (uint32_t i = 0; i < steps; ++i) {
        const int k = static_cast<int>(i);
        s.stepOffsets[i] = static_cast<int8_t>((k * 5) % 25 - 12);
        s.stepMuted[i] = i % 7 == 3;
        s.stepTies[i] = i % 5 == 1;
        s.stepVelocityOffsets[i] = static_cast<int8_t>((k * 37) % 255 - 127);
        s.stepGateLength[i] = static_cast<uint8_t>(20 + (k * 13) % 81);
        s.stepTimingOffsetsMs[i] = static_cast<int16_t>((k * 17) % 201 - 100);
        s.stepPitchRandomnessMin[i] = -3;
        s.stepPitchRandomnessMax[i] = 5;
        s.stepVelocityRandomnessMin[i] = -20;
        s.stepVelocityRandomnessMax[i] = 30;
        s.stepGateRandomnessMin[i] = -10;
        s.stepGateRandomnessMax[i] = 10;
        s.stepTimingRandomnessMinMs[i] = -5;
        s.stepTimingRandomnessMaxMs[i] = 15;
    }
    return processor;
}

enum class View { Window, WindowScrolled, StepsAlone };

void RunFrames(benchmark::State& state, View view) {
    HeadlessContext context;
    Route route;
    route.name = "Bench";
    route.processors.push_back(FilledProcessor(static_cast<uint32_t>(state.range(0))));
    bool open = true;
    const char* const title = "###processor_editor_bench";
    auto frame = [&] {
        ImGui::NewFrame();
        if (view == View::StepsAlone) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(760, 750));
            ImGui::Begin("##steps_bench", nullptr, ImGuiWindowFlags_NoSavedSettings);
            ImGui::BeginChild("ArpeggiatorStepsChild", ImVec2(0, 0), ImGuiChildFlags_None);
            DrawArpeggiatorStepEditor(route.processors[0].settings);
            ImGui::EndChild();
            ImGui::End();
        } else {
            DrawProcessorEditorWindow(route, route.processors[0], "bench", &open, true);
        }
        ImGui::Render();
    };
    for (int i = 0; i < 3; ++i) frame();
    if (view != View::StepsAlone) {
        ImGui::SetWindowPos(title, ImVec2(0, 0));
        ImGui::SetWindowSize(title, ImVec2(760, 750));
    }
    for (int i = 0; i < 3; ++i) frame();
    if (view == View::WindowScrolled) {
        // The content child, scrolled to its end: the step rows fill the window.
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (window->ParentWindow != nullptr && window->ParentWindow->ParentWindow == nullptr &&
                strstr(window->Name, "ArpeggiatorContent") != nullptr)
                window->ScrollTarget.y = FLT_MAX;
        for (int i = 0; i < 3; ++i) frame();
    }
    for (auto _ : state) frame();
    state.counters["steps"] = static_cast<double>(state.range(0));
}

void BM_ArpeggiatorEditorFrame(benchmark::State& state) { RunFrames(state, View::Window); }
BENCHMARK(BM_ArpeggiatorEditorFrame)->Arg(4)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ArpeggiatorEditorFrameScrolledToSteps(benchmark::State& state) { RunFrames(state, View::WindowScrolled); }
BENCHMARK(BM_ArpeggiatorEditorFrameScrolledToSteps)->Arg(4)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_StepEditorAloneFrame(benchmark::State& state) { RunFrames(state, View::StepsAlone); }
BENCHMARK(BM_StepEditorAloneFrame)->Arg(4)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
