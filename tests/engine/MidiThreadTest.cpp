#include "engine/runtime/MidiThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineRuntimeFakes.h"

// Expected pulse times and timestamps below come from the clock's rules worked through by hand
// and checked with a separate script that replays the passes (same double arithmetic): pulse
// length 60000 / (bpm * 24) ms added to the previous pulse time, a pulse emitted by the first
// pass whose time is at least the pulse time less 10 ms, timestamps on a 10 MHz MIDI clock.

namespace {

// A route on the internal clock with an arpeggiator, so it takes every pulse on time (holding no
// key it sends nothing); without one the clock may defer its pulses.
Route InternalClockRoute(uint64_t id, bool enabled = true, bool arpeggiator = true) {
    Route route;
    route.uniqueId = id;
    route.enabled = enabled;
    if (arpeggiator) route.processors = {Korvane::Processor{}};
    return route;
}

void UseRoutes(RouteList routes) { RoutesSnapshot.Store(std::make_shared<const RouteList>(std::move(routes))); }

void ResetClockState() {
    TheMidiThreadState().clockLastBpm = 0;
    TheMidiThreadState().clockNextPulseMs = -1.0;
    TheMidiThreadState().clockPulseCounter = 0;
}

std::vector<double> Targets() {
    std::vector<double> targets;
    for (const auto& request : fakes::StampRequests) targets.push_back(request.targetMs);
    return targets;
}

class MidiThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMidiProcessingQueue();
        TheMidiThreadState().routeRuntimes.clear();
        ResetClockState();
        UseRoutes({});
        ReleaseMidiThreadSnapshots();
        PublishRouteEntryUiStates();  // what earlier tests left is shown: nothing pending
        ReleaseRetiredSnapshots();
    }
    void TearDown() override {
        InternalClockBpm.store(120);
        UseRoutes({});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        ResetClockState();
        InitMidiProcessingQueue();
    }

    // Runs passes as the thread would, in virtual time: after a pass that took no event the
    // semaphore wait runs to its deadline (nothing is posted), rounded up to whole ms. The UI's
    // part, releasing retired snapshots, happens after every pass. Returns publication times.
    std::vector<double> RunPassesUntil(double endMs, const std::function<void(double)>& beforePass = {}) {
        MidiThreadLoop loop;
        BeginMidiThreadLoop(loop);
        std::vector<double> publications;
        auto published = GetRouteEntryUiStates();
        while (time.Now() < endMs) {
            if (beforePass) beforePass(time.Now());
            const MidiThreadPass pass = RunMidiThreadPass(loop);
            auto current = GetRouteEntryUiStates();
            if (current != published) {
                publications.push_back(time.Now());
                published = std::move(current);
            }
            ReleaseRetiredSnapshots();
            if (!pass.tookEvent) time.Advance(std::ceil(pass.waitMs));
        }
        return publications;
    }

    fakes::VirtualTime time{1000.0};
    fakes::RecordingOutput output;
};

TEST_F(MidiThreadTest, PassLoopAt125BpmPulsesEvery20MsAndPublishesWhatChanged) {
    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});
    const std::vector<double> publications = RunPassesUntil(1500.0);

    // Pulses 1000, 1020, ..., 1500: each emitted within the 10 ms before its time, never after,
    // and stamped with its own time (10 000 ticks a ms).
    ASSERT_EQ(fakes::StampRequests.size(), 26u);
    for (size_t k = 0; k < fakes::StampRequests.size(); ++k) {
        const auto& request = fakes::StampRequests[k];
        EXPECT_EQ(request.targetMs, 1000.0 + 20.0 * static_cast<double>(k)) << k;
        EXPECT_GE(request.targetMs - request.nowMs, 0.0) << k;
        EXPECT_LE(request.targetMs - request.nowMs, 10.0) << k;
        EXPECT_EQ(request.timestamp, 10000000u + 200000u * k) << k;
    }
    // The status changes twice: the route's entry and beat length at 1000, published 16 ms later;
    // the quarter note at the 24th pulse (1460, sent ahead at 1450), published at once since the
    // last publication is long past. In between the published map is current, so the thread
    // wakes only for the pulses.
    EXPECT_EQ(publications, (std::vector<double>{1016.0, 1450.0}));

    const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(1);
    EXPECT_EQ(state.pulsePosition, 26u * 4u);
    EXPECT_EQ(state.lastPulseMs, 1500.0);
    EXPECT_EQ(state.lastQuarterMs, 1460u);  // the 24th pulse: 1000 + 23 * 20
    EXPECT_EQ(state.beatLengthMs, 480u);    // llround(60000 / 125)
    EXPECT_EQ(state.ticksPerMs, 10000.0);
    EXPECT_FALSE(state.clockStopped);
}

