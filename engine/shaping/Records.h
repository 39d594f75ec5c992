// Plain value records shared by the program's engine and the plug-in: ports, routes,
// modifiers, processors and their settings. Default construction gives the defaults the
// JSON readers fall back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/shaping/Ump.h"
#include "engine/shaping/UniqueId.h"

// Reserved ids. All bits set means "none" or "all", as each field says.
inline constexpr uint64_t kNoId = ~0ull;
inline constexpr uint64_t kOnScreenKeyboardPortId = 0xFFFFFFFFFFFFFFFEull;

enum class PortDirection : uint8_t { Bidirectional = 0, Input = 1, Output = 2, Undetermined = 255 };

struct Port {
    uint64_t uniqueId = NextUniqueIdUnlocked();
    std::string endpointName;
    std::string endpointId;
    uint64_t endpointHash = kNoId;  // FNV-1a 64 of endpointId; never saved
    std::string name;
    std::string customName;
    int32_t loopbackIndex = -1;
    PortDirection direction = PortDirection::Undetermined;
    uint8_t group = 255;  // 255: any group
    bool available = false;
    bool enabled = false;

    // Routing treats direction 0 and 1 as inputs, exactly 2 as an output.
    bool IsInput() const { return static_cast<uint8_t>(direction) < 2; }
    bool IsOutput() const { return direction == PortDirection::Output; }

    // Routing may send through it: available, enabled and an output.
    bool CanSend() const { return available && enabled && IsOutput(); }
    // Routing takes what the endpoint sends on the group through it: available, enabled, an
    // input of that endpoint (by endpointHash), on that group or any group.
    bool Receives(uint64_t fromEndpointHash, uint8_t fromGroup) const {
        return available && enabled && endpointHash == fromEndpointHash && IsInput() &&
               (group == 255 || group == fromGroup);
    }
    // A packet leaves on the port's group, or on its own when the port takes any group.
    void StampGroup(UmpWords& packet) const {
        if (group != 255) SetUmpGroup(packet, group);
    }
};

// The port of the id in the list, or nullptr.
inline const Port* FindPort(const std::vector<Port>& ports, uint64_t id) {
    for (const Port& port : ports)
        if (port.uniqueId == id) return &port;
    return nullptr;
}

struct KeyMask {
    uint64_t m0 = ~0ull;  // notes 0..63
    uint64_t m1 = ~0ull;  // notes 64..127
    uint8_t min = 21;
    uint8_t max = 108;

    bool Passes(uint8_t note) const {
        if (note > 127 || note < min || note > max) return false;
        return note < 64 ? ((m0 >> note) & 1u) != 0 : ((m1 >> (note - 64)) & 1u) != 0;
    }
};

