// JSON converters of the shared records: round trips, the exact text written, how each reader
// narrows, defaults and refuses malformed documents, the arpeggiator's repairs and step limit, and
// the calibration-point migration. Expected values are worked out by hand from the reading rules.
#include "formats/RecordJson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using Korvane::ArpeggiatorMode;
using Korvane::ArpeggiatorSettings;
using Korvane::CurveType;
using Korvane::Modifier;
using Korvane::ModifierType;
using Korvane::Processor;
using nlohmann::json;

namespace {

// All 64 bits set, 18446744073709551615. The tests meet it as the default of both key mask halves,
// as the default port id of processors, triggers and routes, and as what -1 becomes in an unsigned
// 64-bit field.
constexpr uint64_t kAllBits = ~0ull;

// Throws on text that is not JSON, so a typing mistake in a table ends the test with an exception
// and cannot pass for a refusal by the reader under test.
json Parse(const std::string& text) { return json::parse(text); }

// A signed expectation as the unsigned bits the table compares.
constexpr uint64_t S(int64_t value) { return static_cast<uint64_t>(value); }

void ExpectSameKeyMask(const KeyMask& a, const KeyMask& b) {
    EXPECT_EQ(a.m0, b.m0);
    EXPECT_EQ(a.m1, b.m1);
    EXPECT_EQ(a.min, b.min);
    EXPECT_EQ(a.max, b.max);
}

// Every field but the id.
void ExpectSameModifierFields(const Modifier& a, const Modifier& b) {
    // The doubles are compared exactly, because text written from a double must read back as the
    // same double. The fields are listed by hand: one added to Modifier goes unchecked until it is
    // added here and given a value in FullModifier.
    EXPECT_EQ(a.number, b.number);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.type, b.type);
    ExpectSameKeyMask(a.keyMask, b.keyMask);
    EXPECT_EQ(a.channelMask, b.channelMask);
    EXPECT_EQ(a.strength, b.strength);
    EXPECT_EQ(a.curveType, b.curveType);
    EXPECT_EQ(a.profileId, b.profileId);
    EXPECT_EQ(a.curveStrength, b.curveStrength);
    EXPECT_EQ(a.curveWidth, b.curveWidth);
    EXPECT_EQ(a.curveShape, b.curveShape);
    EXPECT_EQ(a.curveInvert, b.curveInvert);
    EXPECT_EQ(a.curveFlip, b.curveFlip);
    EXPECT_EQ(a.minInputVelocity, b.minInputVelocity);
    EXPECT_EQ(a.maxInputVelocity, b.maxInputVelocity);
    EXPECT_EQ(a.minOutputVelocity, b.minOutputVelocity);
    EXPECT_EQ(a.maxOutputVelocity, b.maxOutputVelocity);
    EXPECT_EQ(a.curvePoints, b.curvePoints);
    EXPECT_EQ(a.calibrationInterpolation, b.calibrationInterpolation);
    EXPECT_EQ(a.transpose, b.transpose);
    EXPECT_EQ(a.scaleRoot, b.scaleRoot);
    EXPECT_EQ(a.scaleType, b.scaleType);
    EXPECT_EQ(a.scaleUsesGlobal, b.scaleUsesGlobal);
    EXPECT_EQ(a.scaleSnappingMode, b.scaleSnappingMode);
    EXPECT_EQ(a.channelOut, b.channelOut);
    EXPECT_EQ(a.luaScript, b.luaScript);
}

// For documents that carry the id. A read without one generates a fresh id, and those tests use
// the variant above instead.
void ExpectSameModifier(const Modifier& a, const Modifier& b) {
    EXPECT_EQ(a.uniqueId, b.uniqueId);
    ExpectSameModifierFields(a, b);
}

void ExpectSameModifierList(const std::vector<Modifier>& a, const std::vector<Modifier>& b) {
    // An ASSERT returns from this helper only, which is enough to keep the loop from indexing past
    // the shorter list; the calling test goes on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ExpectSameModifier(a[i], b[i]);
}

// Compares 17 single settings and 14 step lanes, 31 in all, the same number as the keys the writer
// is expected to produce.
void ExpectSameSettings(const ArpeggiatorSettings& a, const ArpeggiatorSettings& b) {
    ExpectSameKeyMask(a.keyMask, b.keyMask);
    EXPECT_EQ(a.channelMask, b.channelMask);
    EXPECT_EQ(a.stepCount, b.stepCount);
    EXPECT_EQ(a.stepRateIndex, b.stepRateIndex);
    EXPECT_EQ(a.globalDelayMs, b.globalDelayMs);
    EXPECT_EQ(a.swingPercent, b.swingPercent);
    EXPECT_EQ(a.velocityHumanizeMinOffset, b.velocityHumanizeMinOffset);
    EXPECT_EQ(a.velocityHumanizeMaxOffset, b.velocityHumanizeMaxOffset);
    EXPECT_EQ(a.timingHumanizeMinMs, b.timingHumanizeMinMs);
    EXPECT_EQ(a.timingHumanizeMaxMs, b.timingHumanizeMaxMs);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.octaveRepeats, b.octaveRepeats);
    EXPECT_EQ(a.scaleMode, b.scaleMode);
    EXPECT_EQ(a.scaleUsesGlobal, b.scaleUsesGlobal);
    EXPECT_EQ(a.scaleRoot, b.scaleRoot);
    EXPECT_EQ(a.scaleType, b.scaleType);
    EXPECT_EQ(a.scaleSnappingMode, b.scaleSnappingMode);
    EXPECT_EQ(a.stepOffsets, b.stepOffsets);
    EXPECT_EQ(a.stepMuted, b.stepMuted);
    EXPECT_EQ(a.stepTies, b.stepTies);
    EXPECT_EQ(a.stepVelocityOffsets, b.stepVelocityOffsets);
    EXPECT_EQ(a.stepPitchRandomnessMin, b.stepPitchRandomnessMin);
    EXPECT_EQ(a.stepPitchRandomnessMax, b.stepPitchRandomnessMax);
    EXPECT_EQ(a.stepVelocityRandomnessMin, b.stepVelocityRandomnessMin);
    EXPECT_EQ(a.stepVelocityRandomnessMax, b.stepVelocityRandomnessMax);
    EXPECT_EQ(a.stepGateLength, b.stepGateLength);
    EXPECT_EQ(a.stepGateRandomnessMin, b.stepGateRandomnessMin);
    EXPECT_EQ(a.stepGateRandomnessMax, b.stepGateRandomnessMax);
    EXPECT_EQ(a.stepTimingOffsetsMs, b.stepTimingOffsetsMs);
    EXPECT_EQ(a.stepTimingRandomnessMinMs, b.stepTimingRandomnessMinMs);
    EXPECT_EQ(a.stepTimingRandomnessMaxMs, b.stepTimingRandomnessMaxMs);
}

void ExpectSameProcessor(const Processor& a, const Processor& b) {
    EXPECT_EQ(a.uniqueId, b.uniqueId);
    EXPECT_EQ(a.sourcePortId, b.sourcePortId);
    EXPECT_EQ(a.active, b.active);
    ExpectSameSettings(a.settings, b.settings);
}

void ExpectSameTrigger(const RouteTrigger& a, const RouteTrigger& b) {
    EXPECT_EQ(a.when, b.when);
    EXPECT_EQ(a.message, b.message);
    EXPECT_EQ(a.outputPortId, b.outputPortId);
    EXPECT_EQ(a.note, b.note);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_EQ(a.controller, b.controller);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.program, b.program);
}

void ExpectSamePortModifierMap(const PortModifierMap& a, const PortModifierMap& b) {
    // Equal sizes together with each port of the first map being found in the second mean that
    // both have the same ports, so no second pass in the other direction is needed.
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [port, chain] : a) {
        auto other = b.find(port);
        // Stops before other->second is read through an end iterator.
        ASSERT_NE(other, b.end()) << port;
        ExpectSameModifierList(chain, other->second);
    }
}

// Every field but the id.
void ExpectSameRouteFields(const Route& a, const Route& b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.voiceSplitting, b.voiceSplitting);
    EXPECT_EQ(a.modifiersActive, b.modifiersActive);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.clockInputPortId, b.clockInputPortId);
    EXPECT_EQ(a.inputs, b.inputs);
    EXPECT_EQ(a.outputs, b.outputs);
    EXPECT_EQ(a.mutedInputs, b.mutedInputs);
    EXPECT_EQ(a.mutedOutputs, b.mutedOutputs);
    ASSERT_EQ(a.triggers.size(), b.triggers.size());
    for (size_t i = 0; i < a.triggers.size(); ++i) ExpectSameTrigger(a.triggers[i], b.triggers[i]);
    EXPECT_EQ(a.outputVoiceIndices, b.outputVoiceIndices);
    ASSERT_EQ(a.processors.size(), b.processors.size());
    for (size_t i = 0; i < a.processors.size(); ++i) ExpectSameProcessor(a.processors[i], b.processors[i]);
    ExpectSameModifierList(a.modifiers, b.modifiers);
    ExpectSamePortModifierMap(a.inputModifiers, b.inputModifiers);
    ExpectSamePortModifierMap(a.outputModifiers, b.outputModifiers);
}

// Includes the endpoint hash, which is not written to JSON. A caller comparing a port that was
// read back must first set the expected hash to its default of all bits.
void ExpectSamePort(const Port& a, const Port& b) {
    EXPECT_EQ(a.uniqueId, b.uniqueId);
    EXPECT_EQ(a.endpointName, b.endpointName);
    EXPECT_EQ(a.endpointId, b.endpointId);
    EXPECT_EQ(a.endpointHash, b.endpointHash);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.customName, b.customName);
    EXPECT_EQ(a.loopbackIndex, b.loopbackIndex);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.group, b.group);
    EXPECT_EQ(a.available, b.available);
    EXPECT_EQ(a.enabled, b.enabled);
}

// A modifier with every field away from its default.
Modifier FullModifier() {
    Modifier m;
    m.uniqueId = 0x0123456789ABCDEFull;
    m.number = 7;
    m.active = false;
    m.type = ModifierType::ControlChangeCurve;
    // The two halves hold opposite bit patterns, so writing one under the other's key would be
    // noticed.
    m.keyMask = {0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull, 10, 100};
    m.channelMask = 0x00F0;
    m.strength = 0.75;
    m.curveType = CurveType::Custom;
    // Lies above the largest signed 64-bit value and needs more digits than a double holds, so the
    // round trip works only if ids are written and read as unsigned integers.
    m.profileId = 0xFEDCBA9876543210ull;
    m.curveStrength = -0.5;
    m.curveWidth = 0.125;
    m.curveShape = 3.5;
    m.curveInvert = true;
    m.curveFlip = true;
    m.minInputVelocity = 5;
    m.maxInputVelocity = 120;
    m.minOutputVelocity = 10;
    m.maxOutputVelocity = 110;
    // Three distinct points show that the number, the order and both halves of the points survive.
    m.curvePoints = {{0, 1}, {64, 80}, {127, 126}};
    m.calibrationInterpolation = CurveInterpolation::Step;
    m.transpose = -12;
    m.scaleRoot = 5;
    m.scaleType = 17;
    m.scaleUsesGlobal = true;
    m.scaleSnappingMode = ScaleSnappingMode::WhiteKeys;
    m.channelOut = 9;
    // Two UTF-8 bytes, a line break and quotation marks: the characters must pass through the
    // writer's escaping and come back unchanged.
    m.luaScript = "return 1 -- \xC3\xA9\n\"quoted\"";
    return m;
}

