// The MIDI processing queue and the MIDI thread:
// - throughput of post and take with 1, 2, 4 and 8 producers and one consumer, beside
//   moodycamel::ConcurrentQueue moving the same MidiEvent items in the same run;
// - wake-up latency from PostMidiEvent to the running MIDI thread taking the event, beside a bare
//   futex ping-pong between two threads, samples interleaved (p50, p99);
// - heap allocations per event of posting and of the thread's passes, and per status publication;
// - CPU use of an idle MIDI thread, from getrusage over a few seconds.
#include <benchmark/benchmark.h>

#include <concurrentqueue/concurrentqueue.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/AllocationCounter.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"  // kMaxNoteMappings
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kEventsPerRun = 1u << 20;

// A thread that finds the queue empty (consumer) or full (producer) waits this many pause
// instructions (about 0.4 us here) before it looks again, with either queue. A tighter spin
// keeps stealing the cache lines the other side is writing and measures the spinning more than
// the queue; the MIDI thread itself never spins, it sleeps on the semaphore.
constexpr int kRetryPauses = 16;

void Pause() { __builtin_ia32_pause(); }
void Backoff() {
    for (int i = 0; i < kRetryPauses; ++i) Pause();
}

MidiEvent MakeEvent(uint64_t producer, uint64_t number) {
    MidiEvent event;
    event.sourcePortId = producer;
    event.timestamp = number;
    event.words = MakeMidi1Packet(0, 0x9, 0, static_cast<uint8_t>(number & 0x7F), 100);
    event.wordCount = 1;
    event.sink = &SendToEndpoint;
    return event;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---------------------------------------------------------------- throughput

// Runs `producers` threads that post kEventsPerRun events between them, the calling thread
// taking them; returns the time from the start signal to the last take.
template <class Post, class Take>
double RunProducersAndConsumer(int producers, Post&& post, Take&& take) {
    const uint64_t each = kEventsPerRun / static_cast<uint64_t>(producers);
    const uint64_t total = each * static_cast<uint64_t>(producers);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            while (!go.load(std::memory_order_acquire)) Pause();
            for (uint64_t i = 0; i < each; ++i) post(p, i);
        });
    }
    MidiEvent out;
    uint64_t taken = 0;
    uint64_t checksum = 0;
    const auto start = Clock::now();
    go.store(true, std::memory_order_release);
    while (taken < total) {
        if (take(out)) {
            checksum += out.timestamp;
            ++taken;
        } else {
            Backoff();
        }
    }
    const auto end = Clock::now();
    for (auto& thread : threads) thread.join();
    benchmark::DoNotOptimize(checksum);
    return Seconds(end - start);
}

double KorvaneRun(int producers) {
    InitMidiProcessingQueue();
    return RunProducersAndConsumer(
        producers,
        [](int p, uint64_t i) {
            while (!PostMidiEvent(MakeEvent(static_cast<uint64_t>(p), i))) Backoff();
        },
        [](MidiEvent& out) { return TakeMidiEvent(out, false); });
}

// moodycamel with a token per producer and for the consumer, 4096 places allocated up front,
// and enqueue, which takes a new block when the producer's own are full. (try_enqueue against
// the preallocated blocks can starve: a block stays tied to the producer token that first took
// it, so one producer running ahead can hold every block while the others spin for ever.) The
// blocks are allocated in the first run of a queue, so its later runs are steady.
double MoodycamelRun(int producers) {
    moodycamel::ConcurrentQueue<MidiEvent> queue(kMidiQueueSlots, static_cast<size_t>(producers), 0);
    std::vector<std::unique_ptr<moodycamel::ProducerToken>> tokens;
    for (int p = 0; p < producers; ++p) tokens.push_back(std::make_unique<moodycamel::ProducerToken>(queue));
    moodycamel::ConsumerToken consumer(queue);
    return RunProducersAndConsumer(
        producers,
        [&](int p, uint64_t i) {
            while (!queue.enqueue(*tokens[static_cast<size_t>(p)], MakeEvent(static_cast<uint64_t>(p), i))) Backoff();
        },
        [&](MidiEvent& out) { return queue.try_dequeue(consumer, out); });
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both queues move the same MidiEvent items, in alternating runs of 2^20 events, so that the
// load of this shared machine falls on both alike; the ratio is the median of the per-pair
// ratios. Argument: producers.
void BM_QueueThroughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    constexpr int kPairs = 5;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            const double korvane = static_cast<double>(kEventsPerRun) / KorvaneRun(producers);
            const double moodycamel = static_cast<double>(kEventsPerRun) / MoodycamelRun(producers);
            ours.push_back(korvane);
            theirs.push_back(moodycamel);
            ratios.push_back(korvane / moodycamel);
        }
    }
    state.counters["korvane_Mev_s"] = Median(ours) / 1e6;
    state.counters["moodycamel_Mev_s"] = Median(theirs) / 1e6;
    state.counters["ratio"] = Median(ratios);
    state.counters["event_bytes"] = static_cast<double>(sizeof(MidiEvent));
}

