// End to end: events posted with PostMidiEvent, carried out by the MIDI thread's passes in
// virtual time, sent through the recording back end. Expected packets are worked out by hand
// from the routing rules: word 0 = type<<28 | group<<24 | opcode<<20 | channel<<16 | data1<<8 | data2.
#include "engine/shaping/LuaModifier.h"
#include "engine/runtime/Routing.h"

#include <gtest/gtest.h>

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
using builders::MakeRoute;
using builders::UsePorts;
using builders::UseRoutes;

// Ports: inputs A and B (B only on group 4), remote-control input R, outputs X (any group) and
// Y (group 5), an output Z that is disabled.
constexpr uint64_t kA = 101, kB = 102, kR = 103, kX = 201, kY = 202, kZ = 203;
constexpr uint64_t kHashA = 0xA1, kHashB = 0xB2, kHashR = 0xC3;

PortList TestPorts() {
    return {MakePort(kA, kHashA, PortDirection::Input, 255), MakePort(kB, kHashB, PortDirection::Bidirectional, 4),
            MakePort(kR, kHashR, PortDirection::Input, 255), MakePort(kX, 0x1, PortDirection::Output, 255),
            MakePort(kY, 0x2, PortDirection::Output, 5),     MakePort(kZ, 0x3, PortDirection::Output, 255, false)};
}

Korvane::Modifier Transpose(int8_t semitones) {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Transpose;
    modifier.transpose = semitones;
    return modifier;
}

Korvane::Modifier CMajorScale() {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Scale;
    modifier.scaleRoot = 0;
    modifier.scaleType = 1;  // major
    modifier.scaleSnappingMode = ScaleSnappingMode::NearestUp;
    return modifier;
}

// Linear curve through (0,0) and (127,64): x becomes x * 64 / 127.
Korvane::Modifier HalvingCurve(Korvane::ModifierType type) {
    Korvane::Modifier modifier;
    modifier.type = type;
    modifier.curveType = Korvane::CurveType::Custom;
    modifier.calibrationInterpolation = CurveInterpolation::Linear;
    modifier.curvePoints = {{0, 0}, {127, 64}};
    return modifier;
}

Korvane::Modifier ChannelTo(uint8_t channel) {
    Korvane::Modifier modifier;
    modifier.type = Korvane::ModifierType::Channel;
    modifier.channelOut = channel;
    return modifier;
}

struct Input {
    uint64_t hash = kHashA;
    UmpWords words{};
    uint64_t wordCount = 1;
    uint64_t routeFilter = kAll;
};

// MIDI 1.0 channel voice packet of group 0 unless given.
Input M1(uint32_t word0, uint64_t hash = kHashA) { return {hash, {word0, 0, 0, 0}, 1, kAll}; }
Input M2(uint32_t word0, uint32_t word1, uint64_t hash = kHashA) { return {hash, {word0, word1, 0, 0}, 2, kAll}; }

struct RoutedWord {
    uint64_t output;
    uint32_t word0;
    uint32_t word1 = 0;
    uint64_t wordCount = 1;
    friend bool operator==(const RoutedWord&, const RoutedWord&) = default;
};

std::string Describe(const std::vector<RoutedWord>& sent) {
    std::string text;
    char buffer[80];
    for (const RoutedWord& s : sent) {
        std::snprintf(buffer, sizeof buffer, "{%llu %08X %08X %llu} ", static_cast<unsigned long long>(s.output),
                      s.word0, s.word1, static_cast<unsigned long long>(s.wordCount));
        text += buffer;
    }
    return text;
}

class RoutingTest : public ::testing::Test {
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
        RemoteControlInputPortId.store(kNoId);
        PendingRemoteProgram.store(-1);
        BeginMidiThreadLoop(loop);
    }
    void TearDown() override {
        UseRoutes({});
        UsePorts({MakeOnScreenKeyboardPort()});
        ReleaseMidiThreadSnapshots();
        ReleaseRetiredSnapshots();
        TheMidiThreadState().routeRuntimes.clear();
        RemoteControlInputPortId.store(kNoId);
        PendingRemoteProgram.store(-1);
        InitMidiProcessingQueue();
    }

    // Posts the inputs and runs passes until the queue is empty; returns what the back end sent.
    std::vector<RoutedWord> Run(const std::vector<Input>& inputs) {
        fakes::SentPackets.clear();
        for (const Input& input : inputs) {
            MidiEvent event;
            event.sourcePortId = input.hash;
            event.words = input.words;
            event.wordCount = input.wordCount;
            event.timestamp = 7;
            event.routeFilterId = input.routeFilter;
            event.sink = &SendToEndpoint;
            EXPECT_TRUE(PostMidiEvent(std::move(event)));
        }
        while (RunMidiThreadPass(loop).tookEvent) ReleaseRetiredSnapshots();
        ReleaseRetiredSnapshots();
        std::vector<RoutedWord> sent;
        for (const auto& packet : fakes::SentPackets)
            sent.push_back({packet.outputPortId, packet.words[0], packet.words[1], packet.wordCount});
        return sent;
    }

    fakes::VirtualTime time{1000.0};
    fakes::RecordingOutput output;
    MidiThreadLoop loop;
};

