// Wake-up lateness of arpeggiator notes driven by the internal clock, in real time: the real MIDI
// thread plays held chords on one or several routes at 120 bpm, 1/16 steps, and a recording back
// end notes for every note-on when it was handed over and when it is due. The thread should hand
// a note over as soon as it enters the 10 ms look-ahead; lateness is the time past that moment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineTestBuilders.h"

namespace {

using builders::MakePort;

constexpr uint64_t kInputId = 101, kOutputId = 201;
constexpr uint64_t kInputHash = 0xA1;
constexpr size_t kMaxRecords = 1 << 16;

struct NoteOnRecord {
    double sentMs;
    double dueMs;
};

// Written by the MIDI thread only; read after StopMidiThread has joined it.
std::array<NoteOnRecord, kMaxRecords> Records;
size_t RecordCount = 0;

double RealNowMs() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1000000.0;
}

bool IsNoteOn(const UmpWords& words) {
    const uint32_t type = words[0] >> 28;
    const uint32_t opcode = (words[0] >> 20) & 0xF;
    if (opcode != 0x9) return false;
    if (type == 0x2) return (words[0] & 0x7F) != 0;
    return type == 0x4;
}

void RecordSend(const Port&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords& words, uint64_t,
                uint64_t timestamp) {
    if (!IsNoteOn(words) || RecordCount == kMaxRecords) return;
    Records[RecordCount++] = {RealNowMs(), static_cast<double>(timestamp) / 1000.0};
}

// Microseconds of the steady clock like the default back end, but not moved up to "now": a late
// note keeps its own due time, so its lateness shows in full.
uint64_t ExactStamp(double targetMs) { return static_cast<uint64_t>(std::llround(targetMs * 1000.0)); }
uint64_t Microsecond() { return 1000000; }

const Midi::OutputBackend LatenessBackend{&RecordSend, &ExactStamp, &Microsecond};

RouteList ArpeggiatorRoutes(int count) {
    RouteList routes;
    for (int r = 0; r < count; ++r) {
        Route route;
        route.uniqueId = 1000 + static_cast<uint64_t>(r);
        route.inputs = {kInputId};
        route.outputs = {kOutputId};
        Korvane::Processor processor;  // defaults: Up over 4 steps at 1/16
        processor.uniqueId = 5000 + static_cast<uint64_t>(r);
        processor.sourcePortId = kInputId;
        route.processors = {processor};
        routes.push_back(std::move(route));
    }
    return routes;
}

void PostNoteOn(uint8_t note) {
    MidiEvent event;
    event.sourcePortId = kInputHash;
    event.words = {0x20900000u | (uint32_t(note) << 8) | 100u, 0, 0, 0};
    event.wordCount = 1;
    event.sink = &SendToEndpoint;
    while (!PostMidiEvent(std::move(event))) std::this_thread::yield();
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0.0;
    const auto index = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

void BM_ArpeggiatorClockLateness(benchmark::State& state) {
    const int routeCount = static_cast<int>(state.range(0));
    constexpr double kRunMs = 3000.0;
    constexpr double kSettleMs = 100.0;  // the first steps of a fresh chord are not counted

    InitMidiProcessingQueue();
    InitNoteEventRing();
    InitControllerActivityRings();
    TheMidiThreadState().routeRuntimes.clear();
    InternalClockBpm.store(120);
    PortsSnapshot.Store(std::make_shared<const PortList>(PortList{MakePort(kInputId, kInputHash, PortDirection::Input),
                                                                  MakePort(kOutputId, 0x1, PortDirection::Output)}));
    RoutesSnapshot.Store(std::make_shared<const RouteList>(ArpeggiatorRoutes(routeCount)));
    RecordCount = 0;
    Midi::SetOutputBackend(&LatenessBackend);

    double startMs = 0.0;
    for (auto _ : state) {
        if (!StartMidiThread()) {
            state.SkipWithError("MIDI thread did not start");
            break;
        }
        startMs = RealNowMs();
        for (uint8_t note : {60, 64, 67}) PostNoteOn(note);
        // The UI thread's part while the thread plays: free what the thread hands back.
        while (RealNowMs() - startMs < kRunMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ReleaseRetiredSnapshots();
        }
        StopMidiThread();
    }

    Midi::SetOutputBackend(nullptr);
    RoutesSnapshot.Store(std::make_shared<const RouteList>());
    PortsSnapshot.Store(std::make_shared<const PortList>(PortList{MakeOnScreenKeyboardPort()}));
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
    InitMidiProcessingQueue();

    std::vector<double> lateness;
    lateness.reserve(RecordCount);
    for (size_t i = 0; i < RecordCount; ++i) {
        const NoteOnRecord& record = Records[i];
        if (record.dueMs < startMs + kSettleMs) continue;
        lateness.push_back(record.sentMs - (record.dueMs - kClockLookAheadMs));
    }
    std::sort(lateness.begin(), lateness.end());
    state.counters["notes"] = static_cast<double>(lateness.size());
    state.counters["p50_ms"] = Percentile(lateness, 0.50);
    state.counters["p99_ms"] = Percentile(lateness, 0.99);
    state.counters["max_ms"] = lateness.empty() ? 0.0 : lateness.back();
    state.counters["min_ms"] = lateness.empty() ? 0.0 : lateness.front();
}

BENCHMARK(BM_ArpeggiatorClockLateness)->Arg(1)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
