// Arpeggiators on the internal clock, end to end: notes posted as received messages, the MIDI
// thread's passes run in virtual time, the generated notes recorded by the fake back end.
//
// Expected packets were worked out from the arpeggiator's rules by a separate script that
// replays them independently (pulses 60000 / (bpm * 24) ms apart from 1000 ms, 4 units a pulse
// into the accumulator, swing, per-pulse lane-timing draws and per-step pitch draws from the
// xorshift64* generator seeded from (processor 0x1234, port 101), the step generator in Up mode,
// gate ends at pulse + gate% * (pulse length * span / 4)), timestamps on the fake's 10 MHz clock
// (llround(ms * 1000) * 10). Word 0 = type<<28 | opcode<<20 | channel<<16 | note<<8 | velocity.
#include "engine/runtime/ArpeggiatorRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/UiRings.h"
#include "tests/engine/EngineRuntimeFakes.h"
#include "tests/engine/EngineTestBuilders.h"

namespace {

using builders::MakePort;
using builders::UsePorts;
using builders::UseRoutes;

constexpr uint64_t kA = 101, kX = 201, kY = 202;
constexpr uint64_t kHashA = 0xA1;
constexpr uint64_t kProcessorId = 0x1234;
constexpr uint64_t kRouteId = 1;

Korvane::Processor Arpeggiator(uint64_t id, uint64_t portId) {
    Korvane::Processor processor;
    processor.uniqueId = id;
    processor.sourcePortId = portId;
    return processor;
}

Route ArpRoute(Korvane::ArpeggiatorSettings settings = {}) {
    Route route;
    route.uniqueId = kRouteId;
    route.inputs = {kA};
    route.outputs = {kX};
    Korvane::Processor processor = Arpeggiator(kProcessorId, kA);
    processor.settings = std::move(settings);
    route.processors = {processor};
    return route;
}

struct Sent {
    uint32_t word0;
    uint64_t timestamp;
    friend bool operator==(const Sent&, const Sent&) = default;
};

std::string Describe(const std::vector<Sent>& sent) {
    std::string text;
    char buffer[64];
    for (const Sent& s : sent) {
        std::snprintf(buffer, sizeof buffer, "{%08X %llu} ", s.word0, static_cast<unsigned long long>(s.timestamp));
        text += buffer;
    }
    return text;
}

class ArpeggiatorRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMidiProcessingQueue();
        InitNoteEventRing();
        InitControllerActivityRings();
        TheMidiThreadState().routeRuntimes.clear();
        ResetClock();
        UsePorts({MakePort(kA, kHashA, PortDirection::Input), MakePort(kX, 0x1, PortDirection::Output),
                  MakePort(kY, 0x2, PortDirection::Output)});
        UseRoutes({});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        BeginMidiThreadLoop(loop);
    }
    void TearDown() override {
        InternalClockBpm.store(120);
        UseRoutes({});
        UsePorts({MakeOnScreenKeyboardPort()});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        ResetClock();
        InitMidiProcessingQueue();
    }
    // A fresh start for the next case of a table: at 1000 ms, nothing sent, the tempo given.
    void StartOver(uint16_t bpm) {
        TearDown();
        SetUp();
        time.Set(1000.0);
        fakes::SentPackets.clear();
        InternalClockBpm.store(bpm);
    }
    static void ResetClock() {
        TheMidiThreadState().clockLastBpm = 0;
        TheMidiThreadState().clockNextPulseMs = -1.0;
        TheMidiThreadState().clockPulseCounter = 0;
    }

    void PostNote(uint8_t note, bool on, uint64_t timestamp = 7) {
        MidiEvent event;
        event.sourcePortId = kHashA;
        event.words = {0x20800000u | (on ? 0x00100000u : 0u) | (uint32_t(note) << 8) | (on ? 100u : 0u), 0, 0, 0};
        event.wordCount = 1;
        event.timestamp = timestamp;
        event.sink = &SendToEndpoint;
        EXPECT_TRUE(PostMidiEvent(std::move(event)));
    }

    // Passes as the thread runs them, in virtual time (see MidiThreadTest).
    void RunPassesUntil(double endMs) {
        while (time.Now() < endMs) {
            const MidiThreadPass pass = RunMidiThreadPass(loop);
            ReleaseRetiredSnapshots();
            if (!pass.tookEvent) time.Advance(std::ceil(pass.waitMs));
        }
    }

    static std::vector<Sent> SentTo(uint64_t outputId) {
        std::vector<Sent> sent;
        for (const auto& packet : fakes::SentPackets)
            if (packet.outputPortId == outputId) sent.push_back({packet.words[0], packet.timestamp});
        return sent;
    }

    fakes::VirtualTime time{1000.0};
    fakes::RecordingOutput output;
    MidiThreadLoop loop;
};

