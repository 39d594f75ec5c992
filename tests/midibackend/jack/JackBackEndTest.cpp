// The JACK back end through a real server: a port is known by its own JACK name, so other ports
// coming and going leave its id, settings and routes alone; clients that carry many devices
// (a2jmidid, PipeWire's bridge) show each device under its own name with no limit on their
// number; the MIDI thread runs real-time below JACK's threads. Skips without a server unless
// KORVANE_JACK_SERVER is set.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/MidiQueue.h"
#include "formats/PortConfig.h"
#include "formats/Settings.h"
#include "midibackend/Loopbacks.h"
#include "services/locale/Localisation.h"
#include "windows/MidiPortsWindow.h"
#include "platform/midi/MidiServices.h"
#include "platform/midi/jack/Diagnostics.h"
#include "services/Log.h"
#include "services/Services.h"
#include "tests/ProgramState.h"
#include "tests/formats/TempFolder.h"
#include "tests/midibackend/jack/JackBridgeClient.h"
#include "tests/midibackend/jack/JackCountingClient.h"
#include "tests/midibackend/jack/JackTestClient.h"
#include "tests/midibackend/jack/ProgramRun.h"

using namespace JackTest;

namespace {

class JackBackEnd : public ProgramStateTest {
protected:
    void SetUp() override {
        if (!std::getenv("KORVANE_JACK_SERVER") && !std::getenv("JACK_DEFAULT_SERVER")) {
            GTEST_SKIP() << "no JACK server (run through scripts/with-jack)";
        }
        MidiServices::UseBackend(MidiServices::Backend::Jack);
        PublishPortsSnapshot();
        Midi::ResetUnavailableEnabledPorts();
        InitMidiProcessingQueue();
        InstallEngineLogSink();
        MidiThreadId = 0;
        SetThreadNameSetter(&RecordMidiThread);
        ASSERT_EQ(Midi::Init(), 0);
        ASSERT_TRUE(StartMidiThread());
    }

    void TearDown() override {
        StopProgram();
        SetThreadNameSetter(nullptr);
    }

    bool FramesUntil(const std::function<bool()>& condition) {
        return WaitUntil(condition, std::chrono::seconds(30), [] { UiFrame(); });
    }

    static std::string Id(const BridgeClient& client, const std::string& shortName) {
        return "jack:" + client.FullName(shortName);
    }

    void Enable(const std::string& endpointId, PortDirection direction) {
        ASSERT_TRUE(EnablePort(endpointId, direction)) << endpointId;
    }

    void Route(uint64_t input, uint64_t output) { RouteAnOctaveUp(input, output); }

    // Note-ons from one port until one arrives transposed on the other.
    static bool RoundTrip(BridgeClient& from, const std::string& sends, BridgeClient& to, const std::string& receives,
                          uint8_t note) {
        return WaitUntil([&] {
            if (to.Received(receives, {0x90, uint8_t(note + 12), 0x64})) return true;
            from.Send(sends, {0x90, note, 0x64});
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;
        });
    }

    static size_t Warnings(const std::string& text) {
        DrainLogQueue();
        return size_t(
            std::count_if(LogHistory.begin(), LogHistory.end(), [&](const auto& e) { return e.text == text; }));
    }