TEST_F(MidiThreadTest, PassLoopAt120BpmStampsEachPulseWithItsOwnTime) {
    InternalClockBpm.store(120);
    UseRoutes({InternalClockRoute(1)});
    RunPassesUntil(1300.0);
    struct Expected {
        double nowMs;
        double targetMs;
        uint64_t timestamp;
    };
    const std::vector<Expected> expected = {
        {1000.0, 1000.0, 10000000},
        {1011.0, 1020.8333333333334, 10208330},
        {1032.0, 1041.6666666666667, 10416670},
        {1053.0, 1062.5, 10625000},
        {1074.0, 1083.3333333333333, 10833330},
        {1095.0, 1104.1666666666665, 11041670},
        {1115.0, 1124.9999999999998, 11250000},
        {1136.0, 1145.833333333333, 11458330},
        {1157.0, 1166.6666666666663, 11666670},
        {1178.0, 1187.4999999999995, 11875000},
        {1199.0, 1208.3333333333328, 12083330},
        {1220.0, 1229.166666666666, 12291670},
        {1240.0, 1249.9999999999993, 12500000},
        {1261.0, 1270.8333333333326, 12708330},
        {1282.0, 1291.6666666666658, 12916670},
    };
    ASSERT_EQ(fakes::StampRequests.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(fakes::StampRequests[k].nowMs, expected[k].nowMs) << k;
        EXPECT_EQ(fakes::StampRequests[k].targetMs, expected[k].targetMs) << k;
        EXPECT_EQ(fakes::StampRequests[k].timestamp, expected[k].timestamp) << k;
    }
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(1).beatLengthMs, 500u);
}

TEST_F(MidiThreadTest, TempoChangeRestartsThePulseGridAtTheFirstPassThatSeesIt) {
    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});
    RunPassesUntil(1400.0, [](double now) {
        if (now >= 1100.0) InternalClockBpm.store(100);
    });
    // 125 bpm: every 20 ms up to 1100; the pass at 1110 sees 100 bpm and pulses at once, then
    // every 25 ms (the old grid's 1120 never comes).
    const std::vector<std::pair<double, double>> expected = {
        {1000.0, 1000.0}, {1010.0, 1020.0}, {1030.0, 1040.0}, {1050.0, 1060.0}, {1070.0, 1080.0}, {1090.0, 1100.0},
        {1110.0, 1110.0}, {1125.0, 1135.0}, {1150.0, 1160.0}, {1175.0, 1185.0}, {1200.0, 1210.0}, {1225.0, 1235.0},
        {1250.0, 1260.0}, {1275.0, 1285.0}, {1300.0, 1310.0}, {1325.0, 1335.0}, {1350.0, 1360.0}, {1375.0, 1385.0},
    };
    ASSERT_EQ(fakes::StampRequests.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(fakes::StampRequests[k].nowMs, expected[k].first) << k;
        EXPECT_EQ(fakes::StampRequests[k].targetMs, expected[k].second) << k;
    }
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(1).beatLengthMs, 600u);
    EXPECT_EQ(TheMidiThreadState().clockLastBpm, 100u);
}