// ---------------------------------------------------------------------------- seeding

TEST_F(ArpeggiatorRuntimeTest, StatesAreSeededFromProcessorAndPortAndStartOnTheRateGrid) {
    // 0x1234 ^ (101 + 0x9E3779B97F4A7C15 + (0x1234 << 6) + (0x1234 >> 2)), worked out on the side.
    EXPECT_EQ(ArpeggiatorRngSeed(0x1234, 101), 0x9E3779B97F4F1C33ull);
    // a = 0 and b = -0x9E3779B97F4A7C15 make the formula 0: the fixed replacement.
    EXPECT_EQ(ArpeggiatorRngSeed(0, 0 - 0x9E3779B97F4A7C15ull), 0xA0761D6478BD642Full);

    RouteRuntimeState state;
    state.pulsePosition = 100;
    Korvane::Processor processor = Arpeggiator(7, kA);
    processor.settings.stepRateIndex = 3;  // 1/8 = 48
    ArpeggiatorRuntimeState& created = GetArpeggiatorState(state, processor, kA);
    EXPECT_EQ(created.pulseAccumulator, 4u);  // 100 mod 48
    EXPECT_EQ(created.rngState, ArpeggiatorRngSeed(7, kA));
    EXPECT_EQ(&GetArpeggiatorState(state, processor, kA), &state.arpeggiators[0]);
    EXPECT_EQ(state.arpeggiators.size(), 1u);
}

// ---------------------------------------------------------------------------- playing

struct TempoCase {
    const char* name;
    uint16_t bpm;
    Korvane::ArpeggiatorSettings settings;
    double endMs;  // just after the 36th pulse
    std::vector<Sent> expected;
};

Korvane::ArpeggiatorSettings RandomSettings() {
    Korvane::ArpeggiatorSettings settings;
    settings.stepPitchRandomnessMin = {-2, -2, -2, -2};
    settings.stepPitchRandomnessMax = {2, 2, 2, 2};
    settings.stepTimingRandomnessMinMs = {-40, -40, -40, -40};
    settings.stepTimingRandomnessMaxMs = {40, 40, 40, 40};
    return settings;
}

Korvane::ArpeggiatorSettings SwingGateSettings(uint8_t swing, std::vector<uint8_t> gates) {
    Korvane::ArpeggiatorSettings settings;
    settings.swingPercent = swing;
    settings.stepGateLength = std::move(gates);
    return settings;
}

const std::vector<TempoCase>& TempoCases() {
    static const std::vector<TempoCase> cases = {
        // Default pattern (offsets 0 4 7 12) over C E G: 60 68 74 72 64 71, a step every 6 pulses.
        {"Plain120",
         120,
         {},
         1730.1666666666642,
         {{0x20903C64, 11041670},
          {0x20803C00, 12291670},
          {0x20904464, 12291670},
          {0x20804400, 13541670},
          {0x20904A64, 13541670},
          {0x20804A00, 14791670},
          {0x20904864, 14791670},
          {0x20804800, 16041670},
          {0x20904064, 16041670},
          {0x20804000, 17291670},
          {0x20904764, 17291670}}},
        // Pitch draws of -2..2 on every step and lane-timing draws of -40..40 ms on every pulse.
        {"Random90",
         90,
         RandomSettings(),
         1973.222222222224,
         {{0x20903C64, 11388890},
          {0x20803C00, 12777780},
          {0x20904364, 12777780},
          {0x20804300, 14166670},
          {0x20904C64, 14166670},
          {0x20804C00, 15833330},
          {0x20904A64, 15833330},
          {0x20804A00, 17500000},
          {0x20904164, 17500000},
          {0x20804100, 19166670},
          {0x20904764, 19166670}}},
        {"Random120",
         120,
         RandomSettings(),
         1730.1666666666642,
         {{0x20903C64, 11041670},
          {0x20803C00, 12083330},
          {0x20904364, 12083330},
          {0x20804300, 13125000},
          {0x20904C64, 13125000},
          {0x20804C00, 13958330},
          {0x20904864, 13958330},
          {0x20804800, 15416670},
          {0x20903F64, 15416670},
          {0x20803F00, 16250000},
          {0x20904664, 16250000}}},
        {"Random150",
         150,
         RandomSettings(),
         1584.3333333333358,
         {{0x20903C64, 10666670},
          {0x20803C00, 11666670},
          {0x20904364, 11666670},
          {0x20804300, 12500000},
          {0x20904C64, 12500000},
          {0x20804C00, 13166670},
          {0x20904864, 13166670},
          {0x20804800, 13833330},
          {0x20904164, 13833330},
          {0x20804100, 14833330},
          {0x20904964, 14833330},
          {0x20804900, 15666670},
          {0x20904464, 15666670}}},
        // Swing 100: waits of 36 and 12 units (187.5 and 62.5 ms); gate 50 % ends a note at
        // pulse + 93.75 or 31.25 ms, or at the next step when that comes first.
        {"Swing100Gate50",
         120,
         SwingGateSettings(100, {50, 50, 50, 50}),
         1730.1666666666642,
         {{0x20903C64, 11666670},
          {0x20803C00, 12291670},
          {0x20904464, 12291670},
          {0x20804400, 12604170},
          {0x20904A64, 14166670},
          {0x20804A00, 14791670},
          {0x20904864, 14791670},
          {0x20804800, 15104170},
          {0x20904064, 16666670},
          {0x20804000, 17291670},
          {0x20904764, 17291670}}},
        // Swing 50 (30 and 18 units) at 100 bpm with gates 25 50 75 100: the gate-100 step ends
        // at the next step.
        {"Swing50Gates",
         100,
         SwingGateSettings(50, {25, 50, 75, 100}),
         1976.0,
         {{0x20903C64, 11750000},
          {0x20803C00, 12218750},
          {0x20904464, 12750000},
          {0x20804400, 13312500},
          {0x20904A64, 14750000},
          {0x20804A00, 15750000},
          {0x20904864, 15750000},
          {0x20804800, 17750000},
          {0x20904064, 17750000},
          {0x20804000, 18218750},
          {0x20904764, 18750000},
          {0x20804700, 19312500}}},
    };
    return cases;
}

