// The MIDI back end against a real JACK server (run through scripts/with-jack; without a server
// these benchmarks report an error and stop):
// - latency in frames, p50 and p99, of 1,000 notes a second that a test client sends and gets
//   back, three ways in the same run: its output connected straight to its input, through a
//   minimal forwarding client of ours (process callback -> ring -> thread -> ring -> process
//   callback), and through Korvane (its back end, MIDI thread and a route from the client's
//   endpoint back to it);
//   A fourth case sends the notes spread over the cycle (Korvane must keep their spacing);
// - how long a note stamped "now" takes to arrive when queued alone and behind a clock pulse
//   stamped 10 ms or 50 ms ahead (the back end alone);
// - how many of 1,000 notes a second through Korvane leave exactly one period after they arrived,
//   in the rounds where a direct connection in the same run was on time and over all, and how
//   many arrive after a later one, through Korvane and directly (run beside a CPU load); and
//   where the routed notes spent their time between the program's hand-offs (HandOffStamps.h),
//   each held one put down to its longest step, with what the kernel counted for that step's
//   thread (ran, or runnable but kept from a processor);
// - loss at 10,000 events a second for 10 s, directly and through Korvane, counted exactly in the
//   sending and receiving clients' process callbacks, with the back end's drop counters and the
//   heap allocations made on Korvane's process-callback thread.
// And without a server: Midi::RefreshPorts over 64 endpoints of 16 ports each (in-process layer).
#include <benchmark/benchmark.h>
#include <jack/ringbuffer.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "bench/AllocationCounter.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/shaping/HandOffStamps.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "formats/PortConfig.h"
#include "formats/Settings.h"
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Ports.h"
#include "platform/midi/MidiServices.h"
#include "platform/midi/inprocess/InProcessDevices.h"
#include "platform/midi/jack/Diagnostics.h"
#include "services/Log.h"
#include "services/Services.h"
#include "tests/formats/TempFolder.h"
#include "tests/midibackend/jack/JackCountingClient.h"
#include "tests/midibackend/jack/JackTestClient.h"
#include "tests/midibackend/jack/ProgramRun.h"