struct RoutingCase {
    const char* name;
    std::function<RouteList()> routes;
    std::vector<Input> inputs;
    std::vector<RoutedWord> expected;
};

Route WithRouteChain(Route route, std::vector<Korvane::Modifier> chain, bool active = true) {
    route.modifiers = std::move(chain);
    route.modifiersActive = active;
    return route;
}

const std::vector<RoutingCase>& RoutingCases() {
    static const std::vector<RoutingCase> cases = {
        {"NoteToOneOutput", [] { return RouteList{MakeRoute(1, {kA}, {kX})}; }, {M1(0x20903C64)}, {{kX, 0x20903C64}}},
        {"OutputGroupWrittenAfterChains",
         [] {
             return RouteList{MakeRoute(1, {kA}, {kX, kY})};
         },
         {M1(0x20903C64)},
         {{kX, 0x20903C64}, {kY, 0x25903C64}}},
        {"DisabledOutputPortGetsNothing",
         [] {
             return RouteList{MakeRoute(1, {kA}, {kZ, kX})};
         },
         {M1(0x20903C64)},
         {{kX, 0x20903C64}}},
        {"MutedInputPassesOnlyReleases",
         [] {
             Route route = MakeRoute(1, {kA}, {kX});
             route.mutedInputs = {kA};
             return RouteList{route};
         },
         // note-on 100, note-on 0, note-off, sustain 1, sustain 0, sostenuto 0, hold 2 at 0, CC 7 at 0,
         // channel pressure 0, channel pressure 3, poly pressure 0
         {M1(0x20903C64), M1(0x20903C00), M1(0x20803C40), M1(0x20B04001), M1(0x20B04000), M1(0x20B04200),
          M1(0x20B04500), M1(0x20B00700), M1(0x20D00000), M1(0x20D00300), M1(0x20A03C00)},
         {{kX, 0x20903C00},
          {kX, 0x20803C40},
          {kX, 0x20B04000},
          {kX, 0x20B04200},
          {kX, 0x20B04500},
          {kX, 0x20D00000},
          {kX, 0x20A03C00}}},
        {"MutedInputMidi2ReleasesOnly",
         [] {
             Route route = MakeRoute(1, {kA}, {kX});
             route.mutedInputs = {kA};
             return RouteList{route};
         },
         {M2(0x40903C00, 0x00010000), M2(0x40903C00, 0x0000FFFF), M2(0x40B04000, 0x00000001),
          M2(0x40B04000, 0x00000000)},
         {{kX, 0x40903C00, 0x0000FFFF, 2}, {kX, 0x40B04000, 0, 2}}},
        {"MutedOutputGetsNoteOffsNotNoteOns",
         [] {
             Route route = MakeRoute(1, {kA}, {kX, kY});
             route.mutedOutputs = {kX};
             return RouteList{route};
         },
         {M1(0x20903C64), M1(0x20803C40), M1(0x20B04000), M1(0x20B04040)},
         {{kY, 0x25903C64}, {kX, 0x20803C40}, {kY, 0x25803C40}, {kX, 0x20B04000}, {kY, 0x25B04000}, {kY, 0x25B04040}}},
        {"DuplicateInputHandlesOncePerListing",
         [] {
             return RouteList{MakeRoute(1, {kA, kA}, {kX})};
         },
         {M1(0x20903C64), M1(0x20803C00)},
         {{kX, 0x20903C64}, {kX, 0x20903C64}, {kX, 0x20803C00}, {kX, 0x20803C00}}},
        {"RoutesInListOrderDisabledSkipped",
         [] {
             Route off = MakeRoute(3, {kA}, {kX});
             off.enabled = false;
             return RouteList{MakeRoute(1, {kA}, {kY}), off, MakeRoute(2, {kA}, {kX})};
         },
         {M1(0x20903C64)},
         {{kY, 0x25903C64}, {kX, 0x20903C64}}},
        {"RouteFilterPicksOneRoute",
         [] {
             return RouteList{MakeRoute(1, {kA}, {kY}), MakeRoute(2, {kA}, {kX})};
         },
         {Input{kHashA, {0x20903C64, 0, 0, 0}, 1, 2}},
         {{kX, 0x20903C64}}},
        {"OtherEndpointReachesNothing",
         [] { return RouteList{MakeRoute(1, {kA}, {kX})}; },
         {M1(0x20903C64, kHashB)},
         {}},
        {"PortGroupFiltersIncomingGroup",
         [] { return RouteList{MakeRoute(1, {kB}, {kX})}; },
         {M1(0x20903C64, kHashB), M1(0x24903C64, kHashB)},
         {{kX, 0x24903C64}}},
        {"WrongWordCountsDroppedType3Routed",
         [] { return RouteList{MakeRoute(1, {kA}, {kX})}; },
         {Input{kHashA, {0x20903C64, 0, 0, 0}, 2, kAll}, Input{kHashA, {0x40903C00, 0xC8000000, 0, 0}, 1, kAll},
          Input{kHashA, {0x30020102, 0x03040000, 0, 0}, 2, kAll}},
         {{kX, 0x30020102, 0x03040000, 2}}},
        {"Midi2NoteThroughTranspose",
         [] {
             return RouteList{WithRouteChain(MakeRoute(1, {kA}, {kX, kY}), {Transpose(12)})};
         },
         {M2(0x40903C00, 0xC8000000), M2(0x40803C00, 0x12340000)},
         {{kX, 0x40904800, 0xC8000000, 2},
          {kY, 0x45904800, 0xC8000000, 2},
          {kX, 0x40804800, 0x12340000, 2},
          {kY, 0x45804800, 0x12340000, 2}}},
        {"InputPortChainOnlyForItsPort",
         [] {
             Route route = MakeRoute(1, {kA, kB}, {kX});
             route.inputModifiers[kA] = {Transpose(12)};
             return RouteList{route};
         },
         {M1(0x20903C64), M1(0x24903C64, kHashB)},
         {{kX, 0x20904864}, {kX, 0x24903C64}}},
        {"RouteChainOnlyWhenModifiersActive",
         [] {
             return RouteList{WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(12)}, false),
                              WithRouteChain(MakeRoute(2, {kA}, {kY}), {Transpose(12)}, true)};
         },
         {M1(0x20903C64)},
         {{kX, 0x20903C64}, {kY, 0x25904864}}},
        {"OutputPortChainOnlyForItsPort",
         [] {
             Route route = MakeRoute(1, {kA}, {kX, kY});
             route.outputModifiers[kY] = {Transpose(-12)};
             return RouteList{route};
         },
         {M1(0x20903C64)},
         {{kX, 0x20903C64}, {kY, 0x25903064}}},
        // 60 +1 (input) = 61, C major nearest-up (route) = 62, +12 (output) = 74 = 0x4A.
        // Any other order gives 73 or 74 only by chance: route first 60 -> 60 -> 61 -> 73.
        {"ChainsRunInputRouteOutput",
         [] {
             Route route = WithRouteChain(MakeRoute(1, {kA}, {kX}), {CMajorScale()});
             route.inputModifiers[kA] = {Transpose(1)};
             route.outputModifiers[kX] = {Transpose(12)};
             return RouteList{route};
         },
         {M1(0x20903C64)},
         {{kX, 0x20904A64}}},
        {"InactiveModifiersLeaveMessageUnchanged",
         [] {
             Korvane::Modifier off = Transpose(12);
             off.active = false;
             Route route = WithRouteChain(MakeRoute(1, {kA}, {kX}), {off});
             route.outputModifiers[kX] = {off};
             return RouteList{route};
         },
         {M1(0x20903C64)},
         {{kX, 0x20903C64}}},
        // 100 * 64 / 127 = 50.39 -> 50 (0x32); note-off velocity and CC untouched.
        {"VelocityCurveOnlyOnNoteOns",
         [] {
             return RouteList{
                 WithRouteChain(MakeRoute(1, {kA}, {kX}), {HalvingCurve(Korvane::ModifierType::VelocityCurve)})};
         },
         {M1(0x20903C64), M1(0x20803C64), M1(0x20B0077F), M1(0x20D07F00)},
         {{kX, 0x20903C32}, {kX, 0x20803C64}, {kX, 0x20B0077F}, {kX, 0x20D07F00}}},
        // 127 * 64 / 127 = 64 (0x40).
        {"ControlChangeCurveOnlyOnControlChanges",
         [] {
             return RouteList{
                 WithRouteChain(MakeRoute(1, {kA}, {kX}), {HalvingCurve(Korvane::ModifierType::ControlChangeCurve)})};
         },
         {M1(0x20903C7F), M1(0x20B0077F), M1(0x20D07F00)},
         {{kX, 0x20903C7F}, {kX, 0x20B00740}, {kX, 0x20D07F00}}},
        {"AftertouchCurveOnlyOnPressure",
         [] {
             return RouteList{
                 WithRouteChain(MakeRoute(1, {kA}, {kX}), {HalvingCurve(Korvane::ModifierType::AftertouchCurve)})};
         },
         {M1(0x20903C7F), M1(0x20B0077F), M1(0x20D07F00), M1(0x20A03C7F)},
         {{kX, 0x20903C7F}, {kX, 0x20B0077F}, {kX, 0x20D04000}, {kX, 0x20A03C40}}},
        {"ChannelModifierMovesEveryChannelVoiceMessage",
         [] { return RouteList{WithRouteChain(MakeRoute(1, {kA}, {kX}), {ChannelTo(3)})}; },
         {M1(0x20903C64), M1(0x20E00040), M1(0x10F80000)},
         {{kX, 0x20933C64}, {kX, 0x20E30040}}},
        // Two keys quantised to 62 (0x3E): the first note-off is suppressed, the second passes.
        {"ScaleSuppressesNoteOffOfASharedNote",
         [] { return RouteList{WithRouteChain(MakeRoute(1, {kA}, {kX}), {CMajorScale()})}; },
         {M1(0x20903D64), M1(0x20903E64), M1(0x20803D40), M1(0x20803E40)},
         {{kX, 0x20903E64}, {kX, 0x20903E64}, {kX, 0x20803E40}}},
        {"ProgramChangeRoutedLikeAnyOther",
         [] { return RouteList{MakeRoute(1, {kR}, {kX})}; },
         {M1(0x20C00500, kHashR), M2(0x40C00000, 0x07000000, kHashR)},
         {{kX, 0x20C00500}, {kX, 0x40C00000, 0x07000000, 2}}},
    };
    return cases;
}