// Settings with every field away from its default, already within the reader's clamps, all lanes
// of one length (6) above the step count (5).
ArpeggiatorSettings FullSettings() {
    ArpeggiatorSettings s;
    s.keyMask = {1, 2, 0, 127};
    s.channelMask = 0x0101;
    s.stepCount = 5;
    s.stepRateIndex = 9;
    s.globalDelayMs = -250;
    s.swingPercent = 60;
    s.velocityHumanizeMinOffset = -20;
    s.velocityHumanizeMaxOffset = 30;
    s.timingHumanizeMinMs = -7;
    s.timingHumanizeMaxMs = 12;
    s.mode = ArpeggiatorMode::Chord;
    s.octaveRepeats = -2;
    s.scaleMode = true;
    s.scaleUsesGlobal = true;
    s.scaleRoot = 11;
    s.scaleType = 42;
    s.scaleSnappingMode = ScaleSnappingMode::NearestDown;
    s.stepOffsets = {-24, 0, 3, 7, 12, 24};
    s.stepMuted = {0, 1, 0, 1, 0, 1};
    s.stepTies = {1, 0, 0, 1, 0, 0};
    s.stepVelocityOffsets = {-100, -1, 0, 1, 50, 127};
    // In each pair of minimum and maximum lanes the minimum is not above the maximum at any step.
    // The reader exchanges a reversed pair, so reversed values here would not come back as they
    // were and the round trip would fail.
    s.stepPitchRandomnessMin = {-12, -3, 0, 0, 2, 5};
    s.stepPitchRandomnessMax = {12, 3, 0, 1, 2, 6};
    s.stepVelocityRandomnessMin = {-127, -10, 0, 0, 5, 1};
    s.stepVelocityRandomnessMax = {127, 10, 0, 3, 5, 2};
    s.stepGateLength = {1, 25, 50, 75, 99, 100};
    s.stepGateRandomnessMin = {-100, -50, 0, 0, 10, 20};
    s.stepGateRandomnessMax = {100, 50, 0, 5, 10, 30};
    s.stepTimingOffsetsMs = {-100, -50, 0, 1, 50, 100};
    s.stepTimingRandomnessMinMs = {-100, -5, 0, 0, 7, 8};
    s.stepTimingRandomnessMaxMs = {100, 5, 0, 2, 7, 9};
    return s;
}

Processor FullProcessor() {
    Processor p;
    p.uniqueId = 0x1111222233334444ull;
    p.sourcePortId = 0x5555666677778888ull;
    p.active = false;
    p.settings = FullSettings();
    return p;
}

Route FullRoute() {
    Route r;
    r.uniqueId = 0x0F0F0F0F0F0F0F0Full;
    r.enabled = false;
    r.voiceSplitting = VoiceSplitting::TopDown;
    r.modifiersActive = false;
    r.name = "Lead \xE2\x86\x92 Synth";
    r.clockInputPortId = 77;
    // The keyboard's port id is 18446744073709551614, one below all bits set, so it makes sure
    // that port lists keep ids beyond the signed 64-bit range.
    r.inputs = {1, kOnScreenKeyboardPortId};
    r.outputs = {2, 3};
    r.mutedInputs = {kOnScreenKeyboardPortId};
    r.mutedOutputs = {3};
    RouteTrigger note;
    note.outputPortId = 2;
    note.note = 64;
    note.velocity = 90;
    // The two triggers set different fields, and control.value = 0 is a zero given on purpose that
    // must be kept as it is.
    RouteTrigger control;
    control.message = 1;
    control.controller = 7;
    control.value = 0;
    control.program = 5;
    r.triggers = {note, control};
    r.outputVoiceIndices = {{2, 1}, {3, 2}};
    r.processors = {FullProcessor()};
    Modifier second = FullModifier();
    // A different id and number make the two modifiers distinguishable, so a list read back in the
    // wrong order does not match.
    second.uniqueId = 99;
    second.number = 2;
    r.modifiers = {FullModifier(), second};
    Modifier input = FullModifier();
    input.uniqueId = 1001;
    Modifier output = FullModifier();
    output.uniqueId = 1002;
    // The keyboard port has an empty chain. The entry must survive as a port with no modifiers and
    // not be dropped on writing or reading.
    r.inputModifiers = {{1, {input}}, {kOnScreenKeyboardPortId, {}}};
    r.outputModifiers = {{3, {output, second}}};
    return r;
}

// The pair arrays of a written route sorted by key, so two writings compare equal.
json SortedPairs(json route) {
    // The port maps are unordered, so the same route may write its pairs in another order after a
    // round trip. The route is taken by value, which leaves the caller's document as it was.
    for (const char* key : {"outputVoiceIndices", "inputModifiers", "outputModifiers"}) {
        auto& pairs = route[key];
        // Compares the port ids only. The ids in one written map are unique, so this fixes the
        // order completely.
        std::sort(pairs.begin(), pairs.end(), [](const json& a, const json& b) { return a[0] < b[0]; });
    }
    return route;
}

}  // namespace

// ================================================================ Modifier

TEST(ModifierJson, EveryFieldSurvivesARoundTrip) {
    const Modifier original = FullModifier();
    json written = ModifierToJson(original);
    // 26 fields and the id. The count catches a key written in addition, which a comparison field
    // by field would not see.
    EXPECT_EQ(written.size(), 27u);
    Modifier read;
    // Goes through real text and back, because a parsed number may have another form in memory
    // than the one the writer stored; an in-memory document would skip that step.
    ASSERT_TRUE(ReadModifier(json::parse(written.dump()), read));
    ExpectSameModifier(read, original);
}

// Every type, by the one count of types: each is written as its own code and read back as itself,
// through the record's converters and the type's own; the first code past them reads as the first.
TEST(ModifierJson, EveryTypeSurvivesARoundTrip) {
    for (size_t code = 0; code < Korvane::kModifierTypeCount; ++code) {
        SCOPED_TRACE(code);
        Modifier original = FullModifier();
        original.type = static_cast<ModifierType>(code);
        const json written = ModifierToJson(original);
        EXPECT_EQ(written["type"], json(code));
        Modifier read;
        ASSERT_TRUE(ReadModifier(json::parse(written.dump()), read));
        ExpectSameModifier(read, original);
        // Converts the enumeration on its own, without the record around it, so both ways into the
        // type's table are covered.
        EXPECT_EQ(json(original.type).get<ModifierType>(), original.type);
    }
    Modifier past;
    ASSERT_TRUE(ReadModifier(Parse("{\"type\": " + std::to_string(Korvane::kModifierTypeCount) + "}"), past));
    EXPECT_EQ(past.type, ModifierType::VelocityCurve);
}

TEST(ModifierJson, WritesCompactTextWithSortedKeysAndNumberForms) {
    Modifier m;
    // A fixed id, since the generated one would differ between runs and the text could not be
    // compared.
    m.uniqueId = 42;
    m.strength = 0.5;
    m.transpose = -3;
    m.curvePoints = {{10, 20}};
    m.luaScript = "a\"b\n\xC3\xA9";
    // Keys come in byte order and whole-valued doubles keep their ".0". The literal is split
    // around the two UTF-8 bytes because escapes such as \xC3 have no meaning inside a raw string.
    const std::string expected =
        R"({"active":true,"calibrationInterpolation":3,"channelMask":65535,"channelOut":0,"curveFlip":false,)"
        R"("curveInvert":false,"curvePoints":[{"in":10,"out":20}],"curveShape":2.0,"curveStrength":0.0,)"
        R"("curveType":7,"curveWidth":0.3,"keyMask":{"m0":18446744073709551615,"m1":18446744073709551615,)"
        R"("max":108,"min":21},"luaScript":"a\"b\n)"
        "\xC3\xA9"
        R"(","maxInputVelocity":127,)"
        R"("maxOutputVelocity":127,"minInputVelocity":1,"minOutputVelocity":1,"number":1,"profileId":0,)"
        R"("scaleRoot":0,"scaleSnappingMode":0,"scaleType":0,"scaleUsesGlobal":false,"strength":0.5,)"
        R"("transpose":-3,"type":0,"uniqueId":42})";
    EXPECT_EQ(ModifierToJson(m).dump(), expected);
}

TEST(ModifierJson, EmptyObjectAndNullReadAsDefaultModifiersWithFreshIds) {
    const Modifier defaults;
    // A null stands for a modifier with nothing given, the same as {}. Arpeggiator settings and
    // processors do not accept it.
    for (const char* text : {"{}", "null"}) {
        SCOPED_TRACE(text);
        Modifier first;
        Modifier second;
        ASSERT_TRUE(ReadModifier(Parse(text), first));
        ASSERT_TRUE(ReadModifier(Parse(text), second));
        ExpectSameModifierFields(first, defaults);
        EXPECT_EQ(first.curveType, CurveType::CompressExpand);
        EXPECT_EQ(first.luaScript, Korvane::DefaultLuaScript);
        // Two reads of the same text give different ids, so a missing id is generated on each read
        // and is not one shared default.
        EXPECT_NE(first.uniqueId, second.uniqueId);
        EXPECT_NE(first.uniqueId, defaults.uniqueId);
    }
}

struct FieldCase {
    const char* text;
    // Returns each field widened to 64 bits so that a single table can hold fields of different
    // types. Signed fields go through S on both sides: -12 is compared as 2^64 - 12.
    std::function<uint64_t(const Modifier&)> field;
    uint64_t expected;
};