struct CurvePoint {
    uint8_t in = 0;
    uint8_t out = 0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

enum class CurveInterpolation : uint8_t { Linear = 0, MonotoneCubic = 1, Step = 2, ModifiedAkima = 3 };
enum class ScaleSnappingMode : uint8_t { NearestUp = 0, NearestDown = 1, WhiteKeys = 2 };

namespace Korvane {

enum class ModifierType : uint8_t {
    VelocityCurve = 0,
    Transpose = 1,
    Channel = 2,
    Scale = 3,
    LuaScript = 4,
    AftertouchCurve = 5,
    ControlChangeCurve = 6,
};

// The number of modifier types, numbered 0 up without gaps: every per-type table and the JSON
// reader and writer take their size from it. A new type needs its case in IsModifierType below
// and this count raised, or the build fails (docs/ARCHITECTURE.md, "Adding a modifier type").
inline constexpr size_t kModifierTypeCount = 7;

// Whether the code names a type. No default: -Werror=switch stops a type without its case.
constexpr bool IsModifierType(ModifierType type) {
    switch (type) {
        case ModifierType::VelocityCurve:
        case ModifierType::Transpose:
        case ModifierType::Channel:
        case ModifierType::Scale:
        case ModifierType::LuaScript:
        case ModifierType::AftertouchCurve:
        case ModifierType::ControlChangeCurve:
            return true;
    }
    return false;
}

static_assert(
    [] {
        for (unsigned code = 0; code < 256; ++code)
            if (IsModifierType(static_cast<ModifierType>(code)) != (code < kModifierTypeCount)) return false;
        return true;
    }(),
    "kModifierTypeCount must count the ModifierType enumerators, numbered 0 up without gaps");

// Whether a per-type table, typeOf(entry) giving each entry's type, holds every type once: with
// the table's size kModifierTypeCount, a static_assert on this names a missing entry.
template <class Table, class TypeOf>
constexpr bool HoldsEachModifierTypeOnce(const Table& table, TypeOf typeOf) {
    for (size_t code = 0; code < kModifierTypeCount; ++code) {
        size_t found = 0;
        for (const auto& entry : table)
            if (typeOf(entry) == static_cast<ModifierType>(code)) ++found;
        if (found != 1) return false;
    }
    return true;
}

enum class CurveType : uint8_t {
    Power = 0,
    Logarithmic = 1,
    Sigmoid = 2,
    CalibrationStandard = 3,  // 5 points
    CalibrationAdvanced = 4,  // 8 points
    CalibrationSimple = 5,    // 3 points
    Profile = 6,
    CompressExpand = 7,
    Crossfade = 8,
    Bell = 9,
    Custom = 10,  // 2..16 points
};

extern const char* const DefaultLuaScript;

struct ModifierValues;

struct Modifier {
    uint64_t uniqueId = NextUniqueId();
    uint32_t number = 1;
    bool active = true;
    ModifierType type = ModifierType::VelocityCurve;
    KeyMask keyMask;
    uint16_t channelMask = 0xFFFF;
    double strength = 1.0;
    CurveType curveType = CurveType::CompressExpand;
    uint64_t profileId = 0;
    double curveStrength = 0.0;
    double curveWidth = 0.3;
    double curveShape = 2.0;
    bool curveInvert = false;
    bool curveFlip = false;
    // The range fields hold pressures and controller values for the aftertouch and
    // control-change curves, whatever their names say.
    uint8_t minInputVelocity = 1;
    uint8_t maxInputVelocity = 127;
    uint8_t minOutputVelocity = 1;
    uint8_t maxOutputVelocity = 127;
    std::vector<CurvePoint> curvePoints;
    CurveInterpolation calibrationInterpolation = CurveInterpolation::ModifiedAkima;
    int8_t transpose = 0;
    uint8_t scaleRoot = 0;
    uint8_t scaleType = 0;
    bool scaleUsesGlobal = false;
    ScaleSnappingMode scaleSnappingMode = ScaleSnappingMode::NearestUp;
    uint8_t channelOut = 0;
    std::string luaScript = DefaultLuaScript;

    // Shapes one event's values in place (Modifier.cpp). Never throws.
    void Apply(ModifierValues& values) const;