namespace {

using namespace JackTest;

// Whatever server JACK's clients reach (JACK_DEFAULT_SERVER, jackd's default one, PipeWire's).
bool HaveServer() {
    static const bool have = [] {
        if (std::getenv("JACK_DEFAULT_SERVER")) return true;
        jack_client_t* probe = jack_client_open("korvane-bench-probe", JackNoStartServer, nullptr);
        if (probe) jack_client_close(probe);
        return probe != nullptr;
    }();
    return have;
}

// An app data folder of its own for the program's port file.
void UseTemporaryAppData() {
    static const TempFolder folder;  // removed at exit
    setenv("LOCALAPPDATA", folder.path().c_str(), 1);
}

// Copies "in" to "out" through a thread: callback -> ring -> thread -> ring -> next callback.
class Forwarder {
public:
    explicit Forwarder(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        toThread_ = jack_ringbuffer_create(1 << 16);
        fromThread_ = jack_ringbuffer_create(1 << 16);
        thread_ = std::thread([this] { Run(); });
        jack_set_process_callback(client_, &Forwarder::Process, this);
        jack_activate(client_);
    }
    ~Forwarder() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
            stop_.store(true);
            signal_.fetch_add(1);
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&signal_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
            thread_.join();
            jack_ringbuffer_free(toThread_);
            jack_ringbuffer_free(fromThread_);
        }
    }
    std::string Name() const { return jack_get_client_name(client_); }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Forwarder*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        uint8_t event[4];
        while (jack_ringbuffer_read_space(self->fromThread_) >= 4) {
            jack_ringbuffer_read(self->fromThread_, reinterpret_cast<char*>(event), 4);
            jack_midi_event_write(out, 0, event + 1, event[0]);
        }
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) != 0 || e.size > 3) continue;
            uint8_t packed[4] = {uint8_t(e.size), 0, 0, 0};
            std::copy(e.buffer, e.buffer + e.size, packed + 1);
            jack_ringbuffer_write(self->toThread_, reinterpret_cast<char*>(packed), 4);
        }
        if (count) {
            self->signal_.fetch_add(1);
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&self->signal_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
        return 0;
    }
    void Run() {
        char event[4];
        while (!stop_.load()) {
            const uint32_t seen = signal_.load();
            while (jack_ringbuffer_read_space(toThread_) >= 4) {
                jack_ringbuffer_read(toThread_, event, 4);
                jack_ringbuffer_write(fromThread_, event, 4);
            }
            const timespec timeout{0, 100000000};
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&signal_), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
        }
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_ringbuffer_t* toThread_ = nullptr;
    jack_ringbuffer_t* fromThread_ = nullptr;
    std::atomic<uint32_t> signal_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Korvane running with a route from the sender's endpoint to the receiver's (the same client
// in the latency runs).
class Korvane {
public:
    Korvane(const std::string& senderName, const std::string& receiverName) {
        UseTemporaryAppData();
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        CurrentSettings = AppSettings{};
        Ports = {MakeOnScreenKeyboardPort()};
        InitMidiProcessingQueue();
        ok_ = Midi::Init() == 0 && StartMidiThread();
        // Each JACK port is an endpoint of its own, known by its full name.
        const std::string from = "jack:" + senderName + ":out", to = "jack:" + receiverName + ":in";
        ok_ = ok_ && WaitUntil([&] {
                  Frame();
                  return Find(from, PortDirection::Input) && Find(to, PortDirection::Output);
              });
        if (!ok_) return;
        Find(from, PortDirection::Input)->enabled = true;
        Find(to, PortDirection::Output)->enabled = true;
        ok_ = SavePortConfig(GetAppDataFolder());
        Midi::UpdateConnections();
        Route route;
        route.inputs = {Find(from, PortDirection::Input)->uniqueId};
        route.outputs = {Find(to, PortDirection::Output)->uniqueId};
        Routes = {route};
        PublishRoutesSnapshot(ComputeConfigurationHash(false));
    }
    ~Korvane() { StopProgram(); }
    bool Ok() const { return ok_; }

private:
    static void Frame() {
        UiFrame();
        DrainLogQueue();
    }
    static Port* Find(const std::string& id, PortDirection direction) { return FindPort(id, direction); }
    bool ok_ = false;
};

struct Figures {
    size_t sent = 0;
    size_t leftSender = 0;  // events the sending client's callback wrote
    size_t received = 0;
    std::vector<int64_t> latencies;  // frames, note-ons matched to their sending cycle
};

// Sends `notesPerMs` note-on/note-off pairs every millisecond for `ms` milliseconds, then waits
// for stragglers; matches note-ons by (note, velocity).
// Everything that arrives until nothing more does for half a second.
std::vector<Event> TakeUntilQuiet(Device& receiver) {
    std::vector<Event> received;
    for (size_t quiet = 0; quiet < 50;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        auto more = receiver.TakeReceived();
        quiet = more.empty() ? quiet + 1 : 0;
        for (auto& e : more) received.push_back(std::move(e));
    }
    return received;
}

// With `spread`, each note-on leaves at its own frame offset in the cycle.
Figures Measure(Device& sender, Device& receiver, int notesPerMs, int ms, bool spread = false) {
    TakeUntilQuiet(receiver);
    sender.TakeSentFrames();
    Figures figures;
    std::map<uint32_t, size_t> sentIndex;
    const uint32_t period = jack_get_buffer_size(sender.Client());
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < ms; ++tick) {
        for (int k = 0; k < notesPerMs; ++k) {
            const size_t seq = figures.sent / 2;
            const uint8_t note = uint8_t(seq % 128), velocity = uint8_t(1 + (seq / 128) % 127);
            sentIndex[(uint32_t(note) << 8) | velocity] = seq;
            const uint32_t offset = spread ? uint32_t(seq * 48 % (period - 1)) : 0;
            sender.Send({0x90, note, velocity}, offset);
            sender.Send({0x80, note, 0}, offset + (spread ? 1 : 0));
            figures.sent += 2;
        }
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    const std::vector<Event> received = TakeUntilQuiet(receiver);
    const std::vector<uint32_t> sentFrames = sender.TakeSentFrames();  // two per note, in order
    figures.leftSender = sentFrames.size();
    for (const Event& e : received) {
        ++figures.received;
        if (e.bytes.size() != 3 || e.bytes[0] != 0x90) continue;
        const auto it = sentIndex.find((uint32_t(e.bytes[1]) << 8) | e.bytes[2]);
        if (it == sentIndex.end() || 2 * it->second >= sentFrames.size()) continue;
        figures.latencies.push_back(int64_t(e.frame) - int64_t(sentFrames[2 * it->second]));
    }
    return figures;
}

double Percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return double(values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))]);
}

