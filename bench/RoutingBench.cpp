// Routing of one received message on the MIDI thread, RouteMidiEvent straight (no queue):
// - 1 input -> 1 output, empty chains, the note ring pushes included: ns per event;
// - 8 routes x 2 outputs, three modifiers (8-point monotone cubic velocity curve, transpose,
//   scale) on the input port, route and output port chains: ns per output message;
// both with heap allocations per event in the steady state. Note-ons and note-offs of one key
// alternate, so the per-note lists stay at their steady size.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/Routing.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"

namespace {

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

Port MakePort(uint64_t id, uint64_t hash, PortDirection direction) {
    Port port;
    port.uniqueId = id;
    port.endpointHash = hash;
    port.direction = direction;
    port.available = true;
    port.enabled = true;
    return port;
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
    PortsSnapshot.Store(std::make_shared<const PortList>(
        PortList{MakePort(kInput, kInputHash, PortDirection::Input), MakePort(kOutputX, 1, PortDirection::Output),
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
    while (TakeNoteEvent(note)) {
    }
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
        for (int i = 0; i < batch; ++i) RouteMidiEvent(kInputHash, (i & 1) ? off : on, 1, 0, kNoId, true, &CountingSink);
        allocations += HeapAllocationCount() - before;
        events += static_cast<uint64_t>(batch);
        state.PauseTiming();
        DrainRings();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(events * outputsPerEvent));
    state.counters["ns/output"] = benchmark::Counter(static_cast<double>(events * outputsPerEvent),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns/event"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/event"] = static_cast<double>(allocations) / static_cast<double>(events);
    benchmark::DoNotOptimize(SentCount);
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

}  // namespace