    TempFolder folder_;
    ScopedEnv appData_{"LOCALAPPDATA", folder_.path().c_str()};
};

TEST_F(JackBackEnd, APortKeepsItsIdWhenOtherPortsOfItsClientGo) {
    BridgeClient device(UniqueName("multi"));
    ASSERT_TRUE(device.Ok());
    for (const char* name : {"one", "two", "three"}) ASSERT_TRUE(device.Add(name, true));
    ASSERT_TRUE(device.Add("in", false));
    ASSERT_TRUE(device.Add("sink", false));
    ASSERT_TRUE(FramesUntil([&] { return FindPort(Id(device, "sink"), PortDirection::Output) != nullptr; }));
    EXPECT_EQ(FindPort(Id(device, "three"), PortDirection::Input)->name, "three");
    EXPECT_EQ(FindPort(Id(device, "in"), PortDirection::Output)->name, device.Name() + ":in");
    Enable(Id(device, "three"), PortDirection::Input);
    Enable(Id(device, "sink"), PortDirection::Output);
    Enable(Id(device, "in"), PortDirection::Output);
    const uint64_t three = FindPort(Id(device, "three"), PortDirection::Input)->uniqueId;
    Route(three, FindPort(Id(device, "sink"), PortDirection::Output)->uniqueId);
    EXPECT_TRUE(RoundTrip(device, "three", device, "sink", 60));

    // The ports before it go: it keeps its id, its setting and its route.
    device.Remove("two");
    device.Remove("one");
    device.Remove("in");
    ASSERT_TRUE(FramesUntil([&] { return !FindPort(Id(device, "two"), PortDirection::Input)->available; }));
    ASSERT_TRUE(FramesUntil([&] { return !FindPort(Id(device, "in"), PortDirection::Output)->available; }));
    const Port* kept = FindPort(Id(device, "three"), PortDirection::Input);
    EXPECT_EQ(kept->uniqueId, three);
    EXPECT_TRUE(kept->available && kept->enabled);
    EXPECT_TRUE(RoundTrip(device, "three", device, "sink", 61));
    // A missing port whose name says nothing alone is named with its client.
    EXPECT_EQ(Warnings("Enabled MIDI port " + device.Name() + ":in is unavailable."), 1u);
}

struct BridgeLayout {
    const char* client;
    std::string (*capture)(int device);
    std::string (*playback)(int device);
};

std::string A2jCapture(int d) {
    return "Device " + std::to_string(d) + " [" + std::to_string(20 + d) + "] (capture): Device " + std::to_string(d) +
           " MIDI 1";
}
std::string A2jPlayback(int d) {
    return "Device " + std::to_string(d) + " [" + std::to_string(20 + d) + "] (playback): Device " + std::to_string(d) +
           " MIDI 1";
}
std::string PipeWireCapture(int d) {
    return "Device " + std::to_string(d) + ":(capture_0) Device " + std::to_string(d) + " MIDI 1";
}
std::string PipeWirePlayback(int d) {
    return "Device " + std::to_string(d) + ":(playback_0) Device " + std::to_string(d) + " MIDI 1";
}

// More devices than a client's 16 groups ever carried, each under its own name.
TEST_F(JackBackEnd, EveryDeviceOfABridgeClientUnderItsOwnName) {
    constexpr int kDevices = 20;
    for (const BridgeLayout& layout : {BridgeLayout{"a2j", &A2jCapture, &A2jPlayback},
                                       BridgeLayout{"Midi-Bridge", &PipeWireCapture, &PipeWirePlayback}}) {
        SCOPED_TRACE(layout.client);
        BridgeClient bridge(layout.client);
        ASSERT_TRUE(bridge.Ok());
        ASSERT_EQ(bridge.Name(), layout.client);  // no other client of that name on this server
        for (int d = 0; d < kDevices; ++d) {
            ASSERT_TRUE(bridge.Add(layout.capture(d), true));
            ASSERT_TRUE(bridge.Add(layout.playback(d), false));
        }
        const int last = kDevices - 1;
        // The server may announce the ports in any order (PipeWire's JACK does under load).
        ASSERT_TRUE(FramesUntil([&] {
            for (int d = 0; d < kDevices; ++d) {
                if (!FindPort(Id(bridge, layout.capture(d)), PortDirection::Input) ||
                    !FindPort(Id(bridge, layout.playback(d)), PortDirection::Output))
                    return false;
            }
            return true;
        }));
        for (int d = 0; d < kDevices; ++d) {
            const std::string device = "Device " + std::to_string(d);
            for (const auto& [id, direction] : {std::pair{Id(bridge, layout.capture(d)), PortDirection::Input},
                                                std::pair{Id(bridge, layout.playback(d)), PortDirection::Output}}) {
                const Port* port = FindPort(id, direction);
                ASSERT_NE(port, nullptr) << id;
                EXPECT_EQ(port->endpointName, device);
                EXPECT_EQ(port->name, device + " MIDI 1");
            }
        }
        Enable(Id(bridge, layout.capture(last)), PortDirection::Input);
        Enable(Id(bridge, layout.playback(3)), PortDirection::Output);
        Route(FindPort(Id(bridge, layout.capture(last)), PortDirection::Input)->uniqueId,
              FindPort(Id(bridge, layout.playback(3)), PortDirection::Output)->uniqueId);
        EXPECT_TRUE(RoundTrip(bridge, layout.capture(last), bridge, layout.playback(3), 50));
        Routes.clear();
        PublishRoutesSnapshot(ComputeConfigurationHash(false));
    }
}

// Real-time scheduling one below our process thread, which JACK runs below its server; normal
// scheduling when the server is not real-time. A log line says which; on a loaded machine the
// thread may start before the client is active and then logs again once it follows the server.
TEST_F(JackBackEnd, MidiThreadRunsRealTimeBelowTheProcessThread) {
    ASSERT_TRUE(MidiServices::ServerRunning());
    const MidiServices::Jack::Diagnostics diagnostics = MidiServices::Jack::ReadDiagnostics();
    const std::string prefix = "MIDI thread: ";
    std::vector<std::string> lines;
    const auto readLines = [&] {
        DrainLogQueue();
        lines.clear();
        for (const auto& entry : LogHistory) {
            if (entry.text.starts_with(prefix)) lines.push_back(entry.text);
        }
    };
    ASSERT_TRUE(WaitUntil([&] {
        readLines();
        return !lines.empty() && MidiThreadId.load() != 0;
    }));
    // PipeWire's JACK makes its process thread real-time a moment after the client is active, and
    // the MIDI thread follows it when it next looks.
    int processPolicy = 0;
    sched_param process{};
    const auto realTime = [](int policy) {
        policy &= ~SCHED_RESET_ON_FORK;  // PipeWire's threads carry it
        return policy == SCHED_FIFO || policy == SCHED_RR;
    };
    WaitUntil(
        [&] {
            readLines();
            if (pthread_getschedparam(diagnostics.processThread, &processPolicy, &process) != 0) return true;
            const bool midiRealTime = sched_getscheduler(MidiThreadId.load()) == SCHED_FIFO;
            return realTime(processPolicy) ? midiRealTime : !midiRealTime;
        },
        std::chrono::seconds(10));
    readLines();
    ASSERT_LE(lines.size(), 2u);
    ASSERT_EQ(pthread_getschedparam(diagnostics.processThread, &processPolicy, &process), 0);
    sched_param midi{};
    ASSERT_EQ(sched_getparam(MidiThreadId.load(), &midi), 0);
    if (realTime(processPolicy)) {
        ASSERT_GT(process.sched_priority, 1) << "JACK's process thread at the lowest real-time priority";
        EXPECT_EQ(sched_getscheduler(MidiThreadId.load()), SCHED_FIFO);
        EXPECT_EQ(midi.sched_priority, process.sched_priority - 1);
        EXPECT_EQ(lines.back(), "MIDI thread: real-time scheduling (SCHED_FIFO) at priority " +
                                    std::to_string(process.sched_priority - 1) + ".");
    } else {
        EXPECT_EQ(sched_getscheduler(MidiThreadId.load()), SCHED_OTHER);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("MIDI thread: normal scheduling")) << lines[0];
    }
}

}  // namespace