void Report(benchmark::State& state, const Figures& f, uint32_t period) {
    state.counters["min_frames"] = Percentile(f.latencies, 0.0);
    // Notes that took a whole number of periods, give or take 4 frames: their place in the cycle kept.
    const auto kept = std::count_if(f.latencies.begin(), f.latencies.end(), [&](int64_t l) {
        const int64_t off = ((l % period) + period) % period;
        return off <= 4 || off >= int64_t(period) - 4;
    });
    state.counters["spacing_kept_pct"] = f.latencies.empty() ? -1 : 100.0 * double(kept) / double(f.latencies.size());
    state.counters["p50_frames"] = Percentile(f.latencies, 0.50);
    state.counters["p99_frames"] = Percentile(f.latencies, 0.99);
    state.counters["max_frames"] = Percentile(f.latencies, 1.0);
    state.counters["sent"] = double(f.sent);
    state.counters["lost"] = double(f.sent) - double(f.received);
}

// Arg 0: direct connection; 1: our minimal forwarding client; 2: Korvane; 3: Korvane with the
// notes spread over the cycle.
void BM_JackLatency(benchmark::State& state) {
    if (!HaveServer()) return state.SkipWithError("no JACK server (run through scripts/with-jack)");
    Device client(UniqueName("bench-client"));
    Device& sender = client;
    Device& receiver = client;
    std::unique_ptr<Forwarder> forwarder;
    std::unique_ptr<Korvane> korvane;
    if (state.range(0) == 0) {
        Connect(sender.Client(), sender.OutPort(), receiver.InPort());
    } else if (state.range(0) == 1) {
        forwarder = std::make_unique<Forwarder>(UniqueName("bench-forwarder"));
        Connect(sender.Client(), sender.OutPort(), forwarder->Name() + ":in");
        Connect(sender.Client(), forwarder->Name() + ":out", receiver.InPort());
    } else {
        korvane = std::make_unique<Korvane>(sender.Name(), receiver.Name());
        if (!korvane->Ok()) return state.SkipWithError("Korvane did not start");
    }
    const bool spread = state.range(0) == 3;
    Measure(sender, receiver, 1, 200);  // settle: connections made, threads awake
    Figures figures;
    for (auto _ : state) figures = Measure(sender, receiver, 1, 5000, spread);
    Report(state, figures, jack_get_buffer_size(sender.Client()));
    state.counters["period_frames"] = double(jack_get_buffer_size(sender.Client()));
}
BENCHMARK(BM_JackLatency)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 notes a second for 10 s from one client to two: one connected directly, one through
// Korvane, in the same cycles. A note through Korvane is on time when it leaves exactly one
// period after it arrived; the direct path shows which rounds (100 notes, 0.1 s) the server ran
// undisturbed (every direct note there arrived in the cycle it was sent in). Run it beside a
// CPU load (stress-ng --cpu 8): nothing between JACK's callback and the MIDI thread may fall
// behind it. Arg 1 sends each note at its own place in the cycle (48 frames on each time).
// Besides the clean rounds' share: the share of all notes on time, and on each path the notes
// lost and those that arrived after a later one (reordered).
// Each note of the on-time run, numbered by key and velocity: the time (jack_get_time) it reached
// each hand-off inside the program, 0 until it did. Written by the stamper on the program's
// threads, read once the run is over.
// With each time, what the kernel had counted for the stamping thread (/proc/thread-self/schedstat):
// its time on a processor and its time runnable but waiting for one, in nanoseconds. Between two
// stamps of one thread they tell a thread that was kept from running (the machine's) from one that
// ran or slept.
constexpr int kOnTimeNotes = 10000;
using HandOffTable = std::array<std::array<std::atomic<uint64_t>, kOnTimeNotes>, ::Korvane::kHandOffs>;
HandOffTable HandOffTimes, HandOffRan, HandOffWaited;

void ReadThreadSchedule(uint64_t& ran, uint64_t& waited) {
    thread_local const int file = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char text[128];
    const ssize_t got = file >= 0 ? pread(file, text, sizeof text - 1, 0) : -1;
    ran = waited = 0;
    if (got <= 0) return;
    text[got] = 0;
    char* end = nullptr;
    ran = std::strtoull(text, &end, 10);
    waited = std::strtoull(end, nullptr, 10);
}

