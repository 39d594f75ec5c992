// The UI thread never waits on libjack: while the server is stopped, or while the client that
// makes our links cannot open, the program's frames keep coming, and what was asked meanwhile is
// done once the server answers again.
#include <signal.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "tests/midibackend/jack/JackEndToEnd.h"
#include "midibackend/Loopbacks.h"
#include "windows/MidiPortsWindow.h"

using namespace JackTest;

namespace {

// How long the calling thread was blocked (neither running nor waiting for a processor) during a
// call: its time less its own processor time and its run-queue wait, so that a loaded machine
// counts for nothing. (A disk's flush would count: the calls measured write no file.)
class BlockedTime {
public:
    template <typename Call>
    void Measure(Call&& call) {
        const Sample before = Take();
        call();
        const Sample after = Take();
        const int64_t blocked = (after.wall - before.wall) - (after.running - before.running) -
                                (after.runnable - before.runnable);
        longest_ = std::max(longest_, std::chrono::nanoseconds(blocked));
    }
    std::chrono::milliseconds Longest() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

private:
    struct Sample {
        int64_t wall = 0, running = 0, runnable = 0;
    };
    static int64_t Ns(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    static Sample Take() {
        Sample sample;
        sample.wall = Ns(CLOCK_MONOTONIC);
        sample.running = Ns(CLOCK_THREAD_CPUTIME_ID);
        // Its second figure: nanoseconds spent runnable but not run.
        if (FILE* stat = std::fopen("/proc/thread-self/schedstat", "r")) {
            long long onCpu = 0, waiting = 0;
            if (std::fscanf(stat, "%lld %lld", &onCpu, &waiting) == 2) sample.runnable = waiting;
            std::fclose(stat);
        }
        return sample;
    }
    std::chrono::nanoseconds longest_{0};
};

// Lets a stopped process go on when the test ends, or after a long while should the UI thread
// itself be stuck behind it (then the test fails on the blocked time, instead of hanging).
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        kill(pid_, SIGSTOP);
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::seconds(5), [&] { return done_; });
            kill(pid_, SIGCONT);
        });
    }
    ~StoppedProcess() { Continue(); }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    void Continue() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// Our client's ports whose short names begin so, as another client sees them.
size_t PortsNamed(jack_client_t* observer, const std::string& client, const std::string& prefix) {
    size_t count = 0;
    const char** found = jack_get_ports(observer, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    for (size_t i = 0; found != nullptr && found[i] != nullptr; ++i)
        count += std::string_view(found[i]).starts_with(client + ":" + prefix);
    jack_free(static_cast<void*>(found));
    return count;
}

Port* LoopbackPort() {
    for (Port& port : Ports)
        if (port.loopbackIndex == 0 && port.IsInput()) return &port;
    return nullptr;
}

// Holds the open of the client that makes our links until let go (or a long while, should the
// UI thread be the one held).
struct HeldOpen {
    static inline std::mutex mutex;
    static inline std::condition_variable wake;
    static inline bool entered = false, released = false;

    static void Hold() {
        std::unique_lock lock(mutex);
        entered = true;
        wake.wait_for(lock, std::chrono::seconds(5), [] { return released; });
    }
    static bool Entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
    static void Release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        wake.notify_all();
    }
};

}  // namespace

// A loopback renamed while the server is stopped: the rename and the frames after it return at
// once, the program shows the new name, and the ports take it (keeping another program's links)
// once the server goes on.
TEST_F(JackEndToEnd, ALoopbackRenamedWhileTheServerIsStoppedLeavesTheFramesComing) {
    PrivateServer& server = UsePrivateServer();
    ASSERT_TRUE(server.Start());
    // The other program comes once ours is up (clients of one process share libjack's tables).
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning() && LoopbackPort() != nullptr; }));
    Device outside(UniqueName("outside"));
    ASSERT_TRUE(outside.Ok());
    std::string client;
    ASSERT_TRUE(WaitUntil([&] { return !(client = OurClientName(outside.Client())).empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return PortsNamed(outside.Client(), client, "Korvane 1 ") == 4; }));
    ASSERT_TRUE(Connect(outside.Client(), client + ":Korvane 1 A out", outside.InPort()));
    ASSERT_TRUE(Connect(outside.Client(), outside.OutPort(), client + ":Korvane 1 B in"));

    BlockedTime ui;
    {
        StoppedProcess stopped(server.Pid());
        // The ports window's rename, but for the save of the settings file (whose flush to disk
        // is no wait on JACK).
        ASSERT_TRUE(ApplyPortRename(Ports, *LoopbackPort(), "Renamed"));
        ui.Measure([] { EXPECT_TRUE(Midi::SyncLoopbackEndpoints().empty()); });
        const auto loopbacks = MidiServices::ListLoopbacks(nullptr);
        ASSERT_EQ(loopbacks.size(), 1u);
        EXPECT_EQ(loopbacks[0].name, "Renamed");
        for (int i = 0; i < 20; ++i) ui.Measure([&] { Frame(); });
    }
    std::printf("[ ui       ] longest blocked: %lld ms\n", (long long)ui.Longest().count());
    EXPECT_LT(ui.Longest(), std::chrono::milliseconds(100));

    EXPECT_TRUE(FramesUntil([&] {
        return PortsNamed(outside.Client(), client, "Renamed ") == 4 &&
               PortsNamed(outside.Client(), client, "Korvane 1 ") == 0 &&
               LinksOf(outside.Client(), outside.InPort()) == std::vector<std::string>{client + ":Renamed A out"} &&
               LinksOf(outside.Client(), outside.OutPort()) == std::vector<std::string>{client + ":Renamed B in"};
    }));
    EXPECT_EQ(LoopbackPort()->endpointName, "Renamed");
    DrainLogQueue();
    EXPECT_TRUE(LogToasts.empty());
}

// PipeWire's JACK: our links are made by a client of their own, opened when the first is needed.
// While its open hangs, the frames keep coming; the link is made once it opens.
TEST_F(JackEndToEnd, AConnectionOpenedWhileTheLinksClientCannotOpenLeavesTheFramesComing) {
    if (!OnPipeWire()) GTEST_SKIP() << "only PipeWire's JACK has a links client";
    struct Unhook {
        ~Unhook() {
            HeldOpen::Release();
            MidiServices::Jack::SetBeforeLinksClientOpens(nullptr);
        }
    } unhook;
    HeldOpen::entered = HeldOpen::released = false;
    MidiServices::Jack::SetBeforeLinksClientOpens(&HeldOpen::Hold);
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    StartKorvane();
    const std::string keysId = "jack:" + keys.OutPort(), synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));

    // The user enables both ports (the settings file's save, whose flush to disk is no wait on
    // JACK, left out).
    BlockedTime ui;
    Find(keysId, PortDirection::Input)->enabled = true;
    Find(synthId, PortDirection::Output)->enabled = true;
    ui.Measure([] { Midi::UpdateConnections(); });
    ASSERT_TRUE(WaitUntil([&] {
        ui.Measure([&] { Frame(); });
        return HeldOpen::Entered();
    }));
    for (int i = 0; i < 20; ++i) ui.Measure([&] { Frame(); });
    HeldOpen::Release();
    std::printf("[ ui       ] longest blocked: %lld ms\n", (long long)ui.Longest().count());
    EXPECT_LT(ui.Longest(), std::chrono::milliseconds(100));

    Route(Find(keysId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(keys, synth, 60));
}