struct TempoCase {
    uint16_t bpm;   // as the UI wrote it
    size_t pulses;  // emitted by calls at every whole ms from 1000 to 1600
    std::vector<double> firstTargets;
    double lastTarget;
    uint64_t lastQuarterMs;  // 0: no quarter note completed
    uint64_t beatLengthMs;
};

TEST_F(MidiThreadTest, PulsesOfSeveralTemposCalledEveryMillisecond) {
    const std::vector<TempoCase> cases = {
        {0, 5, {1000.0, 1125.0, 1250.0, 1375.0}, 1500.0, 0, 3000},  // 0 runs at 20 bpm
        {20, 5, {1000.0, 1125.0, 1250.0, 1375.0}, 1500.0, 0, 3000},
        {70, 18, {1000.0, 1035.7142857142858, 1071.4285714285716, 1107.1428571428573}, 1607.1428571428582, 0, 857},
        {100, 25, {1000.0, 1025.0, 1050.0, 1075.0}, 1600.0, 1575, 600},
        {120, 30, {1000.0, 1020.8333333333334, 1041.6666666666667, 1062.5}, 1604.1666666666647, 1479, 500},
        {250, 62, {1000.0, 1010.0, 1020.0, 1030.0}, 1610.0, 1470, 240},
        {300, 74, {1000.0, 1008.3333333333334, 1016.6666666666667, 1025.0}, 1608.333333333328, 1591, 200},
        {1000, 74, {1000.0, 1008.3333333333334, 1016.6666666666667, 1025.0}, 1608.333333333328, 1591, 200},
    };
    for (const TempoCase& c : cases) {
        SCOPED_TRACE(c.bpm);
        TheMidiThreadState().routeRuntimes.clear();
        ResetClockState();
        fakes::StampRequests.clear();
        InternalClockBpm.store(c.bpm);
        UseRoutes({InternalClockRoute(5)});
        for (int now = 1000; now <= 1600; ++now) {
            time.Set(now);
            RunInternalClock(now);
        }
        const std::vector<double> targets = Targets();
        ASSERT_EQ(targets.size(), c.pulses);
        for (size_t k = 0; k < c.firstTargets.size(); ++k) EXPECT_EQ(targets[k], c.firstTargets[k]) << k;
        EXPECT_EQ(targets.back(), c.lastTarget);
        for (const auto& request : fakes::StampRequests) {
            EXPECT_GE(request.targetMs - request.nowMs, 0.0);
            EXPECT_LE(request.targetMs - request.nowMs, 10.0);
        }
        const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(5);
        EXPECT_EQ(state.pulsePosition, 4 * c.pulses);
        EXPECT_EQ(state.lastPulseMs, c.lastTarget);
        EXPECT_EQ(state.lastQuarterMs, c.lastQuarterMs);
        EXPECT_EQ(state.beatLengthMs, c.beatLengthMs);
    }
}

TEST_F(MidiThreadTest, TempoChangeRestartsTheQuarterNoteCount) {
    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});
    for (int now = 1000; now <= 1700; ++now) {
        if (now == 1100) InternalClockBpm.store(100);
        time.Set(now);
        RunInternalClock(now);
    }
    // Six pulses at 125 bpm (1000..1100, the last sent ahead at 1090), then the grid starts over
    // at 1100 and counts 24 pulses of 25 ms: the quarter begins at 1100 + 23 * 25. Without the
    // restart of the count it would be the 18th pulse, 1525.
    const std::vector<double> targets = Targets();
    ASSERT_GE(targets.size(), 8u);
    EXPECT_EQ(targets[5], 1100.0);
    EXPECT_EQ(targets[6], 1100.0);
    EXPECT_EQ(targets[7], 1125.0);
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(1).lastQuarterMs, 1675u);
}