TEST(ModifierJson, NumbersAreTruncatedAndCutToTheFieldWidth) {
    auto type = [](const Modifier& m) { return static_cast<uint64_t>(m.type); };
    auto curveType = [](const Modifier& m) { return static_cast<uint64_t>(m.curveType); };
    // The fraction is dropped first, then the bits above the field's width: 300 in 8 bits is 300 -
    // 256 = 44, 200 in a signed 8-bit field is 200 - 256 = -56, and 4294967297 in 32 bits is 1.
    // Nothing is clamped here. The two table enumerations work differently: 6.0 equals entry 6,
    // while 5.5 equals no entry and so reads as 0.
    const FieldCase cases[] = {
        // Table enumerations: any value; one the table lacks reads as the first entry.
        {R"({"type": 9})", type, 0},
        {R"({"type": "1"})", type, 0},
        {R"({"type": true})", type, 0},
        {R"({"type": null})", type, 0},
        {R"({"type": 6.0})", type, 6},
        {R"({"type": 5.5})", type, 0},
        {R"({"type": -1})", type, 0},
        {R"({"curveType": 12})", curveType, 0},
        {R"({"curveType": "7"})", curveType, 0},
        {R"({"curveType": 3.0})", curveType, 3},
        {R"({"curveType": 10})", curveType, 10},
        {R"({})", curveType, 7},
        // Small integers: booleans count, fractions truncate toward zero, then the low bits.
        {R"({"number": true})", [](const Modifier& m) { return uint64_t{m.number}; }, 1},
        {R"({"number": 4294967297})", [](const Modifier& m) { return uint64_t{m.number}; }, 1},
        {R"({"transpose": -12})", [](const Modifier& m) { return S(m.transpose); }, S(-12)},
        {R"({"transpose": 200})", [](const Modifier& m) { return S(m.transpose); }, S(-56)},
        {R"({"transpose": -2.7})", [](const Modifier& m) { return S(m.transpose); }, S(-2)},
        {R"({"minInputVelocity": 300})", [](const Modifier& m) { return uint64_t{m.minInputVelocity}; }, 44},
        {R"({"maxOutputVelocity": false})", [](const Modifier& m) { return uint64_t{m.maxOutputVelocity}; }, 0},
        {R"({"channelOut": 2.9})", [](const Modifier& m) { return uint64_t{m.channelOut}; }, 2},
        {R"({"channelOut": -0.5})", [](const Modifier& m) { return uint64_t{m.channelOut}; }, 0},
        {R"({"channelMask": -1})", [](const Modifier& m) { return uint64_t{m.channelMask}; }, 65535},
        {R"({"channelMask": 65537})", [](const Modifier& m) { return uint64_t{m.channelMask}; }, 1},
        {R"({"scaleRoot": 1e20})", [](const Modifier& m) { return uint64_t{m.scaleRoot}; }, 0},
        // Plain enumerations: numbers, cut to 8 bits.
        {R"({"calibrationInterpolation": 258})",
         [](const Modifier& m) { return static_cast<uint64_t>(m.calibrationInterpolation); }, 2},
        {R"({"scaleSnappingMode": 1.5})", [](const Modifier& m) { return static_cast<uint64_t>(m.scaleSnappingMode); },
         1},
        // 64-bit ids: a negative integer wraps; fractions truncate; huge values keep their low bits.
        {R"({"uniqueId": -1})", [](const Modifier& m) { return m.uniqueId; }, kAllBits},
        {R"({"uniqueId": 18446744073709551615})", [](const Modifier& m) { return m.uniqueId; }, kAllBits},
        {R"({"uniqueId": 1.9})", [](const Modifier& m) { return m.uniqueId; }, 1},
        {R"({"uniqueId": -1e19})", [](const Modifier& m) { return m.uniqueId; }, 8446744073709551616ull},
        {R"({"profileId": 1e20})", [](const Modifier& m) { return m.profileId; }, 7766279631452241920ull},
        {R"({"profileId": 12345})", [](const Modifier& m) { return m.profileId; }, 12345},
        // Key mask: object read key by key, no ordering of min and max.
        {R"({"keyMask": {"min": 200, "max": 3}})", [](const Modifier& m) { return uint64_t{m.keyMask.min}; }, 200},
        {R"({"keyMask": {"min": 200, "max": 3}})", [](const Modifier& m) { return uint64_t{m.keyMask.max}; }, 3},
        {R"({"keyMask": {"m0": 5}})", [](const Modifier& m) { return m.keyMask.m0; }, 5},
        {R"({"keyMask": {"m0": 5}})", [](const Modifier& m) { return m.keyMask.m1; }, kAllBits},
        {R"({"keyMask": null})", [](const Modifier& m) { return uint64_t{m.keyMask.min}; }, 21},
        {R"({"keyMask": {"max": 1.5}})", [](const Modifier& m) { return uint64_t{m.keyMask.max}; }, 1},
    };
    // The large 64-bit cases follow from arithmetic modulo 2^64: 1e20 less five times 2^64 is
    // 7766279631452241920, and 2^64 less 1e19 is 8446744073709551616. The lowest 20 bits of 1e20
    // are zero, which is why the scale root read from it is 0.
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.text);
        Modifier m;
        ASSERT_TRUE(ReadModifier(Parse(c.text), m));
        EXPECT_EQ(c.field(m), c.expected);
    }
}

TEST(ModifierJson, DoublesReadFromAnyNumber) {
    Modifier m;
    ASSERT_TRUE(ReadModifier(Parse(R"({"strength": 2, "curveWidth": -3, "curveShape": 18446744073709551615})"), m));
    EXPECT_EQ(m.strength, 2.0);
    EXPECT_EQ(m.curveWidth, -3.0);
    // The integer has more digits than a double can hold and becomes 2^64 on the way. The literal
    // here is rounded in the same way, so the exact comparison holds.
    EXPECT_EQ(m.curveShape, 18446744073709551615.0);
}

TEST(ModifierJson, CurvePointsReadNullElementsAsZeroPoints) {
    Modifier m;
    ASSERT_TRUE(ReadModifier(Parse(R"({"curvePoints": [null, {"in": 64}, {"in": 300, "out": -1}, {}]})"), m));
    // A missing half is 0, and the numbers are cut to 8 bits without a sign: 300 becomes 44 and -1
    // becomes 255. A null element counts as a point with nothing given.
    const std::vector<CurvePoint> expected{{0, 0}, {64, 0}, {44, 255}, {0, 0}};
    EXPECT_EQ(m.curvePoints, expected);
}

TEST(ModifierJson, WrongJsonTypesFailTheWholeReadAndKeepTheTarget) {
    // What a field accepts depends on its kind. A true is refused for the 64-bit ids, for doubles
    // and for plain enumerations, although the small integers in the table above take it as 1.
    // "type" and "curveType" do not appear here because a value they do not know reads as the
    // first entry instead of failing.
    const char* cases[] = {
        "[]",
        "5",
        "\"modifier\"",
        "true",
        R"({"active": 1})",
        R"({"active": null})",
        R"({"curveInvert": 0})",
        R"({"curveFlip": "true"})",
        R"({"scaleUsesGlobal": []})",
        R"({"uniqueId": true})",
        R"({"uniqueId": "5"})",
        R"({"uniqueId": null})",
        R"({"profileId": false})",
        R"({"number": null})",
        R"({"number": "1"})",
        R"({"transpose": [1]})",
        R"({"channelMask": {}})",
        R"({"minInputVelocity": null})",
        R"({"channelOut": "2"})",
        R"({"strength": "1"})",
        R"({"strength": true})",
        R"({"curveWidth": null})",
        R"({"calibrationInterpolation": true})",
        R"({"scaleSnappingMode": false})",
        R"({"calibrationInterpolation": "3"})",
        R"({"luaScript": 5})",
        R"({"luaScript": null})",
        R"({"keyMask": []})",
        R"({"keyMask": 5})",
        R"({"keyMask": {"m0": true}})",
        R"({"keyMask": {"m1": "1"}})",
        R"({"keyMask": {"min": "3"}})",
        R"({"keyMask": {"max": null}})",
        R"({"curvePoints": {}})",
        R"({"curvePoints": null})",
        R"({"curvePoints": [5]})",
        R"({"curvePoints": [[1, 2]]})",
        R"({"curvePoints": [{"in": "1"}]})",
        R"({"curvePoints": [{"out": null}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Starts with no field at its default, so a reader that had already stored some values, or
        // reset the target before failing, would be caught.
        Modifier target = FullModifier();
        std::string error;
        EXPECT_FALSE(ReadModifier(Parse(text), target, &error));
        EXPECT_FALSE(error.empty());
        ExpectSameModifier(target, FullModifier());
    }
}

TEST(ModifierJson, EnumeratorsOutsideTheirTablesAreWrittenAsZero) {
    Modifier m;
    m.type = static_cast<ModifierType>(Korvane::kModifierTypeCount);
    // Custom is 10, so 11 is the first value past the table. Writing 0 for it matches the reader,
    // which turns an unknown code into the first entry.
    m.curveType = static_cast<CurveType>(11);
    json written = ModifierToJson(m);
    EXPECT_EQ(written["type"].dump(), "0");
    EXPECT_EQ(written["curveType"].dump(), "0");
    m.type = ModifierType::ControlChangeCurve;
    m.curveType = CurveType::Custom;
    written = ModifierToJson(m);
    EXPECT_EQ(written["type"].dump(), "6");
    EXPECT_EQ(written["curveType"].dump(), "10");
}

TEST(ModifierJson, ListsReadElementByElementAndRequireAnArray) {
    std::vector<Modifier> list;
    ASSERT_TRUE(ReadModifierList(Parse(R"([{"number": 3, "uniqueId": 8}, null, {"type": 1}])"), list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].number, 3u);
    EXPECT_EQ(list[0].uniqueId, 8u);
    EXPECT_EQ(list[1].number, 1u);
    EXPECT_EQ(list[2].type, ModifierType::Transpose);

    // A null is refused as the list itself, although the list above accepts it as an element. One
    // bad element refuses the whole list, so no shortened chain comes out of a damaged document.
    for (const char* text : {"{}", "null", "5", R"([{"active": 1}])", "[[]]"}) {
        SCOPED_TRACE(text);
        std::vector<Modifier> kept{FullModifier()};
        EXPECT_FALSE(ReadModifierList(Parse(text), kept));
        ASSERT_EQ(kept.size(), 1u);
        ExpectSameModifier(kept[0], FullModifier());
    }

    const std::vector<Modifier> original{FullModifier(), Modifier{}};
    json written = ModifierListToJson(original);
    ASSERT_TRUE(written.is_array());
    // The list still holds the three modifiers read earlier, so this also shows that a read
    // replaces the contents. The default modifier in the original had its generated id written,
    // which is why ids can be compared too.
    ASSERT_TRUE(ReadModifierList(written, list));
    ExpectSameModifierList(list, original);
    EXPECT_EQ(ModifierListToJson({}).dump(), "[]");
}

TEST(ModifierJson, LibraryHooksConvertSequencesAndRaise) {
    const std::vector<Modifier> original{FullModifier()};
    // Uses the library's own conversions, which find the record's hooks. They report a bad
    // document by throwing, where the Read functions return false and keep their target.
    json written = original;
    ExpectSameModifierList(written.get<std::vector<Modifier>>(), original);
    EXPECT_THROW(Parse(R"([{"active": 1}])").get<std::vector<Modifier>>(), json::type_error);
    EXPECT_THROW(Parse(R"({"uniqueId": false})").get<Modifier>(), json::type_error);
}

// ================================================================ KeyMask and CurvePoint

TEST(KeyMaskJson, ReadsDefaultsNarrowsAndRefusesWrongTypes) {
    KeyMask mask;
    ASSERT_TRUE(ReadKeyMask(Parse(R"({"m0": 1, "m1": 2, "min": 0, "max": 127})"), mask));
    ExpectSameKeyMask(mask, KeyMask{1, 2, 0, 127});
    // The mask still holds 1, 2, 0 and 127 from the read before, so a null must actively set the
    // defaults and not just leave the target as it is.
    ASSERT_TRUE(ReadKeyMask(Parse("null"), mask));
    ExpectSameKeyMask(mask, KeyMask{});
    // The limits are 8 bits wide and take a boolean as a number: true is 1, and 364 - 256 = 108.
    // The missing halves default to all bits set.
    ASSERT_TRUE(ReadKeyMask(Parse(R"({"min": true, "max": 364})"), mask));
    ExpectSameKeyMask(mask, KeyMask{kAllBits, kAllBits, 1, 108});
    EXPECT_EQ(KeyMaskToJson(KeyMask{1, 2, 3, 4}).dump(), R"({"m0":1,"m1":2,"max":4,"min":3})");

    // "m0" refuses a boolean although "min" accepts one, since the halves are 64-bit values and
    // follow the stricter rule of the ids.
    for (const char* text : {"[]", "0", R"({"m0": false})", R"({"min": null})", R"({"max": "9"})"}) {
        SCOPED_TRACE(text);
        KeyMask kept{1, 2, 3, 4};
        EXPECT_FALSE(ReadKeyMask(Parse(text), kept));
        ExpectSameKeyMask(kept, KeyMask{1, 2, 3, 4});
    }
}