BENCHMARK(BM_QueueThroughput)
    ->ArgName("producers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- wake-up latency

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* deadline = nullptr) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

double Percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}

// The measuring thread waits for the other side's answer giving the processor up between looks:
// the woken thread is often placed on the waker's processor, and a waker that spun would keep it
// from running for up to a time slice (milliseconds), which is the spinning's cost, not the
// wake-up's. A real producer returns to its own work after posting.
template <class Done>
double MicrosecondsUntil(Clock::time_point start, Done&& done) {
    while (!done()) sched_yield();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// A thread that sleeps on a futex word until it is set, acknowledges, and sleeps again: the
// least a wake-up across two threads costs on this machine. It gets the raised priority the
// MIDI thread gives itself.
struct FutexPingPong {
    std::atomic<uint32_t> word{0};
    std::atomic<uint64_t> acknowledged{0};
    std::atomic<bool> running{true};
    std::thread thread;

    // withDeadline: each sleep also has a deadline 16 ms ahead, as the MIDI thread's waits have.
    explicit FutexPingPong(bool withDeadline) {
        thread = std::thread([this, withDeadline] {
            const auto self = static_cast<id_t>(gettid());
            setpriority(PRIO_PROCESS, self, getpriority(PRIO_PROCESS, self) - 5);
            uint64_t seen = 0;
            while (running.load(std::memory_order_acquire)) {
                if (word.load(std::memory_order_acquire) == 0) {
                    if (withDeadline) {
                        timespec deadline{};
                        clock_gettime(CLOCK_MONOTONIC, &deadline);
                        deadline.tv_nsec += 16000000;
                        if (deadline.tv_nsec >= 1000000000) {
                            deadline.tv_sec += 1;
                            deadline.tv_nsec -= 1000000000;
                        }
                        Futex(word, FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline);
                    } else {
                        Futex(word, FUTEX_WAIT_PRIVATE, 0);
                    }
                    continue;
                }
                word.store(0, std::memory_order_relaxed);
                acknowledged.store(++seen, std::memory_order_release);
            }
        });
    }
    ~FutexPingPong() {
        running.store(false);
        word.store(1);
        Futex(word, FUTEX_WAKE_PRIVATE, 1);
        thread.join();
    }
    double PingMicroseconds(uint64_t number) {
        const auto start = Clock::now();
        word.store(1, std::memory_order_release);
        Futex(word, FUTEX_WAKE_PRIVATE, 1);
        return MicrosecondsUntil(start, [&] { return acknowledged.load(std::memory_order_acquire) >= number; });
    }
};

// The running MIDI thread, idle and asleep on its semaphore, against two ping-pongs: a bare one,
// and one whose sleeps have a deadline like the MIDI thread's (the timer it arms must be taken
// down when a wake-up comes first). One sample of each in turn, with a random gap of 0.2 to 1.2
// ms before each, so that every side is asleep when it is woken.
void BM_WakeUpLatency(benchmark::State& state) {
    constexpr int kSamples = 3000;
    std::vector<double> queueSamples;
    std::vector<double> bareSamples;
    std::vector<double> deadlineSamples;
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapUs(200, 1200);
    auto gap = [&] { std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random))); };
    for (auto _ : state) {
        InitMidiProcessingQueue();
        StartMidiThread();
        FutexPingPong bare(false);
        FutexPingPong withDeadline(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < kSamples; ++i) {
            gap();
            bareSamples.push_back(bare.PingMicroseconds(static_cast<uint64_t>(i) + 1));
            gap();
            deadlineSamples.push_back(withDeadline.PingMicroseconds(static_cast<uint64_t>(i) + 1));
            gap();
            const uint64_t before = MidiQueueTakenCount();
            MidiEvent event = MakeEvent(0, static_cast<uint64_t>(i));
            const auto start = Clock::now();
            PostMidiEvent(std::move(event));
            queueSamples.push_back(MicrosecondsUntil(start, [&] { return MidiQueueTakenCount() != before; }));
        }
        StopMidiThread();
        ReleaseRetiredSnapshots();
    }
    const double queueP50 = Percentile(queueSamples, 0.50);
    const double queueP99 = Percentile(queueSamples, 0.99);
    state.counters["queue_p50_us"] = queueP50;
    state.counters["queue_p99_us"] = queueP99;
    state.counters["bare_p50_us"] = Percentile(bareSamples, 0.50);
    state.counters["bare_p99_us"] = Percentile(bareSamples, 0.99);
    state.counters["deadline_p50_us"] = Percentile(deadlineSamples, 0.50);
    state.counters["deadline_p99_us"] = Percentile(deadlineSamples, 0.99);
    state.counters["p50_ratio_bare"] = queueP50 / Percentile(bareSamples, 0.50);
    state.counters["p99_ratio_bare"] = queueP99 / Percentile(bareSamples, 0.99);
    state.counters["p50_ratio_deadline"] = queueP50 / Percentile(deadlineSamples, 0.50);
    state.counters["p99_ratio_deadline"] = queueP99 / Percentile(deadlineSamples, 0.99);
}