TEST_F(RoutingTest, MessagesReachTheRightOutputsShapedByTheRightChains) {
    for (const RoutingCase& c : RoutingCases()) {
        SCOPED_TRACE(c.name);
        TheMidiThreadState().routeRuntimes.clear();
        UseRoutes(c.routes());
        const std::vector<RoutedWord> sent = Run(c.inputs);
        EXPECT_EQ(sent, c.expected) << Describe(sent);
        UseRoutes({});
        Run({});
    }
}

TEST_F(RoutingTest, IsReleaseMessageTable) {
    struct Case {
        UmpWords words;
        bool release;
    };
    const Case cases[] = {
        {{0x20803C40}, true},
        {{0x20903C00}, true},
        {{0x20903C01}, false},
        {{0x20A03C00}, true},
        {{0x20A03C01}, false},
        {{0x20D00000}, true},
        {{0x20D00100}, false},
        {{0x20B04000}, true},
        {{0x20B04001}, false},
        {{0x20B04200}, true},
        {{0x20B04500}, true},
        {{0x20B04300}, false},
        {{0x20B00700}, false},
        {{0x20C00000}, false},
        {{0x20E00000}, false},
        {{0x40903C00, 0x0000FFFF}, true},
        {{0x40903C00, 0x00010000}, false},
        {{0x40D00000, 0}, true},
        {{0x40D00000, 1}, false},
        {{0x40B04000, 0}, true},
        {{0x40B04000, 1}, false},
        {{0x40A03C00, 0}, true},
        {{0x10FC0000}, false},
        {{0x30000000}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsReleaseMessage(c.words), c.release) << std::hex << c.words[0];
}

TEST_F(RoutingTest, NoteOffFollowsItsNoteOnAfterTheChainChanged) {
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(12)})});
    EXPECT_EQ(Run({M1(0x20903C64)}), (std::vector<RoutedWord>{{kX, 0x20904864}}));
    // Same route, transpose now +5 and a channel change: the held key still ends on 72, channel 0.
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(5), ChannelTo(2)})});
    EXPECT_EQ(Run({M1(0x20803C40), M1(0x20903C64), M1(0x20803C40)}),
              (std::vector<RoutedWord>{{kX, 0x20804840}, {kX, 0x20924164}, {kX, 0x20824140}}));
    // Route chain switched off while a MIDI 2.0 note sounds.
    EXPECT_EQ(Run({M2(0x40903C00, 0x80000000)}), (std::vector<RoutedWord>{{kX, 0x40924100, 0x80000000, 2}}));
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(5), ChannelTo(2)}, false)});
    EXPECT_EQ(Run({M2(0x40803C00, 0), M2(0x40803C00, 0)}),
              (std::vector<RoutedWord>{{kX, 0x40824100, 0, 2}, {kX, 0x40803C00, 0, 2}}));
}