namespace {

// The JACK ports of our client whose short names start with prefix.
size_t OwnPortsNamed(jack_client_t* observer, const std::string& prefix) {
    const char** names = jack_get_ports(observer, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
    size_t count = 0;
    for (size_t i = 0; names != nullptr && names[i] != nullptr; ++i) {
        const std::string name = names[i];
        const size_t colon = name.find(':');
        if (name.starts_with("Korvane") && colon != std::string::npos &&
            name.compare(colon + 1, prefix.size(), prefix) == 0)
            ++count;
    }
    jack_free(static_cast<void*>(names));
    return count;
}

}  // namespace

// A loopback is renamed in place: another program's connections to its ports stay through a rename
// JACK takes (up to the longest name it allows) and through one it cannot take (one byte longer),
// which changes nothing and tells the user why in words they can act on.
TEST_F(JackBackEnd, ALoopbackRenameKeepsOtherProgramsConnectionsAndARefusalSaysWhy) {
    ASSERT_TRUE(SetLanguage("en-US"));
    Device outside(UniqueName("outside"));
    ASSERT_TRUE(outside.Ok());
    ASSERT_TRUE(FramesUntil(
        [] { return std::any_of(Ports.begin(), Ports.end(), [](const Port& p) { return p.loopbackIndex == 0; }); }));
    std::string client;
    ASSERT_TRUE(WaitUntil([&] { return !(client = OurClientName(outside.Client())).empty(); }));
    const std::string first = client + ":Korvane 1";
    ASSERT_TRUE(Connect(outside.Client(), first + " A out", outside.InPort()));
    ASSERT_TRUE(Connect(outside.Client(), outside.OutPort(), first + " B in"));
    const auto connectedTo = [&](const std::string& name) {
        return LinksOf(outside.Client(), outside.InPort()) == std::vector<std::string>{name + " A out"} &&
               LinksOf(outside.Client(), outside.OutPort()) == std::vector<std::string>{name + " B in"};
    };
    ASSERT_TRUE(connectedTo(first));
    const auto loopbackPort = [] {
        for (Port& port : Ports)
            if (port.loopbackIndex == 0 && port.IsInput()) return &port;
        return static_cast<Port*>(nullptr);
    };

    // A full port name has at most jack_port_name_size() - 2 bytes, and JACK renames a port to at
    // most 255 bytes of short name.
    const size_t longest =
        std::min<size_t>(size_t(jack_port_name_size()) - 2 - client.size() - 1, 255) - std::strlen(" A out");
    const std::string fits(longest, 'f');
    ASSERT_NE(loopbackPort(), nullptr);
    SavePortRename(*loopbackPort(), fits);
    DrainLogQueue();
    EXPECT_TRUE(LogToasts.empty());
    // Other clients see a rename a moment later on PipeWire's JACK.
    EXPECT_TRUE(WaitUntil([&] { return OwnPortsNamed(outside.Client(), fits + " ") == 4; }));
    EXPECT_TRUE(WaitUntil([&] { return connectedTo(client + ":" + fits); }));
    ASSERT_TRUE(FramesUntil([&] {
        const Port* port = loopbackPort();
        return port != nullptr && port->endpointName == fits;
    }));

    const std::string tooLong(longest + 1, 'x');
    LogToasts.clear();
    SavePortRename(*loopbackPort(), tooLong);
    EXPECT_EQ(OwnPortsNamed(outside.Client(), fits + " "), 4u);
    EXPECT_EQ(OwnPortsNamed(outside.Client(), "xxx"), 0u);
    EXPECT_TRUE(connectedTo(client + ":" + fits));
    const auto loopbacks = MidiServices::ListLoopbacks(nullptr);
    ASSERT_EQ(loopbacks.size(), 1u);
    EXPECT_EQ(loopbacks[0].name, fits);
    for (const Port& port : Ports)
        if (port.loopbackIndex == 0) {
            EXPECT_EQ(port.customName, fits);
        }
    DrainLogQueue();
    ASSERT_EQ(LogToasts.size(), 1u);
    EXPECT_EQ(LogToasts[0].level, LogLevel::Warning);
    EXPECT_EQ(LogToasts[0].text, "The loopback \u201c" + fits +
                                     "\u201d keeps its name: the MIDI system allows a loopback name of at most " +
                                     std::to_string(longest) +
                                     " bytes (letters outside the English alphabet take two or more each). Choose a "
                                     "shorter name.");
    EXPECT_EQ(Warnings("Loopback endpoint " + tooLong + " created successfully."), 0u);

    // The connections stay while frames go on.
    for (int i = 0; i < 10; ++i) UiFrame();
    EXPECT_TRUE(connectedTo(client + ":" + fits));
}

// A loopback renamed again and again while numbered streams flow through it both ways (on
// PipeWire's JACK its ports are registered anew each time and the old ones let go): every message
// passes once, and a device whose connections open meanwhile, on the slots the old ports left,
// hears none of them.
TEST_F(JackBackEnd, ALoopbackRenamedWhileMessagesFlowPassesEachOnce) {
    CountingClient daw(UniqueName("daw")), keys(UniqueName("keys")), synth(UniqueName("synth")),
        other(UniqueName("other")), fromDawDirect(UniqueName("dawdirect")), fromKeysDirect(UniqueName("keysdirect"));
    ASSERT_TRUE(daw.Ok() && keys.Ok() && synth.Ok() && other.Ok() && fromDawDirect.Ok() && fromKeysDirect.Ok());
    // Each stream also goes straight to a receiver of its own: what a path without the program loses.
    ASSERT_TRUE(Connect(daw.Client(), daw.Name() + ":out", fromDawDirect.Name() + ":in"));
    ASSERT_TRUE(Connect(keys.Client(), keys.Name() + ":out", fromKeysDirect.Name() + ":in"));
    const std::string keysId = "jack:" + keys.Name() + ":out", synthId = "jack:" + synth.Name() + ":in";
    const auto loopbackPort = [](bool input) {
        for (Port& port : Ports)
            if (port.loopbackIndex == 0 && port.IsInput() == input) return &port;
        return static_cast<Port*>(nullptr);
    };
    ASSERT_TRUE(FramesUntil([&] {
        return loopbackPort(true) && loopbackPort(false) && FindPort(keysId, PortDirection::Input) &&
               FindPort(synthId, PortDirection::Output);
    }));
    Enable(keysId, PortDirection::Input);
    Enable(synthId, PortDirection::Output);
    // What enters the loopback's side B reaches the synth; the keys leave through side B.
    ::Route fromLoopback, toLoopback;
    fromLoopback.inputs = {loopbackPort(true)->uniqueId};
    fromLoopback.outputs = {FindPort(synthId, PortDirection::Output)->uniqueId};
    toLoopback.inputs = {FindPort(keysId, PortDirection::Input)->uniqueId};
    toLoopback.outputs = {loopbackPort(false)->uniqueId};
    Routes = {fromLoopback, toLoopback};
    PublishRoutesSnapshot(ComputeConfigurationHash(false));
    std::string client;
    ASSERT_TRUE(WaitUntil([&] { return !(client = OurClientName(daw.Client())).empty(); }));
    ASSERT_TRUE(Connect(daw.Client(), daw.Name() + ":out", client + ":Korvane 1 B in"));
    ASSERT_TRUE(Connect(daw.Client(), client + ":Korvane 1 B out", daw.Name() + ":in"));
    ASSERT_TRUE(FramesUntil([&] {
        daw.Start(16, 4000);
        keys.Start(16, 4000);
        return WaitUntil([&] { return synth.Figures().received >= 16 && daw.Figures().received >= 16; },
                         std::chrono::seconds(1));
    }));
    const auto quiet = [&] { UntilQuiet({&synth, &daw, &fromDawDirect, &fromKeysDirect}); };
    quiet();
    synth.Start(0, 1);
    other.Start(0, 1);
    fromDawDirect.Start(0, 1);
    fromKeysDirect.Start(0, 1);
    ASSERT_TRUE(WaitUntil(
        [&] { return synth.Counting() && other.Counting() && fromDawDirect.Counting() && fromKeysDirect.Counting(); }));
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    const uint64_t namedLateBefore = ServerNamedLate(client);
    const jack_nframes_t from = jack_frame_time(daw.Client());
    const ProcessThreadWaits waits(daw.Client());
    daw.Start(4000 * 600, 4000);  // its own counts start afresh with its stream
    ASSERT_TRUE(WaitUntil([&] { return daw.Counting(); }));
    keys.Start(4000 * 600, 4000);

    constexpr uint64_t kRenames = 4;
    std::vector<std::pair<uint32_t, uint32_t>> renames;  // each rename's frames, until its links are back
    for (uint64_t round = 0; round < kRenames; ++round) {
        const std::string name = "Loop " + std::to_string(round);
        SCOPED_TRACE(name);
        const jack_nframes_t changeFrom = jack_frame_time(daw.Client());
        SavePortRename(*loopbackPort(true), name);
        const std::string full = client + ":" + name;
        ASSERT_TRUE(FramesUntil([&] {
            std::vector<std::string> fromDaw = LinksOf(daw.Client(), daw.Name() + ":out");
            std::sort(fromDaw.begin(), fromDaw.end());
            std::vector<std::string> expected{full + " B in", fromDawDirect.Name() + ":in"};
            std::sort(expected.begin(), expected.end());
            return LinksOf(daw.Client(), daw.Name() + ":in") == std::vector<std::string>{full + " B out"} &&
                   fromDaw == expected;
        }));
        renames.emplace_back(changeFrom, jack_frame_time(daw.Client()) + 2 * jack_get_buffer_size(daw.Client()));
        if (round == 0) {  // the other device's connections take the freed slots
            Enable("jack:" + other.Name() + ":out", PortDirection::Input);
            Enable("jack:" + other.Name() + ":in", PortDirection::Output);
        }
    }
    keys.Stop();
    daw.Stop();
    quiet();
    const jack_nframes_t to = jack_frame_time(daw.Client());
    const CountingClient::Counts fromDaw = daw.Figures(), fromKeys = keys.Figures(), atSynth = synth.Figures(),
                                 atDaw = daw.Figures(), atOther = other.Figures(), dawDirect = fromDawDirect.Figures(),
                                 keysDirect = fromKeysDirect.Figures();
    std::printf(
        "[ rename   ] into side B: %llu of %llu arrived, %llu duplicates (direct: %llu, %llu); out of side B: %llu of "
        "%llu, %llu duplicates (direct: %llu, %llu); elsewhere %llu; strays %llu, %llu\n",
        (unsigned long long)atSynth.received, (unsigned long long)fromDaw.sent, (unsigned long long)atSynth.duplicates,
        (unsigned long long)dawDirect.received, (unsigned long long)dawDirect.duplicates,
        (unsigned long long)atDaw.received, (unsigned long long)fromKeys.sent, (unsigned long long)atDaw.duplicates,
        (unsigned long long)keysDirect.received, (unsigned long long)keysDirect.duplicates,
        (unsigned long long)(atOther.received + atOther.strays), (unsigned long long)atSynth.strays,
        (unsigned long long)atDaw.strays);
    // What a stream's direct path lost (its sender's cycles the server skipped), and the cycles of
    // ours, or of a stream's receiver, that the server skipped or held up while it skipped a client
    // off the program's paths too (the direct receivers, the keys), or right after the machine kept
    // our process thread from running for half a period or more, or (PipeWire's JACK, whose graph
    // reconfigures our client as its ports are registered anew) within a rename: each may lose that cycle's input
    // and, on jackd, send the cycle before's output again. Cycles only our paths missed are not
    // allowed for, nor the longest runs, one for each time the server named our client late
    // (CyclesMissedBeside). A server that waits skips none.
    const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
    const jack_nframes_t period = jack_get_buffer_size(daw.Client());
    const uint64_t namedLate = ServerNamedLate(client) - namedLateBefore;
    const auto missedBeside = [&](const CountingClient& receiver) {
        std::vector<std::pair<uint32_t, uint32_t>> path = receiver.Gaps().Runs();
        for (const auto& range : after.disturbedFrames) path.emplace_back(range.begin, range.end);
        return CyclesMissedBeside(path, {&keys.Gaps(), &fromDawDirect.Gaps(), &fromKeysDirect.Gaps()}, waits, from, to,
                                  period, namedLate, OnPipeWire() ? renames : decltype(renames){});
    };
    const MissedBeside intoB = missedBeside(synth), outOfB = missedBeside(daw);
    std::printf(
        "[ rename   ] the program skipped %llu cycles, ran %llu late; the clients skipped: daw %llu, keys %llu, synth "
        "%llu, direct receivers %llu, %llu; runs of cycles the paths missed: %llu, %llu, of which the server skipped "
        "a client off them too: %llu, %llu, the machine kept our process thread from running: %llu, %llu, within a "
        "rename: %llu, %llu (%llu, "
        "%llu cycles); the server named our client late %llu times\n",
        (unsigned long long)(after.skippedCycles - before.skippedCycles),
        (unsigned long long)(after.lateCycles - before.lateCycles), (unsigned long long)atDaw.skipped,
        (unsigned long long)fromKeys.skipped, (unsigned long long)atSynth.skipped,
        (unsigned long long)dawDirect.skipped, (unsigned long long)keysDirect.skipped, (unsigned long long)intoB.runs,
        (unsigned long long)outOfB.runs, (unsigned long long)intoB.runsBeside, (unsigned long long)outOfB.runsBeside,
        (unsigned long long)intoB.runsWithheld, (unsigned long long)outOfB.runsWithheld,
        (unsigned long long)intoB.runsAtChanges, (unsigned long long)outOfB.runsAtChanges,
        (unsigned long long)intoB.cycles, (unsigned long long)outOfB.cycles, (unsigned long long)namedLate);
    std::printf(
        "[ rename   ] runs that do not count, frames from the start: into side B%s; out of side B%s; the "
        "renames%s\n",
        DescribeRuns(intoB.unexplained, from).c_str(), DescribeRuns(outOfB.unexplained, from).c_str(),
        DescribeRuns(renames, from).c_str());
    const uint64_t perCycle = 4000 * period / jack_get_sample_rate(daw.Client()) + 1;
    EXPECT_LE(fromDaw.sent - atSynth.received + atSynth.duplicates,
              fromDaw.sent - dawDirect.received + dawDirect.duplicates + 2 * intoB.cycles * perCycle);
    EXPECT_LE(fromKeys.sent - atDaw.received + atDaw.duplicates,
              fromKeys.sent - keysDirect.received + keysDirect.duplicates + 2 * outOfB.cycles * perCycle);
    EXPECT_EQ(atSynth.strays + atDaw.strays, 0u);
    EXPECT_EQ(atOther.received + atOther.strays, 0u);
}