BENCHMARK(BM_WakeUpLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- allocations

double FixedClock() { return 5000.0; }

std::shared_ptr<const RouteList> InternalClockRoutes(int count) {
    auto routes = std::make_shared<RouteList>();
    for (int i = 0; i < count; ++i) {
        Route route;
        route.uniqueId = 1000 + static_cast<uint64_t>(i);
        route.inputs = {1, 2};
        route.outputs = {3};
        routes->push_back(route);
    }
    return routes;
}

uint64_t BackendSends = 0;

void CountSend(const Port&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords&, uint64_t, uint64_t) {
    ++BackendSends;
}

// Input port 1 (the events' endpoint 1) and 2, output port 3.
std::shared_ptr<const PortList> RoutedPorts() {
    auto ports = std::make_shared<PortList>();
    for (const auto& [id, direction] : {std::pair{1, PortDirection::Input}, std::pair{2, PortDirection::Input},
                                        std::pair{3, PortDirection::Output}}) {
        Port port;
        port.uniqueId = static_cast<uint64_t>(id);
        port.endpointHash = static_cast<uint64_t>(id);
        port.direction = direction;
        port.available = true;
        port.enabled = true;
        ports->push_back(port);
    }
    return ports;
}

// Posting 400 events and the passes that take them, on a clock that stands still (so the 16 ms
// publication, which allocates its new map, stays out of it), with 8 routes on the internal
// clock, each routing the events' input to one output: the per-message path, routing and the
// back end's send included (sends/event counts them: 8).
void BM_PostAndPassAllocations(benchmark::State& state) {
    Korvane::SetSteadyClock(&FixedClock);
    static const Midi::OutputBackend backend{&CountSend, nullptr, nullptr};
    Midi::SetOutputBackend(&backend);
    BackendSends = 0;
    PortsSnapshot.Store(RoutedPorts());
    RoutesSnapshot.Store(InternalClockRoutes(8));
    InitNoteEventRing();
    InitMidiProcessingQueue();
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    RunMidiThreadPass(loop);     // first meeting of the routes creates their states
    constexpr int kBatch = 400;  // 400 x (8 routed + 1 input) note ring entries: the ring never drops
    // Warm-up until every route's sounding-note list is at its bound (the note-ons have no
    // note-offs), so the timed part is the steady state.
    for (size_t warm = 0; warm < kMaxNoteMappings / kBatch + 2; ++warm) {
        for (int i = 0; i < kBatch; ++i) PostMidiEvent(MakeEvent(1, warm * kBatch + static_cast<uint64_t>(i)));
        while (RunMidiThreadPass(loop).tookEvent) {}
        VisualizerNoteEvent note;
        while (TakeNoteEvent(note)) {}
    }
    BackendSends = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocationCount();
        for (int i = 0; i < kBatch; ++i) PostMidiEvent(MakeEvent(1, static_cast<uint64_t>(i)));
        while (RunMidiThreadPass(loop).tookEvent) {}
        allocations += HeapAllocationCount() - before;
        state.PauseTiming();
        VisualizerNoteEvent note;
        while (TakeNoteEvent(note)) {  // the UI thread's part: the ring never drops
        }
        state.ResumeTiming();
    }
    EndMidiThreadLoop(loop);
    Midi::SetOutputBackend(nullptr);
    RoutesSnapshot.Store(std::make_shared<const RouteList>());
    PortsSnapshot.Store(std::make_shared<const PortList>(PortList{MakeOnScreenKeyboardPort()}));
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
    Korvane::SetSteadyClock(nullptr);
    const double events = static_cast<double>(state.iterations()) * kBatch;
    state.SetItemsProcessed(static_cast<int64_t>(events));
    state.counters["allocs/event"] = static_cast<double>(allocations) / events;
    state.counters["sends/event"] = static_cast<double>(BackendSends) / events;
}