TEST_F(RoutingTest, RemoteControlProgramChange) {
    struct Case {
        const char* name;
        uint8_t remotePortGroup;
        Input input;
        int32_t pending;
    };
    const Case cases[] = {
        {"Midi1", 255, M1(0x20C00500, kHashR), 5},
        {"Midi2ProgramField", 255, M2(0x40C00000, 0x05000000, kHashR), 5},
        {"Midi2HighBitOfWordIgnored", 255, M2(0x40C00000, 0x8A000000, kHashR), 10},
        {"RouteFilterSuppresses", 255, Input{kHashR, {0x20C00500, 0, 0, 0}, 1, 1}, -1},
        {"OtherEndpoint", 255, M1(0x20C00500, kHashA), -1},
        {"GroupMismatch", 4, M1(0x20C00500, kHashR), -1},
        {"GroupMatch", 4, M1(0x24C00900, kHashR), 9},
        {"NotAProgramChange", 255, M1(0x20B00500, kHashR), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortList ports = TestPorts();
        ports[2].group = c.remotePortGroup;
        UsePorts(ports);
        UseRoutes({MakeRoute(1, {kR}, {kX})});
        RemoteControlInputPortId.store(kR);
        PendingRemoteProgram.store(-1);
        Run({c.input});
        EXPECT_EQ(PendingRemoteProgram.load(), c.pending);
    }
    // No remote-control input: nothing captured, the message still routed.
    UsePorts(TestPorts());
    RemoteControlInputPortId.store(kNoId);
    PendingRemoteProgram.store(-1);
    EXPECT_EQ(Run({M1(0x20C00500, kHashR)}), (std::vector<RoutedWord>{{kX, 0x20C00500}}));
    EXPECT_EQ(PendingRemoteProgram.load(), -1);
}

TEST_F(RoutingTest, ReportsInputNotesRoutedNotesAndControllerActivity) {
    UseRoutes({WithRouteChain(MakeRoute(9, {kA}, {kX}),
                              {Transpose(12), HalvingCurve(Korvane::ModifierType::ControlChangeCurve)})});
    Run({M1(0x20903C64), M1(0x20B0077F), M1(0x20A03C20)});

    VisualizerNoteEvent note;
    ASSERT_TRUE(TakeNoteEvent(note));  // unrouted input note first
    EXPECT_FALSE(note.routed);
    EXPECT_EQ(note.note, 60);
    EXPECT_EQ(note.velocity, 100.0);
    EXPECT_TRUE(note.noteOn);
    EXPECT_EQ(note.portId, kA);
    EXPECT_EQ(note.routeId, kNoId);
    ASSERT_TRUE(TakeNoteEvent(note));
    EXPECT_TRUE(note.routed);
    EXPECT_EQ(note.note, 72);
    EXPECT_EQ(note.inputNote, 60);
    EXPECT_EQ(note.velocity, 100.0);
    EXPECT_EQ(note.inputVelocity, 100.0);  // (100*65535+63)/127 = 51603; (51603*127+32767)/65535 = 100
    EXPECT_EQ(note.portId, kX);
    EXPECT_EQ(note.inputPortId, kA);
    EXPECT_EQ(note.routeId, 9u);
    EXPECT_FALSE(TakeNoteEvent(note));

    ControllerActivityEvent cc;
    ASSERT_TRUE(TakeControlChangeEvent(cc));
    EXPECT_EQ(cc.controller, 7);
    EXPECT_EQ(cc.inputValue, 127.0);
    EXPECT_NEAR(cc.outputValue, 64.0, 1e-9);
    EXPECT_EQ(cc.inputPortId, kA);
    EXPECT_EQ(cc.routeId, 9u);
    EXPECT_FALSE(TakeControlChangeEvent(cc));

    ControllerActivityEvent at;
    ASSERT_TRUE(TakeAftertouchEvent(at));
    EXPECT_EQ(at.controller, 60);  // the key as received, before the transpose
    EXPECT_TRUE(at.polyphonic);
    EXPECT_EQ(at.inputValue, 32.0);
    EXPECT_EQ(at.outputValue, 32.0);
    EXPECT_FALSE(TakeAftertouchEvent(at));
}

TEST_F(RoutingTest, InputReportOffRoutesWithoutUnroutedEvent) {
    UseRoutes({MakeRoute(1, {kA}, {kX})});
    fakes::SentPackets.clear();
    MidiEvent event;
    event.sourcePortId = kHashA;
    event.words = {0x20903C64, 0, 0, 0};
    event.wordCount = 1;
    event.reportInput = false;
    event.sink = &SendToEndpoint;
    ASSERT_TRUE(PostMidiEvent(std::move(event)));
    while (RunMidiThreadPass(loop).tookEvent) {}
    VisualizerNoteEvent note;
    ASSERT_TRUE(TakeNoteEvent(note));
    EXPECT_TRUE(note.routed);
    EXPECT_FALSE(TakeNoteEvent(note));
}

PortList WithPort(uint64_t id, bool available, bool enabled = true) {
    PortList ports = TestPorts();
    for (Port& port : ports)
        if (port.uniqueId == id) {
            port.available = available;
            port.enabled = enabled;
        }
    return ports;
}

PortList WithoutPort(uint64_t id) {
    PortList ports = TestPorts();
    std::erase_if(ports, [&](const Port& port) { return port.uniqueId == id; });
    return ports;
}

// Notes a route sent end once when their path goes away, before the next message is routed:
// the route goes, or the output or input leaves it, or the input port goes away. Notes on an
// output port gone from the list are forgotten (nothing can reach it); on one that cannot send
// now they wait for it (see NotesOnAnOutputThatCannotSendEndWhenItCanAgain).
TEST_F(RoutingTest, NotesOfARemovedDisabledOrChangedRouteEndOnce) {
    struct Case {
        const char* name;
        std::function<RouteList()> after;
        std::vector<RoutedWord> noteOffs;
        size_t mappingsLeft;
        PortList ports = TestPorts();
    };
    // Sounding: 60 on X (72 after the transpose) and on Y (group 5), and a MIDI 2.0 note 62 on X.
    const auto before = [] { return RouteList{WithRouteChain(MakeRoute(1, {kA, kB}, {kX, kY}), {Transpose(12)})}; };
    const std::vector<RoutedWord> allOffs = {
        {kX, 0x20804800}, {kY, 0x25804800}, {kX, 0x40804A00, 0, 2}, {kY, 0x45804A00, 0, 2}};
    const Case cases[] = {
        {"Removed", [] { return RouteList{}; }, allOffs, 0},
        {"Disabled",
         [&] {
             RouteList routes = before();
             routes[0].enabled = false;
             return routes;
         },
         allOffs, 0},
        {"OutputLeft",
         [] {
             return RouteList{WithRouteChain(MakeRoute(1, {kA, kB}, {kX}), {Transpose(12)})};
         },
         {{kY, 0x25804800}, {kY, 0x45804A00, 0, 2}},
         2},
        {"InputLeft",
         [] {
             return RouteList{WithRouteChain(MakeRoute(1, {kB}, {kX, kY}), {Transpose(12)})};
         },
         allOffs, 0},
        {"OtherRouteAdded",
         [&] {
             RouteList routes = before();
             routes.push_back(MakeRoute(2, {kB}, {kX}));
             return routes;
         },
         {},
         4},
        {"InputPortUnavailable", before, allOffs, 0, WithPort(kA, false)},
        {"InputPortDisabled", before, allOffs, 0, WithPort(kA, true, false)},
        {"InputPortGoneFromTheList", before, allOffs, 0, WithoutPort(kA)},
        {"OtherInputPortUnavailable", before, {}, 4, WithPort(kB, false)},
        {"OutputPortUnavailable", before, {}, 4, WithPort(kY, false)},
        {"OutputPortGoneFromTheList", before, {}, 2, WithoutPort(kY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheMidiThreadState().routeRuntimes.clear();
        UsePorts(TestPorts());
        UseRoutes(before());
        ASSERT_EQ(Run({M1(0x20903C64), M2(0x40903E00, 0x80000000)}).size(), 4u);
        UseRoutes(c.after());
        UsePorts(c.ports);
        // An unrelated message from another endpoint triggers the check; it reaches nothing itself.
        EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), c.noteOffs) << Describe(Run({}));
        EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});  // once
        EXPECT_EQ(TheMidiThreadState().routeRuntimes.at(1).noteMappings.size(), c.mappingsLeft);
    }
}

