// End to end through JACK: the MIDI clock, the spacing of events, long and cut SysEx, a held
// process callback, and one device's order across xruns on a routed path.
#include "tests/midibackend/jack/JackEndToEnd.h"

#include <dlfcn.h>

using namespace JackTest;

// libjack's metadata store (Berkeley DB) leaks when a client opens while jackd removes that
// store on its way out, which the restart tests do on purpose; PipeWire's JACK library never
// frees a registered port (a client that registers one and closes leaks it). Not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-5.3.so\nleak:pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
}

// JACK's clock as the library runs it: jackd2's is CLOCK_MONOTONIC_RAW, PipeWire's JACK library
// CLOCK_MONOTONIC, which here is stood in for by a shift of JACK's time.
std::atomic<int64_t> JackTimeShift{0};

extern "C" jack_time_t jack_get_time() {
    static const auto real = reinterpret_cast<jack_time_t (*)()>(dlsym(RTLD_NEXT, "jack_get_time"));
    return real() + jack_time_t(JackTimeShift.load());
}

TEST_F(JackEndToEnd, TheMidiClockIsJacksTimeBase) {
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    // Received frame times and scheduled sends are JACK times: the MIDI clock must be one.
    for (const int64_t shift : {int64_t(0), int64_t(328000), int64_t(-328000)}) {
        JackTimeShift = shift;
        const jack_time_t before = jack_get_time();
        const uint64_t now = MidiServices::ClockNow();
        const jack_time_t after = jack_get_time();
        EXPECT_GE(now + 1000, before) << shift;
        EXPECT_LE(now, after + 1000) << shift;
    }
    JackTimeShift = 0;
}

