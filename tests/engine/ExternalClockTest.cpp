// The external clock end to end: clock messages posted with PostMidiEvent, carried out by the MIDI
// thread's passes in virtual time, forwarded through the recording back end. Expected tempo
// figures are worked out by hand from the measurement rules (integer interval smoothing
// (d + 3a) / 4, tick rate 0.75 old + 0.25 new, quarter-note rate and beat length every 24 clocks)
// on whole milliseconds of the steady clock.
#include "engine/runtime/ExternalClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineRuntimeFakes.h"
#include "tests/engine/EngineTestBuilders.h"

namespace {

using builders::MakePort;
using builders::UsePorts;
using builders::UseRoutes;

// Clock inputs C and D (any group), G (group 2 only), an input port E that is disabled, F that is
// not available, an output O used as clock input by mistake; outputs X (any group), Y (group 5),
// W (muted on the routes that list it), Z (disabled).
constexpr uint64_t kC = 11, kD = 12, kG = 13, kE = 14, kF = 15, kO = 16;
constexpr uint64_t kOutX = 21, kOutY = 22, kOutW = 23, kOutZ = 24;
constexpr uint64_t kHashC = 0xC1, kHashD = 0xD1, kHashG = 0x61, kHashE = 0xE1, kHashF = 0xF1, kHashO = 0x01;

PortList TestPorts() {
    return {MakePort(kC, kHashC, PortDirection::Input, 255),
            MakePort(kD, kHashD, PortDirection::Bidirectional, 255),
            MakePort(kG, kHashG, PortDirection::Input, 2),
            MakePort(kE, kHashE, PortDirection::Input, 255, false),
            MakePort(kF, kHashF, PortDirection::Input, 255, true, false),
            MakePort(kO, kHashO, PortDirection::Output, 255),
            MakePort(kOutX, 0x2001, PortDirection::Output, 255),
            MakePort(kOutY, 0x2002, PortDirection::Output, 5),
            MakePort(kOutW, 0x2003, PortDirection::Output, 255),
            MakePort(kOutZ, 0x2004, PortDirection::Output, 255, false)};
}

Route ClockedRoute(uint64_t id, uint64_t clockInput, std::vector<uint64_t> outputs = {kOutX}) {
    Route route;
    route.uniqueId = id;
    route.clockInputPortId = clockInput;
    route.outputs = std::move(outputs);
    return route;
}

constexpr uint32_t kTick = 0xF8, kStart = 0xFA, kContinue = 0xFB, kStop = 0xFC;

// System real-time packet: type 1, group, status.
constexpr uint32_t Rt(uint32_t status, uint32_t group = 0) { return 0x10000000u | (group << 24) | (status << 16); }

struct ClockIn {
    double atMs;
    uint64_t hash;
    uint32_t word0;
    uint64_t timestamp = 0;
    uint64_t wordCount = 1;
    uint64_t routeFilter = kAll;
};

struct ClockedWord {
    uint64_t output;
    uint64_t source;
    uint32_t word0;
    uint64_t timestamp;
    friend bool operator==(const ClockedWord&, const ClockedWord&) = default;
};

std::string Describe(const std::vector<ClockedWord>& sent) {
    std::string text;
    char buffer[96];
    for (const ClockedWord& s : sent) {
        std::snprintf(buffer, sizeof buffer, "{%llu %llu %08X %llu} ", static_cast<unsigned long long>(s.output),
                      static_cast<unsigned long long>(s.source), s.word0, static_cast<unsigned long long>(s.timestamp));
        text += buffer;
    }
    return text;
}

// An arpeggiator state in the middle of its pattern: every step-position and step-timing field
// away from its reset value.
ArpeggiatorRuntimeState MidPatternArpeggiator(uint64_t processorId) {
    ArpeggiatorRuntimeState arpeggiator;
    arpeggiator.processorId = processorId;
    arpeggiator.sourcePortId = kOutX;
    arpeggiator.heldCursor = 2;
    arpeggiator.cycleStartCursor = 1;
    arpeggiator.stepIndex = 5;
    arpeggiator.octaveRepeat = 1;
    arpeggiator.timingOffset = 3;
    arpeggiator.timingOffsetReady = true;
    arpeggiator.pulseAccumulator = 8;
    HeldNote held;
    held.sourcePortId = kC;
    held.note = 60;
    held.inputNote = static_cast<uint8_t>(40 + processorId);  // each arpeggiator holds a key of its own
    held.velocity = 40000;
    arpeggiator.heldNotes = {held};
    return arpeggiator;
}

class ExternalClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMidiProcessingQueue();
        InitNoteEventRing();
        InitControllerActivityRings();
        TheMidiThreadState().routeRuntimes.clear();
        UsePorts(TestPorts());
        UseRoutes({});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        BeginMidiThreadLoop(loop);
    }
    void TearDown() override {
        UseRoutes({});
        UsePorts({MakeOnScreenKeyboardPort()});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        InitMidiProcessingQueue();
    }

    // Each input at its own virtual time, carried out before the next; returns what was sent.
    std::vector<ClockedWord> Deliver(const std::vector<ClockIn>& inputs) {
        fakes::SentPackets.clear();
        for (const ClockIn& input : inputs) {
            time.Set(input.atMs);
            MidiEvent event;
            event.sourcePortId = input.hash;
            event.words = {input.word0, 0, 0, 0};
            event.wordCount = input.wordCount;
            event.timestamp = input.timestamp;
            event.routeFilterId = input.routeFilter;
            event.sink = &SendToEndpoint;
            EXPECT_TRUE(PostMidiEvent(std::move(event)));
            while (RunMidiThreadPass(loop).tookEvent) ReleaseRetiredSnapshots();
            ReleaseRetiredSnapshots();
        }
        std::vector<ClockedWord> sent;
        for (const auto& packet : fakes::SentPackets)
            sent.push_back({packet.outputPortId, packet.sourcePortId, packet.words[0], packet.timestamp});
        return sent;
    }

    RouteRuntimeState& State(uint64_t routeId) { return TheMidiThreadState().routeRuntimes.at(routeId); }

    fakes::VirtualTime time{1000.0};
    fakes::RecordingOutput output;
    MidiThreadLoop loop;
};

