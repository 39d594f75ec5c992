// End to end through JACK: devices, routes and loopbacks, devices that come and go.
#include <nlohmann/json.hpp>

#include "tests/midibackend/jack/JackEndToEnd.h"

using namespace JackTest;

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

    // Our client's loopback ports (JACK renames a second "Korvane"; these tests run one at a time),
    // registered a moment after the loopback is listed.
    const char** names = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        return (names = jack_get_ports(daw.Client(), "Korvane 1 B in$", JACK_DEFAULT_MIDI_TYPE, 0)) != nullptr;
    }));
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
// time, and the route carries every message once, but for cycles the server skipped beside it.
TEST_F(JackEndToEnd, ADeviceComingAndGoingLeavesABusyRouteWhole) {
    CountingClient keys(UniqueName("keys")), routed(UniqueName("routed")), direct(UniqueName("direct")),
        relayed(UniqueName("relayed"));
    Relay relay(UniqueName("relay"));  // two hops like the route's, beside it
    ASSERT_TRUE(keys.Ok() && routed.Ok() && direct.Ok() && relayed.Ok() && relay.Ok());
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
    ASSERT_TRUE(Connect(keys.Client(), keys.Name() + ":out", relay.Name() + ":in"));
    ASSERT_TRUE(Connect(keys.Client(), relay.Name() + ":out", relayed.Name() + ":in"));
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
    const auto quiet = [&] { UntilQuiet({&routed, &direct, &relayed}); };
    quiet();
    routed.Start(0, 1);
    direct.Start(0, 1);
    relayed.Start(0, 1);
    ASSERT_TRUE(WaitUntil([&] { return routed.Counting() && direct.Counting() && relayed.Counting(); }));
    const MidiServices::Jack::Diagnostics before = MidiServices::Jack::ReadDiagnostics();
    const uint64_t namedLateBefore = ServerNamedLate(OurClientName(keys.Client()));
    const jack_nframes_t from = jack_frame_time(keys.Client());
    const ProcessThreadWaits waits(keys.Client());
    keys.Start(4000 * 600, 4000);
    constexpr int kRounds = 10;
    // The frames of each close of the other device and each renewal of its ports (from just before
    // to two cycles after the program saw the ports go, or the renewal returned).
    std::vector<std::pair<uint32_t, uint32_t>> changes;
    const auto changed = [&](jack_nframes_t since) {
        changes.emplace_back(since, jack_frame_time(keys.Client()) + 2 * jack_get_buffer_size(keys.Client()));
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const jack_nframes_t changeFrom = jack_frame_time(keys.Client());
        if (round % 2 == 0) {
            other.reset();
            ASSERT_TRUE(FramesUntil([&] { return !Find(otherIn, PortDirection::Input)->available; }));
            changed(changeFrom);
            other = OpenNoteClient(otherName, both);
            ASSERT_TRUE(other->Ok());
        } else {
            ASSERT_TRUE(other->RegisterPortsAgain());
            changed(changeFrom);
        }
        ASSERT_TRUE(FramesUntil([&] {
            return Find(otherIn, PortDirection::Input)->available && Find(otherOut, PortDirection::Output)->available &&
                   otherConnected();
        }));
    }
    keys.Stop();
    quiet();
    const jack_nframes_t to = jack_frame_time(keys.Client());
    const CountingClient::Counts sent = keys.Figures(), viaRoute = routed.Figures(), viaDirect = direct.Figures(),
                                 viaRelay = relayed.Figures();
    const MidiServices::Jack::Diagnostics after = MidiServices::Jack::ReadDiagnostics();
    for (const auto& [path, got] : {std::pair{"direct", viaDirect}, {"relayed", viaRelay}, {"routed", viaRoute}}) {
        std::printf("[ devices  ] %s: %llu of %llu arrived, %llu duplicates, %llu reordered, %llu strays\n", path,
                    (unsigned long long)got.received, (unsigned long long)sent.sent, (unsigned long long)got.duplicates,
                    (unsigned long long)got.reordered, (unsigned long long)got.strays);
    }
    std::printf(
        "[ devices  ] the server skipped cycles of the keys %llu, the direct receiver %llu, the relayed one %llu, the "
        "routed one %llu\n",
        (unsigned long long)sent.skipped, (unsigned long long)viaDirect.skipped, (unsigned long long)viaRelay.skipped,
        (unsigned long long)viaRoute.skipped);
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
    // the cycles of ours, or of the route's receiver, that the server skipped or held up while it
    // skipped a client off the route too (the direct receiver, the relay, its receiver, the keys),
    // or right after the machine kept our process thread from running for half a period or more, or
    // (PipeWire's JACK, whose graph reconfigures a client whose linked client closes or renews its
    // ports) within a round of the other device's: each of those may lose that cycle's input and, on jackd, send the cycle before's output again.
    // Cycles only the route missed are not allowed for, nor the longest runs, one for each time
    // the server named our client late (CyclesMissedBeside). A server that waits skips none.
    // PipeWire's JACK sends nothing twice: it skipped our cycles while our notification callbacks
    // ran, and sent our last output again, until told to run them beside the process callback.
    if (OnPipeWire()) {
        EXPECT_EQ(viaRoute.duplicates, 0u);
    }
    std::vector<std::pair<uint32_t, uint32_t>> path = routed.Gaps().Runs();
    for (const auto& range : after.disturbedFrames) path.emplace_back(range.begin, range.end);
    const jack_nframes_t period = jack_get_buffer_size(keys.Client());
    const MissedBeside beside = CyclesMissedBeside(
        path, {&keys.Gaps(), &direct.Gaps(), &relay.Gaps(), &relayed.Gaps()}, waits, from, to, period,
        ServerNamedLate(OurClientName(keys.Client())) - namedLateBefore, OnPipeWire() ? changes : decltype(changes){});
    std::printf(
        "[ devices  ] runs of cycles the route missed: %llu, of which the server skipped a client off it too: %llu, "
        "the machine kept our process thread from running: %llu, within a change of the graph: %llu (%llu cycles); the "
        "server named our client late "
        "%llu times\n",
        (unsigned long long)beside.runs, (unsigned long long)beside.runsBeside, (unsigned long long)beside.runsWithheld,
        (unsigned long long)beside.runsAtChanges, (unsigned long long)beside.cycles,
        (unsigned long long)beside.namedLate);
    std::printf(
        "[ devices  ] runs that do not count, frames from the start:%s; the other device's closes and renewals%s\n",
        DescribeRuns(beside.unexplained, from).c_str(), DescribeRuns(changes, from).c_str());
    const uint64_t perCycle = 4000 * period / jack_get_sample_rate(keys.Client()) + 1;
    EXPECT_EQ(viaRoute.strays, 0u);
    EXPECT_EQ(viaRoute.reordered, 0u);
    EXPECT_LE(sent.sent - viaRoute.received + viaRoute.duplicates,
              sent.sent - viaDirect.received + 2 * beside.cycles * perCycle);
}