TEST(CurvePointJson, ReadsDefaultsNarrowsAndRefusesWrongTypes) {
    CurvePoint point;
    ASSERT_TRUE(ReadCurvePoint(Parse(R"({"in": 12, "out": 34})"), point));
    EXPECT_EQ(point, (CurvePoint{12, 34}));
    ASSERT_TRUE(ReadCurvePoint(Parse("null"), point));
    EXPECT_EQ(point, (CurvePoint{0, 0}));
    // 256.7 loses its fraction first and then its high bits: 256 in 8 bits is 0. Rounding to 257
    // before the cut would give 1.
    ASSERT_TRUE(ReadCurvePoint(Parse(R"({"out": 256.7})"), point));
    EXPECT_EQ(point, (CurvePoint{0, 0}));
    // -2 wraps to 256 - 2 = 254; the point is not limited to 127 on reading.
    ASSERT_TRUE(ReadCurvePoint(Parse(R"({"in": true, "out": -2})"), point));
    EXPECT_EQ(point, (CurvePoint{1, 254}));
    EXPECT_EQ(CurvePointToJson(CurvePoint{127, 5}).dump(), R"({"in":127,"out":5})");

    for (const char* text : {"[1, 2]", "7", R"({"in": "1"})", R"({"out": null})", R"({"in": [1]})"}) {
        SCOPED_TRACE(text);
        CurvePoint kept{9, 9};
        EXPECT_FALSE(ReadCurvePoint(Parse(text), kept));
        EXPECT_EQ(kept, (CurvePoint{9, 9}));
    }
}

// ================================================================ MigrateCalibrationPoints

TEST(MigrateCalibrationPoints, RewritesOldKeysAsTheRulesSay) {
    // Plain numbers stand in for points, because the migration only moves and picks array elements
    // without looking into them. Position i holds 10 * (i + 1), so 10, 30, 50, 60 and 80 are
    // positions 0, 2, 4, 5 and 7.
    const std::string eight = "[10, 20, 30, 40, 50, 60, 70, 80]";
    struct Case {
        std::string input;
        std::string expected;
    };
    // Points are picked out only when the curve type is 3 or 5 and the array has exactly eight
    // elements. In the remaining cases the value moves to the new key untouched, even if it is a
    // text or null; judging it is left to the reader. An existing "curvePoints" wins over the old
    // key.
    const Case cases[] = {
        // Curve type 3 keeps levels 0, 2, 4, 5, 7; type 5 keeps 0, 3, 7 (also as 5.0).
        {R"({"curveType": 3, "calibrationPoints": )" + eight + "}",
         R"({"curveType": 3, "curvePoints": [10, 30, 50, 60, 80]})"},
        {R"({"curveType": 5, "calibrationPoints": )" + eight + "}", R"({"curveType": 5, "curvePoints": [10, 40, 80]})"},
        {R"({"curveType": 5.0, "calibrationPoints": )" + eight + "}",
         R"({"curveType": 5.0, "curvePoints": [10, 40, 80]})"},
        // Other types, a missing type (7), a type the table reads as 0, other lengths: moved as is.
        {R"({"curveType": 4, "calibrationPoints": )" + eight + "}",
         R"({"curveType": 4, "curvePoints": )" + eight + "}"},
        {R"({"calibrationPoints": )" + eight + "}", R"({"curvePoints": )" + eight + "}"},
        {R"({"curveType": "3", "calibrationPoints": )" + eight + "}",
         R"({"curveType": "3", "curvePoints": )" + eight + "}"},
        {R"({"curveType": 3, "calibrationPoints": [1, 2, 3]})", R"({"curveType": 3, "curvePoints": [1, 2, 3]})"},
        {R"({"curveType": 5, "calibrationPoints": "old"})", R"({"curveType": 5, "curvePoints": "old"})"},
        {R"({"curveType": 3, "calibrationPoints": null})", R"({"curveType": 3, "curvePoints": null})"},
        // Both keys: only the old one goes.
        {R"({"curveType": 3, "calibrationPoints": )" + eight + R"(, "curvePoints": [1]})",
         R"({"curveType": 3, "curvePoints": [1]})"},
        // Nothing to do.
        {R"({"curveType": 3, "curvePoints": [1]})", R"({"curveType": 3, "curvePoints": [1]})"},
        {"[1, \"x\", null, true]", "[1, \"x\", null, true]"},
        {"42", "42"},
        {"null", "null"},
        // Anywhere in the document: routes nesting modifier lists, port maps two levels down.
        {R"({"routes": [{"modifiers": [{"curveType": 5, "calibrationPoints": )" + eight +
             R"(}], "inputModifiers": [[1, [{"calibrationPoints": [4]}]]]}]})",
         R"({"routes": [{"modifiers": [{"curveType": 5, "curvePoints": [10, 40, 80]}],)"
         R"( "inputModifiers": [[1, [{"curvePoints": [4]}]]]}]})"},
        // An object holding the key inside another such object: both migrate, inner first.
        {R"({"calibrationPoints": [{"calibrationPoints": [1]}]})", R"({"curvePoints": [{"curvePoints": [1]}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        json document = Parse(c.input);
        MigrateCalibrationPoints(document);
        // Documents are compared as values, so neither spacing nor the place of the renamed key
        // within its object matters.
        EXPECT_EQ(document, Parse(c.expected));
    }
}

TEST(MigrateCalibrationPoints, MigratedModifierReadsItsPoints) {
    json document = Parse(R"([{"curveType": 3, "calibrationPoints": [{"in": 1, "out": 2}, {"in": 3, "out": 4},
        {"in": 5, "out": 6}, {"in": 7, "out": 8}, {"in": 9, "out": 10}, {"in": 11, "out": 12},
        {"in": 13, "out": 14}, {"in": 15, "out": 16}]}])");
    // The migration has to come before the read, as it puts the points under the "curvePoints" key
    // the reader takes them from.
    MigrateCalibrationPoints(document);
    std::vector<Modifier> list;
    ASSERT_TRUE(ReadModifierList(document, list));
    ASSERT_EQ(list.size(), 1u);
    // Point i was in = 2i + 1 and out = 2i + 2, so the kept positions 0, 2, 4, 5 and 7 start with
    // 1, 5, 9, 11 and 15.
    const std::vector<CurvePoint> expected{{1, 2}, {5, 6}, {9, 10}, {11, 12}, {15, 16}};
    EXPECT_EQ(list[0].curvePoints, expected);
}

TEST(MigrateCalibrationPoints, DeeplyNestedDocumentDoesNotExhaustTheStack) {
    // At this depth a migration that called itself once for each level would need 200000 nested
    // calls, enough to exhaust an ordinary thread stack.
    constexpr int kDepth = 200000;
    std::string text(kDepth, '[');
    text += R"({"curveType": 5, "calibrationPoints": [0, 1, 2, 3, 4, 5, 6, 7]})";
    text += std::string(kDepth, ']');
    json document = Parse(text);
    MigrateCalibrationPoints(document);
    // Steps down with a pointer to reach the single object in the middle. Comparing the two whole
    // documents instead would itself recurse through all the levels.
    const json* inner = &document;
    while (inner->is_array()) inner = &(*inner)[0];
    EXPECT_EQ(*inner, Parse(R"({"curveType": 5, "curvePoints": [0, 3, 7]})"));
}

// ================================================================ ArpeggiatorSettings

TEST(ArpeggiatorSettingsJson, SettingsWithinTheClampsSurviveARoundTrip) {
    const ArpeggiatorSettings original = FullSettings();
    json written = ArpeggiatorSettingsToJson(original);
    // 17 single settings and 14 lanes, matching the fields compared by ExpectSameSettings.
    EXPECT_EQ(written.size(), 31u);
    ArpeggiatorSettings read;
    ASSERT_TRUE(ReadArpeggiatorSettings(json::parse(written.dump()), read));
    ExpectSameSettings(read, original);
}

TEST(ArpeggiatorSettingsJson, EmptyObjectGivesTheDefaultSettings) {
    // The target starts with nothing at its default, so the defaults must come from the read
    // itself and not from a target that happened to hold them.
    ArpeggiatorSettings read = FullSettings();
    ASSERT_TRUE(ReadArpeggiatorSettings(Parse("{}"), read));
    ExpectSameSettings(read, ArpeggiatorSettings{});
    EXPECT_EQ(read.stepCount, 4u);
    EXPECT_EQ(read.stepOffsets, (std::vector<int8_t>{0, 4, 7, 12}));
    EXPECT_EQ(read.stepGateLength, (std::vector<uint8_t>{100, 100, 100, 100}));
}

struct SettingsCase {
    const char* text;
    // A check instead of one expected number, because ordering a reversed pair can change two
    // fields at once.
    std::function<void(const ArpeggiatorSettings&)> check;
};