// ----------------------------------------------------------------------------- tempo measurement

// 48 timing clocks after a start at 1000 ms: the first quarter note at 500 ms (20.83 ms a clock),
// the second drifting to 480 ms (20 ms a clock); each clock is processed 0..1.4 ms late and its
// timestamp (10 000 ticks a ms from 50 000 000) jitters by -52..+64 ticks.
struct TimedClock {
    double ms;
    uint64_t timestamp;
};
const TimedClock kDriftingClocks[48] = {
    {1021.5, 60208370}, {1041.9, 60416615}, {1063.9, 60625011}, {1083.8, 60833325}, {1105.1, 61041731},
    {1125.1, 61249971}, {1145.8, 61458338}, {1167.4, 61666667}, {1187.7, 61875037}, {1209.7, 62083281},
    {1229.7, 62291678}, {1250.9, 62499992}, {1270.9, 62708397}, {1291.7, 62916638}, {1313.2, 63125005},
    {1333.5, 63333333}, {1355.6, 63541704}, {1375.5, 63749948}, {1396.7, 63958344}, {1416.8, 64166659},
    {1437.5, 64375064}, {1459.0, 64583304}, {1479.4, 64791672}, {1501.4, 65000000}, {1520.5, 65200037},
    {1540.9, 65399948}, {1560.1, 65600011}, {1580.0, 65799992}, {1600.7, 66000064}, {1620.2, 66199971},
    {1641.4, 66400005}, {1660.5, 66600000}, {1680.9, 66800037}, {1700.1, 66999948}, {1720.0, 67200011},
    {1740.7, 67399992}, {1760.2, 67600064}, {1781.4, 67799971}, {1800.5, 68000005}, {1820.9, 68200000},
    {1840.1, 68400037}, {1860.0, 68599948}, {1880.7, 68800011}, {1900.2, 68999992}, {1921.4, 69200064},
    {1940.5, 69399971}, {1960.9, 69600005}, {1980.1, 69800000}};

struct MeasureCheck {
    int afterClocks;
    uint64_t averagePulseTicks;
    double ticksPerMs;
    uint64_t beatLengthMs;
    bool beatLengthMeasured;
    uint64_t lastQuarterMs;
    uint8_t pulseCount;
    uint64_t quarterStartTimestamp;
};