TEST_F(ArpeggiatorRuntimeTest, InternalClockArpeggiosNoteByNote) {
    for (const TempoCase& c : TempoCases()) {
        SCOPED_TRACE(c.name);
        StartOver(c.bpm);
        UseRoutes({ArpRoute(c.settings)});
        PostNote(60, true);
        PostNote(64, true);
        PostNote(67, true);
        RunPassesUntil(c.endMs);
        const std::vector<Sent> sent = SentTo(kX);
        EXPECT_EQ(sent, c.expected) << Describe(sent);
        // Every note-off leaves after its note-on.
        for (size_t i = 1; i < sent.size(); ++i) {
            if ((sent[i].word0 & 0x00F00000u) == 0x00800000u) {
                EXPECT_GE(sent[i].timestamp, sent[i - 1].timestamp);
            }
        }
    }
}

// ---------------------------------------------------------------------------- ending notes

struct EndCase {
    const char* name;
    std::function<void(ArpeggiatorRuntimeTest&)> act;  // at 1110, after the first note-on
    std::vector<Sent> expected;
    size_t statesLeft;
};

}  // namespace

// Needs the fixture's members: defined after it.
class ArpeggiatorEndTest : public ArpeggiatorRuntimeTest {
public:
    void Post(uint8_t note, bool on) { PostNote(note, on); }
    void RunUntil(double endMs) { RunPassesUntil(endMs); }
};

namespace {

Route WithoutProcessor() {
    Route route = ArpRoute();
    route.processors.clear();
    return route;
}

Route WithInactiveProcessor() {
    Route route = ArpRoute();
    route.processors[0].active = false;
    return route;
}

}  // namespace

TEST_F(ArpeggiatorEndTest, SoundingNotesEndWhenTheirArpeggiatorGoes) {
    // The first step sounds 60 at pulse 5 (1104.17 ms, 11041670); the next pulse is 1125 ms.
    const std::vector<EndCase> cases = {
        {"ProcessorRemoved",
         [](ArpeggiatorRuntimeTest&) { UseRoutes({WithoutProcessor()}); },
         {{0x20903C64, 11041670}, {0x20803C00, 11250000}},
         0},
        {"ProcessorInactive",
         [](ArpeggiatorRuntimeTest&) { UseRoutes({WithInactiveProcessor()}); },
         {{0x20903C64, 11041670}, {0x20803C00, 11250000}},
         0},
        {"ReleaseProcessorNotesEvent",
         [](ArpeggiatorRuntimeTest&) {
             MidiEvent event;
             event.kind = MidiEventKind::ReleaseProcessorNotes;
             event.route = ArpRoute();
             event.processorId = kProcessorId;
             EXPECT_TRUE(PostMidiEvent(std::move(event)));
             UseRoutes({WithoutProcessor()});
         },
         // At once, but one tick after the note-on it ends.
         {{0x20903C64, 11041670}, {0x20803C00, 11041671}},
         0},
        {"PortLeftTheRoute",
         [](ArpeggiatorRuntimeTest&) {
             Route route = ArpRoute();
             route.inputs.clear();
             UseRoutes({route});
         },
         // The key's release can no longer come: it ends as released, one tick after its
         // note-on (which may still be ahead), once.
         {{0x20903C64, 11041670}, {0x20803C00, 11041671}},
         0},
        {"RouteRemovedThenRestored",
         [](ArpeggiatorRuntimeTest& test) {
             UseRoutes({});
             static_cast<ArpeggiatorEndTest&>(test).RunUntil(1200.0);
             // Back by undo: the key's release was lost while it was gone, so nothing may play.
             UseRoutes({ArpRoute()});
         },
         {{0x20903C64, 11041670}, {0x20803C00, 11041671}},
         0},
        {"RouteDisabled",
         [](ArpeggiatorRuntimeTest&) {
             Route route = ArpRoute();
             route.enabled = false;
             UseRoutes({route});
         },
         {{0x20903C64, 11041670}, {0x20803C00, 11041671}},
         0},
        {"LastKeyReleased",
         [](ArpeggiatorRuntimeTest& test) { static_cast<ArpeggiatorEndTest&>(test).Post(60, false); },
         {{0x20903C64, 11041670}, {0x20803C00, 11041671}},
         1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver(120);
        UseRoutes({ArpRoute()});
        PostNote(60, true);
        RunPassesUntil(1110.0);
        c.act(*this);
        RunPassesUntil(1400.0);
        const std::vector<Sent> sent = SentTo(kX);
        EXPECT_EQ(sent, c.expected) << Describe(sent);
        EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(kRouteId).arpeggiators.size(), c.statesLeft);
    }
}