TEST_F(MidiThreadTest, AfterAStallEachCallCatchesUpAtMostAQuarterNote) {
    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});
    EXPECT_EQ(RunInternalClock(1000.0), 10.0);
    ASSERT_EQ(fakes::StampRequests.size(), 1u);

    time.Set(3000.0);
    const std::vector<size_t> perCall = {24, 24, 24, 24, 4};  // pulses 1020 .. 3000: 100 of them
    size_t seen = 1;
    for (size_t call = 0; call < perCall.size(); ++call) {
        const double wait = RunInternalClock(3000.0);
        EXPECT_EQ(fakes::StampRequests.size() - seen, perCall[call]) << call;
        seen = fakes::StampRequests.size();
        EXPECT_EQ(wait, call + 1 < perCall.size() ? 1.0 : 10.0) << call;
    }
    for (size_t k = 1; k < fakes::StampRequests.size(); ++k) {
        const auto& request = fakes::StampRequests[k];
        EXPECT_EQ(request.targetMs, 1000.0 + 20.0 * static_cast<double>(k)) << k;
        EXPECT_EQ(request.timestamp, 30000000u) << k;  // due in the past: stamped "now"
    }
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(1).pulsePosition, 101u * 4u);
}

TEST_F(MidiThreadTest, WaitIsTheTimeToTheNextPulseLessTheLookAheadAtLeastOneMs) {
    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});  // the clock's only user, holding no key
    struct Step {
        double nowMs;
        double wait;
        size_t pulses;
    };
    const std::vector<Step> steps = {
        {1000.0, 10.0, 1},  // pulse 1000; next 1020
        {1005.0, 5.0, 1},
        {1009.5, 1.0, 1},   // 0.5 raised to 1
        {1010.0, 20.0, 2},  // pulse 1020 sent ahead; next 1040
    };
    for (const Step& step : steps) {
        time.Set(step.nowMs);
        EXPECT_EQ(RunInternalClock(step.nowMs), step.wait) << step.nowMs;
        EXPECT_EQ(fakes::StampRequests.size(), step.pulses) << step.nowMs;
    }
}

TEST_F(MidiThreadTest, GateEndsAreSentWithinTheLookAheadAndShortenTheWait) {
    InternalClockBpm.store(125);
    // The states belong to a processor of the route, so the pulse at 1000 keeps them.
    Route route = InternalClockRoute(1);
    route.inputs = {0};
    Korvane::Processor processor;
    processor.uniqueId = 0;
    processor.sourcePortId = 0;
    route.processors = {processor};
    UseRoutes({route});
    RouteRuntimeState& state = TheMidiThreadState().routeRuntimes[1];
    auto gate = [](bool open, double endMs) {
        ArpeggiatorRuntimeState arpeggiator;
        arpeggiator.gateOpen = open;
        arpeggiator.gateEndScheduled = true;
        arpeggiator.pendingGateEndMs = endMs;
        arpeggiator.soundingNotes.push_back(HeldNote{});
        return arpeggiator;
    };
    state.arpeggiators = {gate(true, 1012.0), gate(true, 1030.0), gate(false, 1005.0)};

    // At 1000 the gate end 1012 is beyond the look-ahead; it is the earliest due time (the
    // closed gate does not count), so the thread may wait until 1002.
    EXPECT_EQ(RunInternalClock(1000.0), 2.0);
    EXPECT_EQ(Targets(), (std::vector<double>{1000.0}));

    time.Set(1002.0);
    EXPECT_EQ(RunInternalClock(1002.0), 8.0);  // next due: the pulse at 1020
    EXPECT_EQ(Targets(), (std::vector<double>{1000.0, 1012.0}));
    EXPECT_EQ(fakes::StampRequests[1].timestamp, 10120000u);
    EXPECT_EQ(state.arpeggiators[0].pendingGateEndMs, 0.0);
    EXPECT_TRUE(state.arpeggiators[0].gateEndScheduled);
    EXPECT_EQ(state.arpeggiators[1].pendingGateEndMs, 1030.0);
    EXPECT_EQ(state.arpeggiators[2].pendingGateEndMs, 1005.0);
}