TEST_F(ExternalClockTest, MeasuresTempoThroughDriftAndJitter) {
    // 1: first stamped clock, nothing to measure yet.
    // 2: d = 208245 ticks over 1041 - 1021 ms: average 208245, rate 10412.25.
    // 3: d = 208396, (208396 + 3 * 208245) / 4 = 208282; 0.75 * 10412.25 + 0.25 * 208396 / 22.
    // 24: beat 1501 - 1000 = 501; rate (65000000 - 60208370) / (1501 - 1021) = 9982.5625.
    // 48: beat 1980 - 1501 = 479; rate (69800000 - 65200037) / (1980 - 1520).
    const MeasureCheck checks[] = {
        {1, 0, 0.0, 500, false, 1000, 1, 60208370},
        {2, 208245, 10412.25, 500, false, 1000, 2, 60208370},
        {3, 208282, 10177.323863636364, 500, false, 1000, 3, 60208370},
        {23, 208332, 10038.91575306977, 500, false, 1000, 23, 60208370},
        {24, 208331, 9982.5625, 501, true, 1501, 0, 65000000},
        {25, 206257, 10118.987664473683, 501, true, 1501, 1, 65200037},
        {47, 200010, 10036.687209176616, 501, true, 1501, 23, 65200037},
        {48, 200006, 9999.919565217391, 479, true, 1980, 0, 69800000},
    };
    UseRoutes({ClockedRoute(1, kC)});
    Deliver({{1000.0, kHashC, Rt(kStart), 49990000}});
    int delivered = 0;
    for (const MeasureCheck& check : checks) {
        SCOPED_TRACE(check.afterClocks);
        for (; delivered < check.afterClocks; ++delivered) {
            const TimedClock& clock = kDriftingClocks[delivered];
            Deliver({{clock.ms, kHashC, Rt(kTick), clock.timestamp}});
        }
        const RouteRuntimeState& state = State(1);
        EXPECT_EQ(state.averagePulseTicks, check.averagePulseTicks);
        EXPECT_NEAR(state.ticksPerMs, check.ticksPerMs, 1e-9);
        EXPECT_EQ(state.beatLengthMs, check.beatLengthMs);
        EXPECT_EQ(state.beatLengthMeasured, check.beatLengthMeasured);
        EXPECT_EQ(state.lastQuarterMs, check.lastQuarterMs);
        EXPECT_EQ(state.pulseCount, check.pulseCount);
        EXPECT_EQ(state.quarterStartTimestamp, check.quarterStartTimestamp);
        EXPECT_EQ(state.pulsePosition, static_cast<uint64_t>(4 * check.afterClocks));
        EXPECT_EQ(state.lastClockTimestamp, kDriftingClocks[check.afterClocks - 1].timestamp);
    }
}

TEST_F(ExternalClockTest, TwentyFourClocksOverHalfASecondGiveBeat500) {
    UseRoutes({ClockedRoute(1, kC)});
    Deliver({{2000.0, kHashC, Rt(kStart)}});
    std::vector<ClockIn> clocks;
    // 500 / 24 ms apart: clock k at 2000 + k * 20.8333; the 24th lands on 2500.
    for (int k = 1; k <= 24; ++k)
        clocks.push_back({2000.0 + k * (500.0 / 24.0) + (k == 24 ? 1e-9 : 0.0), kHashC, Rt(kTick)});
    Deliver(clocks);
    EXPECT_EQ(State(1).beatLengthMs, 500u);
    EXPECT_TRUE(State(1).beatLengthMeasured);
    EXPECT_EQ(State(1).lastQuarterMs, 2500u);
}

TEST_F(ExternalClockTest, ClocksWithoutTimestampsMeasureBeatButKeepTickEstimate) {
    UseRoutes({ClockedRoute(1, kC)});
    // Two stamped clocks set the estimate: d = 200000 over 20 ms.
    Deliver(
        {{1000.0, kHashC, Rt(kStart)}, {1020.0, kHashC, Rt(kTick), 70000000}, {1040.0, kHashC, Rt(kTick), 70200000}});
    ASSERT_EQ(State(1).averagePulseTicks, 200000u);
    ASSERT_DOUBLE_EQ(State(1).ticksPerMs, 10000.0);
    // 22 unstamped clocks complete the quarter at 1480 ms: beat 480; the quarter's start stamp
    // is the first clock's (70000000) and the last clock's stamp 0 is not above it, so the
    // rate stays; the new quarter starts at stamp 0.
    std::vector<ClockIn> clocks;
    for (int k = 3; k <= 24; ++k) clocks.push_back({1000.0 + k * 20.0, kHashC, Rt(kTick)});
    Deliver(clocks);
    const RouteRuntimeState& state = State(1);
    EXPECT_EQ(state.beatLengthMs, 480u);
    EXPECT_TRUE(state.beatLengthMeasured);
    EXPECT_EQ(state.averagePulseTicks, 200000u);
    EXPECT_DOUBLE_EQ(state.ticksPerMs, 10000.0);
    EXPECT_EQ(state.lastClockTimestamp, 70200000u);
    EXPECT_EQ(state.lastClockMs, 1040u);
    EXPECT_EQ(state.quarterStartTimestamp, 0u);
    EXPECT_EQ(state.pulsePosition, 96u);
}

// A timestamp that goes back (or repeats) measures no interval but becomes the new reference.
TEST_F(ExternalClockTest, TimestampGoingBackMeasuresNothing) {
    UseRoutes({ClockedRoute(1, kC)});
    Deliver({{1000.0, kHashC, Rt(kStart)},
             {1020.0, kHashC, Rt(kTick), 5000000},
             {1040.0, kHashC, Rt(kTick), 5200000},
             {1060.0, kHashC, Rt(kTick), 5100000},
             {1080.0, kHashC, Rt(kTick), 5100000}});
    EXPECT_EQ(State(1).averagePulseTicks, 200000u);
    EXPECT_DOUBLE_EQ(State(1).ticksPerMs, 10000.0);
    EXPECT_EQ(State(1).lastClockTimestamp, 5100000u);
    EXPECT_EQ(State(1).lastClockMs, 1080u);
}