// ---------------------------------------------------------------------------- ports that go away

namespace {

PortList PortsWith(bool inputAvailable, bool outputAvailable, bool inputEnabled = true) {
    return {MakePort(kA, kHashA, PortDirection::Input, 255, inputEnabled, inputAvailable),
            MakePort(kX, 0x1, PortDirection::Output, 255, true, outputAvailable),
            MakePort(kY, 0x2, PortDirection::Output)};
}

// Replays what one output received from arpeggios of single-note steps: each note-off ends the
// note the last note-on started, and nothing sounds at the end.
void ExpectEveryStepEndedOnItsOwnPitch(const std::vector<Sent>& sent) {
    int sounding[128] = {};
    int lastOn = -1;
    for (const Sent& s : sent) {
        const int pitch = (s.word0 >> 8) & 0x7F;
        if ((s.word0 & 0x00F00000u) == 0x00900000u) {
            ++sounding[pitch];
            lastOn = pitch;
            continue;
        }
        EXPECT_EQ(pitch, lastOn) << Describe(sent);
        EXPECT_GT(sounding[pitch]--, 0) << "note-off of a silent note " << pitch << ": " << Describe(sent);
    }
    for (int pitch = 0; pitch < 128; ++pitch) EXPECT_EQ(sounding[pitch], 0) << "left sounding: " << pitch;
}

}  // namespace

// A synth that drops out mid-arpeggio and comes back: the note-offs it could not take must not
// stay behind, or every later arpeggio ends each step one step late at the previous pitch and
// leaves its last note sounding.
TEST_F(ArpeggiatorRuntimeTest, OutputLostMidArpeggioLeavesLaterArpeggiosWhole) {
    InternalClockBpm.store(120);
    UseRoutes({ArpRoute()});
    PostNote(60, true);
    RunPassesUntil(1800.0);
    ASSERT_FALSE(SentTo(kX).empty());
    UsePorts(PortsWith(true, false));
    const size_t whileGone = SentTo(kX).size();
    RunPassesUntil(3000.0);
    PostNote(60, false);
    RunPassesUntil(3100.0);
    EXPECT_EQ(SentTo(kX).size(), whileGone);  // nothing reaches a port that is not there
    UsePorts(PortsWith(true, true));
    fakes::SentPackets.clear();
    for (int round = 0; round < 4; ++round) {
        PostNote(60, true);
        RunPassesUntil(time.Now() + 600.0);
        PostNote(60, false);
        RunPassesUntil(time.Now() + 100.0);
    }
    const std::vector<Sent> sent = SentTo(kX);
    ASSERT_GE(sent.size(), 16u) << Describe(sent);
    ExpectEveryStepEndedOnItsOwnPitch(sent);
}

