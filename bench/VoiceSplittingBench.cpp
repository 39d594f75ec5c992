// Voice splitting per note message, as the routing runs it: grouping the route's outputs into
// voices, the assignment (waiting notes, memory, redistribution) and the packets of its result,
// in time and heap allocations per message. Six keys on four voices, so notes wait and move.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/runtime/VoiceSplitting.h"

namespace {

struct NoteMessage {
    uint8_t pitch;
    bool on;
};

// Six keys pressed, then released in an order that moves the remaining notes around.
constexpr std::array<NoteMessage, 12> kPattern{{{60, true},
                                                {67, true},
                                                {64, true},
                                                {72, true},
                                                {55, true},
                                                {76, true},
                                                {64, false},
                                                {55, false},
                                                {72, false},
                                                {60, false},
                                                {76, false},
                                                {67, false}}};

void RunVoiceSplitting(benchmark::State& state, VoiceSplitting mode, uint32_t memoryMs) {
    Route route;
    route.outputs = {11, 12, 13, 14};
    RouteRuntimeState runtime;
    VoiceGroups voices;
    std::vector<VoiceOutputNote> result;
    int64_t nowMs = 1000;
    size_t i = 0;
    uint64_t sent = 0;
    // One pass round the pattern first, so every buffer has its size.
    auto step = [&] {
        const NoteMessage& message = kPattern[i++ % kPattern.size()];
        const UmpWords words{
            message.on ? 0x20900064u | (uint32_t{message.pitch} << 8) : 0x20800040u | (uint32_t{message.pitch} << 8), 0,
            0, 0};
        const IncomingVoiceNote incoming = MakeIncomingVoiceNote(runtime, 5, words);
        GroupOutputsByVoice(route, voices);
        AssignVoices(runtime, voices, incoming.note, mode, incoming.noteOn, memoryMs, nowMs, result);
        for (const VoiceOutputNote& entry : result) {
            benchmark::DoNotOptimize(MakeNoteMessage(entry.note, entry.noteOn));
            ++sent;
        }
        nowMs += 7;
    };
    for (size_t warm = 0; warm < 2 * kPattern.size(); ++warm) step();
    sent = 0;
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) step();
    state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(HeapAllocationCount() - before) /
                                                      static_cast<double>(state.iterations()));
    state.counters["sent/msg"] =
        benchmark::Counter(static_cast<double>(sent) / static_cast<double>(state.iterations()));
}

void BM_VoiceSplittingBottomUpWithMemory(benchmark::State& state) {
    RunVoiceSplitting(state, VoiceSplitting::BottomUp, 3000);
}
void BM_VoiceSplittingTopDownNoMemory(benchmark::State& state) { RunVoiceSplitting(state, VoiceSplitting::TopDown, 0); }

}  // namespace

BENCHMARK(BM_VoiceSplittingBottomUpWithMemory);
BENCHMARK(BM_VoiceSplittingTopDownNoMemory);