// ----------------------------------------------------------------------------- start, stop, continue

TEST_F(ExternalClockTest, StopContinueKeepPositionStartResetsIt) {
    Route route = ClockedRoute(1, kC);
    UseRoutes({route});
    Deliver({{1000.0, kHashC, Rt(kStart), 100},
             {1020.0, kHashC, Rt(kTick), 200000},
             {1040.0, kHashC, Rt(kTick), 400000},
             {1060.0, kHashC, Rt(kTick), 600000}});
    ASSERT_EQ(State(1).pulsePosition, 12u);
    ASSERT_EQ(State(1).pulseCount, 3u);
    State(1).arpeggiators = {MidPatternArpeggiator(7), MidPatternArpeggiator(8)};

    Deliver({{1070.0, kHashC, Rt(kStop), 700000}});
    {
        const RouteRuntimeState& state = State(1);
        EXPECT_TRUE(state.clockStopped);
        EXPECT_EQ(state.lastQuarterMs, 0u);
        EXPECT_EQ(state.pulseCount, 0u);
        EXPECT_EQ(state.pulsePosition, 12u);
        EXPECT_EQ(state.lastClockTimestamp, 600000u);  // stop keeps the tempo reference
        ASSERT_EQ(state.arpeggiators.size(), 2u);
        EXPECT_EQ(state.arpeggiators[0].heldNotes.size(), 1u);  // held notes stay held
        EXPECT_EQ(state.arpeggiators[0].stepIndex, 5u);
    }

    Deliver({{1100.0, kHashC, Rt(kContinue), 900000}});
    {
        const RouteRuntimeState& state = State(1);
        EXPECT_FALSE(state.clockStopped);
        EXPECT_EQ(state.lastQuarterMs, 1100u);
        EXPECT_EQ(state.pulseCount, 0u);
        EXPECT_EQ(state.quarterStartTimestamp, 0u);
        EXPECT_EQ(state.quarterStartMs, 0u);
        EXPECT_EQ(state.pulsePosition, 12u);
        EXPECT_EQ(state.lastClockTimestamp, 600000u);  // continue keeps it, start clears it
        EXPECT_EQ(state.lastClockMs, 1060u);
        ASSERT_EQ(state.arpeggiators.size(), 2u);
        for (const ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators) {
            EXPECT_EQ(arpeggiator.stepIndex, 5u);
            EXPECT_EQ(arpeggiator.heldCursor, 2u);
            EXPECT_EQ(arpeggiator.cycleStartCursor, 1u);
            EXPECT_EQ(arpeggiator.octaveRepeat, 1u);
            EXPECT_EQ(arpeggiator.pulseAccumulator, 8u);
            EXPECT_TRUE(arpeggiator.timingOffsetReady);
        }
    }

    Deliver({{1150.0, kHashC, Rt(kStop), 1400000}, {1200.0, kHashC, Rt(kStart), 1900000}});
    {
        const RouteRuntimeState& state = State(1);
        EXPECT_FALSE(state.clockStopped);
        EXPECT_EQ(state.lastQuarterMs, 1200u);
        EXPECT_EQ(state.pulsePosition, 0u);
        EXPECT_EQ(state.lastClockTimestamp, 0u);
        EXPECT_EQ(state.lastClockMs, 0u);
        ASSERT_EQ(state.arpeggiators.size(), 2u);
        for (const ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators) {
            EXPECT_EQ(arpeggiator.stepIndex, 0u);
            EXPECT_EQ(arpeggiator.heldCursor, 0u);
            EXPECT_EQ(arpeggiator.cycleStartCursor, 0u);
            EXPECT_EQ(arpeggiator.octaveRepeat, 0u);
            EXPECT_EQ(arpeggiator.pulseAccumulator, 0u);
            EXPECT_EQ(arpeggiator.timingOffset, 0);
            EXPECT_FALSE(arpeggiator.timingOffsetReady);
            EXPECT_EQ(arpeggiator.heldNotes.size(), 1u);  // a start keeps what is held
        }
    }
}

// An output arpeggiator of X sounding one note since timestamp 5000.
ArpeggiatorRuntimeState SoundingArpeggiator(uint64_t processorId, uint8_t note) {
    ArpeggiatorRuntimeState arpeggiator = MidPatternArpeggiator(processorId);
    HeldNote sounding = arpeggiator.heldNotes[0];
    sounding.note = note;
    arpeggiator.soundingNotes = {sounding};
    arpeggiator.gateOpen = true;
    arpeggiator.lastNoteOnTimestamp = 5000;
    return arpeggiator;
}

Korvane::Processor OutputArpeggiator(uint64_t id) {
    Korvane::Processor processor;
    processor.uniqueId = id;
    processor.sourcePortId = kOutX;
    return processor;
}

