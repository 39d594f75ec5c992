/*
 * Converts modifiers, processors, routes, ports and their parts to JSON and back. The to_json and
 * from_json overloads do the field work: the readers fill a temporary, raise an exception on a
 * value of the wrong type and assign the target last. The Read functions at the end wrap these
 * readers, turning exceptions into false plus a reason and leaving the output untouched. Missing
 * keys generally fall back to default values, while numbers are cut to the field's width and, for
 * arpeggiator settings, often limited to a range as well. Old calibration keys are renamed by a
 * separate pass, which must run on a document before its modifiers are read.
 */
#include "formats/RecordJson.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/shaping/RecordFields.h"

using Korvane::ArpeggiatorMode;
using Korvane::ArpeggiatorSettings;
using Korvane::CurveType;
using Korvane::kModifierTypeCount;
using Korvane::Modifier;
using Korvane::ModifierType;
using Korvane::Processor;
using nlohmann::json;

namespace {

// ---------------------------------------------------------------- value readers
// Each takes the JSON value of one key and raises the library's type error when its JSON type
// does not fit the field; `what` names the key in the message.

[[noreturn]] void FailType(const json& value, const char* what, const char* expected) {
    // Number 302 is the one the library uses for its own type mismatches, so handlers see one kind
    // of error whether a reader here or the library raised it.
    throw json::type_error::create(
        302, std::string("\"") + what + "\" must be " + expected + ", not " + value.type_name(), &value);
}

void RequireObject(const json& value, const char* what) {
    if (!value.is_object()) FailType(value, what, "an object");
}

void RequireArray(const json& value, const char* what) {
    if (!value.is_array()) FailType(value, what, "an array");
}

// Null stands for an absent key. A key present with the value null gives a valid pointer, so it
// reaches the reader and usually fails its type check. On a value that is not an object the
// library's find returns end(), which also gives null.
const json* Find(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The low 64 bits of a finite value truncated toward zero (the cut every integer field makes);
// an infinite value reads as 0. Plain casts would be undefined for values out of range.
uint64_t LowBitsOfFloat(double value) {
    // Catches NaN as well as the infinities.
    if (!std::isfinite(value)) return 0;
    value = std::trunc(value);
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    // The lower bound is inclusive because -2^63 fits int64_t, and the upper one exclusive because
    // 2^63 does not. For example, -1.5 is truncated to -1 and comes out with all 64 bits set.
    if (value >= -kTwo63 && value < kTwo63) return static_cast<uint64_t>(static_cast<int64_t>(value));
    // |value| >= 2^63 is a multiple of 2^11, so the remainder and its sum with 2^64 are exact.
    double remainder = std::fmod(value, kTwo64);
    // fmod keeps the sign of its first operand. For -(2^64 + 4096) it gives -4096, and adding 2^64
    // yields 2^64 - 4096, the same low bits as two's complement.
    if (remainder < 0) remainder += kTwo64;
    return static_cast<uint64_t>(remainder);
}

uint64_t LowBitsOfNumber(const json& value) {
    switch (value.type()) {
        case json::value_t::number_unsigned:
            return value.get<uint64_t>();
        case json::value_t::number_integer:
            // A negative number keeps its two's complement bits, so -1 becomes 2^64 - 1 and turns
            // back into -1 when the caller cuts it to a signed type.
            return static_cast<uint64_t>(value.get<int64_t>());
        case json::value_t::number_float:
            return LowBitsOfFloat(value.get<double>());
        default:
            // The readers check is_number first, so this branch only completes the switch.
            return 0;
    }
}

// 64-bit ids and masks: numbers only.
uint64_t ReadId(const json& value, const char* what) {
    if (!value.is_number()) FailType(value, what, "a number");
    return LowBitsOfNumber(value);
}

// 8-, 16- and 32-bit integers: any number, or true/false as 1/0; cut to the width of T.
template <typename T>
T ReadInt(const json& value, const char* what) {
    if (value.is_boolean()) return static_cast<T>(value.get<bool>() ? 1 : 0);
    if (!value.is_number()) FailType(value, what, "a number or a boolean");
    // The cut wraps and does not clamp: 2.9 becomes 2, and 300 read as uint8_t becomes 300 - 256 =
    // 44. A field with a range has to be limited by its caller.
    return static_cast<T>(LowBitsOfNumber(value));
}

// Enumerations stored as their plain value: numbers only (no booleans), cut to the width of T.
template <typename T>
T ReadNumberOnly(const json& value, const char* what) {
    if (!value.is_number()) FailType(value, what, "a number");
    return static_cast<T>(LowBitsOfNumber(value));
}

// The result need not be a named enumerator: a stored 200 stays 200 in an 8-bit enumeration.
// Contrast ReadTableEnum, which replaces unknown numbers by the first entry.
template <typename E>
E ReadEnumNumber(const json& value, const char* what) {
    return static_cast<E>(ReadNumberOnly<std::underlying_type_t<E>>(value, what));
}

bool ReadBool(const json& value, const char* what) {
    if (!value.is_boolean()) FailType(value, what, "a boolean");
    return value.get<bool>();
}

std::string ReadString(const json& value, const char* what) {
    if (!value.is_string()) FailType(value, what, "a string");
    return value.get<std::string>();
}

double ReadDouble(const json& value, const char* what) {
    if (!value.is_number()) FailType(value, what, "a number");
    return value.get<double>();
}

// Order and duplicates are kept as stored, and a single element that is not a number fails the
// whole list.
std::vector<uint64_t> ReadIdList(const json& value, const char* what) {
    RequireArray(value, what);
    std::vector<uint64_t> ids;
    ids.reserve(value.size());
    for (const json& element : value) ids.push_back(ReadId(element, what));
    return ids;
}

// Writers: integers keep their sign class, whatever the field's C++ type.
json Unsigned(uint64_t value) { return json(value); }
json Signed(int64_t value) { return json(value); }

template <typename E>
json EnumValue(E value) {
    return Unsigned(static_cast<uint64_t>(static_cast<std::underlying_type_t<E>>(value)));
}

template <typename T>
json SignedLane(const std::vector<T>& lane) {
    // Starting from json::array() makes an empty lane "[]"; a default-constructed json would be
    // null, which ReadLane refuses.
    json array = json::array();
    for (T entry : lane) array.push_back(Signed(entry));
    return array;
}

template <typename T>
json UnsignedLane(const std::vector<T>& lane) {
    json array = json::array();
    for (T entry : lane) array.push_back(Unsigned(entry));
    return array;
}

// ---------------------------------------------------------------- enumeration tables

// The first table value equal to the JSON value (by the library's equality: 7.0 equals 7, "7" and
// true equal nothing), else the first entry.
template <typename E, int Count>
E ReadTableEnum(const json& value) {
    // Unlike the other readers, this one does not raise a type error: a string, a boolean or null
    // gives entry 0, as do numbers without a match such as 7.5 or one equal to Count.
    if (!value.is_number()) return static_cast<E>(0);
    for (int entry = 0; entry < Count; ++entry) {
        if (value == json(entry)) return static_cast<E>(entry);
    }
    return static_cast<E>(0);
}

template <typename E, int Count>
json WriteTableEnum(E value) {
    int raw = static_cast<int>(value);
    // Mirrors the reading side: a value at or past Count is written as 0, the entry it would be
    // read back as.
    return json(raw < Count ? raw : 0);
}

// Curve types 0 to 10 are accepted. If the enumeration grows and this number does not, the new
// type is written and read as 0. The migration uses the same count.
constexpr int kCurveTypeCount = 11;

// ---------------------------------------------------------------- port-id maps

// [[key, value], ...] in the map's order.
template <typename Map, typename WriteValue>
json PairArray(const Map& map, WriteValue writeValue) {
    json array = json::array();
    for (const auto& [key, value] : map) array.push_back(json::array({Unsigned(key), writeValue(value)}));
    return array;
}

// Pairs in array order; a repeated key keeps its first value; elements past the second ignored.
template <typename Map, typename ReadValue>
Map ReadPairArray(const json& value, const char* what, ReadValue readValue) {
    RequireArray(value, what);
    Map map;
    for (const json& pair : value) {
        RequireArray(pair, what);
        if (pair.size() < 2) {
            throw json::type_error::create(302, std::string("\"") + what + "\" pairs must hold a key and a value",
                                           &pair);
        }
        uint64_t key = ReadId(pair[0], what);
        // Read before the key is looked up, so a repeated key with a malformed value still fails
        // the whole map. With valid values, [[5, 1], [5, 2]] gives 5 mapped to 1.
        auto mapped = readValue(pair[1]);
        map.try_emplace(key, std::move(mapped));
    }
    return map;
}

// ---------------------------------------------------------------- arpeggiator lanes

// A present lane: an array of numbers or booleans replacing the target lane whole. Entries past
// the step limit are checked but not kept, so a huge array never grows a lane.
template <typename T>
void ReadLane(const json& object, const char* key, std::vector<T>& lane) {
    const json* value = Find(object, key);
    // An absent lane leaves the target's lane alone, which is different from a present empty
    // array, which empties it.
    if (value == nullptr) return;
    RequireArray(*value, key);
    std::vector<T> read;
    // The reservation is capped too, so the memory taken depends on the step limit and not on the
    // length of the stored array.
    read.reserve(std::min<size_t>(value->size(), kMaxArpeggiatorSteps));
    for (const json& entry : *value) {
        T cut = ReadInt<T>(entry, key);
        if (read.size() < kMaxArpeggiatorSteps) read.push_back(cut);
    }
    lane = std::move(read);
}

// For lanes that did not come through ReadLane and so were not limited there. Shorter lanes are
// left alone; ResizeSteps deals with their length.
template <typename T>
void CutLane(std::vector<T>& lane) {
    if (lane.size() > kMaxArpeggiatorSteps) lane.resize(kMaxArpeggiatorSteps);
}

// Compares as int, so the limits may be plain int constants, but both must fit T or the cast back
// would change the result.
template <typename T>
T Clamp(T value, int low, int high) {
    return static_cast<T>(std::clamp<int>(value, low, high));
}

// Clamps entry i of a min/max pair, then orders the pair.
void ClampAndOrder(std::vector<int8_t>& minimum, std::vector<int8_t>& maximum, size_t i, int low, int high) {
    minimum[i] = Clamp(minimum[i], low, high);
    maximum[i] = Clamp(maximum[i], low, high);
    if (maximum[i] < minimum[i]) std::swap(minimum[i], maximum[i]);
}

// ---------------------------------------------------------------- migration

// Moves "calibrationPoints" of one object to "curvePoints" (keeping the used calibration levels).
void MigrateObject(json& object) {
    auto old = object.find("calibrationPoints");
    if (old == object.end()) return;
    // Moved out before the erase, which destroys the member and invalidates the iterator.
    json points = std::move(*old);
    object.erase(old);
    // A "curvePoints" member that is already there wins, and the old points are dropped. This also
    // makes a second migration of the same object harmless.
    if (object.contains("curvePoints")) return;

    // Used when the object has no "curveType". It is neither of the calibration types tested
    // below, so the points are then moved over whole.
    CurveType curveType = CurveType::CompressExpand;
    if (auto type = object.find("curveType"); type != object.end()) {
        curveType = ReadTableEnum<CurveType, kCurveTypeCount>(*type);
    }
    // Copies the chosen points in the given order. The indices go unchecked, so it may be called
    // only after the size was found to be 8.
    auto pick = [&points](std::initializer_list<size_t> indices) {
        json picked = json::array();
        for (size_t index : indices) picked.push_back(points[index]);
        return picked;
    };
    // Of eight stored points this type keeps five (0, 2, 4, 5 and 7) and the simple one below
    // keeps three (0, 3 and 7). An array of another length, or a value that is no array, is passed
    // on unchanged, and a wrong type is then reported by the reader.
    if (points.is_array() && points.size() == 8 && curveType == CurveType::CalibrationStandard) {
        object["curvePoints"] = pick({0, 2, 4, 5, 7});
    } else if (points.is_array() && points.size() == 8 && curveType == CurveType::CalibrationSimple) {
        object["curvePoints"] = pick({0, 3, 7});
    } else {
        object["curvePoints"] = std::move(points);
    }
}

// Runs a reader into a temporary and hands it over only on success.
template <typename T, typename Read>
bool ReadResult(const json& value, T& out, std::string* error, Read read) {
    try {
        T result = read(value);
        out = std::move(result);
        return true;
    } catch (const std::exception& failure) {
        if (error != nullptr) *error = failure.what();
        return false;
    }
}

}  // namespace

// ---------------------------------------------------------------- KeyMask, CurvePoint

void to_json(json& j, const KeyMask& mask) {
    // Starts from an empty object, so nothing that j held before survives. The library's default
    // object type sorts its keys, so the order of assignments in these writers does not affect the
    // output.
    j = json::object();
    j["m0"] = Unsigned(mask.m0);
    j["m1"] = Unsigned(mask.m1);
    j["min"] = Unsigned(mask.min);
    j["max"] = Unsigned(mask.max);
}

void from_json(const json& j, KeyMask& mask) {
    KeyMask result;
    // Null is accepted and means a default mask, as does an object without any of the keys. Each
    // key is independent, so a partial object mixes stored and default values.
    if (!j.is_null()) {
        RequireObject(j, "keyMask");
        if (const json* v = Find(j, "m0")) result.m0 = ReadId(*v, "m0");
        if (const json* v = Find(j, "m1")) result.m1 = ReadId(*v, "m1");
        if (const json* v = Find(j, "min")) result.min = ReadInt<uint8_t>(*v, "min");
        if (const json* v = Find(j, "max")) result.max = ReadInt<uint8_t>(*v, "max");
    }
    mask = result;
}

void to_json(json& j, const CurvePoint& point) {
    j = json::object();
    j["in"] = Unsigned(point.in);
    j["out"] = Unsigned(point.out);
}

void from_json(const json& j, CurvePoint& point) {
    CurvePoint result;
    if (!j.is_null()) {
        // The text is only used in the error message; points are array elements and have no key of
        // their own.
        RequireObject(j, "curve point");
        if (const json* v = Find(j, "in")) result.in = ReadInt<uint8_t>(*v, "in");
        if (const json* v = Find(j, "out")) result.out = ReadInt<uint8_t>(*v, "out");
    }
    point = result;
}

// ---------------------------------------------------------------- Modifier, Processor, settings

namespace Korvane {

// These four overloads make the library convert the two enumerations through the tables, so
// json(value) and the field converters below agree on unknown values.
void to_json(json& j, const ModifierType& type) { j = WriteTableEnum<ModifierType, kModifierTypeCount>(type); }
void from_json(const json& j, ModifierType& type) { type = ReadTableEnum<ModifierType, kModifierTypeCount>(j); }
void to_json(json& j, const CurveType& type) { j = WriteTableEnum<CurveType, kCurveTypeCount>(type); }
void from_json(const json& j, CurveType& type) { type = ReadTableEnum<CurveType, kCurveTypeCount>(j); }

namespace {

// A modifier field as JSON, by its type.
json FieldToJson(bool value) { return value; }
json FieldToJson(double value) { return value; }
json FieldToJson(const std::string& text) { return text; }
json FieldToJson(const KeyMask& mask) { return mask; }
json FieldToJson(const std::vector<CurvePoint>& points) { return points; }
json FieldToJson(ModifierType type) { return WriteTableEnum<ModifierType, kModifierTypeCount>(type); }
json FieldToJson(CurveType type) { return WriteTableEnum<CurveType, kCurveTypeCount>(type); }
// Meant for integers and plainly stored enumerations. A field of another arithmetic type, float
// for instance, needs its own overload above, or it would be taken for an integer here and lose
// its fraction.
template <class T>
json FieldToJson(T value) {
    if constexpr (std::is_enum_v<T>)
        return EnumValue(value);
    else if constexpr (std::is_signed_v<T>)
        return Signed(value);
    else
        return Unsigned(value);
}

// A modifier field read from JSON, by its type; raises the converters' type error.
void FieldFromJson(const json& v, const char* key, bool& out) { out = ReadBool(v, key); }
void FieldFromJson(const json& v, const char* key, double& out) { out = ReadDouble(v, key); }
void FieldFromJson(const json& v, const char* key, std::string& out) { out = ReadString(v, key); }
void FieldFromJson(const json& v, const char*, KeyMask& out) { ::from_json(v, out); }
// Replaces the whole list and does not merge by position. A null element becomes a default point,
// while an element of another wrong type fails the list.
void FieldFromJson(const json& v, const char* key, std::vector<CurvePoint>& out) {
    RequireArray(v, key);
    std::vector<CurvePoint> points;
    points.reserve(v.size());
    for (const json& element : v) {
        CurvePoint point;
        ::from_json(element, point);
        points.push_back(point);
    }
    out = std::move(points);
}
// The key is not needed, because the table lookup has no type error to report: an unknown modifier
// type loads as the first entry.
void FieldFromJson(const json& v, const char*, ModifierType& out) {
    out = ReadTableEnum<ModifierType, kModifierTypeCount>(v);
}
void FieldFromJson(const json& v, const char*, CurveType& out) { out = ReadTableEnum<CurveType, kCurveTypeCount>(v); }
// uint64_t is singled out because ids and masks refuse booleans, whereas narrower integers accept
// true and false as 1 and 0.
template <class T>
void FieldFromJson(const json& v, const char* key, T& out) {
    if constexpr (std::is_enum_v<T>)
        out = ReadEnumNumber<T>(v, key);
    else if constexpr (std::is_same_v<T, uint64_t>)
        out = ReadId(v, key);
    else
        out = ReadInt<T>(v, key);
}

}  // namespace

// Writing and reading go through the same visitor, so a field added there is saved and loaded
// without a change here, provided its type has both converters. The keys it passes are the stored
// names; renaming one makes existing files fall back to the default.
void to_json(json& j, const Modifier& m) {
    j = json::object();
    VisitModifierFields(m, [&](const char* key, const auto& field, bool) { j[key] = FieldToJson(field); });
}

void from_json(const json& j, Modifier& modifier) {
    Modifier m;  // draws a fresh id: the value of a missing "uniqueId"
    if (j.is_null()) {
        modifier = std::move(m);
        return;
    }
    RequireObject(j, "modifier");
    // Visits the fields of the fresh m, so a key the JSON lacks keeps the constructor's value and
    // not the one in the caller's modifier.
    VisitModifierFields(m, [&](const char* key, auto& field, bool) {
        if (const json* v = Find(j, key)) FieldFromJson(*v, key, field);
    });
    modifier = std::move(m);
}

// Written by hand, unlike the modifier, so a new setting has to be added both here and in
// from_json below under the same key.
void to_json(json& j, const ArpeggiatorSettings& s) {
    j = json::object();
    j["keyMask"] = s.keyMask;
    j["channelMask"] = Unsigned(s.channelMask);
    j["stepCount"] = Unsigned(s.stepCount);
    j["stepRateIndex"] = Unsigned(s.stepRateIndex);
    j["swingPercent"] = Unsigned(s.swingPercent);
    j["velocityHumanizeMinOffset"] = Signed(s.velocityHumanizeMinOffset);
    j["velocityHumanizeMaxOffset"] = Signed(s.velocityHumanizeMaxOffset);
    j["timingHumanizeMinMs"] = Signed(s.timingHumanizeMinMs);
    j["timingHumanizeMaxMs"] = Signed(s.timingHumanizeMaxMs);
    // Stored as a word, not a number. Whatever is neither Down nor Chord is written as "up", which
    // matches the reader, where an unknown word gives Up.
    j["mode"] = s.mode == ArpeggiatorMode::Down ? "down" : s.mode == ArpeggiatorMode::Chord ? "chord" : "up";
    j["octaveRepeats"] = Signed(s.octaveRepeats);
    j["scaleMode"] = s.scaleMode;
    j["scaleUsesGlobal"] = s.scaleUsesGlobal;
    j["scaleRoot"] = Unsigned(s.scaleRoot);
    j["scaleType"] = Unsigned(s.scaleType);
    j["scaleSnappingMode"] = EnumValue(s.scaleSnappingMode);
    j["globalDelayMs"] = Signed(s.globalDelayMs);
    j["stepOffsets"] = SignedLane(s.stepOffsets);
    j["stepMuted"] = UnsignedLane(s.stepMuted);
    j["stepTies"] = UnsignedLane(s.stepTies);
    j["stepVelocityOffsets"] = SignedLane(s.stepVelocityOffsets);
    j["stepPitchRandomnessMin"] = SignedLane(s.stepPitchRandomnessMin);
    j["stepPitchRandomnessMax"] = SignedLane(s.stepPitchRandomnessMax);
    j["stepVelocityRandomnessMin"] = SignedLane(s.stepVelocityRandomnessMin);
    j["stepVelocityRandomnessMax"] = SignedLane(s.stepVelocityRandomnessMax);
    j["stepGateLength"] = UnsignedLane(s.stepGateLength);
    j["stepGateRandomnessMin"] = SignedLane(s.stepGateRandomnessMin);
    j["stepGateRandomnessMax"] = SignedLane(s.stepGateRandomnessMax);
    j["stepTimingOffsetsMs"] = SignedLane(s.stepTimingOffsetsMs);
    j["stepTimingRandomnessMinMs"] = SignedLane(s.stepTimingRandomnessMinMs);
    j["stepTimingRandomnessMaxMs"] = SignedLane(s.stepTimingRandomnessMaxMs);
}

void from_json(const json& j, ArpeggiatorSettings& settings) {
    RequireObject(j, "settings");      // no null-means-defaults here
    ArpeggiatorSettings s = settings;  // lanes the JSON lacks stay the target's
    const ArpeggiatorSettings defaults;

    // s began as a copy of the target, so each plain setting is first put back to its default;
    // without this an absent key would keep the target's old value. The lanes further down
    // deliberately skip this step.
    s.keyMask = defaults.keyMask;
    if (const json* v = Find(j, "keyMask")) ::from_json(*v, s.keyMask);
    s.channelMask = defaults.channelMask;
    if (const json* v = Find(j, "channelMask")) s.channelMask = ReadInt<uint16_t>(*v, "channelMask");
    s.stepCount = defaults.stepCount;
    if (const json* v = Find(j, "stepCount")) s.stepCount = ReadInt<uint32_t>(*v, "stepCount");
    // Untrusted input: the editor's range, which also bounds the lanes grown below.
    s.stepCount = std::clamp<uint32_t>(s.stepCount, 1, kMaxArpeggiatorSteps);
    s.stepRateIndex = defaults.stepRateIndex;
    if (const json* v = Find(j, "stepRateIndex")) s.stepRateIndex = ReadInt<uint8_t>(*v, "stepRateIndex");
    s.swingPercent = defaults.swingPercent;
    if (const json* v = Find(j, "swingPercent")) {
        s.swingPercent = std::min<uint8_t>(ReadInt<uint8_t>(*v, "swingPercent"), 100);
    }
    // Reads at 32 bits and clamps before narrowing, so 200 with a limit of 127 gives 127; cutting
    // to int8_t first would give -56. The limits passed in must fit int8_t. An absent key gives 0
    // without consulting the defaults.
    auto readClamped8 = [&j](const char* key, int low, int high) -> int8_t {
        const json* v = Find(j, key);
        return v == nullptr ? 0 : static_cast<int8_t>(std::clamp<int32_t>(ReadInt<int32_t>(*v, key), low, high));
    };
    s.velocityHumanizeMinOffset = readClamped8("velocityHumanizeMinOffset", -127, 127);
    s.velocityHumanizeMaxOffset = readClamped8("velocityHumanizeMaxOffset", -127, 127);
    s.timingHumanizeMinMs = readClamped8("timingHumanizeMinMs", -30, 30);
    s.timingHumanizeMaxMs = readClamped8("timingHumanizeMaxMs", -30, 30);
    // Keeps minimum <= maximum for whoever draws from the range: a stored pair of 10 and -10
    // becomes -10 and 10.
    if (s.velocityHumanizeMaxOffset < s.velocityHumanizeMinOffset) {
        std::swap(s.velocityHumanizeMinOffset, s.velocityHumanizeMaxOffset);
    }
    if (s.timingHumanizeMaxMs < s.timingHumanizeMinMs) std::swap(s.timingHumanizeMinMs, s.timingHumanizeMaxMs);
    s.mode = ArpeggiatorMode::Up;
    if (const json* v = Find(j, "mode")) {
        std::string mode = ReadString(*v, "mode");
        // The comparison is exact and case-sensitive, and an unknown word is no error; only a
        // value that is not a string fails.
        s.mode = mode == "down"    ? ArpeggiatorMode::Down
                 : mode == "chord" ? ArpeggiatorMode::Chord
                                   : ArpeggiatorMode::Up;
    }
    s.octaveRepeats = readClamped8("octaveRepeats", -4, 4);
    s.scaleMode = false;
    if (const json* v = Find(j, "scaleMode")) s.scaleMode = ReadBool(*v, "scaleMode");
    s.scaleUsesGlobal = false;
    if (const json* v = Find(j, "scaleUsesGlobal")) s.scaleUsesGlobal = ReadBool(*v, "scaleUsesGlobal");
    s.scaleRoot = 0;
    if (const json* v = Find(j, "scaleRoot")) s.scaleRoot = std::min<uint8_t>(ReadInt<uint8_t>(*v, "scaleRoot"), 11);
    s.scaleType = 0;
    if (const json* v = Find(j, "scaleType")) s.scaleType = std::min<uint8_t>(ReadInt<uint8_t>(*v, "scaleType"), 119);
    s.scaleSnappingMode = ScaleSnappingMode::NearestUp;
    // Limited to 2 before the cast, so a larger stored number selects that value and not an
    // unnamed one.
    if (const json* v = Find(j, "scaleSnappingMode")) {
        s.scaleSnappingMode =
            static_cast<ScaleSnappingMode>(std::min<uint8_t>(ReadInt<uint8_t>(*v, "scaleSnappingMode"), 2));
    }
    s.globalDelayMs = 0;
    if (const json* v = Find(j, "globalDelayMs")) {
        s.globalDelayMs = Clamp(ReadInt<int16_t>(*v, "globalDelayMs"), -500, 500);
    }

    // Each lane is read on its own and may have its own length here; they are brought to one
    // length only by ResizeSteps below.
    ReadLane(j, "stepOffsets", s.stepOffsets);
    ReadLane(j, "stepMuted", s.stepMuted);
    ReadLane(j, "stepTies", s.stepTies);
    ReadLane(j, "stepVelocityOffsets", s.stepVelocityOffsets);
    ReadLane(j, "stepPitchRandomnessMin", s.stepPitchRandomnessMin);
    ReadLane(j, "stepPitchRandomnessMax", s.stepPitchRandomnessMax);
    ReadLane(j, "stepVelocityRandomnessMin", s.stepVelocityRandomnessMin);
    ReadLane(j, "stepVelocityRandomnessMax", s.stepVelocityRandomnessMax);
    ReadLane(j, "stepGateLength", s.stepGateLength);
    ReadLane(j, "stepGateRandomnessMin", s.stepGateRandomnessMin);
    ReadLane(j, "stepGateRandomnessMax", s.stepGateRandomnessMax);
    ReadLane(j, "stepTimingOffsetsMs", s.stepTimingOffsetsMs);
    ReadLane(j, "stepTimingRandomnessMinMs", s.stepTimingRandomnessMinMs);
    ReadLane(j, "stepTimingRandomnessMaxMs", s.stepTimingRandomnessMaxMs);
    // Lanes kept from the target obey the same limit.
    CutLane(s.stepOffsets);
    CutLane(s.stepMuted);
    CutLane(s.stepTies);
    CutLane(s.stepVelocityOffsets);
    CutLane(s.stepPitchRandomnessMin);
    CutLane(s.stepPitchRandomnessMax);
    CutLane(s.stepVelocityRandomnessMin);
    CutLane(s.stepVelocityRandomnessMax);
    CutLane(s.stepGateLength);
    CutLane(s.stepGateRandomnessMin);
    CutLane(s.stepGateRandomnessMax);
    CutLane(s.stepTimingOffsetsMs);
    CutLane(s.stepTimingRandomnessMinMs);
    CutLane(s.stepTimingRandomnessMaxMs);
    // Has to follow the clamp of stepCount and the reading of the lanes, and precede the loops
    // below, which index the paired lanes with the length of just one of them.
    s.ResizeSteps();

    // Value limits are applied after the resize, so they also cover lanes kept from the target and
    // entries that were just added.
    for (uint8_t& gate : s.stepGateLength) gate = std::min<uint8_t>(gate, 100);
    const size_t length = s.stepGateLength.size();  // every lane has this length now
    for (size_t i = 0; i < length; ++i) {
        ClampAndOrder(s.stepPitchRandomnessMin, s.stepPitchRandomnessMax, i, -12, 12);
        ClampAndOrder(s.stepVelocityRandomnessMin, s.stepVelocityRandomnessMax, i, -127, 127);
        ClampAndOrder(s.stepGateRandomnessMin, s.stepGateRandomnessMax, i, -100, 100);
        ClampAndOrder(s.stepTimingRandomnessMinMs, s.stepTimingRandomnessMaxMs, i, -100, 100);
    }
    for (int16_t& offset : s.stepTimingOffsetsMs) offset = Clamp(offset, -100, 100);
    // The only write to the target. A type error above leaves the caller's settings exactly as
    // they were.
    settings = std::move(s);
}

void to_json(json& j, const Processor& p) {
    j = json::object();
    j["uniqueId"] = Unsigned(p.uniqueId);
    j["sourcePortId"] = Unsigned(p.sourcePortId);
    j["active"] = p.active;
    // A fixed word, which from_json requires whenever the key is present.
    j["kind"] = "arpeggiator";
    j["settings"] = p.settings;
}

void from_json(const json& j, Processor& processor) {
    Processor p;  // draws a fresh id: the value of a missing "uniqueId"
    // Null is refused here, unlike for modifiers, ports and routes, where it means a default
    // record.
    RequireObject(j, "processor");
    if (const json* v = Find(j, "uniqueId")) p.uniqueId = ReadId(*v, "uniqueId");
    if (const json* v = Find(j, "sourcePortId")) p.sourcePortId = ReadId(*v, "sourcePortId");
    p.active = ReadActiveFlag(j);
    if (const json* v = Find(j, "kind")) {
        // A missing "kind" is accepted as an arpeggiator. Another word raises
        // std::invalid_argument, which ReadResult turns into false, so one such entry fails the
        // whole processor list.
        if (ReadString(*v, "kind") != "arpeggiator") throw std::invalid_argument("Unsupported processor kind");
    }
    p.settings = ReadProcessorSettings(j);
    processor = std::move(p);
}

}  // namespace Korvane

bool ReadActiveFlag(const json& object) {
    RequireObject(object, "processor");
    const json* v = Find(object, "active");
    // An absent flag means active, so a processor stored without it runs.
    return v == nullptr ? true : ReadBool(*v, "active");
}

ArpeggiatorSettings ReadProcessorSettings(const json& object) {
    // Starting from fresh settings means that lanes absent from the JSON come from the defaults
    // and not from an existing processor. A missing "settings" key gives the defaults entirely.
    ArpeggiatorSettings settings;
    if (const json* v = Find(object, "settings")) Korvane::from_json(*v, settings);
    return settings;
}

// ---------------------------------------------------------------- RouteTrigger, Port, Route

void to_json(json& j, const RouteTrigger& t) {
    j = json::object();
    j["when"] = Unsigned(t.when);
    j["message"] = Unsigned(t.message);
    j["outputPortId"] = Unsigned(t.outputPortId);
    j["note"] = Unsigned(t.note);
    j["velocity"] = Unsigned(t.velocity);
    j["controller"] = Unsigned(t.controller);
    j["value"] = Unsigned(t.value);
    j["program"] = Unsigned(t.program);
}

// Null means a default trigger. "when" and "message" accept numbers only, while the small data
// fields also take true and false as 1 and 0. None of these values is checked against a range
// here.
void from_json(const json& j, RouteTrigger& trigger) {
    RouteTrigger t;
    if (!j.is_null()) {
        RequireObject(j, "trigger");
        if (const json* v = Find(j, "when")) t.when = ReadNumberOnly<uint8_t>(*v, "when");
        if (const json* v = Find(j, "message")) t.message = ReadNumberOnly<uint8_t>(*v, "message");
        if (const json* v = Find(j, "outputPortId")) t.outputPortId = ReadId(*v, "outputPortId");
        if (const json* v = Find(j, "note")) t.note = ReadInt<uint8_t>(*v, "note");
        if (const json* v = Find(j, "velocity")) t.velocity = ReadInt<uint8_t>(*v, "velocity");
        if (const json* v = Find(j, "controller")) t.controller = ReadInt<uint8_t>(*v, "controller");
        if (const json* v = Find(j, "value")) t.value = ReadInt<uint8_t>(*v, "value");
        if (const json* v = Find(j, "program")) t.program = ReadInt<uint8_t>(*v, "program");
    }
    trigger = t;
}

void to_json(json& j, const Port& p) {
    j = json::object();
    j["uniqueId"] = Unsigned(p.uniqueId);
    j["endpointName"] = p.endpointName;
    j["endpointId"] = p.endpointId;
    j["name"] = p.name;
    j["customName"] = p.customName;
    j["loopbackIndex"] = Signed(p.loopbackIndex);
    j["direction"] = EnumValue(p.direction);
    j["group"] = Unsigned(p.group);
    j["available"] = p.available;
    j["enabled"] = p.enabled;
}

// The stored "available" flag is taken as it is, so after a load it tells the state at the last
// save until other code updates it.
void from_json(const json& j, Port& port) {
    Port p;  // draws a fresh id: the value of a missing "uniqueId"
    if (!j.is_null()) {
        RequireObject(j, "port");
        if (const json* v = Find(j, "uniqueId")) p.uniqueId = ReadId(*v, "uniqueId");
        if (const json* v = Find(j, "endpointName")) p.endpointName = ReadString(*v, "endpointName");
        if (const json* v = Find(j, "endpointId")) p.endpointId = ReadString(*v, "endpointId");
        if (const json* v = Find(j, "name")) p.name = ReadString(*v, "name");
        if (const json* v = Find(j, "customName")) p.customName = ReadString(*v, "customName");
        if (const json* v = Find(j, "loopbackIndex")) p.loopbackIndex = ReadInt<int32_t>(*v, "loopbackIndex");
        // Read as a plain 8-bit integer and cast, so a number without a named direction passes
        // through unchanged.
        if (const json* v = Find(j, "direction"))
            p.direction = static_cast<PortDirection>(ReadInt<uint8_t>(*v, "direction"));
        if (const json* v = Find(j, "group")) p.group = ReadInt<uint8_t>(*v, "group");
        if (const json* v = Find(j, "available")) p.available = ReadBool(*v, "available");
        if (const json* v = Find(j, "enabled")) p.enabled = ReadBool(*v, "enabled");
    }
    port = std::move(p);
}

void to_json(json& j, const Route& r) {
    j = json::object();
    j["uniqueId"] = Unsigned(r.uniqueId);
    j["enabled"] = r.enabled;
    j["voiceSplitting"] = EnumValue(r.voiceSplitting);
    j["modifiersActive"] = r.modifiersActive;
    j["name"] = r.name;
    j["clockInputPortId"] = Unsigned(r.clockInputPortId);
    j["inputs"] = r.inputs;
    j["outputs"] = r.outputs;
    j["mutedInputs"] = r.mutedInputs;
    j["mutedOutputs"] = r.mutedOutputs;
    j["triggers"] = r.triggers;
    // The voice indices and the two per-port chains below are maps keyed by port id and therefore
    // take the pair form, with a number or a whole modifier array as the second element.
    j["outputVoiceIndices"] = PairArray(r.outputVoiceIndices, [](uint8_t index) { return Unsigned(index); });
    j["processors"] = ProcessorListToJson(r.processors);
    j["modifiers"] = ModifierListToJson(r.modifiers);
    auto chain = [](const std::vector<Modifier>& modifiers) { return ModifierListToJson(modifiers); };
    j["inputModifiers"] = PairArray(r.inputModifiers, chain);
    j["outputModifiers"] = PairArray(r.outputModifiers, chain);
}

namespace {

// A null element yields a default modifier, because from_json accepts null; other elements must be
// objects. The first failing element discards the whole array.
std::vector<Modifier> ReadModifierArray(const json& value, const char* what) {
    RequireArray(value, what);
    std::vector<Modifier> modifiers;
    modifiers.reserve(value.size());
    for (const json& element : value) {
        Modifier modifier;
        Korvane::from_json(element, modifier);
        modifiers.push_back(std::move(modifier));
    }
    return modifiers;
}

// Differs from the modifier array in that a null element is an error.
std::vector<Processor> ReadProcessorArray(const json& value, const char* what) {
    RequireArray(value, what);
    std::vector<Processor> processors;
    processors.reserve(value.size());
    for (const json& element : value) {
        Processor processor;
        Korvane::from_json(element, processor);
        processors.push_back(std::move(processor));
    }
    return processors;
}

// For the record types whose from_json is found by an unqualified call: triggers, ports and
// routes. Modifiers and processors have their own versions above, which name the Korvane
// namespace.
template <typename Record>
std::vector<Record> ReadRecordArray(const json& value, const char* what) {
    RequireArray(value, what);
    std::vector<Record> records;
    records.reserve(value.size());
    for (const json& element : value) {
        Record record;
        from_json(element, record);
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace

// Members are read into r one after another, and a type error at whatever depth, say in one point
// of one output chain, abandons the entire route. Port ids are taken as stored, without checking
// that such ports exist.
void from_json(const json& j, Route& route) {
    Route r;  // draws a fresh id: the value of a missing "uniqueId"
    if (j.is_null()) {
        route = std::move(r);
        return;
    }
    RequireObject(j, "route");
    if (const json* v = Find(j, "uniqueId")) r.uniqueId = ReadId(*v, "uniqueId");
    if (const json* v = Find(j, "enabled")) r.enabled = ReadBool(*v, "enabled");
    if (const json* v = Find(j, "voiceSplitting")) {
        r.voiceSplitting = static_cast<VoiceSplitting>(ReadInt<uint8_t>(*v, "voiceSplitting"));
    }
    if (const json* v = Find(j, "modifiersActive")) r.modifiersActive = ReadBool(*v, "modifiersActive");
    if (const json* v = Find(j, "name")) r.name = ReadString(*v, "name");
    if (const json* v = Find(j, "clockInputPortId")) r.clockInputPortId = ReadId(*v, "clockInputPortId");
    if (const json* v = Find(j, "inputs")) r.inputs = ReadIdList(*v, "inputs");
    if (const json* v = Find(j, "outputs")) r.outputs = ReadIdList(*v, "outputs");
    if (const json* v = Find(j, "mutedInputs")) r.mutedInputs = ReadIdList(*v, "mutedInputs");
    if (const json* v = Find(j, "mutedOutputs")) r.mutedOutputs = ReadIdList(*v, "mutedOutputs");
    if (const json* v = Find(j, "triggers")) r.triggers = ReadRecordArray<RouteTrigger>(*v, "triggers");
    if (const json* v = Find(j, "outputVoiceIndices")) {
        // Repeated port ids keep their first pair, as ReadPairArray defines for the modifier maps
        // below as well.
        r.outputVoiceIndices = ReadPairArray<std::unordered_map<uint64_t, uint8_t>>(
            *v, "outputVoiceIndices", [](const json& index) { return ReadInt<uint8_t>(index, "outputVoiceIndices"); });
    }
    if (const json* v = Find(j, "processors")) r.processors = ReadProcessorArray(*v, "processors");
    if (const json* v = Find(j, "modifiers")) r.modifiers = ReadModifierArray(*v, "modifiers");
    if (const json* v = Find(j, "inputModifiers")) {
        r.inputModifiers = ReadPairArray<PortModifierMap>(
            *v, "inputModifiers", [](const json& chain) { return ReadModifierArray(chain, "inputModifiers"); });
    }
    if (const json* v = Find(j, "outputModifiers")) {
        r.outputModifiers = ReadPairArray<PortModifierMap>(
            *v, "outputModifiers", [](const json& chain) { return ReadModifierArray(chain, "outputModifiers"); });
    }
    route = std::move(r);
}

// ---------------------------------------------------------------- result functions

json ModifierToJson(const Modifier& modifier) { return json(modifier); }

// An empty list gives "[]" and not null, which matters because the list readers insist on an
// array.
json ModifierListToJson(const std::vector<Modifier>& modifiers) {
    json array = json::array();
    for (const Modifier& modifier : modifiers) array.push_back(json(modifier));
    return array;
}

// Follows from_json in accepting null: the call then succeeds with a default modifier that has a
// fresh id.
bool ReadModifier(const json& value, Modifier& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        Modifier m;
        Korvane::from_json(v, m);
        return m;
    });
}

// All or nothing: one malformed modifier gives false, and out keeps its previous contents.
bool ReadModifierList(const json& value, std::vector<Modifier>& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) { return ReadModifierArray(v, "modifiers"); });
}

