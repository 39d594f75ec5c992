// End to end against a real JACK server: devices are small JACK clients of the tests, Korvane
// runs its MIDI back end, MIDI thread and a route with a chain, and every message travels
// through JACK. Skips without a server unless KORVANE_JACK_SERVER is set (then it must work).
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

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
#include "tests/midibackend/jack/JackTestClient.h"
#include "tests/midibackend/jack/ProgramRun.h"

using namespace JackTest;

// libjack's metadata store (Berkeley DB) leaks when a client opens while jackd removes that
// store on its way out, which the restart tests do on purpose; PipeWire's JACK library never
// frees a registered port (a client that registers one and closes leaks it). Not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdb-5.3.so\nleak:pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
}

namespace {

// PipeWire's JACK now and then refuses an open (JackInitFailure) just after other clients of this
// process closed: tried again after a pause (a back-off, not a wait for anything).
std::unique_ptr<NoteClient> OpenNoteClient(const std::string& name, const NoteClient::Options& options) {
    auto client = std::make_unique<NoteClient>(name, options);
    for (int attempt = 1; attempt < 5 && !client->Ok() && OnPipeWire(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client = std::make_unique<NoteClient>(name, options);
    }
    return client;
}

Korvane::Modifier Transpose(int8_t semitones) {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Transpose;
    modifier.transpose = semitones;
    return modifier;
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

    bool FramesUntil(const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::seconds(30), [&] {
            Frame();
            if (watchdog_) watchdog_->Beat();
        });
    }

    Port* Find(const std::string& endpointId, PortDirection direction) { return FindPort(endpointId, direction); }

    // The user enables the port (and the setting is saved, as the ports window does).
    void Enable(const std::string& endpointId, PortDirection direction) {
        Port* port = Find(endpointId, direction);
        ASSERT_NE(port, nullptr) << endpointId;
        port->enabled = true;
        ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
        Midi::UpdateConnections();
    }

    void Route(uint64_t input, uint64_t output) {
        ::Route route;
        route.inputs = {input};
        route.outputs = {output};
        route.modifiers = {Transpose(12)};
        Routes = {route};
        PublishRoutesSnapshot(ComputeConfigurationHash(false));
    }

    // The program starts with one route, without modifiers, from one device to the other, and
    // carries a note.
    void StartWithAPlainRoute(Device& from, Device& to) {
        StartKorvane();
        ASSERT_NO_FATAL_FAILURE(PlainRoute(from, to));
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

}  // namespace

TEST_F(JackEndToEnd, DeviceThroughARouteWithAChainToDevice) {
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    StartKorvane();
    ASSERT_TRUE(MidiServices::ServerRunning());
    const std::string keysId = "jack:" + keys.OutPort(), synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    // The device's sending port is no output of ours; its ports are shown under the device's
    // name, and a port name that says nothing alone with it.
    EXPECT_EQ(Find(keysId, PortDirection::Output), nullptr);
    EXPECT_EQ(Find(keysId, PortDirection::Input)->endpointName, keys.Name());
    EXPECT_EQ(Find(keysId, PortDirection::Input)->name, keys.Name() + ":out");
    ASSERT_NE(Find("jack:" + keys.InPort(), PortDirection::Output), nullptr);
    EXPECT_EQ(Find("jack:" + keys.InPort(), PortDirection::Output)->name, keys.Name() + ":in");
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    Route(Find(keysId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(keys, synth, 60));

    // A SysEx from the device is carried through as SysEx packets and leaves whole.
    std::vector<uint8_t> sysEx{0xF0, 0x7D};
    for (int i = 0; i < 40; ++i) sysEx.push_back(uint8_t(i));
    sysEx.push_back(0xF7);
    Routes[0].modifiers.clear();
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    // A SysEx that met a cycle of ours the server skipped or ran late is cut, never finished: that
    // one is sent again (a loaded machine, PipeWire's JACK above all); one that met none arrives.
    std::vector<Event> got;
    const auto arrived = [&] {
        for (auto& e : synth.TakeReceived()) got.push_back(std::move(e));
        return std::any_of(got.begin(), got.end(), [&](const Event& e) { return e.bytes == sysEx; });
    };
    bool whole = false;
    for (int attempt = 0; attempt < 5 && !whole; ++attempt) {
        const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
        keys.Send(sysEx);
        whole = WaitUntil(arrived, std::chrono::seconds(10));
        const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
        const bool disturbed = after.skippedCycles != before.skippedCycles || after.lateCycles != before.lateCycles ||
                               after.sysExCut != before.sysExCut;
        if (!whole) {
            ASSERT_TRUE(disturbed) << "a SysEx in undisturbed cycles did not arrive whole";
        }
    }
    EXPECT_TRUE(whole);
}

TEST_F(JackEndToEnd, ThroughALoopbackPair) {
    Device daw(UniqueName("daw")), synth(UniqueName("synth"));
    ASSERT_TRUE(daw.Ok() && synth.Ok());
    StartKorvane();
    const std::string self = jack_get_client_name(daw.Client());
    const std::string loopbackId = "korvane-loopback:Korvane 1", synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(loopbackId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    EXPECT_TRUE(Find(loopbackId, PortDirection::Input)->enabled);  // the program's own loopback
    EXPECT_EQ(Find(loopbackId, PortDirection::Input)->loopbackIndex, 0);
    Enable(synthId, PortDirection::Output);
    Route(Find(loopbackId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);

    // Our client's loopback ports (JACK renames a second "Korvane"; these tests run one at a time).
    const char** names = jack_get_ports(daw.Client(), "Korvane 1 B in$", JACK_DEFAULT_MIDI_TYPE, 0);
    ASSERT_NE(names, nullptr);
    std::string bIn = names[0], korvaneClient = bIn.substr(0, bIn.find(':'));
    jack_free(names);
    ASSERT_TRUE(Connect(daw.Client(), daw.OutPort(), korvaneClient + ":Korvane 1 B in"));
    EXPECT_TRUE(RoundTrip(daw, synth, 50));

    // Side A to side B within the process cycle, without the program.
    ASSERT_TRUE(Connect(daw.Client(), korvaneClient + ":Korvane 1 B out", daw.InPort()));
    Device other(UniqueName("other"));
    ASSERT_TRUE(other.Ok());
    ASSERT_TRUE(Connect(other.Client(), other.OutPort(), korvaneClient + ":Korvane 1 A in"));
    std::vector<Event> got;
    EXPECT_TRUE(WaitUntil([&] {
        for (auto& e : daw.TakeReceived()) got.push_back(std::move(e));
        if (std::any_of(got.begin(), got.end(), [](const Event& e) {
                return e.bytes == std::vector<uint8_t>{0xB0, 7, 99};
            })) {
            return true;
        }
        other.Send({0xB0, 7, 99});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    }));
}

TEST_F(JackEndToEnd, Midi1Mode) {
    CurrentSettings.forceLegacyMidi = true;
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    StartKorvane();
    ASSERT_TRUE(Midi::LegacyMidiActive);
    const std::string keysId = "jack-port:" + keys.OutPort(), synthId = "jack-port:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    Route(Find(keysId, PortDirection::Input)->uniqueId, Find(synthId, PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(keys, synth, 62));
}

TEST_F(JackEndToEnd, DeviceAppearsAndLeavesMidRun) {
    StartKorvane();
    const std::string name = UniqueName("hotplug");
    auto keys = std::make_unique<Device>(name);
    Device synth(UniqueName("synth"));
    ASSERT_TRUE(keys->Ok() && synth.Ok());
    const std::string keysId = "jack:" + name + ":out", synthId = "jack:" + synth.InPort();
    ASSERT_TRUE(
        FramesUntil([&] { return Find(keysId, PortDirection::Input) && Find(synthId, PortDirection::Output); }));
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    const uint64_t keysPort = Find(keysId, PortDirection::Input)->uniqueId;
    Route(keysPort, Find(synthId, PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(*keys, synth, 40));

    keys.reset();
    ASSERT_TRUE(FramesUntil([&] { return !Find(keysId, PortDirection::Input)->available; }));
    EXPECT_TRUE(std::none_of(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                             [&](const auto& c) { return c->endpointId == keysId; }));

    // Back under the same name: same port id, its saved setting, connected again by itself.
    keys = std::make_unique<Device>(name);
    ASSERT_TRUE(keys->Ok());
    ASSERT_TRUE(FramesUntil([&] { return Find(keysId, PortDirection::Input)->available; }));
    EXPECT_EQ(Find(keysId, PortDirection::Input)->uniqueId, keysPort);
    EXPECT_TRUE(Find(keysId, PortDirection::Input)->enabled);
    EXPECT_TRUE(RoundTrip(*keys, synth, 41));
}

// A busy route while another device, whose ports the program has connections to, leaves and
// returns and renews its ports: the program registers, links and lets go of ports of its own each
// time, and the route carries every message once, but for cycles the server skipped.
TEST_F(JackEndToEnd, ADeviceComingAndGoingLeavesABusyRouteWhole) {
    CountingClient keys(UniqueName("keys")), routed(UniqueName("routed")), direct(UniqueName("direct"));
    ASSERT_TRUE(keys.Ok() && routed.Ok() && direct.Ok());
    const std::string otherName = UniqueName("other");
    NoteClient::Options both;  // a port each way, each with a connection of the program's
    both.plays = NoteClient::Plays::HeldKeys;
    both.receives = true;
    auto other = std::make_unique<NoteClient>(otherName, both);
    ASSERT_TRUE(other->Ok());
    StartKorvane();
    const std::string keysId = "jack:" + keys.Name() + ":out", routedId = "jack:" + routed.Name() + ":in";
    const std::string otherIn = "jack:" + otherName + ":out", otherOut = "jack:" + otherName + ":in";
    ASSERT_TRUE(FramesUntil([&] {
        return Find(keysId, PortDirection::Input) && Find(routedId, PortDirection::Output) &&
               Find(otherIn, PortDirection::Input) && Find(otherOut, PortDirection::Output);
    }));
    for (const auto& [id, direction] : {std::pair{keysId, PortDirection::Input},
                                        {routedId, PortDirection::Output},
                                        {otherIn, PortDirection::Input},
                                        {otherOut, PortDirection::Output}})
        Enable(id, direction);
    ::Route route;
    route.inputs = {Find(keysId, PortDirection::Input)->uniqueId};
    route.outputs = {Find(routedId, PortDirection::Output)->uniqueId};
    Routes = {route};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    ASSERT_TRUE(Connect(keys.Client(), keys.Name() + ":out", direct.Name() + ":in"));
    // The program's connections to the other device are open and linked (its ports are the
    // program's own), as another client sees them: a device that stays a moment.
    const auto otherConnected = [&] {
        const auto linked = [&](const std::string& port) {
            jack_port_t* found = jack_port_by_name(keys.Client(), port.c_str());
            return found && jack_port_connected(found) > 0;
        };
        return std::count_if(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                             [&](const auto& c) {
                                 return (c->endpointId == otherIn || c->endpointId == otherOut) && c->connected;
                             }) == 2 &&
               linked(otherName + ":in") && linked(otherName + ":out");
    };
    ASSERT_TRUE(FramesUntil([&] {
        keys.Start(16, 4000);
        return otherConnected() && WaitUntil([&] { return routed.Figures().received >= 16; }, std::chrono::seconds(1));
    }));
    const auto quiet = [&] { UntilQuiet({&routed, &direct}); };
    quiet();
    routed.Start(0, 1);
    direct.Start(0, 1);
    ASSERT_TRUE(WaitUntil([&] { return routed.Counting() && direct.Counting(); }));
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    keys.Start(4000 * 600, 4000);
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0) {
            other.reset();
            ASSERT_TRUE(FramesUntil([&] { return !Find(otherIn, PortDirection::Input)->available; }));
            other = OpenNoteClient(otherName, both);
            ASSERT_TRUE(other->Ok());
        } else {
            ASSERT_TRUE(other->RegisterPortsAgain());
        }
        ASSERT_TRUE(FramesUntil([&] {
            return Find(otherIn, PortDirection::Input)->available && Find(otherOut, PortDirection::Output)->available &&
                   otherConnected();
        }));
    }
    keys.Stop();
    quiet();
    const CountingClient::Counts sent = keys.Figures(), viaRoute = routed.Figures(), viaDirect = direct.Figures();
    const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
    for (const auto& [path, got] : {std::pair{"direct", viaDirect}, {"routed", viaRoute}}) {
        std::printf("[ devices  ] %s: %llu of %llu arrived, %llu duplicates, %llu reordered, %llu strays\n", path,
                    (unsigned long long)got.received, (unsigned long long)sent.sent, (unsigned long long)got.duplicates,
                    (unsigned long long)got.reordered, (unsigned long long)got.strays);
    }
    std::printf("[ devices  ] the program read %llu, wrote %llu, dropped %llu, skipped %llu cycles, ran %llu late\n",
                (unsigned long long)(after.messagesRead - before.messagesRead),
                (unsigned long long)(after.eventsWritten - before.eventsWritten),
                (unsigned long long)(after.inboundDropped - before.inboundDropped + after.outboundDropped -
                                     before.outboundDropped),
                (unsigned long long)(after.skippedCycles - before.skippedCycles),
                (unsigned long long)(after.lateCycles - before.lateCycles));
    // The program keeps its client throughout (PipeWire's JACK shut it down when a link it had just
    // made went with the device, and every route broke while a new one opened). What the route may
    // still lose is what the direct path lost too (the keys' own cycles the server skipped), and
    // the cycles the server skipped for the program, each of which loses that cycle's input and,
    // on jackd, may send the cycle before's output again, and those it ran late, whose output the
    // receiver may have missed. A server that waits skips none.
    // PipeWire's JACK sends nothing twice: it skipped our cycles while our notification callbacks
    // ran, and sent our last output again, until told to run them beside the process callback.
    if (OnPipeWire()) {
        EXPECT_EQ(viaRoute.duplicates, 0u);
    }
    const uint64_t skipped = after.skippedCycles - before.skippedCycles, late = after.lateCycles - before.lateCycles;
    const uint64_t perCycle = 4000 * jack_get_buffer_size(keys.Client()) / jack_get_sample_rate(keys.Client()) + 1;
    EXPECT_EQ(viaRoute.strays, 0u);
    EXPECT_EQ(viaRoute.reordered, 0u);
    EXPECT_LE(sent.sent - viaRoute.received + viaRoute.duplicates,
              sent.sent - viaDirect.received + (2 * skipped + late) * perCycle);
}

// Keys held into an arpeggiator while its synth leaves and comes back, at every phase of the
// pattern: the arpeggio plays on into the synth once it is back.
TEST_F(JackEndToEnd, AnArpeggioPlaysOnIntoASynthThatCameBack) {
    NoteClient::Options holding;
    holding.plays = NoteClient::Plays::HeldKeys;
    holding.holdSeconds = 3600;
    NoteClient::Options listening;
    listening.receives = true;
    const std::string keysName = UniqueName("keys"), synthName = UniqueName("synth");
    NoteClient keys(keysName, holding);
    auto synth = std::make_unique<NoteClient>(synthName, listening);
    ASSERT_TRUE(keys.Ok() && synth->Ok());
    StartKorvane();
    const std::string keysId = "jack:" + keysName + ":out", synthId = "jack:" + synthName + ":in";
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
    // The keys go down once, as soon as they are linked: the route is there first.
    Enable(synthId, PortDirection::Output);
    Enable(keysId, PortDirection::Input);
    const uint32_t rate = keys.SampleRate();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        synth->WatchFrom(keys.Now());
        ASSERT_TRUE(FramesUntil([&] { return synth->FirstNoteOnSince().has_value(); })) << DescribeStall({});
        // Gone at another point of the pattern each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(11 * round));
        synth.reset();
        ASSERT_TRUE(FramesUntil([&] { return !Find(synthId, PortDirection::Output)->available; }));
        synth = OpenNoteClient(synthName, listening);
        ASSERT_TRUE(synth->Ok());
        const uint32_t back = keys.Now();
        synth->WatchFrom(back);
        ASSERT_TRUE(FramesUntil([&] { return synth->FirstNoteOnSince().has_value(); })) << DescribeStall({});
        const int32_t frames = int32_t(*synth->FirstNoteOnSince() - back);
        std::printf("[ arpeggio ] round %d: first note %d frames after the synth came back\n", round, frames);
        EXPECT_LE(frames, int32_t(rate / 2));
    }
}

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
// first; the MIDI thread says so in one line, and a restart of the server changes nothing.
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

// Entries of a folder of /proc/self: descriptors ("fd") or threads ("task").
size_t OwnEntries(const char* folder) {
    size_t count = 0;
    if (DIR* entries = opendir((std::string("/proc/self/") + folder).c_str())) {
        while (const dirent* entry = readdir(entries)) count += entry->d_name[0] != '.';
        closedir(entries);
    }
    return count;
}

size_t ResidentKb() {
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
    const auto devicesReturn = [&] {
        keys = std::make_unique<Device>(keysName);
        synth = std::make_unique<Device>(synthName);
        return keys->Ok() && synth->Ok();
    };
    ASSERT_TRUE(devicesReturn());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(*keys, *synth));
    const auto portsAvailable = [&] {
        const Port* from = Find("jack:" + keys->OutPort(), PortDirection::Input);
        const Port* to = Find("jack:" + synth->InPort(), PortDirection::Output);
        return MidiServices::ServerRunning() && from && from->available && to && to->available;
    };
    const auto restart = [&](int round) {
        keys.reset();
        synth.reset();
        server.Stop();
        ASSERT_TRUE(FramesUntil([] { return !MidiServices::ServerRunning(); })) << round;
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
    for (int round = 0; round < kRestarts; ++round) {
        ASSERT_NO_FATAL_FAILURE(restart(round));
        if (round == 0) {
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
    EXPECT_NEAR(double(OwnEntries("fd")), double(descriptors), kDescriptorsKept);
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

// Our process thread held up by a signal handler while the server runs on (it does not wait for
// late clients): the program notices that its client's cycles stopped, says so, and a new client
// carries the route again.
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
    Device keys(UniqueName("keys")), synth(UniqueName("synth"));
    ASSERT_TRUE(keys.Ok() && synth.Ok());
    ASSERT_NO_FATAL_FAILURE(TransposingRoute(keys, synth));
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    ASSERT_TRUE(before.running);

    struct sigaction hold {
    }, previous{};
    hold.sa_handler = &HoldProcessThread;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &hold, &previous), 0);
    ProcessThreadHeld = true;
    ASSERT_EQ(pthread_kill(before.processThread, SIGUSR2), 0);
    const auto replaced = [] {
        DrainLogQueue();
        return std::count_if(LogHistory.begin(), LogHistory.end(), [](const auto& entry) {
            return entry.level == LogLevel::Warning && entry.text.ends_with("a new client replaces it.");
        });
    };
    EXPECT_TRUE(FramesUntil([&] { return replaced() == 1; }));
    // PipeWire's library closes the old client once its thread has come back.
    if (OnPipeWire()) ProcessThreadHeld = false;
    EXPECT_TRUE(FramesUntil([&] {
        const Port* from = Find("jack:" + keys.OutPort(), PortDirection::Input);
        const Port* to = Find("jack:" + synth.InPort(), PortDirection::Output);
        return MidiServices::ServerRunning() && from->available && to->available;
    }));
    EXPECT_TRUE(RoundTrip(keys, synth, 50)) << DescribeStall({&keys, &synth});
    EXPECT_TRUE(MidiServices::ServerRunning());
    EXPECT_FALSE(pthread_equal(MidiServices::Jack::ReadDiagnostics().processThread, before.processThread));
    ProcessThreadHeld = false;
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(replaced(), 1);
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

// Notes at 1,000 a second through three plain routes and held keys through an arpeggiator, while
// the server restarts, a synth leaves and returns, a bridge renews its ports, inputs leave with
// keys held and the arpeggiator's synth leaves mid-arpeggio. Everything is counted in the
// clients' process callbacks and measured in the server's frames. After the final note-offs no
// note sounds at any synth; after every disruption routing is back within a second (the first
// note sent once it is over arrives that soon); and in rounds without an xrun no note is lost
// but those sent while a route was broken (one run of numbers on each route it broke). The server
// waits for late clients, as a busy machine's asynchronous server would skip their cycles and
// lose their MIDI with no xrun reported. PipeWire's graph never waits and reports no xrun: there
// the counts of skipped and late cycles kept by the program and by each client tell where a
// note-off may have been lost (see the excuses below).
TEST_F(JackEndToEnd, NotesSurviveRestartsAndDevicesComingAndGoing) {
    PrivateServer& server = UsePrivateServer(/*synchronous=*/true);
    ASSERT_TRUE(server.Start());
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));

    // Routes: player -> synth, bridge -> bridge, keys -> arpeggiator -> arp synth, pads -> sampler.
    enum Client { Player, Synth, Bridge, Keys, ArpSynth, Pads, Sampler, kClients };
    constexpr int kArpRoute = 2;
    const char* const bases[kClients] = {"player", "synth", "bridge", "keys", "arpsynth", "pads", "sampler"};
    const Client senders[4] = {Player, Bridge, Keys, Pads}, receivers[4] = {Synth, Bridge, ArpSynth, Sampler};
    const int streamOf[4] = {0, 1, -1, 2};  // the arpeggiator's route carries no numbered stream
    std::array<NoteStream, 3> streams;
    std::atomic<uint64_t> xruns{0};
    std::array<std::string, kClients> names;
    for (int c = 0; c < kClients; ++c) names[size_t(c)] = UniqueName(bases[c]);
    std::vector<CycleLog> cycleLogs(kClients);  // outlives the clients' lifetimes
    std::array<std::unique_ptr<NoteClient>, kClients> clients;
    std::array<uint8_t, kClients> opened{};
    const auto open = [&](Client c) {
        NoteClient::Options options;
        options.cycleLog = &cycleLogs[size_t(c)];
        if (c == Bridge) options.xruns = &xruns;  // every client hears of each of the server's
        // A keyboard back holds other keys: pressing its old ones again would hide that they
        // were never let go.
        const uint8_t incarnation = opened[size_t(c)]++;
        for (int r = 0; r < 4; ++r) {
            if (senders[r] == c) {
                options.plays = r == kArpRoute ? NoteClient::Plays::HeldKeys : NoteClient::Plays::Stream;
                if (streamOf[r] >= 0) options.sends = &streams[size_t(streamOf[r])];
                options.droneKey = uint8_t(100 + incarnation);
                options.keys = {uint8_t(60 + 2 * incarnation), uint8_t(64 + 2 * incarnation)};
                options.holdSeconds = 0.5;
            }
            if (receivers[r] == c) {
                options.receives = true;
                if (streamOf[r] >= 0) options.marks = &streams[size_t(streamOf[r])];
            }
        }
        clients[size_t(c)] = OpenNoteClient(names[size_t(c)], options);
        return clients[size_t(c)]->Ok();
    };
    const auto openAll = [&] {
        for (int c = 0; c < kClients; ++c) {
            if (!open(Client(c))) return false;
        }
        return true;
    };
    ASSERT_TRUE(openAll());
    const uint32_t rate = clients[Player]->SampleRate();
    const auto now = [&] { return clients[Synth] ? clients[Synth]->Now() : clients[Player]->Now(); };
    const auto portOf = [&](Client c, PortDirection direction) {
        return Find("jack:" + names[size_t(c)] + (direction == PortDirection::Input ? ":out" : ":in"), direction);
    };
    const auto available = [&](Client c, PortDirection direction) {
        const Port* port = portOf(c, direction);
        return port && port->available;
    };
    ASSERT_TRUE(FramesUntil([&] {
        for (int r = 0; r < 4; ++r) {
            if (!portOf(senders[r], PortDirection::Input) || !portOf(receivers[r], PortDirection::Output)) return false;
        }
        return true;
    })) << DescribeStall({});
    Routes.clear();
    for (int r = 0; r < 4; ++r) {
        Enable("jack:" + names[size_t(senders[r])] + ":out", PortDirection::Input);
        Enable("jack:" + names[size_t(receivers[r])] + ":in", PortDirection::Output);
        ::Route route;
        route.inputs = {portOf(senders[r], PortDirection::Input)->uniqueId};
        route.outputs = {portOf(receivers[r], PortDirection::Output)->uniqueId};
        if (r == kArpRoute) {
            Korvane::Processor arpeggiator;
            arpeggiator.sourcePortId = route.inputs[0];
            route.processors = {arpeggiator};
        }
        Routes.push_back(route);
    }
    PublishRoutesSnapshot(ComputeConfigurationHash(false));

    struct Disruption {
        const char* name;
        std::vector<int> routes;         // the routes it breaks
        std::function<void()> act;       // from its start to its end
        std::vector<int> released = {};  // routes whose held notes the program must end by itself
    };
    const auto leaveAndReturn = [&](std::vector<std::pair<Client, PortDirection>> leaving) {
        for (const auto& [c, direction] : leaving) clients[size_t(c)].reset();
        ASSERT_TRUE(FramesUntil([&] {
            return std::none_of(leaving.begin(), leaving.end(),
                                [&](const auto& l) { return available(l.first, l.second); });
        }));
        for (const auto& [c, direction] : leaving) ASSERT_TRUE(open(c)) << bases[c];
    };
    const auto midArpeggio = [&] {
        ASSERT_TRUE(FramesUntil([&] { return clients[Keys]->Holding() && clients[ArpSynth]->Sounding() > 0; }));
    };
    const std::vector<Disruption> disruptions = {
        {"server restart",
         {0, 1, 2, 3},
         [&] {
             for (auto& client : clients) client.reset();
             server.Stop();
             ASSERT_TRUE(FramesUntil([] { return !MidiServices::ServerRunning(); }));
             ASSERT_TRUE(server.Start());
             // The clients are of this process, which shares libjack's table of wake-up
             // futexes with the program's client: they come once that client is up.
             ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
             ASSERT_TRUE(openAll());
         }},
        {"synth leaves and returns",
         {0},
         [&] {
             leaveAndReturn({{Synth, PortDirection::Output}});
         }},
        {"bridge renews its ports",
         {1},
         [&] {
             ASSERT_TRUE(clients[Bridge]->RegisterPortsAgain());
             ASSERT_TRUE(FramesUntil(
                 [&] { return available(Bridge, PortDirection::Input) && available(Bridge, PortDirection::Output); }));
         }},
        {"inputs leave with keys held",
         {2, 3},
         [&] {
             midArpeggio();
             ASSERT_TRUE(FramesUntil([&] { return clients[Pads]->Holding(); }));
             leaveAndReturn({{Keys, PortDirection::Input}, {Pads, PortDirection::Input}});
         },
         {2, 3}},
        {"arpeggiator's synth leaves mid-arpeggio",
         {2},
         [&] {
             midArpeggio();
             leaveAndReturn({{ArpSynth, PortDirection::Output}});
         }},
    };

    struct Round {
        std::array<uint64_t, 3> first{};  // each stream's first number in the round
        uint64_t xruns = 0;
        uint64_t windowXruns = 0;     // from the disruption's start until every route it broke is back
        uint32_t start = 0, end = 0;  // the disruption's first and last frame
        // On PipeWire, the program's cycles that the graph ran late or skipped (shown): it never
        // waits for a late client, the program's or a device's, and tells no client of such an
        // xrun, so there every round may have lost messages to one.
        uint64_t lateCycles = 0;
        bool Disturbed() const { return xruns > 0 || OnPipeWire(); }
    };
    const auto lateCycles = [] {
        const auto d = MidiServices::Jack::ReadDiagnostics();
        return OnPipeWire() ? d.skippedCycles + d.lateCycles : 0;
    };
    std::vector<Round> rounds;
    const uint64_t perSecond = 2000;  // stream events: a note-on and its note-off per note
    for (const Disruption& disruption : disruptions) {
        SCOPED_TRACE(disruption.name);
        // Routing runs: a note sent from now on has arrived on every route. A round counts from
        // then (at the start, the routes were still being made) to the next round's start.
        std::array<uint64_t, 3> from{};
        for (size_t s = 0; s < streams.size(); ++s) from[s] = streams[s].next.load();
        clients[ArpSynth]->WatchFrom(now());
        ASSERT_TRUE(FramesUntil([&] {
            for (size_t s = 0; s < streams.size(); ++s) {
                if (!streams[s].FirstArrivedFrom(from[s], streams[s].next.load())) return false;
            }
            return clients[ArpSynth]->FirstNoteOnSince().has_value();
        })) << DescribeStall({});
        Round round;
        for (size_t s = 0; s < streams.size(); ++s) round.first[s] = streams[s].next.load();
        round.xruns = xruns.load();
        round.lateCycles = lateCycles();
        if (!rounds.empty()) {
            rounds.back().xruns = round.xruns - rounds.back().xruns;
            rounds.back().lateCycles = round.lateCycles - rounds.back().lateCycles;
        }
        for (const Client c : {Player, Bridge, Pads}) clients[c]->PressDrone();
        // The disruption starts once the notes on their way have arrived. A note takes a period
        // through the program, two round a graph cycle such as the bridge's (of two clients that
        // feed each other, the one the server runs first reads the other's notes a cycle late).
        // Those on their way when a sink leaves are lost with it, and the ones sent before this
        // round began would count against the round before, on a route it did not break.
        std::array<uint64_t, 3> sentBefore{};
        for (size_t s = 0; s < streams.size(); ++s) sentBefore[s] = streams[s].next.load();
        ASSERT_TRUE(FramesUntil([&] {
            for (size_t s = 0; s < streams.size(); ++s) {
                if (!streams[s].FirstArrivedFrom(sentBefore[s], streams[s].next.load())) return false;
            }
            return true;
        })) << DescribeStall({});

        const uint64_t xrunsAtStart = xruns.load();
        round.start = now();
        disruption.act();
        if (HasFatalFailure()) return;
        const uint32_t end = now();
        round.end = end;
        std::array<uint64_t, 3> firstAfter{};
        for (size_t s = 0; s < streams.size(); ++s) firstAfter[s] = streams[s].next.load();
        clients[ArpSynth]->WatchFrom(end);

        // Back: the first note sent after the end arrives, within a second of the end.
        for (const int r : disruption.routes) {
            SCOPED_TRACE(bases[receivers[r]]);
            std::optional<uint32_t> arrival;
            const bool back = FramesUntil([&] {
                if (streamOf[r] < 0) {
                    arrival = clients[ArpSynth]->FirstNoteOnSince();
                } else if (const auto k = streams[size_t(streamOf[r])].FirstArrivedFrom(
                               firstAfter[size_t(streamOf[r])], streams[size_t(streamOf[r])].next.load())) {
                    arrival = streams[size_t(streamOf[r])].ArrivalFrame(*k);
                }
                return arrival.has_value();
            });
            ASSERT_TRUE(back) << DescribeStall({});
            const int64_t frames = int32_t(*arrival - end);
            std::printf("[ disrupt  ] %s: %s back %lld frames after the end\n", disruption.name, bases[receivers[r]],
                        (long long)frames);
            EXPECT_LE(frames, int64_t(rate));
        }
        round.windowXruns = xruns.load() - xrunsAtStart;
        // Four more arpeggios, and a good run of every stream.
        ASSERT_TRUE(FramesUntil([&] { return int32_t(now() - end) >= int32_t(4 * 0.6 * rate); }));
        for (size_t s = 0; s < streams.size(); ++s) {
            ASSERT_TRUE(FramesUntil([&] { return streams[s].next.load() >= firstAfter[s] + perSecond / 2; }));
        }
        rounds.push_back(round);
    }

    // The final note-offs; then every synth falls quiet (an arpeggio playing on never does).
    for (auto& client : clients) client->Stop();
    ASSERT_TRUE(FramesUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->Stopped(); });
    }));
    const auto playing = [&](Client c) {
        const NoteClient& client = *clients[size_t(c)];
        return client.EventsReceived() && int32_t(client.Now() - client.LastEventFrame()) < int32_t(rate);
    };
    const bool quiet = FramesUntil([&] { return std::none_of(std::begin(receivers), std::end(receivers), playing); });

    // Where a note-off may have been lost on its way, by the counts of those it passed through:
    // the program's skipped and late cycles and the inputs it dropped as rewritten, and the
    // sending and the receiving client's own skipped and late cycles. A server that does not wait
    // for late clients (PipeWire) loses what reached an input in a cycle it skipped and what a
    // late cycle wrote, and tells no one; a note-off lost so leaves its note sounding (or, lost
    // on the way to the arpeggiator, its arpeggio playing), which neither the program nor a
    // player can tell from a note held on purpose. Such a note is excused only where one of them
    // counted a disturbed cycle in the frames its ending passed through: from a period before the
    // note-off was sent (a cycle that ran again) to four after (the program's input cycle, its
    // output one period on, a receiver that feeds the program and so reads a cycle late, and the
    // next). Every excuse is printed with its frames; on a server that waits for late clients
    // none of them counts any.
    const MidiServices::Jack::Diagnostics diagnostics = MidiServices::Jack::ReadDiagnostics();
    const uint32_t period = diagnostics.periodFrames ? diagnostics.periodFrames : 1024;
    const auto frames = [](uint32_t begin, uint32_t end) {
        return " in frames " + std::to_string(begin) + "-" + std::to_string(end);
    };
    // Why messages between `from` and `to` may have been lost, or "" when no one counted a loss.
    const auto lostBetween = [&](std::initializer_list<Client> passed, uint32_t from, uint32_t to) -> std::string {
        for (const auto& range : diagnostics.disturbedFrames) {
            if (int32_t(range.begin - to) < 0 && int32_t(from - range.end) < 0)
                return "the program's cycles disturbed" + frames(range.begin, range.end);
        }
        for (const Client c : passed) {
            if (const auto range = cycleLogs[size_t(c)].Meets(from, to))
                return std::string(bases[c]) + "'s cycles disturbed" + frames(range->first, range->second);
        }
        return "";
    };
    std::printf("[ disrupt  ] program: %llu skipped cycles, %llu late, %llu inputs rewritten\n",
                (unsigned long long)diagnostics.skippedCycles, (unsigned long long)diagnostics.lateCycles,
                (unsigned long long)diagnostics.inputsRewritten);
    if (!quiet) {
        // Keys let go in the final cycles of the keyboard: an arpeggio plays on if all three of
        // its final note-offs were lost on their way in.
        std::string stillPlaying;
        for (const Client c : receivers) {
            if (playing(c)) stillPlaying += std::string(bases[c]) + " ";
        }
        const auto [from, to] = clients[Keys]->FinalFrames();
        const std::string excuse = lostBetween({Keys}, from - period, to + 4 * period);
        if (stillPlaying == "arpsynth " && !excuse.empty()) {
            std::printf("[ disrupt  ] arpsynth plays on, excused: the keys' final note-offs (frames %u-%u) met %s\n",
                        from, to, excuse.c_str());
        } else {
            ADD_FAILURE() << "still playing after the final note-offs: " << stillPlaying;
        }
    }
    rounds.back().xruns = xruns.load() - rounds.back().xruns;
    rounds.back().lateCycles = lateCycles() - rounds.back().lateCycles;
    const auto roundOf = [&](size_t s, uint64_t k) {
        size_t i = 0;
        while (i + 1 < rounds.size() && rounds[i + 1].first[s] <= k) ++i;
        return i;
    };
    // A note whose note-off the server may have lost in an xrun, or in a disturbed cycle of the
    // program or of a client on its way, may sound; no other note may. For a stream's note that
    // is known by its number and the frame its note-off was sent at; for held notes (drones, the
    // arpeggiator's), by a disturbed cycle of the program, the sender or the receiver where the
    // sender's final note-offs went, and for those of a sender that left (the arpeggiator's too),
    // by an xrun or a disturbed cycle of the program or the receiver from the start of a
    // disruption in which the program had to end them by itself until a second after its end:
    // the server's xruns crowd round the comings and goings of clients, just when those note-offs
    // go.
    for (int r = 0; r < 4; ++r) {
        const NoteClient& sink = *clients[size_t(receivers[r])];
        std::map<std::pair<uint8_t, uint8_t>, std::string> excused;
        std::string heldNotesExcused;
        for (size_t i = 0; i < rounds.size(); ++i) {
            const auto& released = disruptions[i].released;
            if (!std::count(released.begin(), released.end(), r)) continue;
            if (rounds[i].windowXruns) {
                heldNotesExcused = std::to_string(rounds[i].windowXruns) + " xruns while " + disruptions[i].name;
            } else if (const std::string why = lostBetween({receivers[r]}, rounds[i].start, rounds[i].end + rate);
                       !why.empty()) {
                heldNotesExcused = why + " while " + disruptions[i].name;
            }
        }
        const auto held = [&](uint8_t channel) { return streamOf[r] < 0 || channel >= 8; };
        if (streamOf[r] >= 0) {
            const NoteStream& stream = streams[size_t(streamOf[r])];
            for (uint64_t k = 0; k + 1 < stream.next.load(); k += 2) {
                if (!stream.Arrived(k) || stream.Arrived(k + 1) || stream.skipped[k + 1].load()) continue;
                uint8_t bytes[3];
                NoteStream::Encode(k, bytes);
                const std::pair<uint8_t, uint8_t> note{bytes[0] & 0x0F, bytes[1]};
                const std::string number = "note-off " + std::to_string(k + 1);
                if (const Round& round = rounds[roundOf(size_t(streamOf[r]), k + 1)]; round.xruns) {
                    excused[note] = number + ": " + std::to_string(round.xruns) + " xruns in its round";
                } else if (const auto sent = stream.SentFrame(k + 1)) {
                    // The key's last lost note-off is the one that counts: an excuse for an
                    // earlier one goes.
                    const std::string why = lostBetween({senders[r], receivers[r]}, *sent - period, *sent + 4 * period);
                    excused[note] =
                        why.empty() ? "" : number + " (sent at frame " + std::to_string(*sent) + "): " + why;
                } else {
                    excused[note] = "";
                }
            }
        }
        std::string stuck;
        int excusedSounding = 0;
        for (uint8_t channel = 0; channel < 16; ++channel) {
            for (uint8_t key = 0; key < 128; ++key) {
                if (!sink.Sounds(channel, key)) continue;
                const std::string name = "ch" + std::to_string(channel + 1) + "/" + std::to_string(key);
                std::string why;
                if (const auto found = excused.find({channel, key}); found != excused.end()) {
                    why = found->second;
                } else if (held(channel)) {
                    // The sender's last keys (its drone, the keys it played last) end with its
                    // final note-offs; those of a sender that left, when the program ended them.
                    const Client sender = senders[r];
                    const bool last = streamOf[r] < 0 || key == 100 + opened[size_t(sender)] - 1;
                    if (last) {
                        const auto [from, to] = clients[size_t(sender)]->FinalFrames();
                        why = lostBetween({sender, receivers[r]}, from - period, to + 4 * period);
                        if (!why.empty()) why = "the final note-offs met " + why;
                    }
                    if (why.empty() && (streamOf[r] < 0 || !last)) why = heldNotesExcused;
                }
                if (!why.empty()) {
                    ++excusedSounding;
                    std::printf("[ disrupt  ] %s: %s sounds, excused: %s\n", bases[receivers[r]], name.c_str(),
                                why.c_str());
                } else {
                    stuck += name + " ";
                }
            }
        }
        std::printf("[ disrupt  ] %s: %d notes sounding whose note-off may have been lost\n", bases[receivers[r]],
                    excusedSounding);
        EXPECT_EQ(stuck, "") << bases[receivers[r]] << " has notes left sounding";
    }
    {
        const auto d = MidiServices::Jack::ReadDiagnostics();
        std::printf("[ disrupt  ] program: read %llu written %llu dropped in %llu out %llu\n",
                    (unsigned long long)d.messagesRead, (unsigned long long)d.eventsWritten,
                    (unsigned long long)d.inboundDropped, (unsigned long long)d.outboundDropped);
        for (size_t s = 0; s < streams.size(); ++s) {
            std::string offsLost;
            for (uint64_t k = 0; k + 1 < streams[s].next.load(); k += 2) {
                if (streams[s].Arrived(k) && !streams[s].Arrived(k + 1)) offsLost += std::to_string(k) + " ";
            }
            std::printf("[ disrupt  ] stream %zu: note-offs lost after their note-on came: %s\n", s, offsLost.c_str());
        }
    }
    // Every round's losses are shown; those of a round with an xrun (on PipeWire every round) are
    // not counted (the server may have dropped a late client's output).
    for (size_t i = 0; i < rounds.size(); ++i) {
        SCOPED_TRACE(disruptions[i].name);
        if (rounds[i].Disturbed()) {
            std::printf("[ disrupt  ] %s: %llu xruns (%llu while broken), %llu late cycles, losses not counted\n",
                        disruptions[i].name, (unsigned long long)rounds[i].xruns,
                        (unsigned long long)rounds[i].windowXruns, (unsigned long long)rounds[i].lateCycles);
        }
        for (int r = 0; r < 4; ++r) {
            if (streamOf[r] < 0) continue;
            const size_t s = size_t(streamOf[r]);
            const uint64_t last = i + 1 < rounds.size() ? rounds[i + 1].first[s] : streams[s].next.load();
            const auto runs = streams[s].MissingRuns(rounds[i].first[s], last);
            const bool broken = std::count(disruptions[i].routes.begin(), disruptions[i].routes.end(), r) > 0;
            uint64_t lost = 0;
            std::string numbers;
            for (const auto& run : runs) {
                lost += run.second - run.first;
                numbers += std::to_string(run.first) + "-" + std::to_string(run.second - 1) + " ";
            }
            std::printf("[ disrupt  ] %s: %s lost %llu of %llu in %zu runs (%s)%s\n", disruptions[i].name,
                        bases[receivers[r]], (unsigned long long)lost, (unsigned long long)(last - rounds[i].first[s]),
                        runs.size(), broken ? "broken" : "not broken", rounds[i].Disturbed() ? ", not counted" : "");
            if (!rounds[i].Disturbed()) {
                EXPECT_LE(runs.size(), broken ? 1u : 0u) << bases[receivers[r]] << " lost " << numbers;
            }
        }
    }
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

// Copies its input to its output in the same callback: a path of two hops through JACK, like a
// route's, with nothing in between.
class Relay {
public:
    explicit Relay(const std::string& name) {
        const MidiClient opened = OpenMidiClient(name, &Relay::Process, nullptr, this);
        client_ = opened.client;
        name_ = opened.name;
        in_ = opened.in;
        out_ = opened.out;
    }
    ~Relay() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    bool Ok() const { return client_ != nullptr; }
    std::string Name() const { return name_; }

private:
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Relay*>(arg);
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) == 0) jack_midi_event_write(out, e.time, e.buffer, e.size);
        }
        return 0;
    }
    jack_client_t* client_ = nullptr;
    std::string name_;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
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