TEST_F(MidiThreadTest, DisabledRouteStopsAndForgetsItsArpeggiatorsWhileTheClockRuns) {
    InternalClockBpm.store(125);
    // Route 2 keeps the clock running.
    UseRoutes({InternalClockRoute(1, false), InternalClockRoute(2)});
    TheMidiThreadState().routeRuntimes[1].arpeggiators.resize(2);

    RunInternalClock(1000.0);
    const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(1);
    EXPECT_TRUE(state.clockStopped);
    EXPECT_TRUE(state.arpeggiators.empty());
    EXPECT_EQ(state.pulsePosition, 0u);
    EXPECT_EQ(state.lastPulseMs, 0.0);
    EXPECT_EQ(state.beatLengthMs, 500u);  // untouched while disabled
    EXPECT_EQ(fakes::StampRequests.size(), 1u);

    UseRoutes({InternalClockRoute(1, true), InternalClockRoute(2)});
    time.Set(1010.0);
    RunInternalClock(1010.0);
    EXPECT_FALSE(state.clockStopped);
    EXPECT_EQ(state.pulsePosition, 4u);
    EXPECT_EQ(state.lastPulseMs, 1020.0);
    EXPECT_EQ(state.beatLengthMs, 480u);
}

TEST_F(MidiThreadTest, ClockSourceChangeRestartsTheRoutesClock) {
    InternalClockBpm.store(125);
    auto external = InternalClockRoute(1);
    external.clockInputPortId = 555;
    UseRoutes({external});

    RouteRuntimeState& state = TheMidiThreadState().routeRuntimes[1];
    auto dirty = [&state] {
        state.pulsePosition = 40;
        state.lastPulseMs = 990.0;
        state.lastQuarterMs = 900;
        state.pulseCount = 5;
        state.beatLengthMeasured = true;
        state.arpeggiators.resize(1);
        state.arpeggiators[0].timingOffset = 3;
        state.arpeggiators[0].timingOffsetReady = true;
        state.arpeggiators[0].pulseAccumulator = 17;
    };
    dirty();
    RunInternalClock(1000.0);
    EXPECT_EQ(state.clockSourceId, 555u);
    EXPECT_EQ(state.pulsePosition, 0u);  // restarted, and not pulsed: the external clock drives it
    EXPECT_EQ(state.lastPulseMs, 0.0);
    EXPECT_EQ(state.lastQuarterMs, 0u);
    EXPECT_EQ(state.pulseCount, 0u);
    EXPECT_FALSE(state.beatLengthMeasured);
    ASSERT_EQ(state.arpeggiators.size(), 1u);  // kept, with its step timing cleared
    EXPECT_EQ(state.arpeggiators[0].timingOffset, 0);
    EXPECT_FALSE(state.arpeggiators[0].timingOffsetReady);
    EXPECT_EQ(state.arpeggiators[0].pulseAccumulator, 0u);

    // The external clock stopped the route; back on the internal clock it runs again from 0.
    dirty();
    state.clockStopped = true;
    UseRoutes({InternalClockRoute(1)});
    time.Set(1010.0);
    RunInternalClock(1010.0);
    EXPECT_EQ(state.clockSourceId, kAll);
    EXPECT_FALSE(state.clockStopped);
    EXPECT_FALSE(state.beatLengthMeasured);
    EXPECT_EQ(state.lastQuarterMs, 0u);
    EXPECT_EQ(state.pulsePosition, 4u);  // 0, then the pulse at 1020
    EXPECT_EQ(state.arpeggiators[0].pulseAccumulator, 0u);
}

TEST_F(MidiThreadTest, APassTakesAtMost256Events) {
    UseRoutes({InternalClockRoute(1)});
    for (uint64_t i = 0; i < 600; ++i) {
        MidiEvent event;
        event.timestamp = i;
        ASSERT_TRUE(PostMidiEvent(std::move(event)));
    }
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    const std::vector<uint64_t> takenAfter = {256, 512, 600, 600};
    for (size_t pass = 0; pass < takenAfter.size(); ++pass) {
        const MidiThreadPass result = RunMidiThreadPass(loop);
        EXPECT_EQ(MidiQueueTakenCount(), takenAfter[pass]) << pass;
        EXPECT_EQ(result.tookEvent, pass < 3) << pass;
    }
    // The clock ran in every pass, though the time did not move: one pulse at 1000.
    EXPECT_EQ(Targets(), (std::vector<double>{1000.0}));
}