// A keyboard that goes away with keys held never sends their releases: the arpeggiator lets go
// of them and ends its note, as if they were released, instead of playing on.
TEST_F(ArpeggiatorRuntimeTest, KeysHeldFromAnInputThatGoesAwayAreReleased) {
    struct Case {
        const char* name;
        uint64_t arpeggiatorPort;  // the input (an input arpeggiator) or the output
        PortList after;
    };
    const Case cases[] = {
        {"InputArpeggiatorInputUnavailable", kA, PortsWith(false, true)},
        {"InputArpeggiatorInputDisabled", kA, PortsWith(true, true, false)},
        {"InputArpeggiatorInputGoneFromTheList", kA, {MakePort(kX, 0x1, PortDirection::Output)}},
        {"OutputArpeggiatorInputUnavailable", kX, PortsWith(false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOver(120);
        Route route = ArpRoute();
        route.processors[0].sourcePortId = c.arpeggiatorPort;
        UseRoutes({route});
        PostNote(60, true);
        PostNote(64, true);
        RunPassesUntil(1300.0);
        ASSERT_FALSE(SentTo(kX).empty());
        const size_t before = SentTo(kX).size();
        UsePorts(c.after);
        RunPassesUntil(3000.0);
        const std::vector<Sent> sent = SentTo(kX);
        for (size_t i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i].word0 & 0x00F00000u, 0x00800000u) << "played on: " << Describe(sent);
        EXPECT_EQ(sent.size(), before + 1) << Describe(sent);  // the sounding step note ends, once
        ExpectEveryStepEndedOnItsOwnPitch(sent);
        for (const ArpeggiatorRuntimeState& arpeggiator : TheMidiThreadState().routeRuntimes.at(kRouteId).arpeggiators)
            EXPECT_TRUE(arpeggiator.heldNotes.empty());
    }
}

// Two notes of one held key sound on an output at once (an earlier step's, not yet ended, and
// this step's): each note-off ends its own note on the pitch it went out on, whatever the
// chains make of the note-off now.
TEST_F(ArpeggiatorRuntimeTest, AStepsNoteOffEndsThatStepsNoteNotTheOldestOfItsKey) {
    const Port x = MakePort(kX, 0x1, PortDirection::Output);
    const Route route = ArpRoute();
    RouteRuntimeState state;
    auto deliver = [&](uint8_t stepNote, uint8_t outputNote, bool on) {
        OutputMessage message;
        message.note.sourcePortId = kA;
        message.note.inputNumber = 1;
        message.note.inputNote = 60;  // the held key of every step
        message.note.note = stepNote;
        message.note.velocity = 51602;
        message.words = MakeNotePacket(false, 0, on, 0, outputNote, on ? 51602 : 0);
        DeliverRoutedEvent(x, route, state, message, &SendToEndpoint);
    };
    deliver(64, 76, true);  // step notes went out an octave up
    deliver(67, 79, true);
    deliver(67, 67, false);  // the octave is gone from the chain by now
    deliver(64, 64, false);
    EXPECT_EQ(SentTo(kX), (std::vector<Sent>{{0x20904C64, 0}, {0x20904F64, 0}, {0x20804F00, 0}, {0x20804C00, 0}}))
        << Describe(SentTo(kX));
    EXPECT_TRUE(state.noteMappings.empty());
}

// ---------------------------------------------------------------------------- outputs

TEST_F(ArpeggiatorRuntimeTest, OutputArpeggiatorNotesReachOnlyLaterArpeggiatorsAndMutedOutputsGetOnlyNoteOffs) {
    // An input arpeggiator plays to X and Y; Y is muted: it gets the note-off, not the note-on.
    Route route = ArpRoute();
    route.outputs = {kX, kY};
    route.mutedOutputs = {kY};
    InternalClockBpm.store(120);
    UseRoutes({route});
    PostNote(60, true);
    RunPassesUntil(1235.0);
    EXPECT_EQ(SentTo(kX), (std::vector<Sent>{{0x20903C64, 11041670}, {0x20803C00, 12291670}, {0x20904064, 12291670}}));
    EXPECT_EQ(SentTo(kY), (std::vector<Sent>{{0x20803C00, 12291670}}));

    // Direct capture on an output: processors P1, P2 on X. A note generated by P1 (key P1) is
    // offered to P2 only; P1 never takes back its own note.
    RouteRuntimeState state;
    Route out;
    out.uniqueId = 9;
    out.outputs = {kX};
    out.processors = {Arpeggiator(1, kX), Arpeggiator(2, kX)};
    HeldNote note;
    note.sourcePortId = kA;
    note.inputNumber = 1;
    note.inputChannel = note.channel = 0;
    note.inputNote = note.note = 60;
    note.velocity = 51602;
    auto message = [&](const UmpWords& words) {
        OutputMessage m;
        m.words = words;
        m.note = note;
        return m;
    };
    OutputMessage on = message({0x20903C64, 0, 0, 0});
    EXPECT_TRUE(ApplyRouteModifiers(out, state, kX, on, 1, &SendToEndpoint));
    ASSERT_EQ(state.arpeggiators.size(), 1u);
    EXPECT_EQ(state.arpeggiators[0].processorId, 2u);
    EXPECT_EQ(state.arpeggiators[0].heldNotes.size(), 1u);
    // Key 0: the first processor takes it.
    on = message({0x20903C64, 0, 0, 0});
    EXPECT_TRUE(ApplyRouteModifiers(out, state, kX, on, 0, &SendToEndpoint));
    ASSERT_EQ(state.arpeggiators.size(), 2u);
    EXPECT_EQ(state.arpeggiators[1].processorId, 1u);
    // The note-off finds its held note in P1's state and empties it.
    OutputMessage off = message({0x20803C00, 0, 0, 0});
    EXPECT_TRUE(ApplyRouteModifiers(out, state, kX, off, 0, &SendToEndpoint));
    EXPECT_TRUE(state.arpeggiators[1].heldNotes.empty());
    // A key filter that excludes the note lets it pass.
    out.processors[0].settings.keyMask.max = 59;
    out.processors[1].settings.keyMask.max = 59;
    OutputMessage on2 = message({0x20903C64, 0, 0, 0});
    EXPECT_FALSE(ApplyRouteModifiers(out, state, kX, on2, 0, &SendToEndpoint));
}

TEST_F(ArpeggiatorRuntimeTest, GeneratedNotesCreatingStatesMidWalkDoNotDangle) {
    // An input arpeggiator feeds three output arpeggiators on X: each generated note-on creates
    // a state (the list grows while it is being walked). Run long enough for all to play.
    Route route = ArpRoute();
    for (uint64_t id = 10; id < 13; ++id) route.processors.push_back(Arpeggiator(id, kX));
    InternalClockBpm.store(120);
    UseRoutes({route});
    PostNote(60, true);
    PostNote(64, true);
    RunPassesUntil(2000.0);
    const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(kRouteId);
    // The input one, then each output one as the notes of the one before it reached it.
    ASSERT_EQ(state.arpeggiators.size(), 4u);
    EXPECT_EQ(state.arpeggiators[0].processorId, kProcessorId);
    EXPECT_EQ(state.arpeggiators[1].processorId, 10u);
    EXPECT_EQ(state.arpeggiators[2].processorId, 11u);
    EXPECT_EQ(state.arpeggiators[3].processorId, 12u);
    // The last output arpeggiator's notes went out; every note-off follows a note-on of its pitch.
    const std::vector<Sent> sent = SentTo(kX);
    ASSERT_FALSE(sent.empty());
    int sounding[128] = {};
    for (const Sent& s : sent) {
        const int pitch = (s.word0 >> 8) & 0x7F;
        if ((s.word0 & 0x00F00000u) == 0x00900000u)
            ++sounding[pitch];
        else
            EXPECT_GT(sounding[pitch]--, 0) << pitch;
    }
}

// ---------------------------------------------------------------------------- one step

namespace {

struct StepCase {
    const char* name;
    uint64_t clockInput;  // all bits set: internal clock
    uint64_t averagePulseTicks;
    double ticksPerMs;
    int16_t delayMs;
    std::vector<uint8_t> gates;
    std::vector<uint8_t> ties;
    int steps;                   // steps played at 5000, 6000, ...
    std::vector<Sent> expected;  // then a release at once (timestamp 0)
};

}  // namespace

TEST_F(ArpeggiatorRuntimeTest, StepTimestampsGateEndsDelayAndTies) {
    const std::vector<StepCase> cases = {
        // External clock, gate 50 %: the note-off goes now, stamped half a span later:
        // 5000 + 50 * (1000 * 24 * 0.25) / 100 = 8000. The release then has nothing to end.
        {"ExternalGate50",
         kA,
         1000,
         0.0,
         0,
         {50, 50, 50, 50},
         {0, 0, 0, 0},
         1,
         {{0x20903C64, 5000}, {0x20803C00, 8000}}},
        // No tempo estimate: the note sounds until the release, one tick after its note-on.
        {"ExternalNoEstimate",
         kA,
         0,
         0.0,
         0,
         {50, 50, 50, 50},
         {0, 0, 0, 0},
         1,
         {{0x20903C64, 5000}, {0x20803C00, 5001}}},
        // 20 ms at 10 000 ticks a ms: 200 000 ticks later.
        {"Delay20", kA, 0, 10000.0, 20, {100}, {}, 1, {{0x20903C64, 205000}, {0x20803C00, 205001}}},
        {"DelayWithoutEstimate", kA, 0, 0.0, 20, {100}, {}, 1, {{0x20903C64, 5000}, {0x20803C00, 5001}}},
        // A negative delay saturates at 0 (at once); the release follows at once.
        {"NegativeDelaySaturates", kA, 0, 10000.0, -20, {100}, {}, 1, {{0x20903C64, 0}, {0x20803C00, 0}}},
        // Step 0 tied to step 1: one span of 48; the second step is a Tie and sends nothing; the
        // gate end is 5000 + 50 * (1000 * 48 * 0.25) / 100 = 11000.
        {"TieKeepsTheNote",
         kA,
         1000,
         0.0,
         0,
         {50, 50, 50, 50},
         {1, 0, 0, 0},
         2,
         {{0x20903C64, 5000}, {0x20803C00, 11000}}},
        // Without ties the second step plays C+4 and ends C at its own timestamp first (no gate: 100).
        {"StepEndsThePrevious",
         kA,
         0,
         0.0,
         0,
         {100},
         {},
         2,
         {{0x20903C64, 5000}, {0x20803C00, 6000}, {0x20904064, 6000}, {0x20804000, 6001}}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::SentPackets.clear();
        Route route = ArpRoute();
        route.clockInputPortId = c.clockInput;
        Korvane::Processor& processor = route.processors[0];
        processor.settings.globalDelayMs = c.delayMs;
        processor.settings.stepGateLength = c.gates;
        processor.settings.stepTies = c.ties;
        RouteRuntimeState state;
        state.averagePulseTicks = c.averagePulseTicks;
        state.ticksPerMs = c.ticksPerMs;
        ArpeggiatorRuntimeState& arpeggiator = GetArpeggiatorState(state, processor, kA);
        HeldNote held;
        held.sourcePortId = kA;
        held.inputNumber = 1;
        held.inputNote = held.note = 60;
        held.velocity = 51602;  // MIDI 1.0 velocity 100
        arpeggiator.heldNotes = {held};
        for (int k = 0; k < c.steps; ++k)
            PlayArpeggiatorStep(route, state, state.arpeggiators[0], processor, 5000 + 1000 * static_cast<uint64_t>(k),
                                RoutedNoteOutput(&SendToEndpoint));
        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[0], 0, RoutedNoteOutput(&SendToEndpoint));
        const std::vector<Sent> sent = SentTo(kX);
        EXPECT_EQ(sent, c.expected) << Describe(sent);
        EXPECT_FALSE(state.arpeggiators[0].gateOpen);
        EXPECT_TRUE(state.arpeggiators[0].soundingNotes.empty());
    }
}

TEST_F(ArpeggiatorRuntimeTest, InternalGateEndFollowsTheDelayedNotesAndVelocityNeverFallsToARelease) {
    struct Case {
        int16_t delayMs;
        uint64_t expectedOn;
        double expectedEndMs;  // lastPulseMs + delay + 50 * (60000 / (120 * 24) * 24 * 0.25) / 100
    };
    for (const Case& c : {Case{0, 5000, 1062.5}, Case{20, 205000, 1082.5}}) {
        SCOPED_TRACE(c.delayMs);
        fakes::SentPackets.clear();
        InternalClockBpm.store(120);
        Route route = ArpRoute();
        Korvane::Processor& processor = route.processors[0];
        processor.settings.globalDelayMs = c.delayMs;
        processor.settings.stepGateLength = {50};
        RouteRuntimeState state;
        state.ticksPerMs = 10000.0;
        state.lastPulseMs = 1000.0;
        HeldNote held;
        held.sourcePortId = kA;
        held.inputNumber = 1;
        held.inputNote = held.note = 60;
        held.velocity = 1;  // lowest: MIDI 1.0 (1 * 127 + 32767) / 65535 = 0, sent as 1
        GetArpeggiatorState(state, processor, kA).heldNotes = {held};
        PlayArpeggiatorStep(route, state, state.arpeggiators[0], processor, 5000, RoutedNoteOutput(&SendToEndpoint));
        EXPECT_EQ(SentTo(kX), (std::vector<Sent>{{0x20903C01, c.expectedOn}}));
        EXPECT_EQ(state.arpeggiators[0].pendingGateEndMs, c.expectedEndMs);
        EXPECT_TRUE(state.arpeggiators[0].gateEndScheduled);
        // Not yet ended: a release ends it one tick after its note-on.
        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[0], 0, RoutedNoteOutput(&SendToEndpoint));
        EXPECT_EQ(SentTo(kX).back(), (Sent{0x20803C00, c.expectedOn + 1}));
    }
}