    // Curves.cpp
    double EvaluateCurve(double x) const;
    void EnsureCurvePoints();
    void ResampleCurvePoints(unsigned count);
};

// Gives each modifier a number unique within the list, in list order.
void NormalizeModifierNumbers(std::vector<Modifier>& modifiers);

enum class ArpeggiatorMode : uint8_t { Up = 0, Down = 1, Chord = 2 };

struct ArpeggiatorSettings {
    KeyMask keyMask;
    uint16_t channelMask = 0xFFFF;
    uint32_t stepCount = 4;  // 0 acts as 1
    uint8_t stepRateIndex = 4;
    int16_t globalDelayMs = 0;
    uint8_t swingPercent = 0;
    int8_t velocityHumanizeMinOffset = 0;
    int8_t velocityHumanizeMaxOffset = 0;
    int8_t timingHumanizeMinMs = 0;
    int8_t timingHumanizeMaxMs = 0;
    ArpeggiatorMode mode = ArpeggiatorMode::Up;
    int8_t octaveRepeats = 0;
    bool scaleMode = false;
    bool scaleUsesGlobal = false;
    uint8_t scaleRoot = 0;
    uint8_t scaleType = 0;
    ScaleSnappingMode scaleSnappingMode = ScaleSnappingMode::NearestUp;
    // Lanes: one entry per step; a short lane reads as 0 (gate length as 100).
    std::vector<int8_t> stepOffsets{0, 4, 7, 12};
    std::vector<uint8_t> stepMuted{0, 0, 0, 0};
    std::vector<uint8_t> stepTies{0, 0, 0, 0};
    std::vector<int8_t> stepVelocityOffsets{0, 0, 0, 0};
    std::vector<int8_t> stepPitchRandomnessMin{0, 0, 0, 0};
    std::vector<int8_t> stepPitchRandomnessMax{0, 0, 0, 0};
    std::vector<int8_t> stepVelocityRandomnessMin{0, 0, 0, 0};
    std::vector<int8_t> stepVelocityRandomnessMax{0, 0, 0, 0};
    std::vector<uint8_t> stepGateLength{100, 100, 100, 100};
    std::vector<int8_t> stepGateRandomnessMin{0, 0, 0, 0};
    std::vector<int8_t> stepGateRandomnessMax{0, 0, 0, 0};
    std::vector<int16_t> stepTimingOffsetsMs{0, 0, 0, 0};
    std::vector<int8_t> stepTimingRandomnessMinMs{0, 0, 0, 0};
    std::vector<int8_t> stepTimingRandomnessMaxMs{0, 0, 0, 0};

    // Grows every lane to the longest lane or stepCount; never shortens.
    void ResizeSteps();
};

struct Processor {
    uint64_t uniqueId = NextUniqueId();
    uint64_t sourcePortId = kNoId;
    bool active = true;
    ArpeggiatorSettings settings;
};

}  // namespace Korvane

enum class VoiceSplitting : uint8_t { None = 0, BottomUp = 1, TopDown = 2 };

struct RouteTrigger {
    uint8_t when = 0;               // 0: on routes preset load
    uint8_t message = 0;            // 0 note, 1 control change, 2 program change
    uint64_t outputPortId = kNoId;  // all bits set: every output of the route
    uint8_t note = 60;
    uint8_t velocity = 100;
    uint8_t controller = 1;
    uint8_t value = 127;
    uint8_t program = 0;
};

using PortModifierMap = std::unordered_map<uint64_t, std::vector<Korvane::Modifier>>;

struct Route {
    uint64_t uniqueId = NextUniqueIdUnlocked();
    bool enabled = true;
    VoiceSplitting voiceSplitting = VoiceSplitting::None;
    bool modifiersActive = true;
    std::string name = "My Route";
    uint64_t clockInputPortId = kNoId;  // all bits set: the internal clock
    std::vector<uint64_t> inputs;
    std::vector<uint64_t> outputs;
    std::vector<uint64_t> mutedInputs;
    std::vector<uint64_t> mutedOutputs;
    std::vector<RouteTrigger> triggers;
    std::unordered_map<uint64_t, uint8_t> outputVoiceIndices;
    std::vector<Korvane::Processor> processors;
    std::vector<Korvane::Modifier> modifiers;
    PortModifierMap inputModifiers;
    PortModifierMap outputModifiers;

    // Voice index of an output for voice splitting; 0 when the port is not an output.
    uint8_t OutputVoiceIndex(uint64_t portId) const;
    // UI thread: posts one DirectOutput event per on-load trigger and target (engine/RouteTriggers.cpp).
    void FireTriggers() const;
};

// The built-in on-screen keyboard input port.
Port MakeOnScreenKeyboardPort();

// customName, else the localised keyboard name for the keyboard port, else name.
std::string PortDisplayName(const Port& port);

// The UI thread's port list; starts with the on-screen keyboard port only.
extern std::vector<Port> Ports;
void InitBuiltInPorts();
