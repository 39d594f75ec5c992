// The instance bridge end to end: from a desktop edit (an editing session's chain changed, then
// the frame's UpdateVstInstanceEditors, which writes the command) until the first block that the
// built plug-in bundle, loaded by our test host with its bridge thread under a private app data
// folder, processes with the new chain. The host processes a 512-sample block about every
// millisecond; the edits alternate between Transpose +12 and an empty chain, 100 per run, each
// after a random pause within one polling period, and the latencies' median, 99th percentile and
// maximum are reported against two bridge polling periods.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "formats/EditorState.h"
#include "formats/InstanceBridge.h"
#include "imgui.h"
#include "tests/formats/TempFolder.h"
#include "tests/ui/ImGuiFrame.h"
#include "tests/plugin/TestHost.h"
#include "ui/Theme.h"
#include "windows/RunningInstances.h"
#include "windows/VstInstances.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The plug-in's bridge thread applies commands and then waits this long before its next pass.
constexpr double kBridgePollingPeriodMs = 250.0;
constexpr int kEdits = 100;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t SteadyMs() { return static_cast<uint64_t>(NowMs()); }

// A processor created through the factory and set up as a host does.
struct HostedPlugin {
    TestHost::HostApplication host;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;

    explicit HostedPlugin(IPluginFactory* factory) {
        PClassInfo info{};
        factory->getClassInfo(0, &info);
        if (factory->createInstance(info.cid, IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk)
            std::abort();
        component->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
        component->initialize(&host);
        ProcessSetup setup{kRealtime, kSample32, 512, 44100.0};
        processor->setupProcessing(setup);
        component->setActive(true);
        processor->setProcessing(true);
    }
    ~HostedPlugin() {
        processor->setProcessing(false);
        component->setActive(false);
        component->terminate();
        processor->release();
        component->release();
    }

    int Block(bool noteOn) { return TestHost::Note60BlockPitch(processor, noteOn); }
};

// One drawn frame of the program's instance handling (scan when due, window, sessions).
void ProgramFrame() {
    ScanRunningInstancesWhenDue(SteadyMs());
    DrawVstPluginsWindow();
    UpdateVstInstanceEditors();
    ImGui::EndFrame();
    ImGui::NewFrame();
}

void BM_InstanceBridgeEditToFirstProcessedBlock(benchmark::State& state) {
    const TempFolder folder;  // outlives the module below
    if (folder.path().empty()) std::abort();
    setenv("LOCALAPPDATA", folder.path().c_str(), 1);  // before the bundle's first instance reads it

    std::unique_ptr<TestHost::LoadedModule> module = TestHost::LoadBundle(KORVANE_PLUGIN_BUNDLE);
    if (!module->factory) {
        state.SkipWithError(module->error.c_str());
        return;
    }
    CreateHeadlessImGuiContext();
    ImGui::NewFrame();
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    std::vector<double> latencies;
    {
        HostedPlugin plugin(module->factory);
        // Wait (20 s at most) for the instance to be listed, then open its session.
        const double listDeadline = NowMs() + 20000.0;
        while (RunningInstances.empty() && NowMs() < listDeadline) {
            ProgramFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (RunningInstances.empty()) {
            state.SkipWithError("the instance was not listed");
            return;
        }
        OpenVstInstanceSession(RunningInstances.front());
        VstInstanceSession& session = VstInstanceSessions.at(RunningInstances.front().instanceId);
        Korvane::Modifier transpose;
        transpose.type = Korvane::ModifierType::Transpose;
        transpose.transpose = 12;

        std::mt19937 random(27);
        std::uniform_real_distribution<double> phase(0.0, kBridgePollingPeriodMs);
        for (auto _ : state) {
            latencies.clear();
            for (int k = 0; k < kEdits; ++k) {
                const bool up = k % 2 == 0;
                // A user's edit falls anywhere in the bridge thread's period: without this pause
                // each edit would follow the previous one's application, always just too late.
                const double pauseEnd = NowMs() + phase(random);
                while (NowMs() < pauseEnd) {
                    (void)plugin.Block(true);
                    (void)plugin.Block(false);
                    ProgramFrame();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                const double start = NowMs();
                if (up)
                    session.route.modifiers = {transpose};
                else
                    session.route.modifiers.clear();
                ProgramFrame();
                const double deadline = start + 20000.0;
                while (NowMs() < deadline) {
                    const int pitch = plugin.Block(true);
                    (void)plugin.Block(false);
                    if (pitch == (up ? 72 : 60)) break;
                    ProgramFrame();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                latencies.push_back(NowMs() - start);
            }
        }
    }
    ImGui::EndFrame();
    ImGui::DestroyContext();
    std::sort(latencies.begin(), latencies.end());
    const double p50 = latencies[latencies.size() / 2];
    const double p99 = latencies[(latencies.size() * 99 + 99) / 100 - 1];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = latencies.back();
    state.counters["polling_period_ms"] = kBridgePollingPeriodMs;
    state.counters["p99_per_2_periods"] = p99 / (2.0 * kBridgePollingPeriodMs);
}

}  // namespace

BENCHMARK(BM_InstanceBridgeEditToFirstProcessedBlock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
