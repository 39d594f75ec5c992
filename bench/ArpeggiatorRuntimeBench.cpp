// Arpeggiators on the MIDI thread:
// - an idle pulse (no held notes) of AdvanceArpeggiators, per arpeggiator, for routes of 1 and
//   8 arpeggiators;
// - RunInternalClock with 64 routes, each with one input arpeggiator holding C E G at 1/16,
//   one pulse per call (a step on every sixth), notes sent through the output stage;
// both with heap allocations per call in the steady state.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineTestBuilders.h"

namespace {

constexpr uint64_t kInput = 101;
constexpr uint64_t kOutput = 201;

// Discards whatever is sent, so the idle benchmark does not include the output stage.
void NoSink(const Port&, const Route&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords&, uint64_t, uint64_t) {}

// All processors listen to kInput and get ids from 1000 up, distinct within the route. Different
// routes repeat the same ids, so an id identifies an arpeggiator only together with its route.
Route ArpRoute(uint64_t id, int arpeggiators) {
    Route route;
    route.uniqueId = id;
    route.inputs = {kInput};
    route.outputs = {kOutput};
    for (int k = 0; k < arpeggiators; ++k) {
        Korvane::Processor processor;
        processor.uniqueId = 1000 + static_cast<uint64_t>(k);
        processor.sourcePortId = kInput;
        route.processors.push_back(processor);
    }
    return route;
}

// Only stores the new port list; the benchmarks call RefreshMidiThreadSnapshots afterwards so the
// MIDI thread's side picks it up.
void PublishPorts() {
    PortsSnapshot.Store(
        std::make_shared<const PortList>(PortList{builders::MakePort(kInput, kInput, PortDirection::Input),
                                                  builders::MakePort(kOutput, kOutput, PortDirection::Output)}));
}

void BM_IdlePulsePerArpeggiator(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    PublishPorts();
    RefreshMidiThreadSnapshots();
    const Route route = ArpRoute(1, count);
    RouteRuntimeState runtime;
    // Looks up each arpeggiator's state before the count starts, so that first-use work is not
    // charged to a pulse.
    for (const Korvane::Processor& processor : route.processors) GetArpeggiatorState(runtime, processor, kInput);
    uint64_t timestamp = 1;
    const uint64_t allocationsBefore = HeapAllocationCount();
    for (auto _ : state) {
        AdvanceArpeggiators(route, runtime, timestamp++, RoutedNoteOutput(&NoSink));
        benchmark::DoNotOptimize(runtime.arpeggiators.data());
    }
    state.counters["allocs/pulse"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - allocationsBefore) /
                                                        static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations() * count);  // items/s = arpeggiator pulses per second
    // The rate divides by time and the inversion turns it into time per pulse: 8000 pulses in 0.4
    // ms give 50 ns each.
    state.counters["ns/arp"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdlePulsePerArpeggiator)->Arg(1)->Arg(8);

// Runs the clock on the benchmark's own thread with made-up times, so no waiting enters the
// measurement. The library may call this function several times to settle the iteration count,
// hence the full reset of routes, runtimes and clock at the start.
void BM_RunInternalClock64Routes(benchmark::State& state) {
    PublishPorts();
    RouteList routes;
    for (uint64_t id = 1; id <= 64; ++id) routes.push_back(ArpRoute(id, 1));
    RoutesSnapshot.Store(std::make_shared<const RouteList>(routes));
    RefreshMidiThreadSnapshots();
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
    InitNoteEventRing();
    InternalClockBpm.store(120);
    TheMidiThreadState().clockLastBpm = 0;
    TheMidiThreadState().clockNextPulseMs = -1.0;
    TheMidiThreadState().clockPulseCounter = 0;
    for (const Route& route : routes) {
        RouteRuntimeState& runtime = FindOrCreateRouteRuntime(route.uniqueId);
        for (const uint8_t note : {60, 64, 67}) {
            // A MIDI 1.0 note-on in one UMP word, with velocity 100 in the low byte and the note
            // in the byte above it: note 60 gives 0x20903C64.
            const UmpWords on = {0x20900064u | (uint32_t(note) << 8), 0, 0, 0};
            CaptureInputArpeggiatorNote(route, runtime, kInput, 0, on, 0, RoutedNoteOutput(&SendToEndpoint));
        }
    }
    // At 120 bpm and 24 pulses per quarter note a pulse lasts about 20.83 ms.
    const double pulseMs = 60000.0 / (120 * 24.0);
    double nowMs = 1000.0;
    VisualizerNoteEvent drained;
    // Warm up: a few quarter notes, so every list has its steady capacity.
    for (int i = 0; i < 200; ++i, nowMs += pulseMs) {
        RunInternalClock(nowMs);
        // Nothing else reads the note ring here, so it is emptied after each warm-up call.
        while (TakeNoteEvent(drained)) {}
    }
    const uint64_t allocationsBefore = HeapAllocationCount();
    uint64_t calls = 0;
    for (auto _ : state) {
        // Time moves on by exactly one pulse after each call, however long the call took.
        benchmark::DoNotOptimize(RunInternalClock(nowMs));
        nowMs += pulseMs;
        // Empties the ring on every sixteenth call, outside the timing. Pausing the timer has a
        // cost of its own, so it is not done on each call.
        if ((++calls & 15) == 0) {
            state.PauseTiming();
            while (TakeNoteEvent(drained)) {}
            state.ResumeTiming();
        }
    }
    state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - allocationsBefore) /
                                                       static_cast<double>(state.iterations()));
    // Leaves no routes or runtimes behind for a benchmark that runs later in the same process.
    RoutesSnapshot.Store(std::make_shared<const RouteList>());
    RefreshMidiThreadSnapshots();
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
}
BENCHMARK(BM_RunInternalClock64Routes);

}  // namespace
