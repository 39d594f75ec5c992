/*
 * Pins the default values of the shaping records, the rules of the helpers that number, resize,
 * look up and name them, and known results of the 64-bit hash. Apart from the on-screen keyboard
 * test, each test builds its own objects and shares nothing. The keyboard test reads the global
 * Ports list and replaces the process-wide text lookup, so it has to put the lookup back to null
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Records.h"
#include "engine/shaping/Seams.h"

using namespace Korvane;

// The records are declared const without an initializer, which the language accepts only while
// each one has its own default constructor or a default for its members. Adding a bare scalar
// member would therefore break this test at compile time.
TEST(Records, DefaultsOfEveryRecord) {
    const Port port;
    EXPECT_EQ(port.endpointHash, kNoId);
    EXPECT_EQ(port.loopbackIndex, -1);
    EXPECT_EQ(port.direction, PortDirection::Undetermined);
    EXPECT_EQ(port.group, 255);
    EXPECT_FALSE(port.available);
    EXPECT_FALSE(port.enabled);

    const Route route;
    EXPECT_TRUE(route.enabled);
    EXPECT_EQ(route.voiceSplitting, VoiceSplitting::None);
    EXPECT_TRUE(route.modifiersActive);
    EXPECT_EQ(route.name, "My Route");
    EXPECT_EQ(route.clockInputPortId, kNoId);

    const RouteTrigger trigger;
    EXPECT_EQ(trigger.outputPortId, kNoId);
    EXPECT_EQ(trigger.note, 60);
    EXPECT_EQ(trigger.velocity, 100);
    EXPECT_EQ(trigger.controller, 1);
    EXPECT_EQ(trigger.value, 127);
    EXPECT_EQ(trigger.program, 0);

    const Modifier modifier;
    EXPECT_EQ(modifier.number, 1u);
    EXPECT_EQ(modifier.type, ModifierType::VelocityCurve);
    EXPECT_EQ(modifier.keyMask.m0, ~0ull);
    EXPECT_EQ(modifier.keyMask.m1, ~0ull);
    EXPECT_EQ(modifier.keyMask.min, 21);
    EXPECT_EQ(modifier.keyMask.max, 108);
    EXPECT_EQ(modifier.channelMask, 0xFFFF);
    EXPECT_EQ(modifier.curveType, CurveType::CompressExpand);
    EXPECT_DOUBLE_EQ(modifier.curveWidth, 0.3);
    EXPECT_DOUBLE_EQ(modifier.curveShape, 2.0);
    EXPECT_EQ(modifier.calibrationInterpolation, CurveInterpolation::ModifiedAkima);
    EXPECT_EQ(modifier.minInputVelocity, 1);
    EXPECT_EQ(modifier.maxOutputVelocity, 127);

    const Processor processor;
    EXPECT_EQ(processor.sourcePortId, kNoId);
    EXPECT_TRUE(processor.active);
    EXPECT_EQ(processor.settings.stepCount, 4u);
    EXPECT_EQ(processor.settings.stepRateIndex, 4);
    // The default lanes hold one entry per step, so their length has to agree with the default
    // stepCount of 4.
    EXPECT_EQ(processor.settings.stepOffsets, (std::vector<int8_t>{0, 4, 7, 12}));
    EXPECT_EQ(processor.settings.stepGateLength, (std::vector<uint8_t>{100, 100, 100, 100}));
    EXPECT_EQ(processor.settings.stepTimingOffsetsMs.size(), 4u);
}

TEST(Records, DefaultLuaScriptIsTheElevenLineTemplate) {
    const std::string script = DefaultLuaScript;
    // Size, newline count and last character together fix the shape: ten newlines and a final 'd'
    // mean eleven lines with no newline at the end. Changing the template's length means changing
    // the number here too.
    EXPECT_EQ(script.size(), 290u);
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 10);
    EXPECT_EQ(script.back(), 'd');
    EXPECT_NE(script.find("\n  return cc_number, cc_value, channel\n"), std::string::npos);
}

TEST(Records, IdsAreRandomAndDistinctPerRecord) {
    const Modifier a, b;
    const Route r1, r2;
    // Both objects are built the same way with nothing passed in, so the difference has to come
    // from construction itself.
    EXPECT_NE(a.uniqueId, b.uniqueId);
    EXPECT_NE(r1.uniqueId, r2.uniqueId);
    // Copies are deep and keep the id.
    Modifier c = a;
    c.curvePoints.push_back({1, 2});
    EXPECT_EQ(c.uniqueId, a.uniqueId);
    EXPECT_TRUE(a.curvePoints.empty());
}

TEST(Records, Fnv1aKnownValues) {
    EXPECT_EQ(Fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(Fnv1a64("foobar"), 0x85944171f73967e8ull);
    // Continuing a hash equals hashing the concatenation.
    EXPECT_EQ(Fnv1a64("bar", Fnv1a64("foo")), Fnv1a64("foobar"));
}

TEST(Records, NormalizeModifierNumbers) {
    struct Case {
        std::vector<uint32_t> in, out;
    };
    // Numbers are settled from front to back: a nonzero number not yet taken is kept, otherwise
    // the lowest free number from 1 is given. For {3, 3, 1} the first 3 stays, the second becomes
    // 1, and the last entry finds 1 taken and becomes 2. Gaps are not closed, as the 5 in {5, 0,
    // 5} shows.
    const Case cases[] = {
        {{0, 1}, {1, 2}}, {{3, 3, 1}, {3, 1, 2}}, {{0, 0, 0}, {1, 2, 3}},
        {{2, 2}, {2, 1}}, {{5, 0, 5}, {5, 1, 2}}, {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<Modifier> modifiers(c.in.size());
        for (size_t i = 0; i < c.in.size(); ++i) modifiers[i].number = c.in[i];
        NormalizeModifierNumbers(modifiers);
        std::vector<uint32_t> numbers;
        for (const Modifier& m : modifiers) numbers.push_back(m.number);
        EXPECT_EQ(numbers, c.out);
    }
}

TEST(Records, ResizeStepsGrowsEveryLaneWithItsFill) {
    ArpeggiatorSettings settings;
    settings.stepCount = 8;
    // Lanes grow from 4 entries to 8. New offsets are 0, while new gate lengths are 100, so the
    // fill value depends on the lane.
    settings.ResizeSteps();
    EXPECT_EQ(settings.stepOffsets, (std::vector<int8_t>{0, 4, 7, 12, 0, 0, 0, 0}));
    EXPECT_EQ(settings.stepGateLength, (std::vector<uint8_t>{100, 100, 100, 100, 100, 100, 100, 100}));
    EXPECT_EQ(settings.stepTimingRandomnessMaxMs.size(), 8u);
    EXPECT_EQ(settings.stepCount, 8u);

    // The longest lane wins over stepCount, and nothing is shortened.
    ArpeggiatorSettings longLane;
    // The other lanes start with four entries, so the target length is the largest of 2, 4 and 6.
    // stepCount itself stays 2 although the lanes then hold 6 entries.
    longLane.stepCount = 2;
    longLane.stepTies = {1, 0, 0, 0, 0, 1};
    longLane.ResizeSteps();
    EXPECT_EQ(longLane.stepCount, 2u);
    EXPECT_EQ(longLane.stepMuted.size(), 6u);
    EXPECT_EQ(longLane.stepTies, (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(longLane.stepGateLength[5], 100);
}

TEST(Records, OutputVoiceIndex) {
    Route route;
    route.outputs = {10, 20, 30, 20};
    // Without a stored index the result is the position counted from 1: port 20 sits at index 1,
    // which gives 2.
    EXPECT_EQ(route.OutputVoiceIndex(20), 2);  // first occurrence counts
    // A stored 0 counts as not set, so the position is used; a nonzero value such as the 5 below
    // overrides it.
    route.outputVoiceIndices[20] = 0;
    EXPECT_EQ(route.OutputVoiceIndex(20), 2);
    route.outputVoiceIndices[20] = 5;
    EXPECT_EQ(route.OutputVoiceIndex(20), 5);
    // Port 99 is neither listed nor given an index, and 0 is the answer for that.
    EXPECT_EQ(route.OutputVoiceIndex(99), 0);

    Route wide;
    // Ids equal their positions here, so id 256 has the 1-based position 257, which wraps to 1 in
    // eight bits.
    for (uint64_t id = 0; id < 300; ++id) wide.outputs.push_back(id);
    EXPECT_EQ(wide.OutputVoiceIndex(255), 0);  // (1 + 255) mod 256
    EXPECT_EQ(wide.OutputVoiceIndex(256), 1);
}

TEST(Records, OnScreenKeyboardPortAndDisplayNames) {
    const Port keyboard = MakeOnScreenKeyboardPort();
    EXPECT_EQ(keyboard.uniqueId, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(keyboard.endpointName, "Korvane");
    EXPECT_EQ(keyboard.endpointHash, Fnv1a64("korvane:onscreen-keyboard-input"));
    EXPECT_EQ(keyboard.direction, PortDirection::Input);
    EXPECT_TRUE(keyboard.available);
    EXPECT_TRUE(keyboard.enabled);

    // An assertion rather than an expectation, because the next line indexes the list. It also
    // relies on no earlier test in the same binary having left the global Ports changed.
    ASSERT_EQ(Ports.size(), 1u);
    EXPECT_EQ(Ports[0].uniqueId, kOnScreenKeyboardPortId);

    // The keyboard's name follows the language; a custom name wins.
    SetTextLookup([](std::string_view key) { return "[" + std::string(key) + "]"; });
    // The brackets come from the lookup, so they prove that the name was translated on request and
    // not read from the port.
    EXPECT_EQ(PortDisplayName(keyboard), "[ports.virtual_keyboard]");
    Port renamed = keyboard;
    renamed.customName = "Keys";
    EXPECT_EQ(PortDisplayName(renamed), "Keys");
    // Without a lookup the key itself is shown. The reset also keeps the bracketing function from
    // reaching later tests.
    SetTextLookup(nullptr);
    EXPECT_EQ(PortDisplayName(keyboard), "ports.virtual_keyboard");

    Port plain;
    plain.name = "Port 1";
    EXPECT_EQ(PortDisplayName(plain), "Port 1");
}

TEST(Records, PortDirectionRoles) {
    struct Case {
        PortDirection direction;
        bool input, output;
    };
    // A bidirectional port counts as an input only, so none of the four directions makes both
    // IsInput and IsOutput true.
    const Case cases[] = {{PortDirection::Bidirectional, true, false},
                          {PortDirection::Input, true, false},
                          {PortDirection::Output, false, true},
                          {PortDirection::Undetermined, false, false}};
    for (const Case& c : cases) {
        Port port;
        port.direction = c.direction;
        EXPECT_EQ(port.IsInput(), c.input);
        EXPECT_EQ(port.IsOutput(), c.output);
    }
}