// Notes on an output that cannot send (unavailable: its device or the program's server went; or
// disabled) whose path goes meanwhile end once, when the output can send again: a device that
// stayed may sound them all along. Their output gone from the list instead, they are forgotten.
// An output listed again before the back end's connection to it is made sends nothing yet: the
// note-off goes once the connection is there.
TEST_F(RoutingTest, NotesOnAnOutputThatCannotSendEndWhenItCanAgain) {
    struct Case {
        const char* name;
        PortList meanwhile;
        std::function<RouteList()> after;
        PortList back;
        std::vector<RoutedWord> noteOffs;
        bool connectedLater = false;
    };
    const auto route = [] { return RouteList{MakeRoute(1, {kA}, {kX})}; };
    const std::vector<RoutedWord> off = {{kX, 0x20803C00}};
    const Case cases[] = {
        {"InputLeavesWhileUnavailable", WithPort(kX, false), [] { return RouteList{MakeRoute(1, {kB}, {kX})}; },
         TestPorts(), off},
        {"InputPortGoesWhileUnavailable", WithPort(kX, false), route, WithoutPort(kA), off},
        {"RouteRemovedWhileDisabled", WithPort(kX, true, false), [] { return RouteList{}; }, TestPorts(), off},
        // The input left and came back while the output could not send: a note of the input's
        // old device ends all the same.
        {"InputLeftAndBackWhileUnavailable", [] {
             PortList ports = WithPort(kX, false);
             std::erase_if(ports, [](const Port& port) { return port.uniqueId == kA; });
             return ports;
         }(), route, TestPorts(), off},
        {"OutputGoneFromTheList", WithoutPort(kX), [] { return RouteList{MakeRoute(1, {kB}, {kX})}; }, TestPorts(),
         {}},
        {"InputPortGoesWhileUnavailableOutputConnectedLater", WithPort(kX, false), route, WithoutPort(kA), off, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheMidiThreadState().routeRuntimes.clear();
        UsePorts(TestPorts());
        UseRoutes(route());
        ASSERT_EQ(Run({M1(0x20903C64)}).size(), 1u);
        UsePorts(c.meanwhile);
        EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});
        UseRoutes(c.after());
        EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});
        if (c.connectedLater) {
            fakes::UnreachedOutputs = {kX};
            UsePorts(c.back);
            EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});
            fakes::UnreachedOutputs.clear();
            fakes::ReachChanged();
            EXPECT_EQ(Run({}), c.noteOffs);  // the connection alone is enough
        } else {
            UsePorts(c.back);
            EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), c.noteOffs);
        }
        EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});  // once
    }
}

