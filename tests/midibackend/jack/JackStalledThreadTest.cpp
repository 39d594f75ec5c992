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

}  // namespace StalledThread

using namespace StalledThread;

// Our process thread is held for seconds while the server runs on, another program plays into
// our loopback and listens to it, and a third listens to what our connection sends a synth.
// Held outside any system call (a debugger's stop, a starved thread), no client could take its
// place sooner (jackd's deactivation joins it, PipeWire's close waits for it): the client stays,
// the log says once a hold why MIDI waits, and the route carries on once the thread runs. Held in
// a system call, the client is replaced. Either way the client keeps its name for every program,
// and every link other programs made to our ports comes back.
TEST_F(JackEndToEnd, AHeldProcessThreadCostsNoNameAndNoLink) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    InstallEngineLogSink();
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    Device keys(UniqueName("keys")), synth(UniqueName("synth")), daw(UniqueName("daw")), tap(UniqueName("tap"));
    ASSERT_TRUE(keys.Ok() && synth.Ok() && daw.Ok() && tap.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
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
    ASSERT_TRUE(linksStay());
    struct sigaction sleeper {
    }, previous{};
    sleeper.sa_handler = &SleepWhileHeld;
    sigemptyset(&sleeper.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sleeper, &previous), 0);
    struct AtEnd {
        struct sigaction previous;
        ~AtEnd() {
            SleepInHandler = false;
            MidiServices::Jack::SetCycleProbe(nullptr);
            sigaction(SIGUSR2, &previous, nullptr);
        }
    } atEnd{previous};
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