json KeyMaskToJson(const KeyMask& mask) { return json(mask); }

bool ReadKeyMask(const json& value, KeyMask& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        KeyMask mask;
        from_json(v, mask);
        return mask;
    });
}

json CurvePointToJson(const CurvePoint& point) { return json(point); }

bool ReadCurvePoint(const json& value, CurvePoint& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        CurvePoint point;
        from_json(v, point);
        return point;
    });
}

json ProcessorToJson(const Processor& processor) { return json(processor); }

json ProcessorListToJson(const std::vector<Processor>& processors) {
    json array = json::array();
    for (const Processor& processor : processors) array.push_back(json(processor));
    return array;
}

bool ReadProcessor(const json& value, Processor& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        Processor p;
        Korvane::from_json(v, p);
        return p;
    });
}

bool ReadProcessorList(const json& value, std::vector<Processor>& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) { return ReadProcessorArray(v, "processors"); });
}

json ArpeggiatorSettingsToJson(const ArpeggiatorSettings& settings) { return json(settings); }

// Reads into default settings and not into out, so lanes missing from the JSON are not taken from
// what out held before.
bool ReadArpeggiatorSettings(const json& value, ArpeggiatorSettings& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        ArpeggiatorSettings settings;
        Korvane::from_json(v, settings);
        return settings;
    });
}