struct SoundingCase {
    const char* name;
    uint32_t status;
    uint64_t timestamp;
    std::vector<ClockedWord> expected;
    bool gateOpenAfter;
    uint32_t stepIndexAfter;
};

// Stop and start end the notes the arpeggiators sound before the message goes on; continue
// leaves them. A note-off never goes out before its note-on (5000).
TEST_F(ExternalClockTest, StopAndStartEndSoundingNotesContinueDoesNot) {
    const SoundingCase cases[] = {
        {"Stop",
         kStop,
         9000,
         {{kOutX, kC, 0x20803C00, 9000}, {kOutX, kC, 0x20803E00, 9000}, {kOutX, kC, Rt(kStop), 9000}},
         false,
         5},
        {"Start",
         kStart,
         9000,
         {{kOutX, kC, 0x20803C00, 9000}, {kOutX, kC, 0x20803E00, 9000}, {kOutX, kC, Rt(kStart), 9000}},
         false,
         0},
        {"Continue", kContinue, 9000, {{kOutX, kC, Rt(kContinue), 9000}}, true, 5},
        {"StopStampedBeforeTheNoteOn",
         kStop,
         4000,
         {{kOutX, kC, 0x20803C00, 5001}, {kOutX, kC, 0x20803E00, 5001}, {kOutX, kC, Rt(kStop), 4000}},
         false,
         5},
    };
    for (const SoundingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TheMidiThreadState().routeRuntimes.clear();
        Route route = ClockedRoute(1, kC);
        route.processors = {OutputArpeggiator(7), OutputArpeggiator(8)};
        UseRoutes({route});
        Deliver({{1000.0, kHashC, Rt(kContinue), 1}});
        State(1).arpeggiators = {SoundingArpeggiator(7, 60), SoundingArpeggiator(8, 62)};

        const std::vector<ClockedWord> sent = Deliver({{1100.0, kHashC, Rt(c.status), c.timestamp}});
        EXPECT_EQ(sent, c.expected) << Describe(sent);
        ASSERT_EQ(State(1).arpeggiators.size(), 2u);
        for (const ArpeggiatorRuntimeState& arpeggiator : State(1).arpeggiators) {
            EXPECT_EQ(arpeggiator.gateOpen, c.gateOpenAfter);
            EXPECT_EQ(arpeggiator.soundingNotes.size(), c.gateOpenAfter ? 1u : 0u);
            EXPECT_EQ(arpeggiator.heldNotes.size(), 1u);
            EXPECT_EQ(arpeggiator.stepIndex, c.stepIndexAfter);
        }
    }
}

// A change of clock source ends the notes of the old source's pattern; a disabled route ends
// its notes and forwards nothing.
TEST_F(ExternalClockTest, SourceChangeAndDisablingEndSoundingNotes) {
    Route route = ClockedRoute(1, kC);
    route.processors = {OutputArpeggiator(7)};
    UseRoutes({route});
    Deliver({{1000.0, kHashC, Rt(kContinue), 1}});
    State(1).arpeggiators = {SoundingArpeggiator(7, 60)};
    route.clockInputPortId = kD;
    UseRoutes({route});
    std::vector<ClockedWord> sent = Deliver({{1100.0, kHashD, Rt(kContinue), 8000}});
    std::vector<ClockedWord> expected = {{kOutX, kC, 0x20803C00, 8000}, {kOutX, kD, Rt(kContinue), 8000}};
    EXPECT_EQ(sent, expected) << Describe(sent);

    State(1).arpeggiators = {SoundingArpeggiator(7, 64)};
    route.enabled = false;
    UseRoutes({route});
    sent = Deliver({{1200.0, kHashD, Rt(kTick), 9000}});
    expected = {{kOutX, kC, 0x20804000, 9000}};
    EXPECT_EQ(sent, expected) << Describe(sent);
    EXPECT_TRUE(State(1).arpeggiators.empty());
}

