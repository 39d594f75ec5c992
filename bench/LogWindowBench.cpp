// The log window's frame CPU with a long history against a short one, in a headless ImGui context
// (no renderer; NewFrame, the window, Render) at 1280 x 800 with the built-in font. The window is
// at its default place and size; every entry is shown (all four level filters on), a quarter of
// them long enough to wrap and every tenth holding a link. Argument: the entries in the history
// (filled directly: the log writer itself keeps fewer).
#include <benchmark/benchmark.h>

#include <string>

#include "formats/EditorState.h"
#include "imgui.h"
#include "services/Log.h"
#include "services/locale/Localisation.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/LogWindow.h"

namespace {

void BM_LogWindowFrame(benchmark::State& state) {
    CreateHeadlessImGuiContext();
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    (void)SetLanguage("en-US");
    CurrentEditorState = EditorState();
    CurrentEditorState.logVisible = true;
    CurrentEditorState.showInfoLogs = CurrentEditorState.showDebugLogs = true;
    LogHistory.clear();
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        std::string text = "Port " + std::to_string(i) + " connected.";
        if (i % 4 == 1)
            for (int k = 0; k < 3; ++k) text += " It took a while because the device was busy with another program.";
        if (i % 10 == 3) text += " See https://korvane.app/docs/ports for help.";
        LogHistory.push_back({static_cast<LogLevel>(i % 4), std::move(text), 17410916960000000 + i * 10'000'000});
    }
    const auto frame = [] {
        ImGui::NewFrame();
        DrawLogWindow();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    };
    for (int i = 0; i < 3; ++i) frame();  // placed and sized
    for (auto _ : state) frame();
    LogHistory.clear();
    CurrentEditorState = EditorState();
    ImGui::DestroyContext();
}
BENCHMARK(BM_LogWindowFrame)->Arg(100)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace
