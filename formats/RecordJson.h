// The one JSON form of the shared records: modifiers, key masks, curve points, processors,
// arpeggiator settings, routes, route triggers and ports. Built into korvane_shaping, so the
// program and the plug-in convert alike.
//
// Two layers:
//  - Result functions (ReadX / XToJson below): what files, bridge messages and component state
//    call. A read returns false on any malformed document and leaves its target untouched; no
//    exception leaves them. The optional error receives the reason (for a log line).
//  - The JSON library's conversion hooks (to_json / from_json beside each record), so that
//    json::get<std::vector<Route>>() and friends work. The from_json hooks raise the library's
//    type error (or std::invalid_argument "Unsupported processor kind"); call them only inside a
//    try block, or better, through the result functions.
//
// Threads: no state, no lock of their own, no I/O. Reading a modifier or processor draws an id
// from NextUniqueId (any thread). Reading a route or port draws NextUniqueIdUnlocked: UI thread
// only.
//
// Reading rules, in short: every key written; a missing key keeps the default-constructed value;
// null in place of a modifier, key mask, curve point, route, trigger or port reads as the default
// record (not for a processor or arpeggiator settings); a value of the wrong JSON type fails the
// whole read (64-bit ids and the enumerations take numbers only, never booleans); integers are cut
// to the field's width (300 in an 8-bit field reads as 44); arpeggiator settings are clamped to
// the arpeggiator's ranges, with stepCount and every lane length at most kMaxArpeggiatorSteps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "engine/shaping/Records.h"

// Longest step sequence a read can produce (the arpeggiator editor's range is 1..128); bounds the
// lanes grown from an untrusted stepCount.
using Korvane::kMaxArpeggiatorSteps;

// ---------------------------------------------------------------- result functions (any thread
// unless said otherwise)

nlohmann::json ModifierToJson(const Korvane::Modifier& modifier);
nlohmann::json ModifierListToJson(const std::vector<Korvane::Modifier>& modifiers);
[[nodiscard]] bool ReadModifier(const nlohmann::json& json, Korvane::Modifier& out, std::string* error = nullptr);
// A JSON array; each element an object or null (a default modifier with a fresh id).
[[nodiscard]] bool ReadModifierList(const nlohmann::json& json, std::vector<Korvane::Modifier>& out,
                                    std::string* error = nullptr);

nlohmann::json KeyMaskToJson(const KeyMask& mask);
[[nodiscard]] bool ReadKeyMask(const nlohmann::json& json, KeyMask& out, std::string* error = nullptr);
nlohmann::json CurvePointToJson(const CurvePoint& point);
[[nodiscard]] bool ReadCurvePoint(const nlohmann::json& json, CurvePoint& out, std::string* error = nullptr);

nlohmann::json ProcessorToJson(const Korvane::Processor& processor);
nlohmann::json ProcessorListToJson(const std::vector<Korvane::Processor>& processors);
// A JSON object (null fails); "kind" must be "arpeggiator" when present.
[[nodiscard]] bool ReadProcessor(const nlohmann::json& json, Korvane::Processor& out, std::string* error = nullptr);
// A JSON array of processor objects.
[[nodiscard]] bool ReadProcessorList(const nlohmann::json& json, std::vector<Korvane::Processor>& out,
                                     std::string* error = nullptr);

nlohmann::json ArpeggiatorSettingsToJson(const Korvane::ArpeggiatorSettings& settings);
// Reads over default settings (a lane the JSON lacks is the default lane), then clamps and
// brings every lane to one length. A JSON object only (null fails).
[[nodiscard]] bool ReadArpeggiatorSettings(const nlohmann::json& json, Korvane::ArpeggiatorSettings& out,
                                           std::string* error = nullptr);

nlohmann::json RouteToJson(const Route& route);
nlohmann::json RouteListToJson(const std::vector<Route>& routes);
// UI thread only (a route without "uniqueId" gets a fresh NextUniqueIdUnlocked id).
[[nodiscard]] bool ReadRoute(const nlohmann::json& json, Route& out, std::string* error = nullptr);
[[nodiscard]] bool ReadRouteList(const nlohmann::json& json, std::vector<Route>& out, std::string* error = nullptr);

nlohmann::json RouteTriggerToJson(const RouteTrigger& trigger);
[[nodiscard]] bool ReadRouteTrigger(const nlohmann::json& json, RouteTrigger& out, std::string* error = nullptr);

nlohmann::json PortToJson(const Port& port);
nlohmann::json PortListToJson(const std::vector<Port>& ports);
// UI thread only (as for routes). endpointHash is never read: it stays all bits set.
[[nodiscard]] bool ReadPort(const nlohmann::json& json, Port& out, std::string* error = nullptr);
[[nodiscard]] bool ReadPortList(const nlohmann::json& json, std::vector<Port>& out, std::string* error = nullptr);

// Compact text {"modifiers":[...],"processors":[...]} of a route's own chains, to compare and keep
// chains (equal chains give equal text). Never throws (invalid UTF-8 in a text is replaced).
std::string SerializeModifiersAndProcessors(const Route& route);

// Rewrites, anywhere in the document, the old "calibrationPoints" key of modifier objects into
// "curvePoints" (picking the used levels of 8-point lists for curve types 3 and 5). Call on a whole
// parsed document before reading it. Never throws; a document it cannot migrate stays unchanged.
void MigrateCalibrationPoints(nlohmann::json& document);

// ---------------------------------------------------------------- pieces of the processor reader
// (raise the library's type error, like the hooks)

// "active" of a JSON object, true when absent; booleans only; a non-object raises.
bool ReadActiveFlag(const nlohmann::json& object);
// "settings" of a processor object read over default settings; the default settings when absent.
Korvane::ArpeggiatorSettings ReadProcessorSettings(const nlohmann::json& object);

// ---------------------------------------------------------------- conversion hooks (raise)

void to_json(nlohmann::json& json, const KeyMask& mask);
void from_json(const nlohmann::json& json, KeyMask& mask);
void to_json(nlohmann::json& json, const CurvePoint& point);
void from_json(const nlohmann::json& json, CurvePoint& point);
void to_json(nlohmann::json& json, const RouteTrigger& trigger);
void from_json(const nlohmann::json& json, RouteTrigger& trigger);
void to_json(nlohmann::json& json, const Port& port);
void from_json(const nlohmann::json& json, Port& port);
void to_json(nlohmann::json& json, const Route& route);
void from_json(const nlohmann::json& json, Route& route);

namespace Korvane {

// Table conversions: values 0..6 and 0..10; any other JSON value (or type) reads as 0, and an
// enumerator outside the table is written as 0.
void to_json(nlohmann::json& json, const ModifierType& type);
void from_json(const nlohmann::json& json, ModifierType& type);
void to_json(nlohmann::json& json, const CurveType& type);
void from_json(const nlohmann::json& json, CurveType& type);

void to_json(nlohmann::json& json, const Modifier& modifier);
void from_json(const nlohmann::json& json, Modifier& modifier);
void to_json(nlohmann::json& json, const ArpeggiatorSettings& settings);
// Reads onto the target: a lane the JSON lacks keeps the target's lane (then cut to the limit).
void from_json(const nlohmann::json& json, ArpeggiatorSettings& settings);
void to_json(nlohmann::json& json, const Processor& processor);
void from_json(const nlohmann::json& json, Processor& processor);

}  // namespace Korvane