// The default pattern (1/16 = 6 clocks a step, offsets 0 4 7 12, gate 100) of an output
// arpeggiator holding C4 at velocity 40000 (MIDI 1.0: (40000 * 127 + 32767) / 65535 = 78 = 0x4E)
// on the external clock: a step every sixth clock, each note ended by the next step; stop ends
// the note and holds the pattern; continue resumes it where it stood, 3 clocks into a step;
// start begins it again.
TEST_F(ExternalClockTest, ClockDrivesThePatternStopContinueStart) {
    Route route = ClockedRoute(1, kC);
    route.processors = {OutputArpeggiator(7)};
    UseRoutes({route});
    Deliver({{1000.0, kHashC, Rt(kStop), 1}});
    ArpeggiatorRuntimeState arpeggiator;
    arpeggiator.processorId = 7;
    arpeggiator.sourcePortId = kOutX;
    arpeggiator.rngState = 0x1234;
    arpeggiator.heldNotes = MidPatternArpeggiator(7).heldNotes;
    State(1).arpeggiators = {arpeggiator};

    std::vector<ClockIn> inputs;
    std::vector<ClockedWord> expected;
    uint64_t ts = 10000;
    double ms = 1100.0;
    auto message = [&](uint32_t status, std::vector<uint32_t> notesBefore) {
        ts += 100;
        ms += 20.0;
        inputs.push_back({ms, kHashC, Rt(status), ts});
        for (const uint32_t word0 : notesBefore) expected.push_back({kOutX, kC, word0, ts});
        expected.push_back({kOutX, kC, Rt(status), ts});
    };
    auto clocks = [&](int count) {
        for (int k = 0; k < count; ++k) message(kTick, {});
    };
    message(kStart, {});
    clocks(5);
    message(kTick, {0x20903C4E});  // step 1: C4
    clocks(5);
    message(kTick, {0x20803C00, 0x2090404E});  // step 2: E4
    clocks(3);
    message(kStop, {0x20804000});
    clocks(12);  // no steps while stopped
    message(kContinue, {});
    clocks(2);
    message(kTick, {0x2090434E});  // step 3: G4 after the 3 clocks the step still lacked
    clocks(2);
    message(kStart, {0x20804300});
    clocks(5);
    message(kTick, {0x20903C4E});  // the first step again
    const std::vector<ClockedWord> sent = Deliver(inputs);
    EXPECT_EQ(sent, expected) << Describe(sent);
}

// While stopped, timing clocks still move the position, measure and are forwarded.
TEST_F(ExternalClockTest, ClocksWhileStoppedStillCountAndForward) {
    UseRoutes({ClockedRoute(1, kC)});
    const std::vector<ClockedWord> sent = Deliver({{1000.0, kHashC, Rt(kStart), 10},
                                                   {1010.0, kHashC, Rt(kStop), 20},
                                                   {1020.0, kHashC, Rt(kTick), 30},
                                                   {1040.0, kHashC, Rt(kTick), 230}});
    EXPECT_TRUE(State(1).clockStopped);
    EXPECT_EQ(State(1).pulsePosition, 8u);
    EXPECT_EQ(State(1).averagePulseTicks, 200u);
    const std::vector<ClockedWord> expected = {{kOutX, kC, Rt(kStart), 10},
                                               {kOutX, kC, Rt(kStop), 20},
                                               {kOutX, kC, Rt(kTick), 30},
                                               {kOutX, kC, Rt(kTick), 230}};
    EXPECT_EQ(sent, expected) << Describe(sent);
}

// ----------------------------------------------------------------------------- forwarding and routes

struct ForwardCase {
    const char* name;
    RouteList routes;
    std::vector<ClockIn> inputs;
    std::vector<ClockedWord> expected;
};

Route WithInputs(Route route, std::vector<uint64_t> inputs) {
    route.inputs = std::move(inputs);
    return route;
}
Route Muting(Route route, std::vector<uint64_t> muted) {
    route.mutedOutputs = std::move(muted);
    return route;
}
Route Disabled(Route route) {
    route.enabled = false;
    return route;
}