json RouteToJson(const Route& route) { return json(route); }

json RouteListToJson(const std::vector<Route>& routes) {
    json array = json::array();
    for (const Route& route : routes) array.push_back(json(route));
    return array;
}

bool ReadRoute(const json& value, Route& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        Route route;
        from_json(v, route);
        return route;
    });
}

// A single malformed route fails the whole list; callers who want to keep the good ones must go
// through the elements with ReadRoute.
bool ReadRouteList(const json& value, std::vector<Route>& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) { return ReadRecordArray<Route>(v, "routes"); });
}

json RouteTriggerToJson(const RouteTrigger& trigger) { return json(trigger); }

bool ReadRouteTrigger(const json& value, RouteTrigger& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        RouteTrigger trigger;
        from_json(v, trigger);
        return trigger;
    });
}

json PortToJson(const Port& port) { return json(port); }

json PortListToJson(const std::vector<Port>& ports) {
    json array = json::array();
    for (const Port& port : ports) array.push_back(json(port));
    return array;
}

bool ReadPort(const json& value, Port& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) {
        Port port;
        from_json(v, port);
        return port;
    });
}

bool ReadPortList(const json& value, std::vector<Port>& out, std::string* error) {
    return ReadResult(value, out, error, [](const json& v) { return ReadRecordArray<Port>(v, "ports"); });
}