// A note-off that cannot leave (its output unavailable, disabled or gone) still ends its note's
// mapping: left behind, it would send the key's next note-off to this note's pitch.
TEST_F(RoutingTest, NoteOffThatCannotLeaveStillEndsItsMapping) {
    const Route route = WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(12)});
    const std::pair<const char*, PortList> cases[] = {
        {"Unavailable", WithPort(kX, false)}, {"Disabled", WithPort(kX, true, false)}, {"Gone", WithoutPort(kX)}};
    for (const auto& [name, after] : cases) {
        SCOPED_TRACE(name);
        fakes::SentPackets.clear();
        RouteRuntimeState state;
        PortList ports = TestPorts();
        RoutingContext context;
        context.route = &route;
        context.ports = &ports;
        context.inputPortId = kA;
        context.state = &state;
        context.sink = &SendToEndpoint;
        const UmpWords on{0x20903C64, 0, 0, 0};
        const UmpWords off{0x20803C00, 0, 0, 0};
        FillRoutingContext(context, on);
        DispatchToOutput(context, kX, on, 1);
        ASSERT_EQ(state.noteMappings.size(), 1u);
        ports = after;
        FillRoutingContext(context, off);
        DispatchToOutput(context, kX, off, 1);
        EXPECT_EQ(fakes::SentPackets.size(), 1u);  // the note-on only
        EXPECT_TRUE(state.noteMappings.empty());
    }
}