TEST(ArpeggiatorSettingsJson, ScalarsAreCutThenClamped) {
    // The cut to the field's width comes before the clamp, and the order shows: a swing of 150
    // fits 8 bits and is limited to 100, but 300 is first cut to 44, which is already in range. In
    // the same way a scale root of 257 becomes 1, while 12 is limited to 11.
    const SettingsCase cases[] = {
        {R"({"swingPercent": 150})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.swingPercent, 100); }},
        {R"({"swingPercent": 300})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.swingPercent, 44); }},
        {R"({"swingPercent": true})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.swingPercent, 1); }},
        {R"({"velocityHumanizeMinOffset": 200})",
         [](const ArpeggiatorSettings& s) {
             // 127 then ordered with the default maximum 0.
             EXPECT_EQ(s.velocityHumanizeMinOffset, 0);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, 127);
         }},
        {R"({"velocityHumanizeMinOffset": 200, "velocityHumanizeMaxOffset": 300})",
         [](const ArpeggiatorSettings& s) {
             // Both values are limited to 127 before they are ordered. They are then equal, so the
             // exchange changes nothing.
             EXPECT_EQ(s.velocityHumanizeMinOffset, 127);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, 127);
         }},
        {R"({"velocityHumanizeMinOffset": 20, "velocityHumanizeMaxOffset": -20})",
         [](const ArpeggiatorSettings& s) {
             // Both are in range but reversed, so they change places; the range is kept and
             // neither value is lost.
             EXPECT_EQ(s.velocityHumanizeMinOffset, -20);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, 20);
         }},
        {R"({"velocityHumanizeMinOffset": -128, "velocityHumanizeMaxOffset": -300})",
         [](const ArpeggiatorSettings& s) {
             // The lower limit is -127, not the -128 a signed byte could hold, so the range is
             // symmetrical.
             EXPECT_EQ(s.velocityHumanizeMinOffset, -127);
             EXPECT_EQ(s.velocityHumanizeMaxOffset, -127);
         }},
        {R"({"timingHumanizeMaxMs": -50})",
         [](const ArpeggiatorSettings& s) {
             // -50 is limited to -30, which is below the default minimum of 0, so the two are
             // exchanged. A file that gives only the maximum can thereby move the minimum.
             EXPECT_EQ(s.timingHumanizeMinMs, -30);
             EXPECT_EQ(s.timingHumanizeMaxMs, 0);
         }},
        {R"({"timingHumanizeMinMs": 4294967295, "timingHumanizeMaxMs": 40.9})",
         [](const ArpeggiatorSettings& s) {
             // 32-bit cut: 4294967295 is -1.
             EXPECT_EQ(s.timingHumanizeMinMs, -1);
             // 40.9 is cut to 40 and then limited to 30.
             EXPECT_EQ(s.timingHumanizeMaxMs, 30);
         }},
        {R"({"mode": "down"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Down); }},
        {R"({"mode": "chord"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Chord); }},
        {R"({"mode": "Down"})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Up); }},
        {R"({"mode": ""})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.mode, ArpeggiatorMode::Up); }},
        {R"({"octaveRepeats": 9})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.octaveRepeats, 4); }},
        {R"({"octaveRepeats": -9.5})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.octaveRepeats, -4); }},
        {R"({"scaleRoot": 12})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.scaleRoot, 11); }},
        {R"({"scaleRoot": 257})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.scaleRoot, 1); }},
        {R"({"scaleType": 200})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.scaleType, 119); }},
        {R"({"scaleSnappingMode": 5})",
         [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.scaleSnappingMode, ScaleSnappingMode::WhiteKeys); }},
        {R"({"scaleSnappingMode": true})",
         [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.scaleSnappingMode, ScaleSnappingMode::NearestDown); }},
        {R"({"globalDelayMs": -1000})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.globalDelayMs, -500); }},
        // 16-bit cut before the clamp: 65535 is -1.
        {R"({"globalDelayMs": 65535})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.globalDelayMs, -1); }},
        {R"({"channelMask": 65536})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.channelMask, 0); }},
        {R"({"stepRateIndex": 300})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepRateIndex, 44); }},
        {R"({"keyMask": null})", [](const ArpeggiatorSettings& s) { ExpectSameKeyMask(s.keyMask, KeyMask{}); }},
        {R"({"keyMask": {"min": 0}})",
         [](const ArpeggiatorSettings& s) {
             // A partial mask is filled up from the defaults: only the lower limit changes, and
             // the upper one stays at 108.
             ExpectSameKeyMask(s.keyMask, KeyMask{kAllBits, kAllBits, 0, 108});
         }},
    };
    // An unknown mode text such as "Down" is not an error and reads as Up; the comparison is by
    // exact case. Only a mode that is not a text fails, as a later test shows.
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.text);
        ArpeggiatorSettings s;
        ASSERT_TRUE(ReadArpeggiatorSettings(Parse(c.text), s));
        c.check(s);
    }
}

TEST(ArpeggiatorSettingsJson, LanesGrowToOneLengthAndAreClamped) {
    const SettingsCase cases[] = {
        {R"({"stepCount": 0})", [](const ArpeggiatorSettings& s) { EXPECT_EQ(s.stepCount, 1u); }},
        {R"({"stepCount": 8})",
         [](const ArpeggiatorSettings& s) {
             EXPECT_EQ(s.stepCount, 8u);
             // Lanes grow at the end, so the default offsets 0, 4, 7, 12 keep their steps and new
             // steps get 0. The gate lane is the exception, growing with 100 instead.
             EXPECT_EQ(s.stepOffsets, (std::vector<int8_t>{0, 4, 7, 12, 0, 0, 0, 0}));
             EXPECT_EQ(s.stepGateLength, std::vector<uint8_t>(8, 100));
             EXPECT_EQ(s.stepTimingOffsetsMs, std::vector<int16_t>(8, 0));
             EXPECT_EQ(s.stepTimingRandomnessMaxMs, std::vector<int8_t>(8, 0));
         }},
        {R"({"stepCount": 2})",
         [](const ArpeggiatorSettings& s) {
             EXPECT_EQ(s.stepCount, 2u);
             // A step count below the lane length cuts nothing: the entries past step 2 stay
             // stored.
             EXPECT_EQ(s.stepOffsets, (std::vector<int8_t>{0, 4, 7, 12}));
             EXPECT_EQ(s.stepMuted.size(), 4u);
         }},
        {R"({"stepCount": 4, "stepOffsets": [1, 2, 3, 4, 5, 6]})",
         [](const ArpeggiatorSettings& s) {
             EXPECT_EQ(s.stepCount, 4u);
             EXPECT_EQ(s.stepOffsets, (std::vector<int8_t>{1, 2, 3, 4, 5, 6}));
             // The longest lane sets the length for the others. Six offsets stretch the remaining
             // lanes from 4 to 6, while the step count stays 4.
             EXPECT_EQ(s.stepGateLength, std::vector<uint8_t>(6, 100));
             EXPECT_EQ(s.stepTies, std::vector<uint8_t>(6, 0));
             EXPECT_EQ(s.stepPitchRandomnessMin, std::vector<int8_t>(6, 0));
         }},
        {R"({"stepGateLength": [150, 50]})",
         [](const ArpeggiatorSettings& s) {
             // 150 is limited to 100. The lane in the file replaces the default one and is then
             // filled up to the common length with the gate's own default.
             EXPECT_EQ(s.stepGateLength, (std::vector<uint8_t>{100, 50, 100, 100}));
         }},
        {R"({"stepPitchRandomnessMin": [5], "stepPitchRandomnessMax": [-20]})",
         [](const ArpeggiatorSettings& s) {
             // Each value is limited first and the pair is ordered afterwards, step by step: -20
             // becomes -12, and since 5 is above it the two change lanes. The steps added at the
             // end get 0 in both.
             EXPECT_EQ(s.stepPitchRandomnessMin, (std::vector<int8_t>{-12, 0, 0, 0}));
             EXPECT_EQ(s.stepPitchRandomnessMax, (std::vector<int8_t>{5, 0, 0, 0}));
         }},
        {R"({"stepVelocityRandomnessMin": [-128, 10], "stepVelocityRandomnessMax": [-128, 128]})",
         [](const ArpeggiatorSettings& s) {
             // 128 is -128 in a signed 8-bit lane, then -127, then ordered with 10.
             EXPECT_EQ(s.stepVelocityRandomnessMin, (std::vector<int8_t>{-127, -127, 0, 0}));
             EXPECT_EQ(s.stepVelocityRandomnessMax, (std::vector<int8_t>{-127, 10, 0, 0}));
         }},
        {R"({"stepGateRandomnessMin": [-120, 90], "stepGateRandomnessMax": [120, -110]})",
         [](const ArpeggiatorSettings& s) {
             // At the second step -110 becomes -100, which is below the minimum of 90, so the two
             // are exchanged. The first step is only limited and keeps its order.
             EXPECT_EQ(s.stepGateRandomnessMin, (std::vector<int8_t>{-100, -100, 0, 0}));
             EXPECT_EQ(s.stepGateRandomnessMax, (std::vector<int8_t>{100, 90, 0, 0}));
         }},
        {R"({"stepTimingRandomnessMinMs": [101], "stepTimingRandomnessMaxMs": [-101]})",
         [](const ArpeggiatorSettings& s) {
             // 101 and -101 still fit a signed byte, so they are limited to 100 and -100 rather
             // than wrapped, and then exchanged.
             EXPECT_EQ(s.stepTimingRandomnessMinMs, (std::vector<int8_t>{-100, 0, 0, 0}));
             EXPECT_EQ(s.stepTimingRandomnessMaxMs, (std::vector<int8_t>{100, 0, 0, 0}));
         }},
        {R"({"stepTimingOffsetsMs": [250, -250, 70000]})",
         [](const ArpeggiatorSettings& s) {
             // 70000 cut to 16 bits is 4464, then 100.
             EXPECT_EQ(s.stepTimingOffsetsMs, (std::vector<int16_t>{100, -100, 100, 0}));
         }},
        {R"({"stepOffsets": [true, 2.9, -3.9, 255], "stepMuted": [false, true, 257, -1]})",
         [](const ArpeggiatorSettings& s) {
             // The lane is signed, so 255 reads as -1, and the fractions of 2.9 and -3.9 are
             // dropped towards zero.
             EXPECT_EQ(s.stepOffsets, (std::vector<int8_t>{1, 2, -3, -1}));
             // The mute lane is unsigned and is not reduced to 0 and 1: 257 keeps its low byte 1,
             // and -1 becomes 255.
             EXPECT_EQ(s.stepMuted, (std::vector<uint8_t>{0, 1, 1, 255}));
         }},
        {R"({"stepOffsets": []})",
         [](const ArpeggiatorSettings& s) {
             // An empty lane is still a lane given by the file. It replaces the default offsets 0,
             // 4, 7, 12 and then grows with zeros, which is not the same as leaving the key out.
             EXPECT_EQ(s.stepOffsets, (std::vector<int8_t>{0, 0, 0, 0}));
         }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.text);
        ArpeggiatorSettings s;
        ASSERT_TRUE(ReadArpeggiatorSettings(Parse(c.text), s));
        c.check(s);
    }
}

TEST(ArpeggiatorSettingsJson, StepCountAndLanesStayWithinTheEditorsRange) {
    // Names all 14 lanes, since code that walks the lanes by one shared length would read past the
    // end of any that was left shorter.
    auto allLanesHave = [](const ArpeggiatorSettings& s, size_t n) {
        EXPECT_EQ(s.stepOffsets.size(), n);
        EXPECT_EQ(s.stepMuted.size(), n);
        EXPECT_EQ(s.stepTies.size(), n);
        EXPECT_EQ(s.stepVelocityOffsets.size(), n);
        EXPECT_EQ(s.stepPitchRandomnessMin.size(), n);
        EXPECT_EQ(s.stepPitchRandomnessMax.size(), n);
        EXPECT_EQ(s.stepVelocityRandomnessMin.size(), n);
        EXPECT_EQ(s.stepVelocityRandomnessMax.size(), n);
        EXPECT_EQ(s.stepGateLength.size(), n);
        EXPECT_EQ(s.stepGateRandomnessMin.size(), n);
        EXPECT_EQ(s.stepGateRandomnessMax.size(), n);
        EXPECT_EQ(s.stepTimingOffsetsMs.size(), n);
        EXPECT_EQ(s.stepTimingRandomnessMinMs.size(), n);
        EXPECT_EQ(s.stepTimingRandomnessMaxMs.size(), n);
    };
    struct Case {
        const char* text;
        uint32_t stepCount;
        // The lanes keep their default 4 entries when the step count is smaller, so this is not
        // simply the step count again.
        size_t laneLength;
    };
    // Small excesses first: a reader without the limit fails here before it allocates gigabytes.
    const Case cases[] = {
        {R"({"stepCount": 1000})", 128, 128},       {R"({"stepCount": 2147483647})", 128, 128},
        {R"({"stepCount": 4294967295})", 128, 128}, {R"({"stepCount": -1})", 128, 128},
        {R"({"stepCount": 1e300})", 1, 4},  // its low 32 bits are 0
        {R"({"stepCount": 4294967296})", 1, 4},     {R"({"stepCount": 129.9})", 128, 128},
        {R"({"stepCount": 128})", 128, 128},        {R"({"stepCount": 127})", 127, 127},
        {R"({"stepCount": true})", 1, 4},
    };
    // The count is cut to 32 bits and then limited to 1 through 128. -1 becomes 4294967295 and so
    // 128, 4294967296 becomes 0 and so 1, and 129.9 becomes 129 and so 128.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ArpeggiatorSettings s;
        ASSERT_TRUE(ReadArpeggiatorSettings(Parse(c.text), s));
        // Fatal checks on the count and one lane come first, so a wrong length ends the test
        // before the remaining lanes are gone through.
        ASSERT_EQ(s.stepCount, c.stepCount);
        ASSERT_EQ(s.stepOffsets.size(), c.laneLength);
        allLanesHave(s, c.laneLength);
    }

    // A lane longer than the limit keeps its first 128 entries and sets every lane's length.
    json longLane = json::object();
    longLane["stepOffsets"] = json::array();
    // Entry i holds i % 100, so the entries checked below (99 at 99, 0 at 100, 27 at 127) show
    // that it is the beginning of the lane that is kept, in place.
    for (int i = 0; i < 300; ++i) longLane["stepOffsets"].push_back(i % 100);
    ArpeggiatorSettings s;
    ASSERT_TRUE(ReadArpeggiatorSettings(longLane, s));
    EXPECT_EQ(s.stepCount, 4u);
    allLanesHave(s, 128);
    EXPECT_EQ(s.stepOffsets[99], 99);
    EXPECT_EQ(s.stepOffsets[100], 0);
    EXPECT_EQ(s.stepOffsets[127], 27);

    // Entries past the limit are still checked.
    longLane["stepOffsets"][200] = "x";
    EXPECT_FALSE(ReadArpeggiatorSettings(longLane, s));

    // Reading onto a target whose lanes are already too long cuts the lanes it keeps.
    ArpeggiatorSettings target;
    target.stepMuted.assign(1000, 1);
    // Calls the library hook directly, because ReadArpeggiatorSettings would start from default
    // settings and the long lane of the target would not be there to cut.
    Korvane::from_json(Parse(R"({"stepCount": 3})"), target);
    EXPECT_EQ(target.stepCount, 3u);
    // The 1000 mute entries are cut to 128, and that length then applies to the other lanes, which
    // grow from 4.
    allLanesHave(target, 128);
    EXPECT_EQ(target.stepMuted, std::vector<uint8_t>(128, 1));
}

TEST(ArpeggiatorSettingsJson, ReadOntoATargetKeepsItsLanesButResetsItsScalars) {
    ArpeggiatorSettings target = FullSettings();
    // The hook treats a missing key in two ways: a single setting goes back to its default, while
    // a lane keeps what the target held. Callers that want a clean result therefore need a target
    // with default settings.
    Korvane::from_json(Parse(R"({"stepTies": [1]})"), target);
    const ArpeggiatorSettings defaults;
    EXPECT_EQ(target.stepCount, defaults.stepCount);
    EXPECT_EQ(target.mode, ArpeggiatorMode::Up);
    EXPECT_EQ(target.globalDelayMs, 0);
    EXPECT_EQ(target.stepOffsets, FullSettings().stepOffsets);
    // The lane in the file replaces the old one and is not laid over it: the target had a second 1
    // at step 3, and it is gone. The new lane is filled up to the 6 entries of the lanes that were
    // kept.
    EXPECT_EQ(target.stepTies, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
}

TEST(ArpeggiatorSettingsJson, WrongJsonTypesFailTheWholeReadAndKeepTheTarget) {
    // Unlike a modifier, a route or a port, the settings do not accept null in place of an empty
    // object. A mode must be a text, though an unknown text is accepted, and one bad lane element
    // refuses the whole document.
    const char* cases[] = {
        "null",
        "[]",
        "4",
        "\"up\"",
        R"({"mode": 1})",
        R"({"mode": null})",
        R"({"mode": true})",
        R"({"scaleMode": 1})",
        R"({"scaleUsesGlobal": "false"})",
        R"({"stepCount": "4"})",
        R"({"stepCount": null})",
        R"({"stepCount": [4]})",
        R"({"channelMask": null})",
        R"({"swingPercent": "10"})",
        R"({"globalDelayMs": {}})",
        R"({"velocityHumanizeMinOffset": null})",
        R"({"octaveRepeats": "1"})",
        R"({"scaleSnappingMode": null})",
        R"({"keyMask": []})",
        R"({"keyMask": {"m0": true}})",
        R"({"stepOffsets": {}})",
        R"({"stepOffsets": null})",
        R"({"stepOffsets": 5})",
        R"({"stepOffsets": [1, "2"]})",
        R"({"stepGateLength": [100, null]})",
        R"({"stepTimingRandomnessMaxMs": [[1]]})",
        R"({"stepMuted": [{}]})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // Starts from settings with no defaults in them, so values stored before the failure, or a
        // reset of the target, would show.
        ArpeggiatorSettings target = FullSettings();
        std::string error;
        EXPECT_FALSE(ReadArpeggiatorSettings(Parse(text), target, &error));
        EXPECT_FALSE(error.empty());
        ExpectSameSettings(target, FullSettings());
    }
}

TEST(ArpeggiatorSettingsJson, ModesAreWrittenAsTexts) {
    // The value 7 has no text in the table and is written as the first one, "up", so the result
    // can still be read.
    const std::pair<ArpeggiatorMode, const char*> cases[] = {
        {ArpeggiatorMode::Up, "\"up\""},
        {ArpeggiatorMode::Down, "\"down\""},
        {ArpeggiatorMode::Chord, "\"chord\""},
        {static_cast<ArpeggiatorMode>(7), "\"up\""},
    };
    for (const auto& [mode, text] : cases) {
        ArpeggiatorSettings s;
        s.mode = mode;
        EXPECT_EQ(ArpeggiatorSettingsToJson(s)["mode"].dump(), text);
    }
}

// ================================================================ Processor

TEST(ProcessorJson, EveryFieldSurvivesARoundTrip) {
    const Processor original = FullProcessor();
    Processor read;
    ASSERT_TRUE(ReadProcessor(json::parse(ProcessorToJson(original).dump()), read));
    ExpectSameProcessor(read, original);

    // The second processor is a default one with a generated id. That id is written too, so both
    // elements can be compared with theirs.
    const std::vector<Processor> list{FullProcessor(), Processor{}};
    std::vector<Processor> readList;
    ASSERT_TRUE(ReadProcessorList(json::parse(ProcessorListToJson(list).dump()), readList));
    ASSERT_EQ(readList.size(), 2u);
    ExpectSameProcessor(readList[0], list[0]);
    ExpectSameProcessor(readList[1], list[1]);
}

TEST(ProcessorJson, WritesCompactTextWithSortedKeys) {
    Processor p;
    p.uniqueId = 7;
    // The writer adds a "kind" text that has no counterpart among the fields compared by
    // ExpectSameProcessor; the reader checks it before it accepts the settings. The default source
    // port is all bits set and must appear as an unsigned number.
    const std::string expected =
        R"({"active":true,"kind":"arpeggiator","settings":{"channelMask":65535,"globalDelayMs":0,)"
        R"("keyMask":{"m0":18446744073709551615,"m1":18446744073709551615,"max":108,"min":21},"mode":"up",)"
        R"("octaveRepeats":0,"scaleMode":false,"scaleRoot":0,"scaleSnappingMode":0,"scaleType":0,)"
        R"("scaleUsesGlobal":false,"stepCount":4,"stepGateLength":[100,100,100,100],)"
        R"("stepGateRandomnessMax":[0,0,0,0],"stepGateRandomnessMin":[0,0,0,0],"stepMuted":[0,0,0,0],)"
        R"("stepOffsets":[0,4,7,12],"stepPitchRandomnessMax":[0,0,0,0],"stepPitchRandomnessMin":[0,0,0,0],)"
        R"("stepRateIndex":4,"stepTies":[0,0,0,0],"stepTimingOffsetsMs":[0,0,0,0],)"
        R"("stepTimingRandomnessMaxMs":[0,0,0,0],"stepTimingRandomnessMinMs":[0,0,0,0],)"
        R"("stepVelocityOffsets":[0,0,0,0],"stepVelocityRandomnessMax":[0,0,0,0],)"
        R"("stepVelocityRandomnessMin":[0,0,0,0],"swingPercent":0,"timingHumanizeMaxMs":0,)"
        R"("timingHumanizeMinMs":0,"velocityHumanizeMaxOffset":0,"velocityHumanizeMinOffset":0},)"
        R"("sourcePortId":18446744073709551615,"uniqueId":7})";
    EXPECT_EQ(ProcessorToJson(p).dump(), expected);
}

TEST(ProcessorJson, EmptyObjectReadsAsAnActiveArpeggiatorWithAFreshId) {
    Processor first;
    Processor second;
    ASSERT_TRUE(ReadProcessor(Parse("{}"), first));
    // A missing kind and the explicit "arpeggiator" mean the same, so both reads must give equal
    // processors apart from their ids.
    ASSERT_TRUE(ReadProcessor(Parse(R"({"kind": "arpeggiator"})"), second));
    EXPECT_NE(first.uniqueId, second.uniqueId);
    for (const Processor* p : {&first, &second}) {
        EXPECT_TRUE(p->active);
        EXPECT_EQ(p->sourcePortId, kAllBits);
        ExpectSameSettings(p->settings, ArpeggiatorSettings{});
    }
    Processor narrowed;
    ASSERT_TRUE(
        ReadProcessor(Parse(R"({"uniqueId": -2, "sourcePortId": 3.7, "settings": {"stepCount": 0}})"), narrowed));
    // -2 wraps to 2^64 - 2 = 18446744073709551614, the same number as the keyboard's port id.
    EXPECT_EQ(narrowed.uniqueId, kOnScreenKeyboardPortId);
    EXPECT_EQ(narrowed.sourcePortId, 3u);
    // The nested settings go through the same limits as settings read on their own, where 0 steps
    // becomes 1.
    EXPECT_EQ(narrowed.settings.stepCount, 1u);
}

TEST(ProcessorJson, MalformedProcessorsFailAndKeepTheTarget) {
    struct Case {
        const char* text;
        // Tells the two kinds of refusal apart: the library's type errors and the reader's own
        // message for a kind it does not know. Without it, a text could be refused for the wrong
        // reason unnoticed.
        const char* errorPart;
    };
    const Case cases[] = {
        {"null", "type_error"},
        {"[]", "type_error"},
        {"\"arpeggiator\"", "type_error"},
        {R"({"settings": null})", "type_error"},
        {R"({"settings": []})", "type_error"},
        {R"({"settings": {"mode": 2}})", "type_error"},
        {R"({"kind": "chord"})", "Unsupported processor kind"},
        {R"({"kind": "Arpeggiator"})", "Unsupported processor kind"},
        {R"({"kind": 5})", "type_error"},
        {R"({"kind": null})", "type_error"},
        {R"({"active": 0})", "type_error"},
        {R"({"active": null})", "type_error"},
        {R"({"uniqueId": true})", "type_error"},
        {R"({"sourcePortId": "1"})", "type_error"},
        {R"({"sourcePortId": false})", "type_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Processor target = FullProcessor();
        std::string error;
        EXPECT_FALSE(ReadProcessor(Parse(c.text), target, &error));
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        ExpectSameProcessor(target, FullProcessor());
    }

    // A null element is refused here, although a modifier list takes one as a default modifier.
    for (const char* text : {"{}", "null", R"([null])", R"([{"kind": "chord"}])"}) {
        SCOPED_TRACE(text);
        std::vector<Processor> kept{FullProcessor()};
        EXPECT_FALSE(ReadProcessorList(Parse(text), kept));
        ASSERT_EQ(kept.size(), 1u);
        ExpectSameProcessor(kept[0], FullProcessor());
    }
}

TEST(ProcessorJson, ActiveFlagAndSettingsPieces) {
    EXPECT_TRUE(ReadActiveFlag(Parse("{}")));
    EXPECT_FALSE(ReadActiveFlag(Parse(R"({"active": false})")));
    // These two helpers throw and do not return false, so a caller needs its own handling for a
    // bad document. Only a missing "active" gives the default of true; a null document is refused.
    EXPECT_THROW(ReadActiveFlag(Parse("[]")), json::type_error);
    EXPECT_THROW(ReadActiveFlag(Parse("null")), json::type_error);
    EXPECT_THROW(ReadActiveFlag(Parse(R"({"active": "yes"})")), json::type_error);

    ExpectSameSettings(ReadProcessorSettings(Parse("{}")), ArpeggiatorSettings{});
    // The lanes have grown to the step count, so the helper returns repaired settings and not just
    // the values found in the document.
    EXPECT_EQ(ReadProcessorSettings(Parse(R"({"settings": {"stepCount": 8}})")).stepOffsets.size(), 8u);
    EXPECT_THROW(ReadProcessorSettings(Parse(R"({"settings": null})")), json::type_error);

    // An unknown kind is raised as std::invalid_argument, not as the library's type_error. Code
    // that catches only the library's exceptions around these conversions would let it through.
    EXPECT_THROW(Parse(R"([{"kind": "chord"}])").get<std::vector<Processor>>(), std::invalid_argument);
}

// ================================================================ RouteTrigger

TEST(RouteTriggerJson, ReadsNarrowsAndRefusesAsTheRulesSay) {
    RouteTrigger full;
    // The fields get different values so that two of them written under each other's keys would be
    // noticed, except for message and velocity, which share the value 2 and are told apart by the
    // text below.
    full.when = 3;
    full.message = 2;
    full.outputPortId = 12;
    full.note = 1;
    full.velocity = 2;
    full.controller = 3;
    full.value = 4;
    full.program = 5;
    EXPECT_EQ(RouteTriggerToJson(full).dump(),
              R"({"controller":3,"message":2,"note":1,"outputPortId":12,"program":5,"value":4,"velocity":2,"when":3})");
    RouteTrigger read;
    ASSERT_TRUE(ReadRouteTrigger(RouteTriggerToJson(full), read));
    ExpectSameTrigger(read, full);

    // The trigger still holds the values of the read before, so a null has to set the defaults
    // rather than leave the target alone.
    ASSERT_TRUE(ReadRouteTrigger(Parse("null"), read));
    ExpectSameTrigger(read, RouteTrigger{});
    ASSERT_TRUE(ReadRouteTrigger(Parse("{}"), read));
    ExpectSameTrigger(read, RouteTrigger{});
    EXPECT_EQ(read.note, 60);
    EXPECT_EQ(read.outputPortId, kAllBits);

    struct Case {
        const char* text;
        std::function<uint64_t(const RouteTrigger&)> field;
        uint64_t expected;
    };
    // The fields are cut to 8 bits and not limited to the range up to 127: 300 gives 44, -1 gives
    // 255, and a program of 128 stays 128.
    const Case cases[] = {
        {R"({"note": 300})", [](const RouteTrigger& t) { return uint64_t{t.note}; }, 44},
        {R"({"note": 60.9})", [](const RouteTrigger& t) { return uint64_t{t.note}; }, 60},
        {R"({"note": -1})", [](const RouteTrigger& t) { return uint64_t{t.note}; }, 255},
        {R"({"velocity": true})", [](const RouteTrigger& t) { return uint64_t{t.velocity}; }, 1},
        {R"({"program": 128})", [](const RouteTrigger& t) { return uint64_t{t.program}; }, 128},
        {R"({"message": 258})", [](const RouteTrigger& t) { return uint64_t{t.message}; }, 2},
        {R"({"when": 1.5})", [](const RouteTrigger& t) { return uint64_t{t.when}; }, 1},
        {R"({"outputPortId": -1})", [](const RouteTrigger& t) { return t.outputPortId; }, kAllBits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RouteTrigger t;
        ASSERT_TRUE(ReadRouteTrigger(Parse(c.text), t));
        EXPECT_EQ(c.field(t), c.expected);
    }

    // "when" and "message" refuse a boolean, while the table above shows "velocity" taking true as
    // 1. Null is refused for a single field even though it is accepted for the whole trigger.
    for (const char* text : {"[]", "1", R"({"when": true})", R"({"message": false})", R"({"outputPortId": true})",
                             R"({"note": "60"})", R"({"value": null})", R"({"controller": [1]})"}) {
        SCOPED_TRACE(text);
        RouteTrigger kept = full;
        EXPECT_FALSE(ReadRouteTrigger(Parse(text), kept));
        ExpectSameTrigger(kept, full);
    }
}

// ================================================================ Port

TEST(PortJson, WritesCompactTextAndReadsItBack) {
    Port port;
    port.uniqueId = kOnScreenKeyboardPortId;
    port.endpointName = "Korvane";
    port.endpointId = "korvane:onscreen-keyboard-input";
    // Set to a value other than the default so that its absence from the written text can be seen,
    // and so that the port read back must differ from this one in that field.
    port.endpointHash = 1234;
    port.name = "Keys";
    port.loopbackIndex = -1;
    port.direction = PortDirection::Undetermined;
    port.group = 255;
    port.available = true;
    port.enabled = false;
    EXPECT_EQ(PortToJson(port).dump(),
              R"({"available":true,"customName":"","direction":255,"enabled":false,)"
              R"("endpointId":"korvane:onscreen-keyboard-input","endpointName":"Korvane","group":255,)"
              R"("loopbackIndex":-1,"name":"Keys","uniqueId":18446744073709551614})");
    Port read;
    ASSERT_TRUE(ReadPort(json::parse(PortToJson(port).dump()), read));
    Port expected = port;
    expected.endpointHash = kAllBits;  // never saved
    ExpectSamePort(read, expected);

    Port other;
    other.uniqueId = 5;
    other.endpointName = "Device";
    // The backslashes have to be escaped in the JSON text and come back single.
    other.endpointId = "\\\\?\\SWD#MIDISRV#1";
    other.name = "Out";
    other.customName = "My Synth";
    other.loopbackIndex = 3;
    other.direction = PortDirection::Output;
    other.group = 2;
    other.available = false;
    other.enabled = true;
    std::vector<Port> list;
    // The hash of the second port was left at its default, so this port can be compared as it is,
    // while the first one needs the adjusted expectation.
    ASSERT_TRUE(ReadPortList(json::parse(PortListToJson({port, other}).dump()), list));
    ASSERT_EQ(list.size(), 2u);
    ExpectSamePort(list[0], expected);
    ExpectSamePort(list[1], other);
}

TEST(PortJson, DefaultsNarrowingAndWrongTypes) {
    // The last text gives a hash, but the key is ignored on reading: the result is the default of
    // all bits, the same as for an empty object.
    for (const char* text : {"{}", "null", R"({"endpointHash": 5})"}) {
        SCOPED_TRACE(text);
        Port first;
        Port second;
        ASSERT_TRUE(ReadPort(Parse(text), first));
        ASSERT_TRUE(ReadPort(Parse(text), second));
        EXPECT_NE(first.uniqueId, second.uniqueId);
        EXPECT_EQ(first.endpointHash, kAllBits);
        EXPECT_EQ(first.loopbackIndex, -1);
        EXPECT_EQ(first.direction, PortDirection::Undetermined);
        EXPECT_EQ(first.group, 255);
        EXPECT_FALSE(first.available);
        EXPECT_FALSE(first.enabled);
        EXPECT_EQ(first.name, "");
    }
    Port p;
    ASSERT_TRUE(ReadPort(Parse(R"({"loopbackIndex": true, "direction": 300, "group": -1.5, "uniqueId": -2})"), p));
    EXPECT_EQ(p.loopbackIndex, 1);
    // The direction is a plain enumeration, cut to 8 bits and not checked against its names, so
    // 300 becomes the unnamed value 44. Code that branches on the direction can meet such values.
    EXPECT_EQ(static_cast<int>(p.direction), 44);
    EXPECT_EQ(p.group, 255);
    EXPECT_EQ(p.uniqueId, kOnScreenKeyboardPortId);
    ASSERT_TRUE(ReadPort(Parse(R"({"loopbackIndex": 4294967294})"), p));
    // The index is a signed 32-bit field, so 4294967294 wraps to -2.
    EXPECT_EQ(p.loopbackIndex, -2);

    for (const char* text :
         {"[]", "\"port\"", R"({"uniqueId": false})", R"({"available": 1})", R"({"enabled": null})", R"({"name": 5})",
          R"({"endpointId": null})", R"({"loopbackIndex": "1"})", R"({"direction": null})", R"({"group": {}})"}) {
        SCOPED_TRACE(text);
        Port kept;
        kept.uniqueId = 9;
        kept.name = "kept";
        EXPECT_FALSE(ReadPort(Parse(text), kept));
        EXPECT_EQ(kept.uniqueId, 9u);
        EXPECT_EQ(kept.name, "kept");
    }
    // The same list goes through all three refusals, so it must come out of each one unchanged for
    // the next check to hold.
    std::vector<Port> kept(1);
    kept[0].name = "kept";
    for (const char* text : {"{}", "null", R"([{"enabled": 0}])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadPortList(Parse(text), kept));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].name, "kept");
    }
}

// ================================================================ Route

TEST(RouteJson, EveryFieldSurvivesARoundTripAndWritesTheSameTextAgain) {
    const Route original = FullRoute();
    const json written = RouteToJson(original);
    // 15 fields and the id, the same ones that ExpectSameRouteFields and the id check cover
    // between them.
    EXPECT_EQ(written.size(), 16u);
    Route read;
    ASSERT_TRUE(ReadRoute(json::parse(written.dump()), read));
    EXPECT_EQ(read.uniqueId, original.uniqueId);
    ExpectSameRouteFields(read, original);
    // The port pairs are sorted on both sides first, because the maps that were read back need not
    // list their ports in the order of the original.
    EXPECT_EQ(SortedPairs(RouteToJson(read)).dump(), SortedPairs(written).dump());

    // Pair arrays: [port id, value], ids as unsigned numbers.
    json voices = SortedPairs(written)["outputVoiceIndices"];
    EXPECT_EQ(voices.dump(), "[[2,1],[3,2]]");
    EXPECT_EQ(written["clockInputPortId"].dump(), "77");
    // Written as a signed number the keyboard's port would be -2; the text must hold the unsigned
    // form.
    EXPECT_EQ(written["inputs"].dump(), "[1,18446744073709551614]");
    EXPECT_EQ(written["voiceSplitting"].dump(), "2");

    std::vector<Route> list;
    ASSERT_TRUE(ReadRouteList(json::parse(RouteListToJson({original, Route{}}).dump()), list));
    ASSERT_EQ(list.size(), 2u);
    // Only the fields are compared here, as the id of the original route was already checked
    // above.
    ExpectSameRouteFields(list[0], original);
    ExpectSameRouteFields(list[1], Route{});
}

TEST(RouteJson, EmptyObjectAndNullReadAsDefaultRoutesWithFreshIds) {
    for (const char* text : {"{}", "null"}) {
        SCOPED_TRACE(text);
        Route first;
        Route second;
        ASSERT_TRUE(ReadRoute(Parse(text), first));
        ASSERT_TRUE(ReadRoute(Parse(text), second));
        EXPECT_NE(first.uniqueId, second.uniqueId);
        EXPECT_TRUE(first.enabled);
        EXPECT_TRUE(first.modifiersActive);
        EXPECT_EQ(first.name, "My Route");
        EXPECT_EQ(first.clockInputPortId, kAllBits);
        EXPECT_EQ(first.voiceSplitting, VoiceSplitting::None);
        // Fields that are not named one by one above are covered by comparing with a default
        // route.
        ExpectSameRouteFields(first, Route{});
    }
}

TEST(RouteJson, ListsMapsAndNestedRecordsReadAsTheRulesSay) {
    struct Case {
        const char* text;
        // A check instead of one expected value, since most cases look at lists, maps or nested
        // records.
        std::function<void(const Route&)> check;
    };
    const Case cases[] = {
        {R"({"voiceSplitting": true})", [](const Route& r) { EXPECT_EQ(r.voiceSplitting, VoiceSplitting::BottomUp); }},
        {R"({"voiceSplitting": 258})", [](const Route& r) { EXPECT_EQ(r.voiceSplitting, VoiceSplitting::TopDown); }},
        {R"({"inputs": [-1, 2.5, 18446744073709551614]})",
         [](const Route& r) {
             // Each element follows the rule of a single 64-bit id: -1 wraps to all bits and 2.5
             // loses its fraction.
             EXPECT_EQ(r.inputs, (std::vector<uint64_t>{kAllBits, 2, kOnScreenKeyboardPortId}));
         }},
        {R"({"outputVoiceIndices": [[5, 2], [5, 3]]})",
         [](const Route& r) {
             // When a port appears twice the first pair wins, so the later value 3 is dropped and
             // does not overwrite the 2.
             EXPECT_EQ(r.outputVoiceIndices, (std::unordered_map<uint64_t, uint8_t>{{5, 2}}));
         }},
        {R"({"outputVoiceIndices": [[5, 2, 9]]})",
         [](const Route& r) {
             // Only the first two elements of a pair are used. Extra ones are ignored, but a pair
             // with fewer than two fails, as the next test shows.
             EXPECT_EQ(r.outputVoiceIndices, (std::unordered_map<uint64_t, uint8_t>{{5, 2}}));
         }},
        {R"({"outputVoiceIndices": [[5, 258], [-1, true]]})",
         [](const Route& r) {
             EXPECT_EQ(r.outputVoiceIndices, (std::unordered_map<uint64_t, uint8_t>{{5, 2}, {kAllBits, 1}}));
         }},
        {R"({"outputVoiceIndices": []})", [](const Route& r) { EXPECT_TRUE(r.outputVoiceIndices.empty()); }},
        {R"({"triggers": [null, {"note": 300}]})",
         [](const Route& r) {
             ASSERT_EQ(r.triggers.size(), 2u);
             EXPECT_EQ(r.triggers[0].note, 60);
             EXPECT_EQ(r.triggers[1].note, 44);
         }},
        {R"({"modifiers": [null, {"number": 4}]})",
         [](const Route& r) {
             ASSERT_EQ(r.modifiers.size(), 2u);
             EXPECT_EQ(r.modifiers[0].number, 1u);
             EXPECT_EQ(r.modifiers[1].number, 4u);
             // Each element without an id gets its own, so modifiers that came from a null stay
             // distinguishable.
             EXPECT_NE(r.modifiers[0].uniqueId, r.modifiers[1].uniqueId);
         }},
        {R"({"processors": [{"uniqueId": 3}]})",
         [](const Route& r) {
             ASSERT_EQ(r.processors.size(), 1u);
             EXPECT_EQ(r.processors[0].uniqueId, 3u);
         }},
        {R"({"inputModifiers": [[7, [{"number": 3}]], [7, []], [8, []]]})",
         [](const Route& r) {
             // The second entry for port 7 has an empty chain and loses to the first, so the
             // modifier numbered 3 stays. Port 8 is kept although its chain is empty.
             ASSERT_EQ(r.inputModifiers.size(), 2u);
             ASSERT_EQ(r.inputModifiers.at(7).size(), 1u);
             EXPECT_EQ(r.inputModifiers.at(7)[0].number, 3u);
             EXPECT_TRUE(r.inputModifiers.at(8).empty());
         }},
        {R"({"outputModifiers": [[-2, [null], "extra"]]})",
         [](const Route& r) {
             ASSERT_EQ(r.outputModifiers.size(), 1u);
             // Three rules meet here: -2 wraps to the keyboard's port id, the null in the chain
             // becomes a default modifier, and the third element of the pair is ignored.
             EXPECT_EQ(r.outputModifiers.at(kOnScreenKeyboardPortId).size(), 1u);
         }},
        {R"({"name": "", "clockInputPortId": 0})",
         [](const Route& r) {
             // An empty name in the document is kept. The default "My Route" applies only when the
             // key is missing.
             EXPECT_EQ(r.name, "");
             EXPECT_EQ(r.clockInputPortId, 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Route r;
        ASSERT_TRUE(ReadRoute(Parse(c.text), r));
        c.check(r);
    }
}

TEST(RouteJson, WrongJsonTypesFailTheWholeReadAndKeepTheTarget) {
    // A fault in a nested record refuses the whole route, whether it sits in a trigger, a
    // processor or a modifier inside a port map. The value of a duplicate port is checked although
    // it would be dropped: [[5, 2], [5, null]] fails.
    const char* cases[] = {
        "[]",
        "1",
        "\"route\"",
        "false",
        R"({"enabled": 1})",
        R"({"modifiersActive": null})",
        R"({"name": 5})",
        R"({"name": null})",
        R"({"uniqueId": true})",
        R"({"clockInputPortId": false})",
        R"({"clockInputPortId": "1"})",
        R"({"voiceSplitting": "1"})",
        R"({"voiceSplitting": null})",
        R"({"inputs": {}})",
        R"({"inputs": null})",
        R"({"outputs": [1, true]})",
        R"({"mutedInputs": ["1"]})",
        R"({"mutedOutputs": [null]})",
        R"({"triggers": {}})",
        R"({"triggers": [1]})",
        R"({"triggers": [{"when": true}]})",
        R"({"outputVoiceIndices": [[5]]})",
        R"({"outputVoiceIndices": [[]]})",
        R"({"outputVoiceIndices": [5]})",
        R"({"outputVoiceIndices": {"5": 2}})",
        R"({"outputVoiceIndices": [[true, 2]]})",
        R"({"outputVoiceIndices": [["5", 2]]})",
        R"({"outputVoiceIndices": [[5, "2"]]})",
        R"({"outputVoiceIndices": [[5, 2], [5, null]]})",
        R"({"processors": {}})",
        R"({"processors": [null]})",
        R"({"processors": [{"kind": "chord"}]})",
        R"({"modifiers": {}})",
        R"({"modifiers": [{"active": 1}]})",
        R"({"inputModifiers": [[7, {}]]})",
        R"({"inputModifiers": [[7, null]]})",
        R"({"inputModifiers": [[7]]})",
        R"({"inputModifiers": {}})",
        R"({"outputModifiers": [[7, [{"luaScript": 1}]]]})",
        R"({"outputModifiers": [[null, []]]})",
    };
    const Route original = FullRoute();
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // A full route, so a reader that had already replaced a list or a map when it came to the
        // bad value would leave a visible difference.
        Route target = FullRoute();
        std::string error;
        EXPECT_FALSE(ReadRoute(Parse(text), target, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(target.uniqueId, original.uniqueId);
        ExpectSameRouteFields(target, original);
    }
    std::vector<Route> kept{FullRoute()};
    for (const char* text : {"{}", "null", R"([{"enabled": 0}])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ReadRouteList(Parse(text), kept));
        ASSERT_EQ(kept.size(), 1u);
        ExpectSameRouteFields(kept[0], original);
    }
}

TEST(RouteJson, LibraryHooksConvertSequences) {
    const std::vector<Route> routes{FullRoute()};
    // Turns a whole vector into JSON through the library's conversions, with no list function of
    // the reader involved.
    json written = routes;
    auto read = written.get<std::vector<Route>>();
    ASSERT_EQ(read.size(), 1u);
    ExpectSameRouteFields(read[0], routes[0]);
    // The conversions throw where ReadRoute would return false. The next line checks the same for
    // a port, whose id does not accept a boolean.
    EXPECT_THROW(Parse(R"([{"triggers": {}}])").get<std::vector<Route>>(), json::type_error);
    EXPECT_THROW(Parse(R"([{"uniqueId": true}])").get<std::vector<Port>>(), json::type_error);
}

TEST(RouteJson, ChainsSerializeToCompactTextThatComparesChains) {
    Route empty;
    // Both keys are present even when the chains are empty, so two routes without any chain give
    // the same text.
    EXPECT_EQ(SerializeModifiersAndProcessors(empty), R"({"modifiers":[],"processors":[]})");

    Route route = FullRoute();
    const std::string text = SerializeModifiersAndProcessors(route);
    // The text is put together from the separate list writers, so it holds each modifier's id as
    // well. Two chains with equal settings but different ids therefore do not compare as equal.
    EXPECT_EQ(text, R"({"modifiers":)" + ModifierListToJson(route.modifiers).dump() + R"(,"processors":)" +
                        ProcessorListToJson(route.processors).dump() + "}");
    // Other route fields do not take part; a changed chain does.
    Route sameChains = route;
    sameChains.uniqueId = 1;
    sameChains.name = "Other";
    // The port maps hold modifiers too, but only the route's own chain takes part in the text, so
    // clearing them must change nothing.
    sameChains.inputModifiers.clear();
    EXPECT_EQ(SerializeModifiersAndProcessors(sameChains), text);
    // One field of the second modifier is enough to make the texts differ, which shows that the
    // elements after the first count as well.
    sameChains.modifiers[1].transpose = 1;
    EXPECT_NE(SerializeModifiersAndProcessors(sameChains), text);

    // Invalid UTF-8 in a script does not throw.
    route.modifiers[0].luaScript = "bad \xFF byte";
    // By default the library throws when it writes a text that is not valid UTF-8, so the
    // serializer has to choose another way of handling such bytes. The test looks only for the
    // words before the bad byte and leaves open what is written in its place.
    EXPECT_NE(SerializeModifiersAndProcessors(route).find("bad "), std::string::npos);
}
