// End to end through JACK: servers that stop, start and restart under the running program, a
// session closed and opened again, a client whose cycles stop.
#include <fstream>

#include "tests/midibackend/jack/JackEndToEnd.h"

using namespace JackTest;

namespace {

// jackd's futex files of the server's clients as this process maps them (libjack's table of
// wake-up numbers, one per process): {mappings whose file is gone (stale entries), whether the
// named client's own file is mapped and still there}.
struct WakeUpTable {
    std::set<std::string> stale;
    bool ownMapped = false;
};

WakeUpTable ReadWakeUpTable(const std::string& server, const std::string& client) {
    const std::string prefix = "/dev/shm/jack_sem." + std::to_string(getuid()) + "_" + server + "_";
    const std::string deleted = " (deleted)";
    WakeUpTable table;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        if (line.ends_with(deleted)) {
            table.stale.insert(line.substr(0, line.find(' ')));  // its address range
        } else if (line.substr(at) == prefix + client) {
            table.ownMapped = true;
        }
    }
    return table;
}

size_t NewEntries(const std::set<std::string>& before, const std::set<std::string>& now) {
    return size_t(std::count_if(now.begin(), now.end(), [&](const std::string& s) { return !before.count(s); }));
}

}  // namespace

TEST_F(JackEndToEnd, ServerStoppedAndStartedAgain) {
    PrivateServer& server = UsePrivateServer();

    // No server yet: the program starts, warns once and has no device ports. (A server that
    // answers but has not taken the program's client yet is no reason for that warning.)
    StartKorvane();
    EXPECT_FALSE(MidiServices::ServerRunning());
    EXPECT_FALSE(MidiServices::ServerAnswers());
    DrainLogQueue();
    EXPECT_EQ(std::count_if(LogHistory.begin(), LogHistory.end(),
                            [](const auto& e) { return e.text.starts_with("No JACK server is running"); }),
              1);

    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(MidiServices::ServerAnswers());
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    const std::string keysName = UniqueName("keys"), synthName = UniqueName("synth");
    auto keys = std::make_unique<Device>(keysName);
    auto synth = std::make_unique<Device>(synthName);
    ASSERT_TRUE(keys->Ok() && synth->Ok());
    const std::string keysId = "jack:" + keysName + ":out", synthId = "jack:" + synthName + ":in";
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    Route(Find(keysId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(*keys, *synth, 48)) << DescribeStall({keys.get(), synth.get()});

    // The server goes away mid-run with a note sounding.
    keys->Send({0x90, 30, 0x64});
    keys.reset();
    synth.reset();
    server.Stop();
    // Every connection, the loopback's too, is dropped in the pass that sees the server gone,
    // which may come a pass after the devices' ports went.
    EXPECT_TRUE(FramesUntil([&] {
        return !MidiServices::ServerRunning() && !Find(keysId, PortDirection::Input)->available &&
               Midi::MidiConnections.empty();
    })) << Midi::MidiConnections.size()
        << " connections left";
    EXPECT_FALSE(MidiServices::ServerAnswers());

    // And comes back: ports, connections and the loopback return by themselves. The devices
    // are clients of this process, which shares libjack's table of wake-up futexes with the
    // program's client: they come once that client is up, as they would in programs of their own.
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    keys = std::make_unique<Device>(keysName);
    synth = std::make_unique<Device>(synthName);
    ASSERT_TRUE(keys->Ok() && synth->Ok());
    ASSERT_TRUE(FramesUntil([&] {
        return MidiServices::ServerRunning() && Find(keysId, PortDirection::Input)->available &&
               Find(synthId, PortDirection::Output)->available &&
               Find("korvane-loopback:Korvane 1", PortDirection::Input) &&
               Find("korvane-loopback:Korvane 1", PortDirection::Input)->available;
    }));
    EXPECT_TRUE(RoundTrip(*keys, *synth, 49)) << DescribeStall({keys.get(), synth.get()});
}

// The program starts before the server: once one appears, the MIDI thread and the delivery
// thread that feeds it run real-time one below our process thread, as when the server was there
// first; the MIDI thread says so in one line, and a restart of the server changes nothing. While
// no server is there the delivery thread runs at normal scheduling.
TEST_F(JackEndToEnd, ThreadsTurnRealTimeWhenAServerAppears) {
    PrivateServer& server = UsePrivateServer();
    InstallEngineLogSink();
    SetThreadNameSetter(&RecordMidiThread);
    MidiThreadId = 0;
    StartKorvane();
    const auto schedulingLines = [] {
        DrainLogQueue();
        std::vector<std::string> lines;
        for (const auto& entry : LogHistory) {
            if (entry.text.starts_with("MIDI thread: ")) lines.push_back(entry.text);
        }
        return lines;
    };
    ASSERT_TRUE(WaitUntil([&] { return MidiThreadId.load() != 0 && !schedulingLines().empty(); }));
    EXPECT_TRUE(schedulingLines()[0].ends_with("(no real-time MIDI system).")) << schedulingLines()[0];

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
        const MidiServices::Jack::Diagnostics diagnostics = MidiServices::Jack::ReadDiagnostics();
        int processPolicy = 0;
        sched_param process{};
        // PipeWire's JACK makes its process thread real-time a moment after the activation, with
        // SCHED_RESET_ON_FORK in its policy.
        const auto processRealTime = [&] {
            if (pthread_getschedparam(diagnostics.processThread, &processPolicy, &process) != 0) return false;
            processPolicy &= ~SCHED_RESET_ON_FORK;
            return processPolicy == SCHED_FIFO || processPolicy == SCHED_RR;
        };
        if (!WaitUntil(processRealTime, std::chrono::seconds(5))) GTEST_SKIP() << "the server is not real-time";
        // The MIDI thread asks on its next pass: an event, or its idle wait, brings one.
        EXPECT_TRUE(WaitUntil([] { return sched_getscheduler(MidiThreadId.load()) == SCHED_FIFO; }));
        sched_param midi{};
        ASSERT_EQ(sched_getparam(MidiThreadId.load(), &midi), 0);
        EXPECT_EQ(midi.sched_priority, process.sched_priority - 1);
        int deliveryPolicy = 0;
        sched_param delivery{};
        EXPECT_TRUE(WaitUntil([&] {
            return pthread_getschedparam(diagnostics.deliveryThread, &deliveryPolicy, &delivery) == 0 &&
                   deliveryPolicy == SCHED_FIFO;
        }));
        EXPECT_EQ(delivery.sched_priority, process.sched_priority - 1);
        // The line follows the change: wait for it, then make sure no other came.
        EXPECT_TRUE(WaitUntil([&] { return schedulingLines().size() >= 2; }));
        const std::vector<std::string> lines = schedulingLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], "MIDI thread: real-time scheduling (SCHED_FIFO) at priority " +
                                std::to_string(process.sched_priority - 1) + ".");
        server.Stop();
        ASSERT_TRUE(FramesUntil([] { return !MidiServices::ServerRunning(); }));
        // With no client, the delivery thread has nothing to keep up with: normal scheduling.
        EXPECT_TRUE(WaitUntil([&] {
            return pthread_getschedparam(diagnostics.deliveryThread, &deliveryPolicy, &delivery) == 0 &&
                   deliveryPolicy == SCHED_OTHER;
        }));
    }
}