TEST_F(RoutingTest, NotesOfARemovedRouteEndWithoutFurtherTraffic) {
    UseRoutes({MakeRoute(1, {kA}, {kX})});
    ASSERT_EQ(Run({M1(0x20903C64)}).size(), 1u);
    UseRoutes({});
    // No message arrives: the thread's clock pass notices the new routes and ends the note.
    EXPECT_EQ(Run({}), (std::vector<RoutedWord>{{kX, 0x20803C00}}));
    EXPECT_EQ(Run({}), std::vector<RoutedWord>{});
}

TEST_F(RoutingTest, ScriptStatesOfRemovedModifiersAreDroppedWhenTheRoutesChange) {
    Korvane::ClearLuaScriptCache();
    Korvane::Modifier script;
    script.type = Korvane::ModifierType::LuaScript;
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {script})});
    ASSERT_EQ(Run({M1(0x20903C64)}).size(), 1u);
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 1u);
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {script, Transpose(12)})});
    Run({});
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 1u);  // still in use
    UseRoutes({MakeRoute(1, {kA}, {kX})});
    Run({});
    EXPECT_EQ(Korvane::LuaScriptCacheSize(), 0u);
}

TEST_F(RoutingTest, StuckNoteReleaseSkipsNotesAnotherMappingStillSounds) {
    // A and B both sound 60 on X; B leaves the route: A's note keeps sounding, no note-off yet.
    UseRoutes({MakeRoute(1, {kA, kB}, {kX})});
    ASSERT_EQ(Run({M1(0x20903C64), M1(0x24903C64, kHashB)}).size(), 2u);
    UseRoutes({MakeRoute(1, {kA}, {kX})});
    EXPECT_EQ(Run({M1(0x20B00101, 0x99)}), std::vector<RoutedWord>{});
    EXPECT_EQ(Run({M1(0x20803C00)}), (std::vector<RoutedWord>{{kX, 0x20803C00}}));
}

TEST_F(RoutingTest, PerNoteStateStaysBoundedWhenNoteOffsNeverCome) {
    Route route = WithRouteChain(MakeRoute(1, {kA}, {kX}), {CMajorScale()});
    UseRoutes({route});
    std::vector<Input> inputs;
    // 16 channels x 88 keys = 1408 distinct note-ons, one key (C4 on channel 0) first.
    for (uint32_t channel = 0; channel < 16; ++channel)
        for (uint32_t key = 21; key <= 108; ++key) inputs.push_back(M1(0x20900064 | (channel << 16) | (key << 8)));
    for (size_t i = 0; i < inputs.size(); i += 512)
        Run(std::vector<Input>(inputs.begin() + i, inputs.begin() + std::min(inputs.size(), i + 512)));
    const RouteRuntimeState& state = TheMidiThreadState().routeRuntimes.at(1);
    EXPECT_EQ(state.noteMappings.size(), kMaxNoteMappings);
    EXPECT_EQ(state.scaledNotes.size(), kMaxScaledNotes);
    // The newest note still ends on its mapped pitch (108 is C, in scale) after the scale went away.
    UseRoutes({WithRouteChain(MakeRoute(1, {kA}, {kX}), {Transpose(1)})});
    EXPECT_EQ(Run({M1(0x208F6C00)}), (std::vector<RoutedWord>{{kX, 0x208F6C00}}));
    // The oldest (channel 0, key 21) was dropped: its note-off takes the current chain.
    EXPECT_EQ(Run({M1(0x20801500)}), (std::vector<RoutedWord>{{kX, 0x20801600}}));
}