TEST_F(ArpeggiatorRuntimeTest, InputCaptureFiltersHoldsSortedAndReleases) {
    Route route = ArpRoute();
    Korvane::Processor inactive = Arpeggiator(5, kA);
    inactive.active = false;
    route.processors.insert(route.processors.begin(), inactive);  // skipped: not active
    route.processors[1].settings.channelMask = 0xFFFB;            // channel 2 excluded
    RouteRuntimeState state;
    auto on = [](uint8_t channel, uint8_t key, uint8_t velocity) {
        return UmpWords{0x20900000u | (uint32_t(channel) << 16) | (uint32_t(key) << 8) | velocity, 0, 0, 0};
    };
    auto off = [](uint8_t channel, uint8_t key) {
        return UmpWords{0x20800000u | (uint32_t(channel) << 16) | (uint32_t(key) << 8), 0, 0, 0};
    };
    auto capture = [&](const UmpWords& words) {
        return CaptureInputArpeggiatorNote(route, state, kA, 0, words, 7, RoutedNoteOutput(&SendToEndpoint));
    };

    EXPECT_FALSE(capture(on(2, 60, 100)));  // channel filter
    EXPECT_FALSE(capture(on(0, 20, 100)));  // below the key range 21..108
    EXPECT_FALSE(capture(off(0, 60)));      // nothing held
    EXPECT_TRUE(state.arpeggiators.empty());

    EXPECT_TRUE(capture(on(0, 67, 100)));
    EXPECT_TRUE(capture(on(0, 60, 100)));
    EXPECT_TRUE(capture(on(1, 64, 100)));
    EXPECT_TRUE(capture(on(1, 64, 50)));  // same key again: replaced, velocity (50 * 65535 + 63) / 127
    ASSERT_EQ(state.arpeggiators.size(), 1u);
    ArpeggiatorRuntimeState& arpeggiator = state.arpeggiators[0];
    EXPECT_EQ(arpeggiator.processorId, kProcessorId);
    ASSERT_EQ(arpeggiator.heldNotes.size(), 3u);
    EXPECT_EQ(arpeggiator.heldNotes[0].note, 60);
    EXPECT_EQ(arpeggiator.heldNotes[1].note, 64);
    EXPECT_EQ(arpeggiator.heldNotes[1].inputChannel, 1);
    EXPECT_EQ(arpeggiator.heldNotes[1].velocity, 25801);
    EXPECT_EQ(arpeggiator.heldNotes[1].inputNumber, 1u);
    EXPECT_EQ(arpeggiator.heldNotes[2].note, 67);

    // A note-on of velocity 0 releases; the processor's state is found even when inactive now.
    arpeggiator.heldCursor = 5;
    route.processors[1].active = false;
    EXPECT_TRUE(capture(on(0, 67, 0)));
    EXPECT_EQ(state.arpeggiators[0].heldNotes.size(), 2u);
    EXPECT_EQ(state.arpeggiators[0].heldCursor, 1u);  // 5 mod 2
    EXPECT_FALSE(capture(off(0, 64)));                // held on channel 1, not 0
    EXPECT_TRUE(capture(off(1, 64)));
    state.arpeggiators[0].stepIndex = 3;
    EXPECT_TRUE(capture(off(0, 60)));  // the last key: the pattern starts over
    EXPECT_TRUE(state.arpeggiators[0].heldNotes.empty());
    EXPECT_EQ(state.arpeggiators[0].stepIndex, 0u);
    EXPECT_EQ(state.arpeggiators[0].heldCursor, 0u);
}

