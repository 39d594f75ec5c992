// Routing of received messages on the MIDI thread:
// - RouteMidiEvent called straight (no queue, no pass):
//   - 1 input -> 1 output, empty chains, the note ring pushes included: ns per event;
//   - 8 routes x 2 outputs, three modifiers (8-point monotone cubic velocity curve, transpose,
//     scale) on the input port, route and output port chains: ns per output message;
// - how the cost grows (BM_RoutingGrowth): events posted with PostMidiEvent and taken by the MIDI
//   thread's passes (RunMidiThreadPass), for 1..64 routes, 1..16 outputs per route and route
//   chains of 0..64 modifiers: ns per event and per output message.
// All with heap allocations per event in the steady state. Note-ons and note-offs of one key
// alternate, so the per-note lists stay at their steady size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/Routing.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineTestBuilders.h"

namespace {

using builders::MakePort;

constexpr uint64_t kInput = 101;
constexpr uint64_t kInputHash = 0xA1;
constexpr uint64_t kOutputX = 201;
constexpr uint64_t kOutputY = 202;

uint64_t SentCount = 0;

void CountingSink(const Port&, const Route&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords& words, uint64_t,
                  uint64_t) {
    SentCount += words[0] & 1u;  // touches the words so the send is not optimised away
    ++SentCount;
}

std::vector<Korvane::Modifier> ThreeModifiers() {
    Korvane::Modifier curve;
    curve.type = Korvane::ModifierType::VelocityCurve;
    curve.curveType = Korvane::CurveType::Custom;
    curve.calibrationInterpolation = CurveInterpolation::MonotoneCubic;
    curve.curvePoints = {{0, 0}, {18, 10}, {36, 25}, {54, 45}, {72, 66}, {90, 88}, {108, 110}, {127, 127}};
    Korvane::Modifier transpose;
    transpose.type = Korvane::ModifierType::Transpose;
    transpose.transpose = 0;  // a step that keeps the note, so on and off pair up on one key
    Korvane::Modifier scale;
    scale.type = Korvane::ModifierType::Scale;
    scale.scaleType = 1;  // major
    return {curve, transpose, scale};
}

void Publish(RouteList routes) {
    PortsSnapshot.Store(std::make_shared<const PortList>(PortList{MakePort(kInput, kInputHash, PortDirection::Input),
                                                                  MakePort(kOutputX, 1, PortDirection::Output),
                                                                  MakePort(kOutputY, 2, PortDirection::Output)}));
    RoutesSnapshot.Store(std::make_shared<const RouteList>(std::move(routes)));
    RefreshMidiThreadSnapshots();
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
    InitNoteEventRing();
    InitControllerActivityRings();
}

void DrainRings() {
    VisualizerNoteEvent note;
    while (TakeNoteEvent(note)) {}
}

// ns per output message and per event, and heap allocations per event.
void ReportRates(benchmark::State& state, uint64_t events, double outputsPerEvent, uint64_t allocations) {
    state.counters["ns/output"] = benchmark::Counter(static_cast<double>(events) * outputsPerEvent,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/event"] = static_cast<double>(allocations) / static_cast<double>(events);
    benchmark::DoNotOptimize(SentCount);
}

// Runs alternating note-on / note-off events in batches; the note ring is emptied between
// batches, outside the timing, so every push lands.
void RunEvents(benchmark::State& state, double outputsPerEvent, int batch) {
    const UmpWords on = {0x20903C64, 0, 0, 0};
    const UmpWords off = {0x20803C40, 0, 0, 0};
    for (int i = 0; i < 64; ++i) RouteMidiEvent(kInputHash, (i & 1) ? off : on, 1, 0, kNoId, true, &CountingSink);
    DrainRings();
    SentCount = 0;
    uint64_t events = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocationCount();
        for (int i = 0; i < batch; ++i)
            RouteMidiEvent(kInputHash, (i & 1) ? off : on, 1, 0, kNoId, true, &CountingSink);
        allocations += HeapAllocationCount() - before;
        events += static_cast<uint64_t>(batch);
        state.PauseTiming();
        DrainRings();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(events) * outputsPerEvent));
    ReportRates(state, events, outputsPerEvent, allocations);
    Publish({});
    ReleaseMidiThreadSnapshots();
}

void BM_OneInputOneOutputEmptyChains(benchmark::State& state) {
    Route route;
    route.uniqueId = 1;
    route.inputs = {kInput};
    route.outputs = {kOutputX};
    Publish({route});
    RunEvents(state, 1.0, 512);  // 1024 ring entries per batch
}
BENCHMARK(BM_OneInputOneOutputEmptyChains);