// PipeWire's library keeps a client's ports of each direction in a table its process thread walks
// every cycle; a port that takes a never-used entry of it while the client is active races that
// walk (ClientLife.cpp makes room before the activation). The program opens its client with no
// connection yet, so with room for eight ports a direction; twelve devices enabled later must
// still find entries made then: each port of ours the server shows (its "port.id" is its entry)
// lies below eight. Disabled: it fails today (ids up to 13), the room covers only the ports held
// at the open.
TEST_F(JackEndToEnd, DISABLED_PortsOfDevicesEnabledLaterTakeEntriesMadeBeforeTheActivation) {
    if (!OnPipeWire()) GTEST_SKIP() << "PipeWire's library only";
    StartKorvane();
    ASSERT_TRUE(FramesUntil([] { return MidiServices::ServerRunning(); }));
    std::vector<std::unique_ptr<Device>> synths;
    for (int i = 0; i < 12; ++i) {
        synths.push_back(std::make_unique<Device>(UniqueName("synth")));
        ASSERT_TRUE(synths.back()->Ok());
    }
    for (auto& synth : synths) {
        const std::string id = "jack:" + synth->InPort();
        ASSERT_TRUE(FramesUntil([&] { return Find(id, PortDirection::Output) != nullptr; }));
        Enable(id, PortDirection::Output);
    }
    ASSERT_TRUE(FramesUntil([&] {
        return std::all_of(synths.begin(), synths.end(),
                           [](const auto& synth) { return LinksOf(synth->Client(), synth->InPort()).size() == 1; });
    }));
    FILE* dump = popen("pw-dump 2>/dev/null", "r");
    ASSERT_NE(dump, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, dump)) > 0;) text.append(buffer, n);
    pclose(dump);
    const nlohmann::json objects = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(objects.is_array());
    int ours = 0;
    for (const auto& object : objects) {
        if (object.value("type", "") != "PipeWire:Interface:Port") continue;
        const auto& props = object["info"]["props"];
        const std::string alias = props.value("port.alias", "");
        if (!alias.starts_with("Korvane:")) continue;
        ++ours;
        EXPECT_LT(props.value("port.id", -1), 8) << alias << " (" << props.value("port.direction", "") << ")";
    }
    EXPECT_EQ(ours, 16);  // the loopback's four, a port for each device
}
