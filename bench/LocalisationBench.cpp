// Texts looked up while a frame is drawn:
// - Tr of a key the table holds and of one it lacks (one hash look-up each);
// - TrFormat of a text already in the cache (cache key plus one look-up), beside a miss that
//   formats it (the cache emptied every iteration), and the bare fmt expansion of the same text;
// - heap allocations per call of each.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "bench/AllocationCounter.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"

namespace {

void Prepare(benchmark::State& state) {
    if (!SetLanguage("de-DE")) state.SkipWithError("the German document is not built in");
}

void BM_TrHit(benchmark::State& state) {
    Prepare(state);
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(Tr("modifier.curve_help.compress_expand"));
    state.counters["allocs/call"] =
        benchmark::Counter(double(HeapAllocationCount() - before) / double(state.iterations()));
}
BENCHMARK(BM_TrHit);

void BM_TrMissingKey(benchmark::State& state) {
    Prepare(state);
    for (auto _ : state) benchmark::DoNotOptimize(Tr("modifier.no_such_key"));
}
BENCHMARK(BM_TrMissingKey);

void BM_TrFormatHit(benchmark::State& state) {
    Prepare(state);
    (void)TrFormat("processor.step_timing_randomness_value", uint64_t{12}, int32_t{-20}, int32_t{35});
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            TrFormat("processor.step_timing_randomness_value", uint64_t{12}, int32_t{-20}, int32_t{35}).data());
    }
    state.counters["allocs/call"] =
        benchmark::Counter(double(HeapAllocationCount() - before) / double(state.iterations()));
}
BENCHMARK(BM_TrFormatHit);

void BM_TrFormatMiss(benchmark::State& state) {
    Prepare(state);
    const uint64_t before = HeapAllocationCount();
    for (auto _ : state) {
        FormatCache.clear();
        benchmark::DoNotOptimize(
            TrFormat("processor.step_timing_randomness_value", uint64_t{12}, int32_t{-20}, int32_t{35}).data());
    }
    state.counters["allocs/call"] =
        benchmark::Counter(double(HeapAllocationCount() - before) / double(state.iterations()));
}
BENCHMARK(BM_TrFormatMiss);

void BM_FmtFormatOnly(benchmark::State& state) {
    Prepare(state);
    const std::string formatText = Tr("processor.step_timing_randomness_value");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmt::format(fmt::runtime(formatText), uint64_t{12}, int32_t{-20}, int32_t{35}));
    }
}
BENCHMARK(BM_FmtFormatOnly);

void BM_SetLanguage(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(SetLanguage("de-DE"));
}
BENCHMARK(BM_SetLanguage)->Unit(benchmark::kMicrosecond);

}  // namespace
