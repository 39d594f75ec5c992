// The program's side of the instance bridge: listing the running plug-in instances from their
// instance files, and sending one of them a command file with a new modifier chain and processors.
// Instance files are written by other processes and read as untrusted: bounded reads, checked ids,
// a heartbeat window in both directions; the lists are copied as read.
//
// Threads: UI thread (the per-frame UI scans, editing an instance sends). The functions keep no
// state between calls except the caller's VstInstanceScanSchedule.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// One running plug-in instance as the program sees it.
struct VstInstanceInfo {
    std::string instanceId;
    std::string version;  // empty when the file has none
    std::string name;
    std::string hostName;
    std::string trackName;
    std::optional<uint32_t> trackColor;
    uint64_t revision = 0;  // last command revision the instance applied
    // JSON arrays as the instance file holds them; read them through the record converters
    // (MigrateCalibrationPoints, ReadModifierList, ReadProcessorList) where they are edited.
    nlohmann::json modifiers = nlohmann::json::array();
    nlohmann::json processors = nlohmann::json::array();
};

// An instance counts as running while its heartbeat is less than this old, and also while it lies
// less than this far in the future (a clock set back); anything further ahead is not trusted.
inline constexpr int64_t kInstanceHeartbeatTimeoutMs = 4000;
// The UI lists instances at most this often.
inline constexpr int64_t kInstanceScanIntervalMs = 500;
// Instance files read by one scan at most, so a flooded folder cannot stall the UI thread.
inline constexpr size_t kMaxInstanceFilesPerScan = 256;

// Wall-clock milliseconds since 1970-01-01 (the heartbeat's clock).
int64_t WallClockMs();

// |nowMs - heartbeatMs| < kInstanceHeartbeatTimeoutMs, computed without overflow.
bool IsHeartbeatFresh(int64_t nowMs, int64_t heartbeatMs);

// One parsed instance file: the instance when the document is well formed and running at nowMs,
// otherwise nothing.
std::optional<VstInstanceInfo> ReadInstanceInfo(const nlohmann::json& document, int64_t nowMs);

// The running instances under root/"instances", in directory order. Empty when the root is empty
// or relative (the bridge is off) or the folder is missing or unreadable; never throws.
std::vector<VstInstanceInfo> ScanVstInstances(const std::filesystem::path& root, int64_t nowMs);
// The same under GetBridgeRoot() at the current wall-clock time.
std::vector<VstInstanceInfo> ScanVstInstances();

// Writes root/"commands"/(id + ".json") = {"modifiers", "processors", "revision", "version"} when
// the root is absolute, the id is valid, both lists are arrays, and the instance file names that id and this build's
// version. True when the command file was written.
[[nodiscard]] bool SendInstanceCommand(const std::filesystem::path& root, std::string_view instanceId,
                                       uint64_t revision, const nlohmann::json& modifiers,
                                       const nlohmann::json& processors);
// The same under GetBridgeRoot().
[[nodiscard]] bool SendInstanceCommand(std::string_view instanceId, uint64_t revision, const nlohmann::json& modifiers,
                                       const nlohmann::json& processors);

// When the UI last listed the instances (monotonic milliseconds).
struct VstInstanceScanSchedule {
    bool scanned = false;
    int64_t lastScanMs = 0;
};

// True, and the time recorded, when no scan happened yet or at least kInstanceScanIntervalMs
// passed since the last one (a clock that went back also makes a scan due).
bool TakeInstanceScanTurn(VstInstanceScanSchedule& schedule, int64_t nowSteadyMs);

// UI thread, once per drawn frame: when a scan is due, replaces `instances` by a fresh scan of the
// bridge root. True when it scanned.
bool RefreshVstInstances(VstInstanceScanSchedule& schedule, int64_t nowSteadyMs,
                         std::vector<VstInstanceInfo>& instances);