// The server stops and starts again, round after round, while other clients come and go: the
// dead client is closed while libjack's notification thread may be busy with their notices, and
// the UI thread must never wait behind that.
TEST_F(JackEndToEnd, ServerRestartsWhileOtherClientsComeAndGo) {
    PrivateServer& server = UsePrivateServer();
    StartKorvane();
    UiWatchdog watchdog(std::chrono::seconds(60));
    const auto framesUntil = [&](const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::seconds(30), [&] {
            Frame();
            watchdog.Beat();
        });
    };
    for (int round = 0; round < 8; ++round) {
        ASSERT_TRUE(server.Start()) << round;
        ASSERT_TRUE(framesUntil([] { return MidiServices::ServerRunning(); })) << round;
        ClientChurn churn;  // not while the server starts: jackd itself may refuse to come up
        server.Stop();
        ASSERT_TRUE(framesUntil([] { return !MidiServices::ServerRunning(); })) << round;
    }
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(framesUntil([] { return MidiServices::ServerRunning(); }));
}

// The server stops and starts again 30 times under the running program, with at most 100 files
// open, while other processes open clients in the moments ours reopens. Each time the route
// carries notes again within 2 s of its devices' return: a client of ours stalled at the head of
// the graph is noticed and replaced within about a second, so 2 s is a stall's bound with room for
// a loaded machine. What the first restart left open (descriptors, threads) the last leaves too;
// once descriptors run short an error says so and the program keeps trying.
TEST_F(JackEndToEnd, RestartsLeaveNothingBehindAndRoutesComeBack) {
    constexpr int kRestarts = 30;
    OpenFilesLimit openFiles;
    ASSERT_TRUE(openFiles.Set(100));
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    // A server's start or stop may take a minute on a loaded machine.
    watchdog_ = std::make_unique<UiWatchdog>(std::chrono::seconds(180));
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    const std::string keysName = UniqueName("keys"), synthName = UniqueName("synth");
    std::unique_ptr<Device> keys, synth;
    // The devices are clients of this process, which shares libjack's table of wake-up futexes
    // with the program's client: they come once that client is up.
    // jackd's default server now and then never runs a client opened just after it started while
    // other clients come and go (its callback runs no cycle, and each cycle of the server waits out
    // its time-out for it): such a device is plugged in again, as a user would. A device that never
    // runs because it took a stale wake-up number (its own futex not mapped afresh: libjack kept the
    // entry of a client that left while a client of this process opened) may show a fault of the
    // program's guards, which take every stale number the program's open left: it is opened again
    // only where a stale entry came since the devices began to open (this test's opens), and fails
    // where every stale entry was there before them. A device whose futex is the server's own is
    // woken through it by any client of this process, so no guard is involved.
    std::set<std::string> staleBeforeDevices;
    const auto deviceReturns = [&](std::unique_ptr<Device>& device, const std::string& name) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            device = std::make_unique<Device>(name);
            if (!device->Ok()) return false;
            if (WaitUntil([&] { return device->Cycles() > 0; }, std::chrono::seconds(5))) return true;
            if (OnPipeWire()) {  // its library keeps no table of wake-up futexes
                std::printf("[ restarts ] %s ran no cycle in 5 s: opened again\n", name.c_str());
                continue;
            }
            const WakeUpTable table = ReadWakeUpTable(server.Name(), device->Name());
            const size_t sinceDevices = NewEntries(staleBeforeDevices, table.stale);
            std::printf(
                "[ restarts ] %s ran no cycle in 5 s; its wake-up futex %s; stale entries: %zu from before the "
                "devices opened, %zu since\n",
                name.c_str(), table.ownMapped ? "is the server's" : "is a stale entry's",
                table.stale.size() - sinceDevices, sinceDevices);
            if (!table.ownMapped && sinceDevices == 0) {
                ADD_FAILURE() << name << " took a stale wake-up number that no device's open left: one the "
                              << "program's guards did not take";
                return false;
            }
        }
        return false;
    };
    const auto devicesReturn = [&] {
        staleBeforeDevices = ReadWakeUpTable(server.Name(), {}).stale;
        return deviceReturns(keys, keysName) && deviceReturns(synth, synthName);
    };
    ASSERT_TRUE(devicesReturn());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(*keys, *synth));
    const auto portsAvailable = [&] { return RouteEndsAvailable(*keys, *synth); };
    // On PipeWire the devices go with the daemon, as other programs' clients do when it restarts:
    // its library may keep a descriptor it received while a client linked to ours is closed as
    // the daemon stops (the devices', not the program's), which the count below would take for ours.
    const auto restart = [&](int round) {
        if (!OnPipeWire()) {
            keys.reset();
            synth.reset();
        }
        server.Stop();
        ASSERT_TRUE(FramesUntil([] { return !MidiServices::ServerRunning(); })) << round;
        keys.reset();
        synth.reset();
        ASSERT_TRUE(server.Start()) << round;
        {
            ClientChurn churn;
            ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); })) << round;
            ASSERT_TRUE(devicesReturn()) << round;
            const auto back = std::chrono::steady_clock::now();
            EXPECT_TRUE(FramesUntil(portsAvailable)) << round;
            EXPECT_TRUE(RoundTrip(*keys, *synth, uint8_t(30 + round % 60))) << round << "\n"
                                                                            << DescribeStall({keys.get(), synth.get()});
            EXPECT_LE(std::chrono::steady_clock::now() - back, std::chrono::seconds(2)) << round;
        }
    };
    size_t descriptors = 0, threads = 0, residentKb = 0;
    std::map<std::string, int> firstDescriptors;
    for (int round = 0; round < kRestarts; ++round) {
        ASSERT_NO_FATAL_FAILURE(restart(round));
        if (round == 0) {
            firstDescriptors = DescriptorKinds();
            descriptors = OwnEntries("fd");
            threads = OwnEntries("task");
            residentKb = ResidentKb();
        }
    }
    // The housekeeper releases the client it let go a moment after the new one is up (later on a
    // loaded machine): what a restart leaves is counted once that is done. A client left behind
    // costs a dozen descriptors a restart; PipeWire's library keeps a few of its own over 30
    // (it never frees a port it registered).
    constexpr double kDescriptorsKept = 8;
    FramesUntil([&] {
        return std::abs(double(OwnEntries("fd")) - double(descriptors)) <= kDescriptorsKept &&
               std::abs(double(OwnEntries("task")) - double(threads)) <= 2;
    });
    std::printf("after restart 1 and %d: descriptors %zu, %zu; threads %zu, %zu; resident %zu kB, %zu kB\n", kRestarts,
                descriptors, OwnEntries("fd"), threads, OwnEntries("task"), residentKb, ResidentKb());
    EXPECT_NEAR(double(OwnEntries("fd")), double(descriptors), kDescriptorsKept)
        << "descriptors by kind, after restart 1 and now:\n"
        << DescriptorKindsChanged(firstDescriptors, DescriptorKinds());
    EXPECT_NEAR(double(OwnEntries("task")), double(threads), 2);

    // Too few descriptors left for a client: said once, tried again until there are enough.
    const auto shortOfFiles = [] {
        DrainLogQueue();
        return std::count_if(LogHistory.begin(), LogHistory.end(), [](const auto& entry) {
            return entry.level == LogLevel::Error &&
                   entry.text.starts_with("Korvane cannot connect to the JACK server");
        });
    };
    keys.reset();
    synth.reset();
    server.Stop();
    // Counted once the client the server's end let go (with its links client) is closed.
    ASSERT_TRUE(FramesUntil(
        [] { return !MidiServices::ServerRunning() && MidiServices::Jack::ReadDiagnostics().clientsLetGo == 0; }));
    ASSERT_TRUE(openFiles.Set(OwnEntries("fd") + 8));
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(FramesUntil([&] { return shortOfFiles() == 1; }));
    EXPECT_FALSE(MidiServices::ServerRunning());
    ASSERT_TRUE(openFiles.Set(100));
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    ASSERT_TRUE(devicesReturn());
    ASSERT_TRUE(FramesUntil(portsAvailable));
    EXPECT_TRUE(RoundTrip(*keys, *synth, 100)) << DescribeStall({keys.get(), synth.get()});
    EXPECT_EQ(shortOfFiles(), 1);
}