// The routing side of voice splitting: notes go to their voice only, other messages to every
// output, and a route switched back to no splitting ends its voices before the next message.
TEST_F(RoutingTest, VoiceSplitRouteSendsNotesToTheirVoiceAndReleasesThemWhenSwitchedOff) {
    Route split = MakeRoute(1, {kA}, {kX, kY});  // X is voice 1, Y voice 2
    split.voiceSplitting = VoiceSplitting::BottomUp;
    UseRoutes({split});
    EXPECT_EQ(Run({M1(0x20903C64)}), (std::vector<RoutedWord>{{kX, 0x20903C64}}));
    EXPECT_EQ(Run({M1(0x20B00740)}), (std::vector<RoutedWord>{{kX, 0x20B00740}, {kY, 0x25B00740}}));
    Route plain = split;
    plain.voiceSplitting = VoiceSplitting::None;
    UseRoutes({plain});
    EXPECT_EQ(Run({M1(0x20B00741)}), (std::vector<RoutedWord>{{kX, 0x20803C00}, {kX, 0x20B00741}, {kY, 0x25B00741}}));
    EXPECT_TRUE(
        TheMidiThreadState().routeRuntimes.at(1).noteMappings.empty());  // the voice's note-off took its mapping
    EXPECT_EQ(Run({M1(0x20B00742)}), (std::vector<RoutedWord>{{kX, 0x20B00742}, {kY, 0x25B00742}}));
}

// A note another input played, moved to another voice while this input's note is routed, goes
// out as its own input's note: a script sees its own input_index.
TEST_F(RoutingTest, VoiceSplitNoteMovedFromAnotherInputKeepsItsInputIndex) {
    Korvane::ClearLuaScriptCache();
    Korvane::Modifier script;
    script.type = Korvane::ModifierType::LuaScript;
    script.luaScript =
        "function onNoteOn(note, velocity, channel, input_index)\n"
        "  return note, input_index * 10, channel\n"
        "end\n";
    script.keyMask.min = 0;
    script.keyMask.max = 127;
    Route split = WithRouteChain(MakeRoute(1, {kA, kB}, {kX, kY}), {script});
    split.voiceSplitting = VoiceSplitting::BottomUp;
    UseRoutes({split});
    // B (input 2) plays 60, then A (input 1) plays the lower 50: 60 moves up a voice.
    const std::vector<RoutedWord> first = Run({M1(0x24903C64, kHashB)});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().word0 & 0xFFu, 20u);
    const std::vector<RoutedWord> second = Run({M1(0x20903264)});
    int movedNoteOns = 0;
    for (const RoutedWord& sent : second) {
        const bool noteOn = ((sent.word0 >> 20) & 0xF) == 0x9 && (sent.word0 & 0x7F) != 0;
        if (!noteOn) continue;
        const uint32_t note = (sent.word0 >> 8) & 0x7F;
        EXPECT_EQ(sent.word0 & 0x7Fu, note == 60 ? 20u : 10u) << Describe(second);
        movedNoteOns += note == 60;
    }
    EXPECT_EQ(movedNoteOns, 1) << Describe(second);
}

// The note-offs of a route edit are sends: the route's status must be published again.
TEST_F(RoutingTest, NoteOffsOfAChangedRouteMarkTheStatusChanged) {
    UseRoutes({MakeRoute(1, {kA}, {kX})});
    ASSERT_EQ(Run({M1(0x20903C64)}).size(), 1u);
    ASSERT_TRUE(PublishRouteEntryUiStates());
    ReleaseRetiredSnapshots();
    ASSERT_FALSE(RouteStatusChangedSincePublication());
    UseRoutes({});
    fakes::SentPackets.clear();
    RunInternalClock(time.Now());
    EXPECT_EQ(fakes::SentPackets.size(), 1u);
    EXPECT_TRUE(RouteStatusChangedSincePublication());
    // Another edit with nothing left to end sends nothing and changes nothing.
    ASSERT_TRUE(PublishRouteEntryUiStates());
    ReleaseRetiredSnapshots();
    UseRoutes({MakeRoute(2, {kA}, {kX})});
    UseRoutes({});
    RunInternalClock(time.Now());
    EXPECT_FALSE(RouteStatusChangedSincePublication());
}

}  // namespace