const std::vector<ForwardCase>& ForwardCases() {
    static const std::vector<ForwardCase> cases = {
        {"AllFourStatusesToUsableOutputsOnly",
         {Muting(ClockedRoute(1, kC, {kOutW, kOutX, kOutZ, kOutY, kC}), {kOutW})},
         {{1000.0, kHashC, Rt(kStart), 5},
          {1001.0, kHashC, Rt(kTick), 6},
          {1002.0, kHashC, Rt(kStop), 7},
          {1003.0, kHashC, Rt(kContinue), 8}},
         {{kOutX, kC, Rt(kStart), 5},
          {kOutY, kC, Rt(kStart, 5), 5},
          {kOutX, kC, Rt(kTick), 6},
          {kOutY, kC, Rt(kTick, 5), 6},
          {kOutX, kC, Rt(kStop), 7},
          {kOutY, kC, Rt(kStop, 5), 7},
          {kOutX, kC, Rt(kContinue), 8},
          {kOutY, kC, Rt(kContinue, 5), 8}}},
        {"AnyGroupPortKeepsThePacketsGroup",
         {ClockedRoute(1, kC, {kOutX})},
         {{1000.0, kHashC, Rt(kTick, 9), 1}},
         {{kOutX, kC, Rt(kTick, 9), 1}}},
        {"EveryClockedRouteInListOrder",
         {ClockedRoute(1, kC, {kOutY}), ClockedRoute(2, kD), ClockedRoute(3, kC, {kOutX})},
         {{1000.0, kHashC, Rt(kTick), 1}},
         {{kOutY, kC, Rt(kTick, 5), 1}, {kOutX, kC, Rt(kTick), 1}}},
        {"OtherEndpointDrivesNothing", {ClockedRoute(1, kC)}, {{1000.0, kHashD, Rt(kTick), 1}}, {}},
        // The clock port is one of the route's inputs, but the route runs on the internal clock.
        {"InputOfInternalClockRouteTakesNoClock",
         {WithInputs(ClockedRoute(1, kNoId), {kC})},
         {{1000.0, kHashC, Rt(kTick), 1}, {1001.0, kHashC, Rt(kStart), 2}},
         {}},
        {"InputOfRouteClockedElsewhereTakesNoClock",
         {WithInputs(ClockedRoute(1, kD), {kC})},
         {{1000.0, kHashC, Rt(kTick), 1}},
         {}},
        {"PortGroupMustMatch",
         {ClockedRoute(1, kG)},
         {{1000.0, kHashG, Rt(kTick, 3), 1}, {1001.0, kHashG, Rt(kTick, 2), 2}},
         {{kOutX, kG, Rt(kTick, 2), 2}}},
        {"TwoWordClockPacketDropped", {ClockedRoute(1, kC)}, {{1000.0, kHashC, Rt(kTick), 1, 2}}, {}},
        {"RouteFilterSelects",
         {ClockedRoute(1, kC, {kOutY}), ClockedRoute(2, kC, {kOutX})},
         {{1000.0, kHashC, Rt(kTick), 1, 1, 2}, {1001.0, kHashC, Rt(kTick), 2, 1, 9}},
         {{kOutX, kC, Rt(kTick), 1}}},
        {"DisabledClockPortSkipped", {ClockedRoute(1, kE)}, {{1000.0, kHashE, Rt(kTick), 1}}, {}},
        {"UnavailableClockPortSkipped", {ClockedRoute(1, kF)}, {{1000.0, kHashF, Rt(kTick), 1}}, {}},
        {"OutputPortAsClockInputSkipped", {ClockedRoute(1, kO)}, {{1000.0, kHashO, Rt(kTick), 1}}, {}},
        {"UnknownClockPortSkipped", {ClockedRoute(1, 999)}, {{1000.0, kHashC, Rt(kTick), 1}}, {}},
        {"DisabledRouteForwardsNothing",
         {Disabled(ClockedRoute(1, kC)), ClockedRoute(2, kC, {kOutY})},
         {{1000.0, kHashC, Rt(kStart), 1}},
         {{kOutY, kC, Rt(kStart, 5), 1}}},
        // Active sensing is no clock message: it takes the ordinary path through the inputs.
        {"OtherRealTimeMessagesRouteOrdinarily",
         {WithInputs(ClockedRoute(1, kC, {kOutX}), {kC}), ClockedRoute(2, kC, {kOutY})},
         {{1000.0, kHashC, Rt(0xFE), 1}},
         {{kOutX, kC, Rt(0xFE), 1}}},
    };
    return cases;
}

TEST_F(ExternalClockTest, ForwardsToOutputs) {
    for (const ForwardCase& c : ForwardCases()) {
        SCOPED_TRACE(c.name);
        TheMidiThreadState().routeRuntimes.clear();
        UseRoutes(c.routes);
        const std::vector<ClockedWord> sent = Deliver(c.inputs);
        EXPECT_EQ(sent, c.expected) << Describe(sent);
    }
}

TEST_F(ExternalClockTest, DisabledRouteDropsItsArpeggiators) {
    UseRoutes({ClockedRoute(1, kC)});
    Deliver({{1000.0, kHashC, Rt(kStart), 1}});
    State(1).arpeggiators = {MidPatternArpeggiator(7)};
    UseRoutes({Disabled(ClockedRoute(1, kC))});
    Deliver({{1010.0, kHashC, Rt(kTick), 2}});
    EXPECT_TRUE(State(1).arpeggiators.empty());
    EXPECT_EQ(State(1).pulsePosition, 0u);  // nothing else happens on a disabled route
}

// ----------------------------------------------------------------------------- change of clock source