namespace {

// The clients with a port of our loopback "Korvane 1", as another client sees them.
std::vector<std::string> LoopbackClients(jack_client_t* seer) {
    std::vector<std::string> clients;
    if (const char** names = jack_get_ports(seer, "Korvane 1 B in$", JACK_DEFAULT_MIDI_TYPE, 0)) {
        for (size_t i = 0; names[i]; ++i) clients.emplace_back(names[i], std::strchr(names[i], ':'));
        jack_free(names);
    }
    return clients;
}

// Another program plays into the loopback "Korvane 1" and listens to it.
void LinkToLoopback(Device& daw, const std::string& program) {
    ASSERT_TRUE(Connect(daw.Client(), daw.OutPort(), program + ":Korvane 1 B in"));
    ASSERT_TRUE(Connect(daw.Client(), program + ":Korvane 1 B out", daw.InPort()));
}

bool LinkedToLoopback(Device& daw, const std::string& program) {
    return LinksOf(daw.Client(), daw.OutPort()) == std::vector<std::string>{program + ":Korvane 1 B in"} &&
           LinksOf(daw.Client(), daw.InPort()) == std::vector<std::string>{program + ":Korvane 1 B out"};
}

// Warnings that our client stalled and starts again.
long Replacements() {
    DrainLogQueue();
    return std::count_if(LogHistory.begin(), LogHistory.end(), [](const auto& entry) {
        return entry.level == LogLevel::Warning && entry.text.ends_with("the client starts again.");
    });
}

// A stopped server is continued, whatever ends the test.
struct ContinuedAtEnd {
    pid_t pid;
    ~ContinuedAtEnd() { kill(pid, SIGCONT); }
};

}  // namespace