TEST_F(MidiThreadTest, PassWaitIsTheClockWaitOrTheTimeToAPendingPublication) {
    InternalClockBpm.store(20);  // pulses 125 ms apart once a route uses the clock
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    const auto initial = GetRouteEntryUiStates();
    // Nothing to show and no route: only the idle clock sets the wait.
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, kIdleClockWaitMs);

    // An event changes what the status may show: publication is due 16 ms after the last one.
    ASSERT_TRUE(PostMidiEvent(MidiEvent{}));
    time.Set(1005.0);
    EXPECT_TRUE(RunMidiThreadPass(loop).tookEvent);
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, 11.0);
    time.Set(1015.5);
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, 1.0);  // 0.5 raised to 1
    EXPECT_EQ(GetRouteEntryUiStates(), initial);
    time.Set(1016.0);
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, kIdleClockWaitMs);  // published; back to the clock
    EXPECT_EQ(loop.lastPublicationMs, 1016.0);
    EXPECT_NE(GetRouteEntryUiStates(), initial);

    InternalClockBpm.store(125);
    UseRoutes({InternalClockRoute(1)});
    time.Set(1020.0);
    // The clock starts: pulse at 1020, next 1040; the new route's status is due at 1032.
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, 10.0);
}

// Without an enabled route on the internal clock the thread neither pulses nor wakes for the
// clock; a route that starts using it later gets a grid that starts when it appears, not a burst
// of the pulses missed meanwhile.
TEST_F(MidiThreadTest, WithoutARouteOnTheInternalClockThePassesAreIdle) {
    auto external = InternalClockRoute(2);
    external.clockInputPortId = 555;
    const std::vector<std::pair<std::string, RouteList>> cases = {
        {"no route", {}},
        {"disabled route", {InternalClockRoute(1, false)}},
        {"external clock", {external}},
    };
    InternalClockBpm.store(125);
    double startMs = time.Now();
    for (const auto& [name, routes] : cases) {
        SCOPED_TRACE(name);
        fakes::StampRequests.clear();
        UseRoutes(routes);
        int passes = 0;
        RunPassesUntil(startMs + 10000.0, [&passes](double) { ++passes; });
        EXPECT_TRUE(fakes::StampRequests.empty());
        // A pass a second, and one more when the route's first status is published.
        EXPECT_LE(passes, 12);

        startMs = time.Now();
        UseRoutes({InternalClockRoute(1)});
        RunPassesUntil(startMs + 100.0);
        std::vector<double> expected;
        for (double pulseMs = startMs; pulseMs <= startMs + 100.0; pulseMs += 20.0) expected.push_back(pulseMs);
        EXPECT_EQ(Targets(), expected);
        startMs = time.Now();
    }
}

TEST_F(MidiThreadTest, ChangeAfterAQuietSpellIsPublishedAtOnce) {
    InternalClockBpm.store(20);
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    RunMidiThreadPass(loop);
    const auto initial = GetRouteEntryUiStates();
    time.Set(1500.0);
    ASSERT_TRUE(PostMidiEvent(MidiEvent{}));
    RunMidiThreadPass(loop);  // takes it, and the last publication is long past
    EXPECT_NE(GetRouteEntryUiStates(), initial);
    EXPECT_EQ(loop.lastPublicationMs, 1500.0);
}

TEST_F(MidiThreadTest, EndOfLoopCarriesOutEverythingQueuedAndPublishesOnceMore) {
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    const auto before = GetRouteEntryUiStates();
    for (uint64_t id = 1; id <= 1000; ++id) {
        MidiEvent event;
        event.kind = MidiEventKind::ReleaseProcessorNotes;
        event.route = InternalClockRoute(id);
        ASSERT_TRUE(PostMidiEvent(std::move(event)));
    }
    EndMidiThreadLoop(loop);  // no time has passed: the publication does not wait for 16 ms
    EXPECT_EQ(MidiQueueTakenCount(), 1000u);
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.size(), 1000u);
    const auto after = GetRouteEntryUiStates();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->size(), 1000u);
}