void BM_EightRoutesTwoOutputsThreeChains(benchmark::State& state) {
    RouteList routes;
    for (uint64_t id = 1; id <= 8; ++id) {
        Route route;
        route.uniqueId = id;
        route.inputs = {kInput};
        route.outputs = {kOutputX, kOutputY};
        route.modifiers = ThreeModifiers();
        route.inputModifiers[kInput] = ThreeModifiers();
        route.outputModifiers[kOutputX] = ThreeModifiers();
        route.outputModifiers[kOutputY] = ThreeModifiers();
        routes.push_back(std::move(route));
    }
    Publish(std::move(routes));
    RunEvents(state, 16.0, 128);  // 2176 ring entries per batch: the ring never drops
}
BENCHMARK(BM_EightRoutesTwoOutputsThreeChains);

// A chain of n modifiers that keep the note (so on and off pair up on one key): velocity curves
// and transposes by 0, alternating.
std::vector<Korvane::Modifier> ChainOf(int64_t n) {
    std::vector<Korvane::Modifier> chain;
    for (int64_t i = 0; i < n; ++i) {
        Korvane::Modifier modifier;
        if (i % 2 == 0) {
            modifier.type = Korvane::ModifierType::VelocityCurve;
            modifier.curveType = Korvane::CurveType::Power;
            modifier.curveStrength = 0.3;
        } else {
            modifier.type = Korvane::ModifierType::Transpose;
        }
        chain.push_back(modifier);
    }
    return chain;
}

// Arguments: routes, outputs per route, modifiers in each route's chain. Events go through the
// queue and the thread's passes as in the program; the ring is drained between batches.
double StillClock() { return 5000.0; }

void BM_RoutingGrowth(benchmark::State& state) {
    // A clock that stands still keeps the 16 ms status publication (which allocates its map) and
    // the internal clock's pulses out of the figures.
    Korvane::SetSteadyClock(&StillClock);
    const int64_t routeCount = state.range(0);
    const int64_t outputsPerRoute = state.range(1);
    const int64_t chainLength = state.range(2);
    PortList ports{MakePort(kInput, kInputHash, PortDirection::Input)};
    for (int64_t o = 0; o < outputsPerRoute; ++o)
        ports.push_back(
            MakePort(300 + static_cast<uint64_t>(o), 0x300 + static_cast<uint64_t>(o), PortDirection::Output));
    RouteList routes;
    for (int64_t r = 0; r < routeCount; ++r) {
        Route route;
        route.uniqueId = 1 + static_cast<uint64_t>(r);
        route.inputs = {kInput};
        for (int64_t o = 0; o < outputsPerRoute; ++o) route.outputs.push_back(300 + static_cast<uint64_t>(o));
        route.modifiers = ChainOf(chainLength);
        routes.push_back(std::move(route));
    }
    Publish({});
    PortsSnapshot.Store(std::make_shared<const PortList>(std::move(ports)));
    RoutesSnapshot.Store(std::make_shared<const RouteList>(std::move(routes)));
    InitMidiProcessingQueue();
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);

    const double outputsPerEvent = static_cast<double>(routeCount * outputsPerRoute);
    // Note ring entries per batch (one per output message and the input report) below its 4096.
    const int batch = static_cast<int>(std::max<int64_t>(2, 3600 / (routeCount * outputsPerRoute + 1)) & ~int64_t{1});
    auto post = [&](int count) {
        for (int i = 0; i < count; ++i) {
            MidiEvent event;
            event.sourcePortId = kInputHash;
            event.words = (i & 1) ? UmpWords{0x20803C40, 0, 0, 0} : UmpWords{0x20903C64, 0, 0, 0};
            event.wordCount = 1;
            event.sink = &CountingSink;
            PostMidiEvent(std::move(event));
        }
        while (RunMidiThreadPass(loop).tookEvent) {}
    };
    post(batch);  // first meeting of the routes creates their states
    DrainRings();
    ReleaseRetiredSnapshots();
    SentCount = 0;
    uint64_t events = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocationCount();
        post(batch);
        allocations += HeapAllocationCount() - before;
        events += static_cast<uint64_t>(batch);
        state.PauseTiming();
        DrainRings();
        ReleaseRetiredSnapshots();
        state.ResumeTiming();
    }
    EndMidiThreadLoop(loop);
    ReleaseRetiredSnapshots();
    Korvane::SetSteadyClock(nullptr);
    ReportRates(state, events, outputsPerEvent, allocations);
    Publish({});
    PortsSnapshot.Store(std::make_shared<const PortList>(PortList{MakeOnScreenKeyboardPort()}));
    ReleaseMidiThreadSnapshots();
    ReleaseRetiredSnapshots();
}
BENCHMARK(BM_RoutingGrowth)
    ->ArgNames({"routes", "outputs", "chain"})
    ->Args({1, 1, 0})
    ->Args({4, 1, 0})
    ->Args({16, 1, 0})
    ->Args({64, 1, 0})
    ->Args({1, 4, 0})
    ->Args({1, 16, 0})
    ->Args({1, 1, 1})
    ->Args({1, 1, 4})
    ->Args({1, 1, 16})
    ->Args({1, 1, 64});

}  // namespace