namespace {

std::vector<uint32_t> OwnSinkWords;

void RecordToOwnSink(const Port&, const Route&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords& words, uint64_t,
                     uint64_t) {
    OwnSinkWords.push_back(words[0]);
}

}  // namespace

// An output arpeggiator that takes a key's release ends its notes through the sink of the event
// that carried the release, as every other message of that event goes.
TEST_F(ArpeggiatorRuntimeTest, OutputArpeggiatorReleaseGoesToTheEventsOwnSink) {
    Route route;
    route.uniqueId = kRouteId;
    route.inputs = {kA};
    route.outputs = {kX};
    route.processors = {Arpeggiator(kProcessorId, kX)};
    InternalClockBpm.store(120);
    UseRoutes({route});
    auto post = [](uint32_t word0) {
        MidiEvent event;
        event.sourcePortId = kHashA;
        event.words = {word0, 0, 0, 0};
        event.wordCount = 1;
        event.sink = &RecordToOwnSink;
        EXPECT_TRUE(PostMidiEvent(std::move(event)));
    };
    OwnSinkWords.clear();
    post(0x20903C64);
    RunPassesUntil(1235.0);
    ASSERT_FALSE(SentTo(kX).empty());   // the clock's steps went to the back end
    ASSERT_TRUE(OwnSinkWords.empty());  // the note-on was taken by the arpeggiator
    fakes::SentPackets.clear();
    post(0x20803C00);
    while (RunMidiThreadPass(loop).tookEvent) ReleaseRetiredSnapshots();
    ASSERT_EQ(OwnSinkWords.size(), 1u);  // the sounding step note (an offset of the key) ends
    EXPECT_EQ(OwnSinkWords[0] & 0xFFF000FFu, 0x20800000u) << std::hex << OwnSinkWords[0];
    EXPECT_TRUE(SentTo(kX).empty()) << Describe(SentTo(kX));
}