BENCHMARK(BM_PostAndPassAllocations);

// One status publication with 8 routes met, each with two input and one output activity entries.
void BM_StatusPublication(benchmark::State& state) {
    TheMidiThreadState().routeRuntimes.clear();
    for (uint64_t id = 1; id <= 8; ++id) {
        RouteRuntimeState& runtime = TheMidiThreadState().routeRuntimes[id];
        runtime.inputActivity = {{1, 10}, {2, 20}};
        runtime.outputActivity = {{3, 30}};
    }
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocationCount();
        PublishRouteEntryUiStates();
        allocations += HeapAllocationCount() - before;
        state.PauseTiming();
        ReleaseRetiredSnapshots();  // the UI thread's part
        state.ResumeTiming();
    }
    TheMidiThreadState().routeRuntimes.clear();
    state.counters["allocs/publication"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_StatusPublication);

// ---------------------------------------------------------------- idle CPU

struct ProcessUsage {
    double cpuSeconds;
    long voluntarySwitches;
};

ProcessUsage ReadUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6,
            usage.ru_nvcsw};
}

struct IdleFigures {
    double percent;
    double wakesPerSecond;
};

// CPU time of the process over `seconds` while the measuring thread sleeps, as a share of one
// core, and the sleeps per second (voluntary switches, less the measuring thread's one).
IdleFigures MeasureIdle(double seconds) {
    const ProcessUsage before = ReadUsage();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const ProcessUsage after = ReadUsage();
    const double wall = Seconds(Clock::now() - wallBefore);
    return {100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
            static_cast<double>(after.voluntarySwitches - before.voluntarySwitches - 1) / wall};
}

// The MIDI thread with nothing to do, beside a bare thread that only sleeps on a futex with a
// deadline as often as the MIDI thread wakes (every 125/6 ms, the pulse of the internal clock at
// 120 bpm): what a timed wake-up alone costs on this machine. Argument: routes on the internal
// clock (without arpeggiators).
void BM_IdleMidiThreadCpu(benchmark::State& state) {
    constexpr double kSeconds = 4.0;
    RoutesSnapshot.Store(InternalClockRoutes(static_cast<int>(state.range(0))));
    InternalClockBpm.store(120);
    InitMidiProcessingQueue();
    IdleFigures midi{};
    IdleFigures bare{};
    for (auto _ : state) {
        StartMidiThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        midi = MeasureIdle(kSeconds);
        StopMidiThread();
        ReleaseRetiredSnapshots();

        std::atomic<uint32_t> word{0};
        std::atomic<bool> running{true};
        std::thread sleeper([&] {
            timespec deadline{};
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            while (running.load()) {
                deadline.tv_nsec += 20833333;
                if (deadline.tv_nsec >= 1000000000) {
                    deadline.tv_sec += 1;
                    deadline.tv_nsec -= 1000000000;
                }
                Futex(word, FUTEX_WAIT_BITSET_PRIVATE, 0, &deadline);
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bare = MeasureIdle(kSeconds);
        running.store(false);
        sleeper.join();
    }
    RoutesSnapshot.Store(std::make_shared<const RouteList>());
    ReleaseRetiredSnapshots();
    TheMidiThreadState().routeRuntimes.clear();
    state.counters["midi_cpu_percent"] = midi.percent;
    state.counters["midi_wakes_per_s"] = midi.wakesPerSecond;
    state.counters["bare_wait_cpu_percent"] = bare.percent;
    state.counters["bare_wait_wakes_per_s"] = bare.wakesPerSecond;
}

BENCHMARK(BM_IdleMidiThreadCpu)->Arg(0)->Arg(8)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
