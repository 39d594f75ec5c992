// The script modifier's worst cases: every hostile script of the tests' table (one idea each), run
// once per iteration on a warm cached state, beside the default script. Each reports the processor
// time per call (cpu column, which includes about 4 us of reading the thread's clock twice), the
// worst single call that took no page fault (worst_us, the thread's processor time around the
// call) and, apart, the calls that did (fault_calls, worst_fault_us): bringing in fresh pages is
// the system's work, and on a busy virtual machine it costs tens of microseconds a page. Goal:
// worst_us at most 3,000 for every script (the 2 ms time limit plus the margin), read from the min
// aggregate over the repetitions (see LeastOf). The default
// script's own figure is BM_LuaDefaultScriptNoteOn (LuaBench.cpp).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"
#include "tests/engine/LuaHostileScripts.h"

using namespace Korvane;

namespace {

long PageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ModifierValues SampleNoteOn() {
    ModifierValues values;
    values.isNoteOn = true;
    values.note = 60;
    values.velocity = 100;
    values.channel = 0;
    return values;
}

void RunWorstCase(benchmark::State& state, const std::string& script) {
    ClearLuaScriptCache();
    const uint64_t id = 91;
    // The first calls compile and take their memory from the system; later calls reuse it.
    for (int i = 0; i < 3; ++i) {
        ModifierValues warm = SampleNoteOn();
        ApplyLuaModifier(id, script, warm);
    }
    int64_t worstNs = 0;
    int64_t worstWithFaultsNs = 0;
    int64_t callsWithFaults = 0;
    for (auto _ : state) {
        ModifierValues values = SampleNoteOn();
        const long faultsBefore = PageFaults();
        const int64_t before = ThreadCpuNs();
        ApplyLuaModifier(id, script, values);
        const int64_t spent = ThreadCpuNs() - before;
        if (PageFaults() == faultsBefore) {
            worstNs = std::max(worstNs, spent);
        } else {
            ++callsWithFaults;
            worstWithFaultsNs = std::max(worstWithFaultsNs, spent);
        }
        benchmark::DoNotOptimize(values);
    }
    state.counters["worst_us"] = static_cast<double>(worstNs) / 1000.0;
    state.counters["fault_calls"] = static_cast<double>(callsWithFaults);
    state.counters["worst_fault_us"] = static_cast<double>(worstWithFaultsNs) / 1000.0;
    ClearLuaScriptCache();
}

void BM_LuaWorstCaseDefaultScript(benchmark::State& state) { RunWorstCase(state, DefaultLuaScript); }

// The machine's own stalls (a shared core, the hypervisor) land on random calls and show up in one
// repetition's worst; the script's own worst case shows up in every repetition. So the figure to
// read is the min aggregate of worst_us over the repetitions.
double LeastOf(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

// One benchmark per hostile script, registered before main runs.
const bool kRegistered = [] {
    for (const HostileScript& hostile : HostileScripts()) {
        const std::string script =
            hostile.setup + "\nfunction onNoteOn(note, velocity, channel)\n" + hostile.body + "\nreturn 1, 1, 1\nend\n";
        std::string name = std::string("BM_LuaWorstCase/") + hostile.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        benchmark::RegisterBenchmark(name.c_str(), [script](benchmark::State& state) { RunWorstCase(state, script); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.2)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true)
            ->ComputeStatistics("min", LeastOf);
    }
    return true;
}();

}  // namespace

BENCHMARK(BM_LuaWorstCaseDefaultScript)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("min", LeastOf);
