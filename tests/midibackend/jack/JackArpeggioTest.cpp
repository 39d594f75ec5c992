// End to end through JACK: arpeggios into synths that leave and return, and notes that survive
// restarts and devices coming and going.
#include <dirent.h>

#include <fstream>
#include <map>

#include "tests/midibackend/jack/JackEndToEnd.h"

using namespace JackTest;

namespace {

// Each thread of this process: its name and the nanoseconds it has waited, runnable, for a
// processor (the kernel's run-queue wait: what the machine withheld, which being slow in our own
// code does not add to).
std::map<pid_t, std::pair<std::string, uint64_t>> RunQueueWaits() {
    std::map<pid_t, std::pair<std::string, uint64_t>> waits;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            const std::string folder = std::string("/proc/self/task/") + task->d_name;
            std::ifstream stat(folder + "/schedstat"), comm(folder + "/comm");
            uint64_t onCpu = 0, waited = 0;
            std::string name;
            if (stat >> onCpu >> waited && std::getline(comm, name))
                waits[pid_t(std::atoi(task->d_name))] = {name, waited};
        }
        closedir(tasks);
    }
    return waits;
}

// The thread that waited longest for a processor between two readings, and how long (ns).
std::pair<std::string, uint64_t> LongestRunQueueWait(const std::map<pid_t, std::pair<std::string, uint64_t>>& before,
                                                     const std::map<pid_t, std::pair<std::string, uint64_t>>& after) {
    std::pair<std::string, uint64_t> longest{"none", 0};
    for (const auto& [tid, now] : after) {
        const auto was = before.find(tid);
        const uint64_t waited = now.second - (was == before.end() ? 0 : was->second.second);
        if (waited > longest.second) longest = {now.first, waited};
    }
    return longest;
}

}  // namespace

// Keys held into an arpeggiator while its synth leaves and comes back, at every phase of the
// pattern: the arpeggio plays on into the synth once it is back, within half a second. Each
// return is stamped in the server's frames (the synth back, its port listed by the program, linked,
// the first note), beside the cycles the server skipped for the keys and the synth and how long
// the machine kept a thread of this process from running meanwhile: a late first note is excused
// only where a thread waited for a processor at least as long as the note was late.
TEST_F(JackEndToEnd, AnArpeggioPlaysOnIntoASynthThatCameBack) {
    NoteClient::Options holding;
    holding.plays = NoteClient::Plays::HeldKeys;
    holding.holdSeconds = 3600;
    CycleLog keysCycles, synthCycles;
    holding.cycleLog = &keysCycles;
    NoteClient::Options listening;
    listening.receives = true;
    listening.cycleLog = &synthCycles;
    const std::string keysName = UniqueName("keys"), synthName = UniqueName("synth");
    NoteClient keys(keysName, holding);
    auto synth = std::make_unique<NoteClient>(synthName, listening);
    ASSERT_TRUE(keys.Ok() && synth->Ok());
    StartKorvane();
    ASSERT_NO_FATAL_FAILURE(ArpeggioRoute(keys, *synth));
    const std::string synthId = "jack:" + synthName + ":in";
    const uint32_t rate = keys.SampleRate();
    // The synth's input as another client sees it: linked to anything (the program's output).
    const auto linked = [&] {
        jack_port_t* port = jack_port_by_name(keys.Client(), synth->InPort().c_str());
        return port && jack_port_connected(port) > 0;
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        synth->WatchFrom(keys.Now());
        ASSERT_TRUE(FramesUntil([&] { return synth->FirstNoteOnSince().has_value(); })) << DescribeStall({});
        // Gone at another point of the pattern each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(11 * round));
        synth.reset();
        ASSERT_TRUE(FramesUntil([&] { return !Find(synthId, PortDirection::Output)->available; }));
        const auto waitsBefore = RunQueueWaits();
        synth = OpenNoteClient(synthName, listening);
        ASSERT_TRUE(synth->Ok());
        const uint32_t back = keys.Now();
        synth->WatchFrom(back);
        std::optional<uint32_t> listedAt, linkedAt;
        ASSERT_TRUE(FramesUntil([&] {
            if (!listedAt && Find(synthId, PortDirection::Output)->available) listedAt = keys.Now();
            if (!linkedAt && linked()) linkedAt = keys.Now();
            return synth->FirstNoteOnSince().has_value();
        })) << DescribeStall({});
        const auto waited = LongestRunQueueWait(waitsBefore, RunQueueWaits());
        const uint32_t first = *synth->FirstNoteOnSince();
        const int32_t frames = int32_t(first - back);
        const auto since = [&](const std::optional<uint32_t>& at) { return at ? int32_t(*at - back) : -1; };
        const auto skipped = [&](const CycleLog& log) { return log.Meets(back, first + 1).has_value(); };
        std::printf(
            "[ arpeggio ] round %d: first note %d frames after the synth came back (listed at %d, linked at %d); "
            "cycles skipped meanwhile: keys %s, synth %s; longest wait for a processor: %s %.1f ms\n",
            round, frames, since(listedAt), since(linkedAt), skipped(keysCycles) ? "yes" : "no",
            skipped(synthCycles) ? "yes" : "no", waited.first.c_str(), double(waited.second) / 1e6);
        const int64_t late = int64_t(frames) - int64_t(rate / 2);
        if (late > 0 && int64_t(waited.second) * rate / 1000000000 >= late) {
            std::printf(
                "[ arpeggio ] round %d: %lld frames late, and the machine kept %s from running %.1f ms: "
                "the machine's\n",
                round, (long long)late, waited.first.c_str(), double(waited.second) / 1e6);
            continue;
        }
        EXPECT_LE(frames, int32_t(rate / 2))
            << "listed " << since(listedAt) << ", linked " << since(linkedAt) << " frames after the synth came back";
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