// ---- The real thread

std::mutex NameMutex;
std::vector<std::string> ThreadNames;
void RecordThreadName(std::string_view name) {
    std::lock_guard lock(NameMutex);
    ThreadNames.emplace_back(name);
}

class MidiThreadRealTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMidiProcessingQueue();
        TheMidiThreadState().routeRuntimes.clear();
        UseRoutes({});
        ReleaseRetiredSnapshots();
        ThreadNames.clear();
        SetThreadNameSetter(&RecordThreadName);
    }
    void TearDown() override {
        StopMidiThread();
        SetThreadNameSetter(nullptr);
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        InitMidiProcessingQueue();
    }
};

TEST_F(MidiThreadRealTest, StopCarriesOutEveryQueuedEventAndPublishesOnceMore) {
    // Queued before the thread starts, so stopping right away finds them still waiting.
    for (uint64_t id = 1; id <= 3000; ++id) {
        MidiEvent event;
        event.kind = MidiEventKind::ReleaseProcessorNotes;
        event.route = InternalClockRoute(id);
        ASSERT_TRUE(PostMidiEvent(std::move(event)));
    }
    ASSERT_TRUE(StartMidiThread());
    EXPECT_FALSE(StartMidiThread());  // already running
    StopMidiThread();
    EXPECT_FALSE(MidiThreadRunning.load());
    EXPECT_FALSE(MidiQueueAccepting.load());
    EXPECT_EQ(MidiQueueTakenCount(), 3000u);
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.size(), 3000u);
    EXPECT_EQ(GetRouteEntryUiStates()->size(), 3000u);
    EXPECT_EQ(ThreadNames, (std::vector<std::string>{"QVZ MIDI"}));

    MidiEvent late;
    EXPECT_FALSE(PostMidiEvent(std::move(late)));
    StopMidiThread();  // nothing running: nothing happens
}

TEST_F(MidiThreadRealTest, NoAcceptedEventIsLostWhenStopRacesWithProducers) {
    constexpr int kProducers = 4;
    std::atomic<bool> producing{true};
    std::vector<uint64_t> accepted(kProducers, 0);
    std::vector<std::thread> producers;
    ASSERT_TRUE(StartMidiThread());
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, &producing, &accepted] {
            uint64_t count = 0;
            while (producing.load()) {
                MidiEvent event;
                event.sourcePortId = static_cast<uint64_t>(p);
                if (PostMidiEvent(std::move(event))) ++count;
            }
            accepted[p] = count;
        });
    }
    while (MidiQueueTakenCount() < 20000) std::this_thread::yield();
    StopMidiThread();  // producers are still posting
    const uint64_t takenAtStop = MidiQueueTakenCount();
    producing.store(false);
    for (auto& producer : producers) producer.join();
    uint64_t total = 0;
    for (uint64_t count : accepted) total += count;
    EXPECT_EQ(total, takenAtStop);
    EXPECT_EQ(MidiQueueTakenCount(), takenAtStop);
    EXPECT_EQ(MidiQueueSemaphore.Count(), 0u);
    EXPECT_EQ(MidiQueueProducersInFlight.Load(), 0u);
}

TEST_F(MidiThreadRealTest, EventsPostedToARunningThreadAreTakenInOrder) {
    ASSERT_TRUE(StartMidiThread());
    for (uint64_t id = 1; id <= 200; ++id) {
        MidiEvent event;
        event.kind = MidiEventKind::ReleaseProcessorNotes;
        event.route = InternalClockRoute(id);
        while (!PostMidiEvent(std::move(event))) std::this_thread::yield();
        // Each event wakes the sleeping thread: wait until it has taken it.
        while (MidiQueueTakenCount() < id) std::this_thread::yield();
    }
    StopMidiThread();
    EXPECT_EQ(MidiQueueTakenCount(), 200u);
    EXPECT_EQ(TheMidiThreadState().routeRuntimes.size(), 200u);
}

}  // namespace