// Notes that arrive spread over a cycle leave spread the same way: every one of a batch takes
// the same whole number of periods (before, all left at the start of the next cycle).
TEST_F(JackEndToEnd, EventsLeaveWithTheSpacingTheyArrivedWith) {
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    StartKorvane();
    const std::string keysId = "jack:" + keys.OutPort(), synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    Route(Find(keysId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    ASSERT_TRUE(RoundTrip(keys, synth, 60));
    const uint32_t period = jack_get_buffer_size(keys.Client());
    const uint32_t offsets[] = {0, 40, period / 2, period - 1};
    // A batch whose hop through the program's threads missed the next cycle leaves late (and is
    // retried); one in time must keep its spacing exactly.
    std::vector<int64_t> latencies;
    const bool spaced = WaitUntil([&] {
        keys.TakeSentFrames();
        synth.TakeReceived();
        for (size_t i = 0; i < std::size(offsets); ++i) keys.Send({0x90, uint8_t(70 + i), 0x64}, offsets[i]);
        std::vector<Event> got;
        if (!WaitUntil(
                [&] {
                    for (auto& e : synth.TakeReceived()) {
                        // This batch's notes: not the last batch's offs, nor a round trip's note-on
                        // that was still on its way when the round trip saw an earlier one arrive.
                        if (e.bytes.size() == 3 && e.bytes[0] == 0x90 && e.bytes[1] >= 82 &&
                            e.bytes[1] < 82 + std::size(offsets)) {
                            got.push_back(std::move(e));
                        }
                    }
                    return got.size() >= std::size(offsets);
                },
                std::chrono::seconds(5))) {
            return false;
        }
        const std::vector<uint32_t> sent = keys.TakeSentFrames();
        if (sent.size() != std::size(offsets)) return false;
        latencies.clear();
        for (size_t i = 0; i < std::size(offsets); ++i) {
            EXPECT_EQ(got[i].bytes, (std::vector<uint8_t>{0x90, uint8_t(82 + i), 0x64}));
            latencies.push_back(int64_t(got[i].frame) - int64_t(sent[i]));
        }
        for (size_t i = 0; i < std::size(offsets); ++i) keys.Send({0x80, uint8_t(70 + i), 0});
        return std::all_of(latencies.begin(), latencies.end(), [&](int64_t l) { return l == latencies[0]; }) &&
               latencies[0] > 0 && latencies[0] % period == 0;
    });
    EXPECT_TRUE(spaced) << "last latencies: " << testing::PrintToString(latencies);
}

// A SysEx far longer than the writer's buffer passes whole, in fragments a byte-stream reader
// joins again.
TEST_F(JackEndToEnd, LongSysExPassesWhole) {
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(StartWithAPlainRoute(keys, synth));
    for (const size_t length : {size_t(10000), size_t(20000)}) {
        std::vector<uint8_t> sysEx{0xF0};
        for (size_t i = 0; i < length; ++i) sysEx.push_back(uint8_t(i * 7 % 128));
        sysEx.push_back(0xF7);
        // The server drops the output of a cycle that did not finish (an xrun): a transfer
        // during which it had one, or the program's own cycles were skipped or ran late, or the
        // devices' cycles came more than two periods apart (PipeWire's graph says nothing of its
        // xruns), proves nothing and is sent again.
        const int64_t periodUsecs =
            int64_t(jack_get_buffer_size(keys.Client())) * 1000000 / int64_t(jack_get_sample_rate(keys.Client()));
        std::vector<uint8_t> joined;
        for (int attempt = 0; attempt < 10; ++attempt) {
            synth.TakeReceived();
            keys.TakeXruns();
            synth.TakeXruns();
            keys.TakeLongestCycleGap();
            synth.TakeLongestCycleGap();
            const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
            joined.clear();
            ASSERT_TRUE(keys.Send(sysEx));
            const bool ended = WaitUntil(
                [&] {
                    for (const Event& e : synth.TakeReceived()) {
                        if (e.bytes.empty() || (e.bytes[0] >= 0x80 && e.bytes[0] != 0xF0)) continue;  // stray notes
                        joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
                    }
                    return !joined.empty() && joined.back() == 0xF7;
                },
                std::chrono::seconds(10));
            const int xruns = keys.TakeXruns() + synth.TakeXruns();
            const int64_t gap = std::max(keys.TakeLongestCycleGap(), synth.TakeLongestCycleGap());
            const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
            const bool disturbed = xruns > 0 || after.skippedCycles != before.skippedCycles ||
                                   after.lateCycles != before.lateCycles || gap > 2 * periodUsecs;
            if (!disturbed || (ended && joined == sysEx)) {
                EXPECT_TRUE(ended) << length;
                break;
            }
            std::fprintf(stderr,
                         "%zu bytes: %zu came, %d xruns, %llu skipped, %llu late, cycles %lld us apart: sent again\n",
                         length, joined.size(), xruns, (unsigned long long)(after.skippedCycles - before.skippedCycles),
                         (unsigned long long)(after.lateCycles - before.lateCycles), (long long)gap);
        }
        EXPECT_EQ(joined, sysEx) << length << " bytes, " << joined.size() << " came";
    }
}

// A SysEx longer than the way through the program holds at once (its rings and queue) may lose
// packets: it then must never arrive finished as a shorter, different message, and the next
// one passes whole. It is sent in pieces over a few cycles, as a device would.
TEST_F(JackEndToEnd, ASysExThatLosesAPartIsNeverFinished) {
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(StartWithAPlainRoute(keys, synth));
    synth.TakeReceived();
    std::vector<uint8_t> huge{0xF0};
    for (size_t i = 0; i < 120000; ++i) huge.push_back(uint8_t(i * 7 % 128));
    huge.push_back(0xF7);
    const std::vector<uint8_t> small{0xF0, 0x7D, 1, 2, 3, 0xF7};
    for (size_t at = 0; at < huge.size(); at += 15000) {
        ASSERT_TRUE(keys.Send(
            std::vector<uint8_t>(huge.begin() + long(at), huge.begin() + long(std::min(at + 15000, huge.size())))));
    }
    ASSERT_TRUE(keys.Send(small));
    // Everything up to the small one: the long one's bytes, joined. The small one is sent again
    // until it comes: a server that does not wait for late clients (PipeWire's) may lose it on
    // its way like any message.
    std::vector<uint8_t> joined;
    bool smallCame = false;
    uint64_t sentAt = keys.Cycles();
    ASSERT_TRUE(WaitUntil([&] {
        if (keys.Cycles() > sentAt + 100) {
            keys.Send(small);
            sentAt = keys.Cycles();
        }
        for (const Event& e : synth.TakeReceived()) {
            if (e.bytes == small) {
                smallCame = true;
            } else if (!smallCame && !e.bytes.empty() && (e.bytes[0] < 0x80 || e.bytes[0] == 0xF0)) {
                joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
            }
        }
        return smallCame;
    }));
    if (joined != huge) {
        EXPECT_TRUE(joined.empty() || joined.back() != 0xF7)
            << joined.size() << " of " << huge.size() << " bytes arrived as a finished message";
    }
}

namespace {

// Holds up the thread it is delivered to for ten periods of the private server (256 frames at
// 48 kHz): a process callback that runs that late has its cycles skipped by a server that does
// not wait for late clients.
void HoldUp(int) {
    timespec left{0, 10 * 256 * 1000000000L / 48000};
    while (nanosleep(&left, &left) != 0) {}
}

// Rounds of a long SysEx sent in small pieces, one a cycle (as a device would), through a route
// and through a loopback (which passes events on as they are), with our process callback held up
// for ten periods in the middle of each; every round ends with a small SysEx, sent again until
// it arrives (a skipped cycle may lose it on its way in like any message). Each path has two
// receivers: what they got alike is what left our port, what differs a receiver lost itself.
class JackHeldCallback : public JackEndToEnd {
protected:
    static constexpr int kRounds = 10;
    struct Path {
        const char* name;
        int whole = 0, unfinished = 0, unlike = 0;
    };

    void Run(bool synchronous) {
        PrivateServer& server = UsePrivateServer(synchronous);
        ASSERT_TRUE(server.Start());
        // The program's client first, as in the other tests that start their own server: in a
        // process whose earlier tests used another server, clients opened before the program's
        // did not come up, or the program never saw their ports.
        StartKorvane();
        ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
        Device keys(UniqueName("keys")), synth(UniqueName("synth")), echo(UniqueName("echo"));
        Device looped(UniqueName("looped")), loopedEcho(UniqueName("loopedEcho"));
        ASSERT_TRUE(keys.Ok() && synth.Ok() && echo.Ok() && looped.Ok() && loopedEcho.Ok());
        ASSERT_NO_FATAL_FAILURE(PlainRoute(keys, synth));
        const char** ours =
            jack_port_get_all_connections(keys.Client(), jack_port_by_name(keys.Client(), synth.InPort().c_str()));
        ASSERT_NE(ours, nullptr);
        const std::string routeOut = ours[0], korvaneClient = routeOut.substr(0, routeOut.find(':'));
        jack_free(ours);
        ASSERT_TRUE(Connect(keys.Client(), routeOut, echo.InPort()));
        ASSERT_TRUE(Connect(keys.Client(), keys.OutPort(), korvaneClient + ":Korvane 1 A in"));
        for (Device* d : {&looped, &loopedEcho})
            ASSERT_TRUE(Connect(keys.Client(), korvaneClient + ":Korvane 1 B out", d->InPort()));
        struct sigaction hold {};
        hold.sa_handler = &HoldUp;
        hold.sa_flags = SA_RESTART;  // libjack's waits go on undisturbed
        sigemptyset(&hold.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR2, &hold, &before_), 0);
        restore_ = true;
        const MidiServices::Jack::Diagnostics diagnostics = MidiServices::Jack::ReadDiagnostics();
        ASSERT_TRUE(diagnostics.running);
        sysEx_ = {0xF0};
        for (size_t i = 0; i < 30000; ++i) sysEx_.push_back(uint8_t(i * 7 % 128));
        sysEx_.push_back(0xF7);
        const std::vector<uint8_t> small{0xF0, 0x7D, 1, 2, 3, 0xF7};
        constexpr size_t kPiece = 300;
        // What a receiver got up to the small SysEx: the long one's bytes, joined.
        struct Received {
            Device* device;
            std::vector<uint8_t> joined;
            bool smallCame = false;
        };
        for (int round = 0; round < kRounds; ++round) {
            Received got[2][2] = {{{&synth}, {&echo}}, {{&looped}, {&loopedEcho}}};
            for (auto& receivers : got) {
                for (Received& r : receivers) r.device->TakeReceived();
            }
            for (size_t at = 0; at < sysEx_.size(); at += kPiece) {
                const uint64_t cycle = keys.Cycles();
                ASSERT_TRUE(keys.Send(std::vector<uint8_t>(
                    sysEx_.begin() + long(at), sysEx_.begin() + long(std::min(at + kPiece, sysEx_.size())))));
                ASSERT_TRUE(WaitUntil([&] { return keys.Cycles() > cycle + 1; }));
                if (at == kPiece * (20 + size_t(round) * 10)) {
                    ASSERT_EQ(pthread_kill(diagnostics.processThread, SIGUSR2), 0);
                }
            }
            const auto take = [&] {
                bool all = true;
                for (auto& receivers : got) {
                    for (Received& r : receivers) {
                        for (const Event& e : r.device->TakeReceived()) {
                            if (e.bytes == small) {
                                r.smallCame = true;
                            } else if (!r.smallCame && !e.bytes.empty() && (e.bytes[0] < 0x80 || e.bytes[0] == 0xF0)) {
                                r.joined.insert(r.joined.end(), e.bytes.begin(), e.bytes.end());
                            }
                        }
                        all = all && r.smallCame;
                    }
                }
                return all;
            };
            bool smallCame = false;
            for (int attempt = 0; attempt < 10 && !smallCame; ++attempt) {
                ASSERT_TRUE(keys.Send(small));
                smallCame = WaitUntil(take, std::chrono::seconds(5));
            }
            ASSERT_TRUE(smallCame) << round;
            for (size_t p = 0; p < std::size(paths_); ++p) {
                const std::vector<uint8_t>& joined = got[p][0].joined;
                if (joined != got[p][1].joined) {
                    ++paths_[p].unlike;
                } else if (joined == sysEx_) {
                    ++paths_[p].whole;
                } else {
                    ++paths_[p].unfinished;
                    EXPECT_TRUE(joined.empty() || joined.back() != 0xF7)
                        << paths_[p].name << ", round " << round << ": " << joined.size() << " of " << sysEx_.size()
                        << " bytes left as a finished message";
                }
            }
        }
        for (const Path& path : paths_) {
            std::printf("[ sysex    ] %s: %d whole, %d never finished, %d received unlike\n", path.name, path.whole,
                        path.unfinished, path.unlike);
        }
    }

    void TearDown() override {
        if (restore_) sigaction(SIGUSR2, &before_, nullptr);
        JackEndToEnd::TearDown();
    }

    Path paths_[2] = {{"route"}, {"loopback"}};
    std::vector<uint8_t> sysEx_;

private:
    struct sigaction before_ {};
    bool restore_ = false;
};

}  // namespace

// A server that does not wait for late clients skips the cycles our held callback missed, and
// their bytes with them: the long SysEx must arrive whole or never finished, and the next one
// whole.
TEST_F(JackHeldCallback, ASysExCutByALateCycleIsNeverFinished) { ASSERT_NO_FATAL_FAILURE(Run(/*synchronous=*/false)); }

// A server that waits for late clients loses nothing to the held callback: nothing is cut, and
// every SysEx arrives whole.
TEST_F(JackHeldCallback, NothingIsCutWhereTheServerWaits) {
    if (OnPipeWire()) GTEST_SKIP() << "PipeWire's graph never waits for a late client";
    const uint64_t cutBefore = MidiServices::Jack::ReadDiagnostics().sysExCut;
    ASSERT_NO_FATAL_FAILURE(Run(/*synchronous=*/true));
    for (const Path& path : paths_) EXPECT_EQ(path.whole, kRounds) << path.name;
    EXPECT_EQ(MidiServices::Jack::ReadDiagnostics().sysExCut, cutBefore);
}

namespace {

// A client whose process callback, while asked to, sleeps past its cycle now and then (one to
// three periods and a half, every 37th cycle). A server that does not wait for late clients
// reports an xrun, and the clients after it in the graph run late, in the server's later cycles.
class Sleeper {
public:
    explicit Sleeper(const std::string& name) {
        client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        name_ = jack_get_client_name(client_);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &Sleeper::Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Sleeper() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    bool Ok() const { return client_ != nullptr; }
    std::string OutPort() const { return name_ + ":out"; }
    void Sleep(bool on) { sleeping_.store(on, std::memory_order_relaxed); }
    // Cycles it slept past.
    uint64_t Sleeps() const { return sleeps_.load(std::memory_order_relaxed); }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Sleeper*>(arg);
        jack_midi_clear_buffer(jack_port_get_buffer(self->out_, frames));
        if (!self->sleeping_.load(std::memory_order_relaxed) || ++self->cycle_ % 37 != 0) return 0;
        const uint64_t halfPeriods = 3 + 2 * (self->cycle_ / 37 % 3);
        const uint64_t usecs = halfPeriods * frames * 1000000 / 2 / jack_get_sample_rate(self->client_);
        timespec left{time_t(usecs / 1000000), long(usecs % 1000000 * 1000)};
        while (nanosleep(&left, &left) != 0) {}
        self->sleeps_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* out_ = nullptr;
    std::atomic<bool> sleeping_{false};
    std::atomic<uint64_t> sleeps_{0};
    uint64_t cycle_ = 0;  // process callback only
};

// Run on a server that does not wait for late clients (JACK's default), as users run it.
class JackSendOrderRouted : public JackEndToEnd {};

}  // namespace

// One device's messages through a route, and each also straight to a second receiver and through
// a relay client to a third in the same cycle, while a client ahead of the device in the graph now
// and then sleeps past its cycle (the device, the program and the receivers then run late, in the
// server's later cycles). Over at least 20 xruns nothing arrives out of order through the route,
// each clock pulse arrives among the notes it was sent between, and the program loses nothing it
// read: what a receiver misses, JACK lost between clients (the relay's path shows how much a path
// of two hops loses).
TEST_F(JackSendOrderRouted, OneDevicesMessagesLeaveInOrderAcrossXruns) {
    CountingClient keys(UniqueName("keys")), direct(UniqueName("direct")), routed(UniqueName("routed"));
    CountingClient relayed(UniqueName("relayed"));
    Sleeper sleeper(UniqueName("sleeper"));
    Relay relay(UniqueName("relay"));
    ASSERT_TRUE(keys.Ok() && direct.Ok() && routed.Ok() && relayed.Ok() && sleeper.Ok() && relay.Ok());
    ASSERT_TRUE(Connect(keys.Client(), keys.Name() + ":out", relay.Name() + ":in"));
    ASSERT_TRUE(Connect(keys.Client(), relay.Name() + ":out", relayed.Name() + ":in"));
    StartKorvane();
    const std::string keysId = "jack:" + keys.Name() + ":out", routedId = "jack:" + routed.Name() + ":in";
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(routedId, PortDirection::Output); }));
    Enable(keysId, PortDirection::Input);
    Enable(routedId, PortDirection::Output);
    ::Route route;
    route.inputs = {Find(keysId, PortDirection::Input)->uniqueId};
    route.outputs = {Find(routedId, PortDirection::Output)->uniqueId};
    route.clockInputPortId = route.inputs[0];  // the device's clock pulses pass too
    Routes = {route};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    ASSERT_TRUE(Connect(keys.Client(), keys.Name() + ":out", direct.Name() + ":in"));
    ASSERT_TRUE(Connect(keys.Client(), sleeper.OutPort(), keys.Name() + ":in"));
    // Until the route carries events (its ports are linked by then).
    ASSERT_TRUE(FramesUntil([&] {
        keys.Start(16, 4000);
        return WaitUntil([&] { return routed.Figures().received >= 16; }, std::chrono::seconds(1));
    }));
    const auto quiet = [&] { UntilQuiet({&routed, &direct, &relayed}, std::chrono::milliseconds(500)); };
    quiet();
    direct.Start(0, 1);
    routed.Start(0, 1);
    relayed.Start(0, 1);
    ASSERT_TRUE(WaitUntil([&] { return direct.Counting() && routed.Counting() && relayed.Counting(); }));
    const uint64_t xrunsBefore = direct.Figures().xruns, sleepsBefore = sleeper.Sleeps();
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    constexpr uint64_t kXruns = 20, kEvents = 50000, kPerSecond = 8000;
    keys.Start(kPerSecond * 600, kPerSecond, /*clocks=*/true);
    ASSERT_TRUE(WaitUntil([&] { return keys.Figures().sent > 0; }));
    sleeper.Sleep(true);
    // Until 20 xruns were seen and 50,000 events sent, however long the loaded machine takes.
    // PipeWire's JACK reports no xrun, nor does a server that waits for late clients: there, 20
    // cycles the sleeper overran.
    const char* sync = std::getenv("KORVANE_JACK_SYNC");
    const bool waits = !OnPipeWire() && sync && std::string(sync) == "1";
    const auto disturbances = [&] {
        return OnPipeWire() || waits ? sleeper.Sleeps() - sleepsBefore : direct.Figures().xruns - xrunsBefore;
    };
    const bool enough = WaitUntil([&] { return disturbances() >= kXruns && keys.Figures().sent >= kEvents; },
                                  std::chrono::seconds(240), [&] { Frame(); });
    sleeper.Sleep(false);
    keys.Stop();
    quiet();
    const CountingClient::Counts sent = keys.Figures(), viaDirect = direct.Figures(), viaRoute = routed.Figures(),
                                 viaRelay = relayed.Figures();
    const uint64_t xruns = disturbances();
    const auto show = [&](const char* path, const CountingClient::Counts& got) {
        std::printf(
            "[ order    ] %s: %llu of %llu arrived, %llu reordered, %llu duplicates, %llu strays, "
            "%llu clock pulses (%llu out of place)\n",
            path, (unsigned long long)got.received, (unsigned long long)sent.sent, (unsigned long long)got.reordered,
            (unsigned long long)got.duplicates, (unsigned long long)got.strays, (unsigned long long)got.clocks,
            (unsigned long long)got.clocksOutOfPlace);
    };
    show("direct", viaDirect);
    show("routed", viaRoute);
    show("relayed", viaRelay);
    const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
    const uint64_t read = after.messagesRead - before.messagesRead,
                   written = after.eventsWritten - before.eventsWritten;
    const uint64_t dropped =
        after.inboundDropped - before.inboundDropped + after.outboundDropped - before.outboundDropped;
    std::printf(
        "[ order    ] %llu xruns; the program read %llu, wrote %llu, dropped %llu, skipped %llu cycles, "
        "ran %llu late, dropped %llu input buffers rewritten while read\n",
        (unsigned long long)xruns, (unsigned long long)read, (unsigned long long)written, (unsigned long long)dropped,
        (unsigned long long)(after.skippedCycles - before.skippedCycles),
        (unsigned long long)(after.lateCycles - before.lateCycles),
        (unsigned long long)(after.inputsRewritten - before.inputsRewritten));
    ASSERT_TRUE(enough) << xruns << " xruns, " << sent.sent << " sent";
    EXPECT_EQ(viaRoute.reordered, 0u);
    EXPECT_EQ(viaRoute.clocksOutOfPlace, 0u);
    EXPECT_GT(viaRoute.clocks, 0u);
    EXPECT_EQ(written, read);
    EXPECT_EQ(dropped, 0u);
    // Every message the route received left once. A server that waits loses nothing. One that skips
    // late clients loses messages between clients, the route no more than the relay's two hops, but
    // for the cycles it skipped for the program: each loses that cycle's input, and the receiver
    // reads the program's output of the cycle before again (as the direct path shows when the server
    // skips the keys' client).
    EXPECT_EQ(viaRoute.strays, 0u);
    if (waits || OnPipeWire()) {
        EXPECT_EQ(viaRoute.duplicates, 0u);
        if (waits) {
            EXPECT_EQ(viaRoute.received, sent.sent);
        }
    } else {
        const uint64_t skipped = after.skippedCycles - before.skippedCycles;
        const uint64_t perCycle =
            kPerSecond * jack_get_buffer_size(keys.Client()) / jack_get_sample_rate(keys.Client()) + 1;
        EXPECT_LE(viaRoute.duplicates, skipped * perCycle);
        EXPECT_LE(sent.sent - viaRoute.received + viaRoute.duplicates,
                  sent.sent - viaRelay.received + sent.sent / 500 + 2 * skipped * perCycle);
    }
}
