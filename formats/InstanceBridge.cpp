#include "formats/InstanceBridge.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/shaping/BuildVersion.h"
#include "formats/BridgePaths.h"
#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An optional string member: absent gives "", a non-string fails.
bool ReadOptionalString(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A number as a signed 64-bit count, nothing when it is not a number or lies outside the range
// (a floating value is truncated toward zero).
std::optional<int64_t> ReadSigned64(const json& value) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        // -2^63 is exact as a double; 2^63 is the first value that no longer fits.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return std::nullopt;
        return static_cast<int64_t>(v);
    }
    return std::nullopt;
}

// A number as an unsigned 64-bit count; negative, non-finite or too large values give nothing.
std::optional<uint64_t> ReadUnsigned64(const json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < 0) return std::nullopt;
        return static_cast<uint64_t>(v);
    }
    if (value.is_number_float()) {
        const double v = std::trunc(value.get<double>());
        if (!(v >= 0.0 && v < 18446744073709551616.0)) return std::nullopt;
        return static_cast<uint64_t>(v);
    }
    return std::nullopt;
}

// A colour only for a JSON integer 0..0xFFFFFFFF; anything else is no colour, not an error.
std::optional<uint32_t> ReadTrackColor(const json& object) {
    const auto it = object.find("trackColor");
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        if (v > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<uint32_t>(v);
    }
    const int64_t v = it->get<int64_t>();
    if (v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsHeartbeatFresh(int64_t nowMs, int64_t heartbeatMs) {
    int64_t age = 0;
    if (__builtin_sub_overflow(nowMs, heartbeatMs, &age)) return false;
    return age < kInstanceHeartbeatTimeoutMs && age > -kInstanceHeartbeatTimeoutMs;
}

std::optional<VstInstanceInfo> ReadInstanceInfo(const json& document, int64_t nowMs) {
    try {
        if (!document.is_object()) return std::nullopt;
        VstInstanceInfo info;

        const auto id = document.find("instanceId");
        const auto name = document.find("name");
        if (id == document.end() || !id->is_string() || name == document.end() || !name->is_string())
            return std::nullopt;
        info.instanceId = id->get<std::string>();
        info.name = name->get<std::string>();
        if (!ReadOptionalString(document, "version", info.version) ||
            !ReadOptionalString(document, "hostName", info.hostName) ||
            !ReadOptionalString(document, "trackName", info.trackName)) {
            return std::nullopt;
        }
        if (const auto revision = document.find("revision"); revision != document.end()) {
            const std::optional<uint64_t> value = ReadUnsigned64(*revision);
            if (!value) return std::nullopt;
            info.revision = *value;
        }
        const auto modifiers = document.find("modifiers");
        const auto processors = document.find("processors");
        const auto heartbeat = document.find("heartbeatMs");
        if (modifiers == document.end() || processors == document.end() || heartbeat == document.end())
            return std::nullopt;
        const std::optional<int64_t> heartbeatMs = ReadSigned64(*heartbeat);
        if (!heartbeatMs) return std::nullopt;
        info.trackColor = ReadTrackColor(document);

        if (!IsInstanceIdValid(info.instanceId) || !modifiers->is_array() || !processors->is_array() ||
            !IsHeartbeatFresh(nowMs, *heartbeatMs)) {
            return std::nullopt;
        }
        // Copied as they stand: a list is read through the record converters only where it is
        // edited, so listing never changes an instance's modifiers (no fresh ids for a modifier
        // without one) and an instance whose lists the converters refuse is still listed.
        info.modifiers = *modifiers;
        info.processors = *processors;
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<VstInstanceInfo> ScanVstInstances(const fs::path& root, int64_t nowMs) {
    std::vector<VstInstanceInfo> instances;
    if (!root.is_absolute()) return instances;  // bridge off: never the working folder
    try {
        const fs::path folder = root / "instances";
        std::error_code error;
        const fs::file_status status = fs::status(folder, error);
        if (error || !fs::is_directory(status)) return instances;

        fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
        if (error) return instances;
        size_t filesRead = 0;
        for (; entries != fs::directory_iterator(); entries.increment(error)) {
            if (error) break;
            // A status that cannot be read (the entry vanished, or worse) skips the entry.
            std::error_code entryError;
            if (!entries->is_regular_file(entryError) || entryError) continue;
            if (entries->path().extension() != ".json") continue;
            if (filesRead++ == kMaxInstanceFilesPerScan) break;

            const std::optional<json> document = ReadJsonFile(entries->path());
            if (!document) continue;
            if (std::optional<VstInstanceInfo> info = ReadInstanceInfo(*document, nowMs))
                instances.push_back(std::move(*info));
        }
    } catch (...) {
        // Allocation failure or a file-system error the error-code overloads did not report: keep
        // what was listed so far.
    }
    return instances;
}

std::vector<VstInstanceInfo> ScanVstInstances() { return ScanVstInstances(GetBridgeRoot(), WallClockMs()); }

bool SendInstanceCommand(const fs::path& root, std::string_view instanceId, uint64_t revision, const json& modifiers,
                         const json& processors) {
    if (!root.is_absolute() || !IsInstanceIdValid(instanceId) || !modifiers.is_array() || !processors.is_array())
        return false;
    try {
        const std::optional<json> instance = ReadJsonFile(InstancesFilePath(root, instanceId));
        if (!instance || !instance->is_object()) return false;
        const auto id = instance->find("instanceId");
        const auto version = instance->find("version");
        if (id == instance->end() || !id->is_string() || version == instance->end() || !version->is_string())
            return false;
        if (id->get_ref<const std::string&>() != instanceId) return false;
        // An instance of another build is never sent commands.
        if (version->get_ref<const std::string&>() != BuildVersion) return false;

        json command = json::object();
        command["version"] = *version;
        command["revision"] = revision;
        command["modifiers"] = modifiers;
        command["processors"] = processors;
        return WriteJsonFileAtomic(CommandsFilePath(root, instanceId), command);
    } catch (...) {
        return false;
    }
}

bool SendInstanceCommand(std::string_view instanceId, uint64_t revision, const json& modifiers,
                         const json& processors) {
    return SendInstanceCommand(GetBridgeRoot(), instanceId, revision, modifiers, processors);
}

bool TakeInstanceScanTurn(VstInstanceScanSchedule& schedule, int64_t nowSteadyMs) {
    int64_t elapsed = 0;
    const bool due = !schedule.scanned || __builtin_sub_overflow(nowSteadyMs, schedule.lastScanMs, &elapsed) ||
                     elapsed < 0 || elapsed >= kInstanceScanIntervalMs;
    if (due) {
        schedule.scanned = true;
        schedule.lastScanMs = nowSteadyMs;
    }
    return due;
}

bool RefreshVstInstances(VstInstanceScanSchedule& schedule, int64_t nowSteadyMs,
                         std::vector<VstInstanceInfo>& instances) {
    if (!TakeInstanceScanTurn(schedule, nowSteadyMs)) return false;
    instances = ScanVstInstances();
    return true;
}
