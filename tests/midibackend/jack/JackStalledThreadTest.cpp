// End to end through JACK: our process thread held outside any system call (stopped by a
// debugger, or starved of the processor) while the server runs on, and a quit meanwhile.
#include <filesystem>
#include <future>

#include "app/Startup.h"
#include "tests/midibackend/jack/JackEndToEnd.h"
#include "tests/midibackend/jack/ThreadHold.h"

using namespace JackTest;

namespace StalledThread {

// Our process thread's kernel id, as its last cycle saw it.
std::atomic<pid_t> ProcessThreadId{0};
void RecordProcessThread() { ProcessThreadId.store(pid_t(gettid()), std::memory_order_relaxed); }

long WarningsEndingWith(const std::string& ending) {
    DrainLogQueue();
    return std::count_if(LogHistory.begin(), LogHistory.end(), [&](const auto& entry) {
        return entry.level == LogLevel::Warning && entry.text.ends_with(ending);
    });
}

long ClientReplacements() { return WarningsEndingWith("the client starts again."); }

// A cycle of ours held inside the process callback, the first after it is asked to, until let go.
std::atomic<bool> HoldNextCycle{false}, ACycleIsHeld{false}, LetTheCycleGo{false};
void HoldOneCycle() {
    if (!HoldNextCycle.exchange(false)) return;
    ACycleIsHeld = true;
    // Bounded, should the test end first.
    for (int i = 0; i < 60000 && !LetTheCycleGo.load(); ++i) {
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
long HeldWarnings() { return WarningsEndingWith("MIDI through Korvane waits until that thread runs again."); }

// Holds our process thread in a signal handler, asleep in a system call, until let go.
std::atomic<bool> SleepInHandler{false};
void SleepWhileHeld(int) {
    // Bounded, should the test end first.
    for (int i = 0; i < 60000 && SleepInHandler.load(); ++i) {
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// While it lives, SIGUSR2 puts the thread it reaches to sleep in its handler for as long as
// SleepInHandler holds; then the handler before it comes back.
class SleeperSignal {
public:
    SleeperSignal() {
        struct sigaction sleeper {};
        sleeper.sa_handler = &SleepWhileHeld;
        sigemptyset(&sleeper.sa_mask);
        installed_ = sigaction(SIGUSR2, &sleeper, &previous_) == 0;
    }
    ~SleeperSignal() {
        SleepInHandler = false;
        if (installed_) sigaction(SIGUSR2, &previous_, nullptr);
    }
    SleeperSignal(const SleeperSignal&) = delete;
    SleeperSignal& operator=(const SleeperSignal&) = delete;
    bool Installed() const { return installed_; }

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

}  // namespace StalledThread

using namespace StalledThread;

// Our process thread is held for seconds while the server runs on, another program plays into
// our loopback and listens to it, and a third listens to what our connection sends a synth.
// Held outside any system call (a debugger's stop, a starved thread), no client could take its
// place sooner (jackd's deactivation joins it, PipeWire's close waits for it): the client stays,
// the log says once a hold why MIDI waits, and the route carries on once the thread runs. Held in
// a system call, the client is replaced. Either way the client keeps its name for every program,
// every link other programs made to our ports comes back, and each carries the route's notes
// again (the route runs from the keys and the loopback to the synth and the loopback).
TEST_F(JackEndToEnd, AHeldProcessThreadCostsNoNameAndNoLink) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth")), daw(UniqueName("daw")), tap(UniqueName("tap"));
    ASSERT_TRUE(keys.Ok() && synth.Ok() && daw.Ok() && tap.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    // The loopback joins the route both ways: what enters its side B and what leaves it.
    const std::string loopbackId = "korvane-loopback:Korvane 1";
    ASSERT_TRUE(
        FramesUntil([&] { return Find(loopbackId, PortDirection::Input) && Find(loopbackId, PortDirection::Output); }));
    Routes[0].inputs.push_back(Find(loopbackId, PortDirection::Input)->uniqueId);
    Routes[0].outputs.push_back(Find(loopbackId, PortDirection::Output)->uniqueId);
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    std::string program;
    ASSERT_TRUE(FramesUntil([&] { return !(program = OurClientName(daw.Client())).empty(); }));
    ASSERT_TRUE(Connect(daw.Client(), daw.OutPort(), program + ":Korvane 1 B in"));
    ASSERT_TRUE(Connect(daw.Client(), program + ":Korvane 1 B out", daw.InPort()));
    // Our port that feeds the synth, as the synth sees it: the tap listens to it too.
    std::vector<std::string> ourSynthPort;
    ASSERT_TRUE(FramesUntil([&] { return (ourSynthPort = LinksOf(synth.Client(), synth.InPort())).size() == 1; }));
    ASSERT_TRUE(Connect(tap.Client(), ourSynthPort[0], tap.InPort()));
    const auto linksStay = [&] {
        return LinksOf(daw.Client(), daw.OutPort()) == std::vector<std::string>{program + ":Korvane 1 B in"} &&
               LinksOf(daw.Client(), daw.InPort()) == std::vector<std::string>{program + ":Korvane 1 B out"} &&
               LinksOf(tap.Client(), tap.InPort()) == ourSynthPort &&
               LinksOf(synth.Client(), synth.InPort()) == ourSynthPort;
    };
    // jackd shows a link from the cycle that takes the new graph on.
    ASSERT_TRUE(FramesUntil(linksStay));
    // Every link carries: the keys' notes reach the synth, the tap beside it and, through the
    // loopback, the daw; the daw's reach the synth through the loopback. A note one of them heard
    // left our ports (they read what our cycle wrote): one that missed it must have missed the
    // cycle it came in too, or the server another client's then (jackd skips a cycle for every
    // client after one ran late; PipeWire's graph, skipping a client's cycle, now and then runs
    // another's with its input empty). A link just made, by the test or again by
    // our replacement, shows a few cycles before it carries (PipeWire's JACK tells of a link before
    // the graph feeds it; jackd takes a new graph at a later cycle): notes sent before it carries
    // are the server's to lose, and the listener must hear the later ones.
    const auto EveryLinkCarries = [&](uint8_t note, const char* when, bool linksMadeAnew) {
        Device* listeners[] = {&synth, &tap, &daw};
        const char* names[] = {"synth", "tap", "daw"};
        const jack_nframes_t period = jack_get_buffer_size(keys.Client());
        keys.TakeSentFrames();
        for (Device* listener : listeners) {
            listener->TakeReceived();
            listener->TakeSkipped();
            listener->TakeXruns();
        }
        const auto before = MidiServices::Jack::ReadDiagnostics();
        constexpr int kSends = 40;
        std::vector<std::array<bool, 3>> heard(kSends, {false, false, false});
        std::vector<uint32_t> heardAt(kSends, 0);  // the frame a listener heard the note at
        const auto take = [&] {
            for (int l = 0; l < 3; ++l) {
                for (const Event& e : listeners[l]->TakeReceived()) {
                    if (e.bytes.size() != 3 || e.bytes[0] != 0x90 || e.bytes[1] != note + 12 || e.bytes[2] > kSends)
                        continue;
                    heard[size_t(e.bytes[2] - 1)][size_t(l)] = true;
                    heardAt[size_t(e.bytes[2] - 1)] = e.frame;
                }
            }
        };
        // Each listener hears the first note after its link carries; ten more after the last of them.
        std::array<int, 3> carried{-1, -1, -1};
        int sends = 0;
        for (int last = -1; sends < kSends && (last < 0 || sends < last + 10); ++sends) {
            keys.Send({0x90, note, uint8_t(sends + 1)});
            keys.Send({0x80, note, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Frame();
            take();
            for (int l = 0; l < 3; ++l) {
                for (int k = sends; k >= 0; --k)
                    carried[size_t(l)] = heard[size_t(k)][size_t(l)] ? k : carried[size_t(l)];
            }
            if (std::none_of(carried.begin(), carried.end(), [](int k) { return k < 0; }))
                last = *std::max_element(carried.begin(), carried.end());
        }
        FramesFor(std::chrono::milliseconds(200));  // the last notes on their way
        take();
        const std::vector<uint32_t> frames = keys.TakeSentFrames();
        const std::array<const Device*, 4> clients{&keys, &synth, &tap, &daw};
        std::string missed, skipped, beside, unlinked;
        for (int l = 0; l < 3; ++l) {
            EXPECT_GE(carried[size_t(l)], 0) << names[l] << " heard nothing " << when;
            for (int k = 0; k < sends; ++k) {
                const auto& h = heard[size_t(k)];
                if (h[size_t(l)] || !(h[0] || h[1] || h[2])) continue;
                // The cycle our ports carried it in, as another listener heard it.
                const uint32_t from = heardAt[size_t(k)] - period, to = heardAt[size_t(k)] + period;
                const uint32_t sent = size_t(2 * k) < frames.size() ? frames[size_t(2 * k)] : 0;
                const std::string miss = " " + std::string(names[l]) + " " + std::to_string(k);
                if (linksMadeAnew && k < carried[size_t(l)]) {
                    unlinked += miss;
                } else if (listeners[l]->SkippedWithin(from, to)) {
                    skipped += miss;
                } else if (std::any_of(clients.begin(), clients.end(),
                                       [&](const Device* other) { return other->SkippedWithin(from, to); })) {
                    beside += miss;
                } else {
                    missed += miss + " (sent at frame " + std::to_string(sent) + ", heard at " +
                              std::to_string(heardAt[size_t(k)]) + ")";
                }
            }
        }
        // What our callback could not write (a slot without its port, a full buffer), and its own skips.
        const auto after = MidiServices::Jack::ReadDiagnostics();
        std::string figures = " program dropped " + std::to_string(after.outboundDropped - before.outboundDropped) +
                              " skipped " + std::to_string(after.skippedCycles - before.skippedCycles);
        for (int l = 0; l < 3; ++l)
            figures += std::string(" ") + names[l] + " skipped " + std::to_string(listeners[l]->TakeSkipped());
        std::printf(
            "[ heard ] %s: %d notes; missed before the link carried:%s; in its cycles skipped:%s; in another's:%s; "
            "else:%s; cycles%s\n",
            when, sends, unlinked.c_str(), skipped.c_str(), beside.c_str(), missed.c_str(), figures.c_str());
        EXPECT_EQ(missed, "") << "notes missed where every client's cycles ran, " << when;
        EXPECT_TRUE(RoundTrip(daw, synth, uint8_t(note + 10))) << "the daw through the loopback " << when;
    };
    EveryLinkCarries(69, "before the holds", true);
    const SleeperSignal sleeper;
    ASSERT_TRUE(sleeper.Installed());
    struct AtEnd {
        ~AtEnd() { MidiServices::Jack::SetCycleProbe(nullptr); }
    } atEnd;
    MidiServices::Jack::SetCycleProbe(&RecordProcessThread);

    const bool outsideASystemCall[] = {true, true, false};
    long heldWarnings = 0, replacements = 0;
    for (size_t hold = 0; hold < std::size(outsideASystemCall); ++hold) {
        SCOPED_TRACE(hold);
        // The thread of the client running now.
        ProcessThreadId = 0;
        ASSERT_TRUE(FramesUntil([] { return ProcessThreadId.load() != 0; }));
        ThreadHold held;
        if (outsideASystemCall[hold]) {
            ASSERT_TRUE(held.Hold(ProcessThreadId.load(), std::chrono::seconds(120)));
            EXPECT_TRUE(FramesUntil([&] { return HeldWarnings() == heldWarnings + 1; }));
            ++heldWarnings;
            FramesFor(std::chrono::seconds(2));
            held.Release();
        } else {
            SleepInHandler = true;
            ASSERT_EQ(pthread_kill(MidiServices::Jack::ReadDiagnostics().processThread, SIGUSR2), 0);
            EXPECT_TRUE(FramesUntil([&] { return ClientReplacements() == replacements + 1; }));
            ++replacements;
            // The signal may have come inside our callback, which the replacement waits for; and
            // PipeWire's library closes the old client once its thread has come back.
            SleepInHandler = false;
        }
        EXPECT_TRUE(RoundTrip(keys, synth, uint8_t(50 + hold))) << DescribeStall({&keys, &synth});
        EXPECT_TRUE(FramesUntil(linksStay)) << LinksOf(tap.Client(), tap.InPort()).size() << " links of the tap";
        EveryLinkCarries(uint8_t(70 + hold),
                         outsideASystemCall[hold] ? "after a hold outside a call" : "after a hold in a call",
                         !outsideASystemCall[hold]);
        EXPECT_EQ(OurClientName(daw.Client()), program);
        EXPECT_EQ(ClientReplacements(), replacements);
        EXPECT_EQ(HeldWarnings(), heldWarnings);
    }
    // A client opened now sees our client under the same name.
    Device observer(UniqueName("observer"));
    ASSERT_TRUE(observer.Ok());
    EXPECT_TRUE(FramesUntil([&] { return OurClientName(observer.Client()) == program; }));
}

// The user quits while our process thread is held, with a note-off the program sent meanwhile
// still queued for a port: the quit ends without waiting for that thread, saves every state
// file, and the log says what was not sent.
TEST_F(JackEndToEnd, AQuitWhileOurProcessThreadIsHeldEndsWithTheStateSaved) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device synth(UniqueName("synth"));
    ASSERT_TRUE(synth.Ok());
    const std::string synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(FramesUntil([&] { return Find(synthId, PortDirection::Output); }));
    Enable(synthId, PortDirection::Output);
    RouteAnOctaveUp(uint64_t(-2), Find(synthId, PortDirection::Output)->uniqueId);  // the on-screen keyboard
    std::vector<Event> heard;
    ASSERT_TRUE(FramesUntil([&] {
        Midi::PostOnScreenKeyboardNote(60, 100, 0, true);
        for (auto& e : synth.TakeReceived()) heard.push_back(std::move(e));
        return std::any_of(heard.begin(), heard.end(), [](const Event& e) { return e.bytes[0] == 0x90; });
    }));
    ProcessThreadId = 0;
    MidiServices::Jack::SetCycleProbe(&RecordProcessThread);
    ASSERT_TRUE(FramesUntil([] { return ProcessThreadId.load() != 0; }));
    MidiServices::Jack::SetCycleProbe(nullptr);

    ThreadHold held;
    ASSERT_TRUE(held.Hold(ProcessThreadId.load(), std::chrono::seconds(120)));
    Midi::PostOnScreenKeyboardNote(60, 0, 0, false);
    const std::filesystem::path folder = GetAppDataFolder();
    for (const char* file : {"config.json", "editor.json", "settings.json", "remote-control.json"})
        std::filesystem::remove(folder / file);
    // The quit runs beside this thread; it must not wait for the held one (which this test lets
    // go only after it), so a quit that waits shows as one not ended long after its bound.
    std::packaged_task<ShutdownOutcome()> quit(&ShutdownApplication);
    std::future<ShutdownOutcome> quitted = quit.get_future();
    const auto quitBegan = std::chrono::steady_clock::now();
    std::thread quitting(std::move(quit));
    const bool ended = quitted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    std::printf("[ quit ] ended after %lld ms with our process thread held\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitBegan)
                        .count()));
    held.Release();
    quitting.join();
    EXPECT_TRUE(ended);
    for (const char* file : {"config.json", "editor.json", "settings.json", "remote-control.json"})
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    EXPECT_EQ(WarningsEndingWith("MIDI messages queued for JACK ports were not sent: notes may be left sounding."), 1);
}

// The server ends while our client is being replaced (a callback held inside, which the
// replacement waits for) and starts again: the server's shutdown notice, come meanwhile, counts,
// so the next server gets a client of ours and the route comes back.
TEST_F(JackEndToEnd, AServerThatEndsWhileOurClientIsReplacedIsFollowedToTheNextOne) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    const std::string keysName = UniqueName("keys"), synthName = UniqueName("synth");
    struct LetGoAtEnd {
        ~LetGoAtEnd() {
            LetTheCycleGo = true;
            MidiServices::Jack::SetCycleProbe(nullptr);
        }
    } letGoAtEnd;
    {
        Device keys(keysName), synth(synthName);
        ASSERT_TRUE(keys.Ok() && synth.Ok());
        ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
        LetTheCycleGo = false;
        ACycleIsHeld = false;
        HoldNextCycle = true;
        MidiServices::Jack::SetCycleProbe(&HoldOneCycle);
        ASSERT_TRUE(FramesUntil([] { return ACycleIsHeld.load(); }));
        ASSERT_TRUE(FramesUntil([] { return ClientReplacements() == 1; }));
    }
    server.Stop();
    // The notice reaches our client while its callback is still held (if it comes later, the
    // replacement has nothing to overlook).
    FramesFor(std::chrono::seconds(1));
    LetTheCycleGo = true;
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(keysName), synth(synthName);
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    EXPECT_TRUE(FramesUntil([&] {
        const Port* from = Find("jack:" + keys.OutPort(), PortDirection::Input);
        const Port* to = Find("jack:" + synth.InPort(), PortDirection::Output);
        return MidiServices::ServerRunning() && from && to && from->available && to->available;
    }));
    EXPECT_TRUE(RoundTrip(keys, synth, 70)) << DescribeStall({&keys, &synth});
}

// The user lets go of a device's port while our callback is held inside the process callback,
// where it may be inside that port's buffer: the port stays registered until the callback has
// left, however long it is held, and goes once it has.
TEST_F(JackEndToEnd, APortLetGoWhileOurCallbackIsHeldStaysUntilTheCallbackLeaves) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    std::vector<std::string> ours;
    ASSERT_TRUE(FramesUntil([&] { return (ours = LinksOf(synth.Client(), synth.InPort())).size() == 1; }));
    const auto registered = [&] { return jack_port_by_name(synth.Client(), ours[0].c_str()) != nullptr; };
    struct LetGoAtEnd {
        ~LetGoAtEnd() {
            LetTheCycleGo = true;
            MidiServices::Jack::SetCycleProbe(nullptr);
        }
    } letGoAtEnd;
    LetTheCycleGo = false;
    ACycleIsHeld = false;
    HoldNextCycle = true;
    MidiServices::Jack::SetCycleProbe(&HoldOneCycle);
    ASSERT_TRUE(FramesUntil([] { return ACycleIsHeld.load(); }));
    Port* port = Find("jack:" + synth.InPort(), PortDirection::Output);
    ASSERT_NE(port, nullptr);
    port->enabled = false;
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    Midi::UpdateConnections();
    // Longer than any wait of ours for a cycle.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool stayed = true;
    while (stayed && std::chrono::steady_clock::now() < until) {
        Frame();
        stayed = registered();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stayed) << "unregistered while our callback was held inside";
    LetTheCycleGo = true;
    EXPECT_TRUE(FramesUntil([&] { return !registered(); }));
}

// Our process thread stalls in a system call (here asleep in a signal handler) with a note-off
// queued for the synth meanwhile: the client is replaced, and the note-off leaves from its
// successor, late, instead of being dropped with the client (a note left sounding). Disabled: it
// fails today on both servers; the program takes the replacement for the server's going (every
// port unavailable, every connection closed with what it had queued, and opened again).
TEST_F(JackEndToEnd, DISABLED_ANoteOffQueuedWhileOurClientIsReplacedIsSent) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device synth(UniqueName("synth"));
    ASSERT_TRUE(synth.Ok());
    const std::string synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(FramesUntil([&] { return Find(synthId, PortDirection::Output); }));
    Enable(synthId, PortDirection::Output);
    RouteAnOctaveUp(uint64_t(-2), Find(synthId, PortDirection::Output)->uniqueId);  // the on-screen keyboard
    const auto heard = [&](bool on) {
        for (const Event& e : synth.TakeReceived()) {
            if (e.bytes.size() == 3 && e.bytes[1] == 72 &&
                (on ? e.bytes[0] == 0x90 && e.bytes[2] > 0
                    : e.bytes[0] == 0x80 || (e.bytes[0] == 0x90 && e.bytes[2] == 0)))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(FramesUntil([&] {
        Midi::PostOnScreenKeyboardNote(60, 100, 0, true);
        return heard(true);
    }));
    const SleeperSignal sleeper;
    ASSERT_TRUE(sleeper.Installed());
    SleepInHandler = true;
    ASSERT_EQ(pthread_kill(MidiServices::Jack::ReadDiagnostics().processThread, SIGUSR2), 0);
    Midi::PostOnScreenKeyboardNote(60, 0, 0, false);
    EXPECT_TRUE(FramesUntil([] { return ClientReplacements() == 1; }));
    SleepInHandler = false;
    EXPECT_TRUE(FramesUntil([&] { return heard(false); }));
}