// The server runs no cycle for 2 s, ten times (what its clients see when its driver stalls: an
// interface pulled out, a device error being recovered), under the running program whose loopback
// another program plays into and listens to. No cycle ran without our client, so it is never
// replaced: its name, the other program's links, the route and what the process holds stay.
TEST_F(JackEndToEnd, AServerThatPausesKeepsOurClient) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    Device daw(UniqueName("daw")), synth(UniqueName("synth"));
    ASSERT_TRUE(daw.Ok() && synth.Ok());
    const std::string loopbackId = "korvane-loopback:Korvane 1", synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(loopbackId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    Enable(synthId, PortDirection::Output);
    Route(Find(loopbackId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    ASSERT_TRUE(FramesUntil([&] { return LoopbackClients(daw.Client()).size() == 1; }));
    const std::string program = LoopbackClients(daw.Client())[0];
    ASSERT_NO_FATAL_FAILURE(LinkToLoopback(daw, program));
    ASSERT_TRUE(RoundTrip(daw, synth, 40)) << DescribeStall({&daw, &synth});
    const size_t descriptors = OwnEntries("fd"), threads = OwnEntries("task");

    ContinuedAtEnd continued{server.Pid()};
    for (int pause = 0; pause < 10; ++pause) {
        ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
        FramesFor(std::chrono::seconds(2));
        ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
        EXPECT_TRUE(RoundTrip(daw, synth, uint8_t(41 + pause))) << pause << "\n" << DescribeStall({&daw, &synth});
    }
    EXPECT_EQ(Replacements(), 0);
    EXPECT_EQ(LoopbackClients(daw.Client()), std::vector<std::string>{program});
    EXPECT_TRUE(LinkedToLoopback(daw, program));
    EXPECT_EQ(OwnEntries("fd"), descriptors);
    EXPECT_EQ(OwnEntries("task"), threads);
}

// The server runs no cycle for 200 ms under an arpeggio, then goes on. jackd's estimate of its
// wake-ups then lags the clock, catches up and overshoots: for seconds it puts each cycle's start
// well after the moment the cycle runs. The arpeggio's notes, made 10 ms ahead of their time,
// still leave at their places in the cycle, hardly any at a cycle's first frame (where what was
// overdue when its cycle ran goes).
TEST_F(JackEndToEnd, AnArpeggioKeepsItsPlacesInTheCycleAfterTheServerFellBehind) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    StartKorvane();
    NoteClient::Options holding;
    holding.plays = NoteClient::Plays::HeldKeys;
    holding.holdSeconds = 3600;
    NoteClient::Options listening;
    listening.receives = true;
    NoteClient keys(UniqueName("keys"), holding), synth(UniqueName("synth"), listening);
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(ArpeggioRoute(keys, synth));
    ASSERT_TRUE(FramesUntil([&] { return synth.NoteOns() >= 4; })) << DescribeStall({});

    ContinuedAtEnd continued{server.Pid()};
    ASSERT_EQ(kill(server.Pid(), SIGSTOP), 0);
    FramesFor(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(server.Pid(), SIGCONT), 0);
    const uint64_t notesBefore = synth.NoteOns(), firstBefore = synth.NoteOnsAtFirstFrame();
    FramesFor(std::chrono::seconds(4));
    const uint64_t notes = synth.NoteOns() - notesBefore, first = synth.NoteOnsAtFirstFrame() - firstBefore;
    std::printf("[ arpeggio ] in 4 s after the pause: %llu notes, %llu at a cycle's first frame\n",
                static_cast<unsigned long long>(notes), static_cast<unsigned long long>(first));
    EXPECT_GE(notes, 24u);
    EXPECT_LE(first * 4, notes);
}

// Another program stalls in its cycle for 2 s, five times, while it feeds our route. The server
// starts a client only once those feeding it are done, so it runs cycles without ours meanwhile,
// but ours only waits (any client in its place would wait too): it is never replaced, and the
// route carries on after each stall.
TEST_F(JackEndToEnd, AStalledClientFeedingOursKeepsOurClient) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth")), bystander(UniqueName("bystander"));
    ASSERT_TRUE(keys.Ok() && synth.Ok() && bystander.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    ASSERT_TRUE(RoundTrip(keys, synth, 40)) << DescribeStall({&keys, &synth});
    const size_t descriptors = OwnEntries("fd"), threads = OwnEntries("task");

    for (int stall = 0; stall < 5; ++stall) {
        keys.StallNextCycle(std::chrono::seconds(2));
        ASSERT_TRUE(FramesUntil([&] { return keys.Stalled(); }));
        const uint64_t ours = MidiServices::Jack::ReadDiagnostics().cycles, others = bystander.Cycles();
        FramesFor(std::chrono::milliseconds(1500));
        // What this test is about: the server ran cycles (a client apart ran them) and ours waited
        // (a server that waits for late clients, jackd -S, runs none while one stalls).
        if (bystander.Cycles() > others + 100) {
            EXPECT_LE(MidiServices::Jack::ReadDiagnostics().cycles, ours + 1) << stall;
        }
        EXPECT_TRUE(RoundTrip(keys, synth, uint8_t(41 + stall))) << stall << "\n" << DescribeStall({&keys, &synth});
    }
    EXPECT_EQ(Replacements(), 0);
    EXPECT_EQ(OwnEntries("fd"), descriptors);
    EXPECT_EQ(OwnEntries("task"), threads);
}

// Our process thread held up by a signal handler while the server runs on (it does not wait for
// late clients): the program notices that its client's cycles stopped, says so, and a new client
// carries the route again, under the old one's name and with another program's links to our
// loopback made again, leaving the old one open nowhere.
std::atomic<bool> ProcessThreadHeld{false};

void HoldProcessThread(int) {
    // Bounded, should the test end first.
    for (int i = 0; i < 5000 && ProcessThreadHeld.load(); ++i) {
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

TEST_F(JackEndToEnd, AClientWhoseCyclesStopIsReplaced) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth")), daw(UniqueName("daw"));
    ASSERT_TRUE(keys.Ok() && synth.Ok() && daw.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    ASSERT_TRUE(FramesUntil([&] { return LoopbackClients(daw.Client()).size() == 1; }));
    const std::string program = LoopbackClients(daw.Client())[0];
    ASSERT_NO_FATAL_FAILURE(LinkToLoopback(daw, program));
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    ASSERT_TRUE(before.running);
    const size_t descriptors = OwnEntries("fd"), threads = OwnEntries("task");

    struct sigaction hold {
    }, previous{};
    hold.sa_handler = &HoldProcessThread;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &hold, &previous), 0);
    ProcessThreadHeld = true;
    ASSERT_EQ(pthread_kill(before.processThread, SIGUSR2), 0);
    EXPECT_TRUE(FramesUntil([&] { return Replacements() == 1; }));
    // PipeWire's library closes the old client once its thread has come back.
    if (OnPipeWire()) ProcessThreadHeld = false;
    EXPECT_TRUE(FramesUntil([&] { return RouteEndsAvailable(keys, synth); }));
    EXPECT_TRUE(RoundTrip(keys, synth, 50)) << DescribeStall({&keys, &synth});
    EXPECT_TRUE(MidiServices::ServerRunning());
    // The old client is gone, its loopback ports with it, and the other program's links to them
    // are made again on the new client's.
    EXPECT_TRUE(FramesUntil([] { return MidiServices::Jack::ReadDiagnostics().clientsLetGo == 0; }));
    std::vector<std::string> clients;
    EXPECT_TRUE(FramesUntil([&] {
        clients = LoopbackClients(daw.Client());
        return clients.size() == 1 && LinkedToLoopback(daw, clients[0]);
    })) << clients.size()
        << " clients with the loopback's ports; links "
        << (LinksOf(daw.Client(), daw.OutPort()).empty() ? "none" : LinksOf(daw.Client(), daw.OutPort())[0]);
    // Nothing of the old client stays open: on jackd it is the new one; PipeWire's library keeps a
    // few descriptors of its own (it never frees a port it registered), a client left open a dozen.
    EXPECT_EQ(OwnEntries("task"), threads);
    if (OnPipeWire()) {
        EXPECT_LE(OwnEntries("fd"), descriptors + 8);
    } else {
        EXPECT_EQ(OwnEntries("fd"), descriptors);
    }
    // It carries the old one's name, as a client opened now sees it (PipeWire's JACK shows a client
    // that came while one of its name was open as "<name>-<id>" to a client that saw both).
    Device observer(UniqueName("observer"));
    ASSERT_TRUE(observer.Ok());
    EXPECT_TRUE(FramesUntil([&] { return LoopbackClients(observer.Client()) == std::vector<std::string>{program}; }))
        << LoopbackClients(observer.Client()).size() << " clients with the loopback's ports";
    ProcessThreadHeld = false;
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(Replacements(), 1);
}

// A cycle of ours held inside the process callback, past the moment its client is replaced:
// the callback counts who is inside, and holds the first cycle after it is asked to until let go.
std::atomic<int> CallbacksInside{0}, MostInside{0};
std::atomic<bool> HoldACycle{false}, CycleHeld{false}, LetHeldCycleGo{false};

void CountAndHoldCycle() {
    const int now = CallbacksInside.fetch_add(1) + 1;
    for (int most = MostInside.load(); now > most && !MostInside.compare_exchange_weak(most, now);) {}
    if (HoldACycle.exchange(false)) {
        CycleHeld = true;
        // Bounded, should the test end first.
        for (int i = 0; i < 60000 && !LetHeldCycleGo.load(); ++i) {
            const timespec pause{0, 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    CallbacksInside.fetch_sub(1);
}

// Our callback, slow rather than dead, is held inside the process callback while the server runs
// on: the client is replaced, but the new one's cycles reach the process callback only once the
// held one has left it (two at once would feed single-producer rings from two threads and read
// ports forgotten under them), and then the route comes back.
TEST_F(JackEndToEnd, ACallbackHeldInsideKeepsTheNewClientsCyclesOutUntilItLeaves) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    CallbacksInside = 0;
    MostInside = 0;
    LetHeldCycleGo = false;
    CycleHeld = false;
    HoldACycle = true;
    MidiServices::Jack::SetCycleProbe(&CountAndHoldCycle);
    struct LetGoAtEnd {
        ~LetGoAtEnd() {
            LetHeldCycleGo = true;
            MidiServices::Jack::SetCycleProbe(nullptr);
        }
    } letGoAtEnd;
    ASSERT_TRUE(FramesUntil([] { return CycleHeld.load(); }));
    const auto replaced = &Replacements;
    EXPECT_TRUE(FramesUntil([&] { return replaced() == 1; }));
    // Held well past any wait for it that gives up: a new client published meanwhile would have
    // run its cycles by now.
    WaitUntil([] { return MostInside.load() > 1; }, std::chrono::seconds(3), [&] { Frame(); });
    EXPECT_EQ(MostInside.load(), 1);
    LetHeldCycleGo = true;

    EXPECT_TRUE(FramesUntil([&] { return RouteEndsAvailable(keys, synth); }));
    EXPECT_TRUE(RoundTrip(keys, synth, 50)) << DescribeStall({&keys, &synth});
    EXPECT_EQ(MostInside.load(), 1);
    EXPECT_EQ(replaced(), 1);
}

// The session closes and opens again, round after round, while the server runs and other
// clients come and go: their notices keep reaching the client as it is let go, and neither the
// close nor the program must wait behind them.
TEST_F(JackEndToEnd, SessionClosedAndOpenedWhileOtherClientsComeAndGo) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    UiWatchdog watchdog(std::chrono::seconds(60));
    ClientChurn churn;
    for (int round = 0; round < 40; ++round) {
        StartKorvane();
        ASSERT_TRUE(WaitUntil([] { return MidiServices::ServerRunning(); }, std::chrono::seconds(30),
                              [&] {
                                  Frame();
                                  watchdog.Beat();
                              }))
            << round;
        StopProgram();
        watchdog.Beat();
    }
}

// A user closes the MIDI session and opens it again (settings changed) while the server runs,
// ten times, each time with devices that came since: every session routes as the first did,
// whether it takes back the client the last one kept (jackd) or opens its own (PipeWire's JACK,
// where a client kept and activated again now and then sent nothing from its new output ports).
TEST_F(JackEndToEnd, EverySessionOfTheProcessRoutes) {
    for (int session = 0; session < 10; ++session) {
        Device keys(UniqueName("keys")), synth(UniqueName("synth"));
        ASSERT_TRUE(keys.Ok() && synth.Ok());
        StartKorvane();
        ASSERT_NO_FATAL_FAILURE(PlainRoute(keys, synth)) << "session " << session << "\n"
                                                         << DescribeStall({&keys, &synth});
        StopProgram();
    }
}
