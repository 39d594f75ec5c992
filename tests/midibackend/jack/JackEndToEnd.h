// The end-to-end fixture against a real JACK server: devices are small JACK clients of the tests,
// Korvane runs its MIDI back end, MIDI thread and a route with a chain, and every message travels
// through JACK. Its tests skip without a server unless KORVANE_JACK_SERVER is set (then it must
// work).
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "formats/PortConfig.h"
#include "formats/Settings.h"
#include "midibackend/Backend.h"
#include "midibackend/Connections.h"
#include "midibackend/Ports.h"
#include "platform/midi/MidiServices.h"
#include "platform/midi/jack/Diagnostics.h"
#include "services/Log.h"
#include "services/Services.h"
#include "tests/ProgramState.h"
#include "tests/formats/TempFolder.h"
#include "tests/midibackend/jack/ClientChurn.h"
#include "tests/midibackend/jack/JackCountingClient.h"
#include "tests/midibackend/jack/JackNoteClient.h"
#include "tests/midibackend/jack/JackRelayClient.h"
#include "tests/midibackend/jack/JackTestClient.h"
#include "tests/midibackend/jack/ProgramRun.h"

namespace JackTest {

// PipeWire's JACK now and then refuses an open (JackInitFailure) just after other clients of this
// process closed: tried again after a pause (a back-off, not a wait for anything).
inline std::unique_ptr<NoteClient> OpenNoteClient(const std::string& name, const NoteClient::Options& options) {
    auto client = std::make_unique<NoteClient>(name, options);
    for (int attempt = 1; attempt < 5 && !client->Ok() && OnPipeWire(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client = std::make_unique<NoteClient>(name, options);
    }
    return client;
}

// Ends the run with a message when the UI thread stops coming back (a deadlock would otherwise
// only show as the test's timeout).
class UiWatchdog {
public:
    explicit UiWatchdog(std::chrono::seconds limit) : thread_([this, limit] { Run(limit); }) {}
    ~UiWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    UiWatchdog(const UiWatchdog&) = delete;
    UiWatchdog& operator=(const UiWatchdog&) = delete;

    void Beat() {
        {
            std::lock_guard lock(mutex_);
            ++beats_;
        }
        wake_.notify_all();
    }

private:
    void Run(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        while (!done_) {
            const uint64_t seen = beats_;
            if (!wake_.wait_for(lock, limit, [&] { return done_ || beats_ != seen; })) {
                std::fprintf(stderr, "The UI thread has not come back for %lld s: deadlock\n",
                             (long long)limit.count());
                // Where every thread waits, for the report (gdb may be missing: then nothing).
                const std::string stacks =
                    "gdb -p " + std::to_string(getpid()) +
                    " -batch -nx -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)' >&2";
                (void)std::system(stacks.c_str());
                std::abort();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t beats_ = 0;
    bool done_ = false;
    std::thread thread_;
};

class JackEndToEnd : public ProgramStateTest {
protected:
    void SetUp() override {
        if (!std::getenv("KORVANE_JACK_SERVER") && !std::getenv("JACK_DEFAULT_SERVER")) {
            GTEST_SKIP() << "no JACK server (run through scripts/with-jack)";
        }
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        PublishPortsSnapshot();
        Midi::ResetUnavailableEnabledPorts();
        InitMidiProcessingQueue();
    }

    // The program stops before its private server and the server's name go: libjack reads the
    // name from the environment whenever a client opens, and the housekeeper opens clients.
    void TearDown() override {
        StopProgram();
        SetThreadNameSetter(nullptr);
        serverName_.clear();
        server_.reset();
    }

    // A private server for this test (not started yet), named in the environment before the
    // program starts.
    PrivateServer& UsePrivateServer(bool synchronous = false) {
        server_ = std::make_unique<PrivateServer>(synchronous);
        for (const auto& [variable, value] : server_->ClientEnvironment())
            serverName_.push_back(std::make_unique<ScopedEnv>(variable.c_str(), value.c_str()));
        return *server_;
    }

    void StartKorvane() {
        ASSERT_EQ(Midi::Init(), 0);
        ASSERT_TRUE(StartMidiThread());
        Frame();
    }

    void Frame() { UiFrame(); }

    // The UI's frames for a while, as the program draws them while nothing happens.
    void FramesFor(std::chrono::milliseconds length) {
        const auto until = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < until) {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool FramesUntil(const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::seconds(30), [&] {
            Frame();
            if (watchdog_) watchdog_->Beat();
        });
    }

    Port* Find(const std::string& endpointId, PortDirection direction) { return FindPort(endpointId, direction); }

    // The user enables the port (and the setting is saved, as the ports window does).
    void Enable(const std::string& endpointId, PortDirection direction) {
        ASSERT_TRUE(EnablePort(endpointId, direction)) << endpointId;
    }

    void Route(uint64_t input, uint64_t output) { RouteAnOctaveUp(input, output); }

    // The server runs and the program lists both devices' ports of a route as there.
    bool RouteEndsAvailable(const Device& from, const Device& to) {
        const Port* input = Find("jack:" + from.OutPort(), PortDirection::Input);
        const Port* output = Find("jack:" + to.InPort(), PortDirection::Output);
        return MidiServices::ServerRunning() && input && input->available && output && output->available;
    }

    // The program starts with one route, without modifiers, from one device to the other, and
    // carries a note.
    void StartWithAPlainRoute(Device& from, Device& to) {
        StartKorvane();
        ASSERT_NO_FATAL_FAILURE(PlainRoute(from, to));
    }

    // The running program's one route, from the keys through an arpeggiator to the synth. The
    // synth's port is enabled first: keys that go down as soon as they are linked find the route.
    void ArpeggioRoute(const NoteClient& keys, const NoteClient& synth) {
        const std::string keysId = "jack:" + keys.OutPort(), synthId = "jack:" + synth.InPort();
        ASSERT_TRUE(
            FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
        ::Route route;
        route.inputs = {Find(keysId, PortDirection::Input)->uniqueId};
        route.outputs = {Find(synthId, PortDirection::Output)->uniqueId};
        Korvane::Processor arpeggiator;
        arpeggiator.sourcePortId = route.inputs[0];
        route.processors = {arpeggiator};
        Routes = {route};
        PublishRoutesSnapshot(ComputeConfigurationHash(false));
        Enable(synthId, PortDirection::Output);
        Enable(keysId, PortDirection::Input);
    }

    // The running program's one route, as above.
    void PlainRoute(Device& from, Device& to) {
        ASSERT_NO_FATAL_FAILURE(TransposingRoute(from, to));
        Routes[0].modifiers.clear();
        PublishRoutesSnapshot(ComputeConfigurationHash(false));
    }

    // The running program's one route, transposing (RoundTrip), carrying a note.
    void TransposingRoute(Device& from, Device& to) {
        const std::string fromId = "jack:" + from.OutPort(), toId = "jack:" + to.InPort();
        ASSERT_TRUE(
            FramesUntil([&] { return Find(fromId, PortDirection::Input) && Find(toId, PortDirection::Output); }));
        Enable(fromId, PortDirection::Input);
        Enable(toId, PortDirection::Output);
        Route(Find(fromId, PortDirection::Input)->uniqueId, Find(toId, PortDirection::Output)->uniqueId);
        ASSERT_TRUE(RoundTrip(from, to, 60));
    }

    // Sends note-ons until one arrives transposed (the first may race the connection's ports).
    static bool RoundTrip(Device& from, Device& to, uint8_t note) {
        std::vector<Event> got;
        return WaitUntil([&] {
            for (auto& e : to.TakeReceived()) got.push_back(std::move(e));
            for (const Event& e : got) {
                if (e.bytes == std::vector<uint8_t>{0x90, uint8_t(note + 12), 0x64}) return true;
            }
            from.Send({0x90, note, 0x64});
            from.Send({0x80, note, 0x00});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    }

    // What the back end and the server show when routing has stopped: the process callbacks'
    // cycles over a second (the program's and the devices'), messages read and written, every
    // connection as jack_lsp sees it and the private server's last words.
    std::string DescribeStall(const std::vector<const Device*>& devices) const {
        const auto before = MidiServices::Jack::ReadDiagnostics();
        std::vector<uint64_t> deviceCycles;
        for (const Device* device : devices) deviceCycles.push_back(device->Cycles());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto after = MidiServices::Jack::ReadDiagnostics();
        std::string text = "program: cycles " + std::to_string(before.cycles) + " -> " + std::to_string(after.cycles) +
                           ", read " + std::to_string(after.messagesRead) + ", written " +
                           std::to_string(after.eventsWritten) + "\n";
        for (size_t i = 0; i < devices.size(); ++i) {
            text += devices[i]->Name() + ": cycles " + std::to_string(deviceCycles[i]) + " -> " +
                    std::to_string(devices[i]->Cycles()) + "\n";
        }
        const auto append = [&](const std::string& command) {
            if (FILE* output = popen(command.c_str(), "r")) {
                char line[512];
                while (std::fgets(line, sizeof line, output)) text += line;
                pclose(output);
            }
        };
        append("jack_lsp -c 2>&1");
        if (server_) append("tail -n 8 /tmp/" + server_->Name() + ".jackd.log 2>&1");
        return text;
    }

    TempFolder folder_;
    ScopedEnv appData_{"LOCALAPPDATA", folder_.path().c_str()};
    std::unique_ptr<PrivateServer> server_;
    std::vector<std::unique_ptr<ScopedEnv>> serverName_;
    std::unique_ptr<UiWatchdog> watchdog_;  // beaten by FramesUntil once a test makes one
};

// Entries of a folder of /proc/self: descriptors ("fd") or threads ("task").
inline size_t OwnEntries(const char* folder) {
    size_t count = 0;
    if (DIR* entries = opendir((std::string("/proc/self/") + folder).c_str())) {
        while (const dirent* entry = readdir(entries)) count += entry->d_name[0] != '.';
        closedir(entries);
    }
    return count;
}

// This process's descriptors by kind (socket, eventfd, memfd, a file's path), each kind's count.
inline std::map<std::string, int> DescriptorKinds() {
    std::map<std::string, int> kinds;
    if (DIR* entries = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(entries)) {
            if (entry->d_name[0] == '.') continue;
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
            std::string kind = target;
            // "socket:[815311]", "/memfd:pipewire-memfd:flags=...": the kind without its instance
            if (const size_t bracket = kind.find(":["); bracket != std::string::npos && !kind.starts_with("anon_inode"))
                kind.resize(bracket);
            if (kind.starts_with("/memfd:")) kind.resize(kind.find(':', 7));
            ++kinds[kind];
        }
        closedir(entries);
    }
    return kinds;
}

// The kinds whose count differs: "kind: before -> now", a line each.
inline std::string DescriptorKindsChanged(const std::map<std::string, int>& before,
                                          const std::map<std::string, int>& now) {
    std::map<std::string, std::pair<int, int>> both;
    for (const auto& [kind, count] : before) both[kind].first = count;
    for (const auto& [kind, count] : now) both[kind].second = count;
    std::string text;
    for (const auto& [kind, counts] : both) {
        if (counts.first != counts.second)
            text += kind + ": " + std::to_string(counts.first) + " -> " + std::to_string(counts.second) + "\n";
    }
    return text;
}

inline size_t ResidentKb() {
    size_t pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu %zu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * size_t(sysconf(_SC_PAGESIZE)) / 1024;
}

// This process's soft limit of open files for a while (the servers and tools the tests start get
// the hard one).
class OpenFilesLimit {
public:
    OpenFilesLimit() { getrlimit(RLIMIT_NOFILE, &before_); }
    ~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
    OpenFilesLimit(const OpenFilesLimit&) = delete;
    OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

    bool Set(rlim_t soft) {
        rlimit limit = before_;
        limit.rlim_cur = std::min(soft, before_.rlim_max);
        return setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

private:
    rlimit before_{};
};

}  // namespace JackTest