void StampOnTimeNote(::Korvane::HandOff point, uint32_t message) {
    const uint32_t status = message >> 16, key = (message >> 8) & 0x7F, velocity = message & 0x7F;
    if ((status & 0xF0) != 0x90 || velocity == 0) return;
    const uint32_t n = key + 128 * (velocity - 1);
    if (n >= uint32_t(kOnTimeNotes)) return;
    const size_t h = size_t(point);
    if (HandOffTimes[h][n].load(std::memory_order_relaxed) != 0) return;
    uint64_t ran = 0, waited = 0;
    ReadThreadSchedule(ran, waited);
    HandOffRan[h][n].store(ran, std::memory_order_relaxed);
    HandOffWaited[h][n].store(waited, std::memory_order_relaxed);
    HandOffTimes[h][n].store(jack_get_time(), std::memory_order_relaxed);
}

void BM_JackOnTimeBesideTheDirectPath(benchmark::State& state) {
    if (!HaveServer()) return state.SkipWithError("no JACK server (run through scripts/with-jack)");
    Device sender(UniqueName("bench-sender")), direct(UniqueName("bench-direct")), routed(UniqueName("bench-routed"));
    if (!sender.Ok() || !direct.Ok() || !routed.Ok()) return state.SkipWithError("no clients");
    Connect(sender.Client(), sender.OutPort(), direct.InPort());
    Korvane korvane(sender.Name(), routed.Name());
    if (!korvane.Ok()) return state.SkipWithError("Korvane did not start");
    const auto period = int64_t(jack_get_buffer_size(sender.Client()));
    // Settle: connections made, threads awake. A route that passes nothing would hold nothing.
    if (Measure(sender, routed, 1, 200).received == 0) return state.SkipWithError("nothing came through Korvane");
    TakeUntilQuiet(direct);
    constexpr int kNotes = 10000, kRound = 100;
    std::vector<uint32_t> sentFrames;
    std::vector<Event> gotDirect, gotRouted;
    const auto before = MidiServices::Jack::ReadDiagnostics();
    sender.TakeXruns();
    for (HandOffTable* table : {&HandOffTimes, &HandOffRan, &HandOffWaited})
        for (auto& point : *table)
            for (auto& at : point) at.store(0, std::memory_order_relaxed);
    ::Korvane::SetHandOffStamper(&StampOnTimeNote);
    for (auto _ : state) {
        sender.TakeSentFrames();
        auto next = std::chrono::steady_clock::now();
        for (int n = 0; n < kNotes; ++n) {
            const uint32_t offset = state.range(0) ? uint32_t(n * 48 % (period - 1)) : 0;
            sender.Send({0x90, uint8_t(n % 128), uint8_t(1 + (n / 128) % 127)}, offset);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        gotRouted = TakeUntilQuiet(routed);
        gotDirect = TakeUntilQuiet(direct);
        sentFrames = sender.TakeSentFrames();
    }
    ::Korvane::SetHandOffStamper(nullptr);
    // Of each note's first arrival on a path: its frame, or the time its cycle ran (notes are
    // numbered by key and velocity; a number comes round again every 16,256 notes).
    const auto firstArrivals = [&](const std::vector<Event>& events, auto Event::*field) {
        std::vector<int64_t> values(kNotes, -1);
        for (const Event& e : events) {
            if (e.bytes.size() != 3 || e.bytes[0] != 0x90) continue;
            const int n = e.bytes[1] + 128 * (e.bytes[2] - 1);
            if (n < kNotes && values[size_t(n)] < 0) values[size_t(n)] = int64_t(e.*field);
        }
        return values;
    };
    const std::vector<int64_t> atDirect = firstArrivals(gotDirect, &Event::frame),
                               atRouted = firstArrivals(gotRouted, &Event::frame);
    const std::vector<int64_t> directTimes = firstArrivals(gotDirect, &Event::cycleTime),
                               routedTimes = firstArrivals(gotRouted, &Event::cycleTime);
    // First arrivals of a note after a later note's.
    const auto reordered = [&](const std::vector<Event>& events) {
        std::vector<bool> seen(kNotes, false);
        int highest = -1;
        size_t count = 0;
        for (const Event& e : events) {
            if (e.bytes.size() != 3 || e.bytes[0] != 0x90) continue;
            const int n = e.bytes[1] + 128 * (e.bytes[2] - 1);
            if (n >= kNotes || seen[size_t(n)]) continue;
            seen[size_t(n)] = true;
            if (n < highest) ++count;
            highest = std::max(highest, n);
        }
        return count;
    };
    // Arrivals of a note already arrived.
    const auto duplicates = [&](const std::vector<Event>& events) {
        std::vector<bool> seen(kNotes, false);
        size_t count = 0;
        for (const Event& e : events) {
            if (e.bytes.size() != 3 || e.bytes[0] != 0x90) continue;
            const int n = e.bytes[1] + 128 * (e.bytes[2] - 1);
            if (n >= kNotes) continue;
            count += seen[size_t(n)];
            seen[size_t(n)] = true;
        }
        return count;
    };
    const size_t sentCount = std::min<size_t>(kNotes, sentFrames.size());
    size_t onTimeAll = 0, directLost = 0, routedLostAll = 0, directHeld = 0, routedHeld = 0;
    for (size_t n = 0; n < sentCount; ++n) {
        directLost += atDirect[n] < 0;
        routedLostAll += atRouted[n] < 0;
        onTimeAll += atRouted[n] >= 0 && atRouted[n] - int64_t(sentFrames[n]) == period;
        // Later than the path's own latency (direct none, routed one period) by more than two periods.
        directHeld += atDirect[n] >= 0 && atDirect[n] - int64_t(sentFrames[n]) > 2 * period;
        routedHeld += atRouted[n] >= 0 && atRouted[n] - int64_t(sentFrames[n]) - period > 2 * period;
    }
    size_t rounds = 0, cleanRounds = 0, notes = 0, onTime = 0, routedLost = 0;
    std::vector<int64_t> lateness;  // routed latency minus one period, clean rounds
    for (size_t first = 0; first + kRound <= size_t(kNotes) && first + kRound <= sentFrames.size(); first += kRound) {
        ++rounds;
        bool clean = true;
        for (size_t n = first; n < first + kRound; ++n) clean = clean && atDirect[n] == int64_t(sentFrames[n]);
        if (!clean) continue;
        ++cleanRounds;
        for (size_t n = first; n < first + kRound; ++n) {
            ++notes;
            if (atRouted[n] < 0) {
                ++routedLost;
                continue;
            }
            const int64_t late = atRouted[n] - int64_t(sentFrames[n]) - period;
            lateness.push_back(late);
            if (late == 0) ++onTime;
        }
    }
    // Where the routed notes whose direct copy was exact spent their time, in microseconds: from
    // the cycle they were sent in (their direct copy's) to our read, from each hand-off to the next,
    // and from our write to the receiver's cycle. A held note (beyond two periods) is put down to
    // the step that took longest, and that to whoever kept it: the machine, when the step's thread
    // was runnable but kept from a processor for at least half the step; the server, when it ran
    // no cycle of our client meanwhile (a skipped run of cycles covers the note's frames; our
    // process thread waited in the library); the receiving client, for the step after our write;
    // otherwise the program, which held a note its thread could have passed on.
    constexpr int kSteps = ::Korvane::kHandOffs + 1;
    static constexpr const char* kStepNames[kSteps] = {"read", "delivery", "midi", "queued", "written", "arrived"};
    const auto disturbed = MidiServices::Jack::ReadDiagnostics().disturbedFrames;
    const auto ourCyclesSkipped = [&](int64_t begin, int64_t end) {
        return std::any_of(disturbed.begin(), disturbed.end(), [&](const auto& range) {
            return int32_t(uint32_t(begin) - range.end) < 0 && int32_t(range.begin - uint32_t(end)) < 0;
        });
    };
    std::array<std::vector<int64_t>, kSteps> steps;
    std::array<size_t, kSteps> heldAt{};
    size_t heldByMachine = 0, heldByServer = 0, heldByReceiver = 0, heldByProgram = 0;
    std::vector<int64_t> directLatency;  // frames, every note that arrived both ways
    size_t heldDirectExact = 0, unstamped = 0, heldShown = 0;
    for (size_t n = 0; n < sentCount; ++n) {
        if (atDirect[n] < 0 || atRouted[n] < 0) continue;
        directLatency.push_back(atDirect[n] - int64_t(sentFrames[n]));
        if (atDirect[n] != int64_t(sentFrames[n])) continue;
        const bool held = atRouted[n] - int64_t(sentFrames[n]) - period > 2 * period;
        heldDirectExact += held;
        std::array<int64_t, kSteps + 1> at{};
        at[0] = directTimes[n];
        for (int h = 0; h < ::Korvane::kHandOffs; ++h) at[size_t(h) + 1] = int64_t(HandOffTimes[size_t(h)][n].load());
        at[kSteps] = routedTimes[n];
        if (std::count(at.begin(), at.end(), 0)) {
            heldByProgram += held;  // not known where: counted against the program
            ++unstamped;
            continue;
        }
        std::array<int64_t, kSteps> took{};
        for (size_t k = 0; k < size_t(kSteps); ++k) {
            took[k] = at[k + 1] - at[k];
            steps[k].push_back(took[k]);
        }
        if (!held) continue;
        const size_t k = size_t(std::max_element(took.begin(), took.end()) - took.begin());
        ++heldAt[k];
        // The step's thread from its last stamp before the step began (an earlier note's) to this
        // note's: time on a processor and time runnable but waiting for one.
        uint64_t passed = 0, ran = 0, waited = 0;
        if (k < size_t(::Korvane::kHandOffs)) {
            size_t m = n;
            while (m > 0 && (HandOffTimes[k][m - 1].load() == 0 || int64_t(HandOffTimes[k][m - 1].load()) > at[k])) --m;
            if (m > 0) {
                passed = HandOffTimes[k][n].load() - HandOffTimes[k][m - 1].load();
                ran = (HandOffRan[k][n].load() - HandOffRan[k][m - 1].load()) / 1000;
                waited = (HandOffWaited[k][n].load() - HandOffWaited[k][m - 1].load()) / 1000;
            }
        }
        const char* by = "program";
        if (k == size_t(kSteps) - 1) {
            by = "receiver";
            ++heldByReceiver;
        } else if (2 * int64_t(waited) >= took[k]) {
            by = "machine";
            ++heldByMachine;
        } else if ((k == 0 || k == 4) && ourCyclesSkipped(int64_t(sentFrames[n]), atRouted[n])) {
            by = "server";
            ++heldByServer;
        } else {
            ++heldByProgram;
        }
        if (heldShown++ < 20) {
            std::fprintf(stderr, "held note %zu, %lld frames late, by the %s:", n,
                         (long long)(atRouted[n] - int64_t(sentFrames[n]) - period), by);
            for (size_t j = 0; j < size_t(kSteps); ++j)
                std::fprintf(stderr, " %s %lld", kStepNames[j], (long long)took[j]);
            std::fprintf(stderr, " us; the %s step's thread over %llu us: ran %llu, runnable %llu\n", kStepNames[k],
                         (unsigned long long)passed, (unsigned long long)ran, (unsigned long long)waited);
        }
    }
    state.counters["held_by_machine"] = double(heldByMachine);
    state.counters["held_by_server"] = double(heldByServer);
    state.counters["held_by_receiver"] = double(heldByReceiver);
    state.counters["held_by_program"] = double(heldByProgram);
    for (size_t k = 0; k < size_t(kSteps); ++k) {
        const std::string name = std::string("us_") + kStepNames[k];
        state.counters[name + "_p50"] = Percentile(steps[k], 0.5);
        state.counters[name + "_p99"] = Percentile(steps[k], 0.99);
        state.counters[name + "_max"] = Percentile(steps[k], 1.0);
        state.counters["held_at_" + std::string(kStepNames[k])] = double(heldAt[k]);
    }
    state.counters["direct_frames_p50"] = Percentile(directLatency, 0.5);
    state.counters["direct_frames_p99"] = Percentile(directLatency, 0.99);
    state.counters["direct_frames_max"] = Percentile(directLatency, 1.0);
    state.counters["held_direct_exact"] = double(heldDirectExact);
    state.counters["unstamped"] = double(unstamped);
    state.counters["rounds"] = double(rounds);
    state.counters["clean_rounds"] = double(cleanRounds);
    state.counters["on_time_pct"] = notes ? 100.0 * double(onTime) / double(notes) : -1;
    state.counters["routed_lost"] = double(routedLost);
    state.counters["all_on_time_pct"] = sentCount ? 100.0 * double(onTimeAll) / double(sentCount) : -1;
    state.counters["all_routed_lost"] = double(routedLostAll);
    state.counters["all_direct_lost"] = double(directLost);
    state.counters["routed_reordered"] = double(reordered(gotRouted));
    state.counters["direct_reordered"] = double(reordered(gotDirect));
    state.counters["routed_held"] = double(routedHeld);
    state.counters["direct_held"] = double(directHeld);
    state.counters["routed_duplicates"] = double(duplicates(gotRouted));
    state.counters["direct_duplicates"] = double(duplicates(gotDirect));
    state.counters["late_p99_frames"] = Percentile(lateness, 0.99);
    state.counters["late_max_frames"] = Percentile(lateness, 1.0);
    state.counters["period_frames"] = double(period);
    const auto after = MidiServices::Jack::ReadDiagnostics();
    state.counters["xruns"] = double(sender.TakeXruns());
    state.counters["dropped_in_out"] =
        double(after.inboundDropped - before.inboundDropped + after.outboundDropped - before.outboundDropped);
    state.counters["inputs_rewritten"] = double(after.inputsRewritten - before.inputsRewritten);
}
BENCHMARK(BM_JackOnTimeBesideTheDirectPath)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void Ignore(uint64_t, const uint32_t (&)[4], uint32_t, uint64_t) {}

// A note-on stamped "now" queued alone (arg 0) or behind a clock pulse stamped arg ms ahead, on
// the back end alone: milliseconds from the send to the JACK time of the frame it arrived at.
void BM_JackNoteBehindClockPulse(benchmark::State& state) {
    if (!HaveServer()) return state.SkipWithError("no JACK server (run through scripts/with-jack)");
    Device synth(UniqueName("bench-synth"));
    MidiServices::UseBackend(MidiServices::Backend::Jack);
    if (!synth.Ok() || !MidiServices::OpenSession("Korvane", nullptr)) return state.SkipWithError("no session");
    const MidiServices::ConnectionId connection = MidiServices::CreateConnection("jack:" + synth.InPort(), &Ignore, 1);
    if (!MidiServices::OpenConnection(connection, nullptr)) {
        MidiServices::CloseSession();
        return state.SkipWithError("no connection");
    }
    const int64_t ahead = state.range(0);
    std::vector<int64_t> latencies;  // microseconds
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const uint64_t now = MidiServices::ClockNow();
            if (ahead) {
                const uint32_t pulse[4] = {0x10F80000, 0, 0, 0};
                MidiServices::SendPacket(connection, pulse, 1,
                                         MidiServices::ClockOffsetMicroseconds(now, ahead * 1000));
            }
            const uint32_t note[4] = {0x20903C64, 0, 0, 0};
            MidiServices::SendPacket(connection, note, 1, now);
            std::vector<Event> got;
            WaitUntil(
                [&] {
                    for (auto& e : synth.TakeReceived()) got.push_back(std::move(e));
                    return got.size() >= (ahead ? 2u : 1u);
                },
                std::chrono::seconds(5));
            for (const Event& e : got) {
                if (e.bytes.size() == 3 && e.bytes[0] == 0x90) {
                    latencies.push_back(int64_t(jack_frames_to_time(synth.Client(), e.frame)) - int64_t(now));
                }
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(1000 + 997 * (i % 7)));  // a different phase each time
        }
    }
    MidiServices::CloseSession();
    state.counters["p50_ms"] = Percentile(latencies, 0.5) / 1000.0;
    state.counters["p99_ms"] = Percentile(latencies, 0.99) / 1000.0;
    state.counters["min_ms"] = Percentile(latencies, 0.0) / 1000.0;
    state.counters["notes"] = double(latencies.size());
}
BENCHMARK(BM_JackNoteBehindClockPulse)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 100,000 events (10 s) from one counting client to another: arg 0 connected directly, 2 through
// Korvane. Both ends count in their process callbacks.
void BM_JackLossAt10000EventsPerSecond(benchmark::State& state) {
    if (!HaveServer()) return state.SkipWithError("no JACK server (run through scripts/with-jack)");
    CountingClient sender(UniqueName("bench-sender")), receiver(UniqueName("bench-receiver"));
    if (!sender.Ok() || !receiver.Ok()) return state.SkipWithError("no counting clients");
    std::unique_ptr<Korvane> korvane;
    if (state.range(0) == 0) {
        Connect(sender.Client(), sender.Name() + ":out", receiver.Name() + ":in");
    } else {
        korvane = std::make_unique<Korvane>(sender.Name(), receiver.Name());
        if (!korvane->Ok()) return state.SkipWithError("Korvane did not start");
    }
    // Until the path carries events (Korvane's connections are made by then).
    const auto settled = [&] {
        return WaitUntil([&] {
            sender.Start(20, 10000);
            return WaitUntil([&] { return receiver.Figures().received >= 20; }, std::chrono::seconds(1));
        });
    };
    if (!settled()) return state.SkipWithError("nothing arrived");
    const auto quiet = [&] {
        for (uint64_t seen = ~0ull; receiver.Figures().received != seen;) {
            seen = receiver.Figures().received;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    };
    quiet();
    const auto before = MidiServices::Jack::ReadDiagnostics();
    const uint64_t takenBefore = MidiQueueTakenCount();
    WatchAllocationsOfThread((unsigned long)before.processThread);
    const uint64_t xrunsBefore = receiver.Figures().xruns;
    constexpr uint64_t kEvents = 100000;
    for (auto _ : state) {
        receiver.Start(0, 1);  // counts afresh
        sender.Start(kEvents, 10000);
        WaitUntil([&] { return sender.Figures().sent >= kEvents; }, std::chrono::seconds(60));
        quiet();
    }
    const uint64_t allocations = WatchedThreadAllocationCount();
    WatchAllocationsOfThread(0);
    const auto after = MidiServices::Jack::ReadDiagnostics();
    const CountingClient::Counts sent = sender.Figures(), got = receiver.Figures();
    state.counters["sent"] = double(sent.sent);
    state.counters["received"] = double(got.received);
    state.counters["lost"] = double(sent.sent) - double(got.received);
    state.counters["missing"] = double(got.missing);
    state.counters["duplicates"] = double(got.duplicates);
    state.counters["strays"] = double(got.strays);
    state.counters["xruns"] = double(got.xruns - xrunsBefore);
    if (korvane) {
        state.counters["process_allocations"] = double(allocations);
        state.counters["engine_events"] = double(MidiQueueTakenCount() - takenBefore);
        state.counters["dropped_in"] = double(after.inboundDropped - before.inboundDropped);
        state.counters["dropped_out"] = double(after.outboundDropped - before.outboundDropped);
        state.counters["korvane_read"] = double(after.messagesRead - before.messagesRead);
        state.counters["korvane_written"] = double(after.eventsWritten - before.eventsWritten);
    }
}
// Arg 0: direct connection (the harness alone); 2: Korvane.
BENCHMARK(BM_JackLossAt10000EventsPerSecond)
    ->Arg(0)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 64 endpoints of 16 ports each (8 groups each way), all known from the port file.
void BM_RefreshPorts64x16(benchmark::State& state) {
    namespace Devices = MidiServices::InProcess;
    UseTemporaryAppData();
    MidiServices::UseBackend(MidiServices::Backend::InProcess);
    Devices::Reset();
    CurrentSettings = AppSettings{};
    Ports = {MakeOnScreenKeyboardPort()};
    for (int e = 0; e < 64; ++e) {
        const std::string id = "device-" + std::to_string(e);
        Devices::AddEndpoint(
            {id,
             "Device " + std::to_string(e),
             {{"Out", MidiServices::Direction::Input, 0, 8}, {"In", MidiServices::Direction::Output, 0, 8}}});
    }
    if (Midi::Init() != 0) return state.SkipWithError("in-process layer did not start");
    Midi::RefreshPorts();
    if (!SavePortConfig(GetAppDataFolder())) return state.SkipWithError("port file not written");
    for (auto _ : state) {
        Midi::RefreshPorts();
        benchmark::DoNotOptimize(Ports.data());
        state.PauseTiming();
        ReleaseRetiredSnapshots();
        DrainLogQueue();
        LogHistory.clear();
        LogToasts.clear();
        state.ResumeTiming();
    }
    state.counters["ports"] = double(Ports.size());
    Midi::Shutdown();
    Devices::Reset();
    MidiServices::UseBackend(MidiServices::Backend::Jack);
}
BENCHMARK(BM_RefreshPorts64x16)->Unit(benchmark::kMillisecond);

}  // namespace