TEST_F(ExternalClockTest, ChangeOfClockSourceResetsTheRoute) {
    UseRoutes({ClockedRoute(1, kC)});
    std::vector<ClockIn> clocks = {{1000.0, kHashC, Rt(kStart), 1000000}};
    for (int k = 1; k <= 30; ++k) clocks.push_back({1000.0 + k * 20.0, kHashC, Rt(kTick), 1000000 + k * 200000ull});
    clocks.push_back({1620.0, kHashC, Rt(kStop), 7300000});
    Deliver(clocks);
    ASSERT_EQ(State(1).beatLengthMs, 480u);
    ASSERT_TRUE(State(1).beatLengthMeasured);
    ASSERT_TRUE(State(1).clockStopped);
    ASSERT_EQ(State(1).averagePulseTicks, 200000u);
    State(1).arpeggiators = {MidPatternArpeggiator(7)};

    // The switch is first seen by D's message: the stop of C and everything measured from C go.
    // C stays an input of the route: the arpeggiator's key came from it and is still held.
    UseRoutes({WithInputs(ClockedRoute(1, kD), {kC})});
    const std::vector<ClockedWord> sent = Deliver({{5010.0, kHashD, Rt(kContinue), 90100000}});
    const std::vector<ClockedWord> expected = {{kOutX, kD, Rt(kContinue), 90100000}};
    EXPECT_EQ(sent, expected) << Describe(sent);
    const RouteRuntimeState& state = State(1);
    EXPECT_EQ(state.clockSourceId, kD);
    EXPECT_FALSE(state.clockStopped);
    EXPECT_EQ(state.pulsePosition, 0u);
    EXPECT_EQ(state.ticksPerMs, 0.0);
    EXPECT_EQ(state.averagePulseTicks, 0u);
    EXPECT_EQ(state.lastClockTimestamp, 0u);
    EXPECT_EQ(state.lastClockMs, 0u);
    EXPECT_FALSE(state.beatLengthMeasured);
    EXPECT_EQ(state.beatLengthMs, 480u);  // shown until D measures its own
    EXPECT_EQ(state.lastQuarterMs, 5010u);
    ASSERT_EQ(state.arpeggiators.size(), 1u);
    EXPECT_EQ(state.arpeggiators[0].pulseAccumulator, 0u);
    EXPECT_EQ(state.arpeggiators[0].timingOffset, 0);
    EXPECT_FALSE(state.arpeggiators[0].timingOffsetReady);
    EXPECT_EQ(state.arpeggiators[0].stepIndex, 5u);  // the step position is left to a start
}

TEST_F(ExternalClockTest, SourceChangeSeenFirstByTheInternalClockForgetsTheOldMeasurement) {
    UseRoutes({ClockedRoute(1, kC)});
    std::vector<ClockIn> clocks = {{1000.0, kHashC, Rt(kStart), 1000000}};
    for (int k = 1; k <= 30; ++k) clocks.push_back({1000.0 + k * 20.0, kHashC, Rt(kTick), 1000000 + k * 200000ull});
    clocks.push_back({1620.0, kHashC, Rt(kStop), 7300000});
    Deliver(clocks);
    ASSERT_TRUE(State(1).clockStopped);
    ASSERT_EQ(State(1).averagePulseTicks, 200000u);

    UseRoutes({ClockedRoute(1, kD)});
    RefreshMidiThreadSnapshots();
    RunInternalClock(5000.0);
    const RouteRuntimeState& state = State(1);
    EXPECT_EQ(state.clockSourceId, kD);
    EXPECT_FALSE(state.clockStopped);
    EXPECT_EQ(state.averagePulseTicks, 0u);
    EXPECT_EQ(state.lastClockTimestamp, 0u);
    EXPECT_FALSE(state.beatLengthMeasured);
}

TEST_F(ExternalClockTest, FirstQuarterAfterSourceChangeMeasuresNothing) {
    UseRoutes({ClockedRoute(1, kC)});
    Deliver({{1000.0, kHashC, Rt(kStart)}, {1010.0, kHashC, Rt(kStop)}});
    ASSERT_TRUE(State(1).clockStopped);
    UseRoutes({ClockedRoute(1, kD)});
    std::vector<ClockIn> clocks;
    for (int k = 1; k <= 24; ++k) clocks.push_back({2000.0 + k * 25.0, kHashD, Rt(kTick)});
    Deliver(clocks);
    EXPECT_FALSE(State(1).beatLengthMeasured);
    EXPECT_EQ(State(1).beatLengthMs, 500u);
    EXPECT_EQ(State(1).lastQuarterMs, 2600u);
    EXPECT_FALSE(State(1).clockStopped);  // a new source is not held by the old one's stop
    clocks.clear();
    for (int k = 25; k <= 48; ++k) clocks.push_back({2000.0 + k * 25.0, kHashD, Rt(kTick)});
    Deliver(clocks);
    EXPECT_TRUE(State(1).beatLengthMeasured);
    EXPECT_EQ(State(1).beatLengthMs, 600u);
    EXPECT_EQ(State(1).pulsePosition, 192u);
}

TEST(ExternalClockMessages, OnlyTheFourRealTimeStatusesAreClock) {
    struct Case {
        uint32_t word0;
        bool clock;
    };
    const Case cases[] = {{Rt(0xF8), true},    {Rt(0xFA), true},   {Rt(0xFB), true},  {Rt(0xFC, 7), true},
                          {Rt(0xF9), false},   {Rt(0xFE), false},  {Rt(0xFF), false}, {Rt(0xF2), false},
                          {0x20F80000, false}, {0x00F80000, false}};
    for (const Case& c : cases) EXPECT_EQ(IsClockMessage({c.word0, 0, 0, 0}), c.clock) << std::hex << c.word0;
}

}  // namespace