// Gives one compact line of text for a route's own two chains; the per-port input and output
// chains are not part of it. Ids are included, so otherwise identical chains with different ids
// produce different text.
std::string SerializeModifiersAndProcessors(const Route& route) {
    json chains = json::object();
    chains["modifiers"] = ModifierListToJson(route.modifiers);
    chains["processors"] = ProcessorListToJson(route.processors);
    // An indentation of -1 means no line breaks, and false leaves UTF-8 unescaped. With the
    // replace handler, invalid UTF-8 in a name becomes the replacement character, where the
    // default handler would throw.
    return chains.dump(-1, ' ', false, json::error_handler_t::replace);
}

void MigrateCalibrationPoints(json& document) {
    // Depth first with an explicit stack (a hostile document may nest deeply): an object's
    // members are migrated before the object itself.
    try {
        std::vector<std::pair<json*, bool>> stack;  // value, its members already pushed
        stack.emplace_back(&document, false);
        while (!stack.empty()) {
            // A copy of the pair, because the emplace_back below may reallocate the stack and
            // would leave a reference dangling.
            auto [value, expanded] = stack.back();
            // Reached on the second visit to a container, or at once when the document itself is a
            // plain value. Arrays are just popped; only objects have keys to migrate.
            if (expanded || !value->is_structured()) {
                stack.pop_back();
                // Changing the object here cannot invalidate pointers still on the stack: its
                // members were pushed above it and have been popped already, and its siblings live
                // in the parent, which is changed later.
                if (value->is_object()) MigrateObject(*value);
                continue;
            }
            // Marked through the stack, since expanded is only a copy, and before the pushes,
            // while back() is still this entry. Without the mark the members would be pushed again
            // on each visit and the loop would not end.
            stack.back().second = true;
            // Pushed in reverse so that members are visited in order.
            for (auto it = value->rbegin(); it != value->rend(); ++it) {
                // Plain values have nothing to migrate, so the stack holds only containers, apart
                // from a document that is itself a plain value.
                if (it->is_structured()) stack.emplace_back(&*it, false);
            }
        }
    } catch (const std::exception&) {
        // Only an allocation failure can land here; the document keeps what was migrated.
    }
}