// Routes on the internal clock that take no arpeggiator steps need no pulse on time: the thread
// wakes for their quarter notes (what their status shows) and applies the pulses in between
// late, with the same result; a route with a processor keeps a wake per pulse.
TEST_F(MidiThreadTest, WithoutArpeggiatorStepsTheClockWakesOnlyForQuarterNotes) {
    InternalClockBpm.store(120);  // pulses 20.83 ms apart, quarter notes 500 ms apart
    RouteList quiet;
    for (uint64_t id = 1; id <= 64; ++id) quiet.push_back(InternalClockRoute(id, true, false));
    RouteList stepping = quiet;
    stepping[5] = InternalClockRoute(6);
    struct Case {
        std::string name;
        RouteList routes;
        int maxPasses;
        int minPasses;
    };
    // 10 s: 480 pulses, 20 quarter notes.
    const std::vector<Case> cases = {
        {"64 routes, no processor", quiet, 2 * 20 + 4, 20},
        {"one route with a processor", stepping, 100000, 480},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TheMidiThreadState().routeRuntimes.clear();
        ResetClockState();
        PublishRouteEntryUiStates();
        UseRoutes(test.routes);
        const double startMs = time.Now();
        int passes = 0;
        const std::vector<double> publications = RunPassesUntil(startMs + 10000.0, [&passes](double) { ++passes; });
        EXPECT_LE(passes, test.maxPasses);
        EXPECT_GE(passes, test.minPasses);

        // Every pulse applied, the quarter notes on the grid's 24th pulses, each published when
        // the thread met it (no later than its look-ahead pass plus the wait's rounding).
        const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(64);
        const double pulseMs = 60000.0 / (120 * 24.0);
        const double pulses = std::round((state.lastPulseMs - startMs) / pulseMs) + 1.0;
        EXPECT_GE(pulses, 480.0);
        EXPECT_EQ(static_cast<double>(state.pulsePosition), 4.0 * pulses);
        EXPECT_EQ(state.lastQuarterMs, static_cast<uint64_t>(startMs + 479 * pulseMs));
        ASSERT_GE(publications.size(), 20u);
        for (int quarter = 1; quarter <= 20; ++quarter) {
            const double dueMs = startMs + (24 * quarter - 1) * pulseMs;
            const bool shown = std::any_of(publications.begin(), publications.end(), [dueMs](double at) {
                return at >= dueMs - kClockLookAheadMs - 1.0 && at <= dueMs;
            });
            EXPECT_TRUE(shown) << quarter;
        }
    }
}

// An event in a deferred stretch meets the positions of every pulse before it.
TEST_F(MidiThreadTest, DeferredPulsesAreAppliedBeforeAnEventIsTaken) {
    InternalClockBpm.store(125);  // pulses 20 ms apart
    UseRoutes({InternalClockRoute(1, true, false)});
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, 16.0);  // pulse 1000; the new route's status is due
    time.Set(1016.0);
    EXPECT_EQ(RunMidiThreadPass(loop).waitMs, 434.0);  // published; next: the quarter note at 1460
    const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(1);
    EXPECT_EQ(state.pulsePosition, 4u * 2u);  // 1000, and 1020 in the look-ahead at 1016

    time.Set(1105.0);
    CatchUpDeferredPulses(time.Now());  // 1020 ... 1100
    EXPECT_EQ(state.pulsePosition, 4u * 6u);
    EXPECT_EQ(state.lastPulseMs, 1100.0);

    time.Set(1130.0);
    ASSERT_TRUE(PostMidiEvent(MidiEvent{}));
    EXPECT_TRUE(RunMidiThreadPass(loop).tookEvent);  // 1120 before the event, 1140 in the look-ahead
    EXPECT_EQ(state.pulsePosition, 4u * 8u);
    EXPECT_EQ(state.lastPulseMs, 1140.0);
}
