// "remote-control.json": the input port whose Program Changes select routes presets and the
// mappings from program numbers to preset names (RemoteControlConfig), with its live copy
// CurrentRemoteControl.
//
// Threads: UI thread only. The MIDI thread reads only the RemoteControlInputPortId word, which
// LoadRemoteControl (and the window's port picker) keeps equal to inputPortId.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct RemoteControlMapping {
    int32_t programIndex = 0;  // 0..127 after a load
    // Routes preset to load; empty: the mapping does nothing. Kept as stored: the preset loader
    // checks every name before it reaches the file system.
    std::string presetName;
};

struct RemoteControlConfig {
    uint64_t inputPortId = ~0ull;                // all bits set: none
    std::vector<RemoteControlMapping> mappings;  // the user's order; repeats allowed
};

extern RemoteControlConfig CurrentRemoteControl;

// appDataFolder / "remote-control.json".
std::filesystem::path RemoteControlFilePath(const std::filesystem::path& appDataFolder);

// Replaces CurrentRemoteControl from the file (defaults when the folder is empty, the file is
// missing, or it is unusable: then it is moved aside to "remote-control.json.corrupt" with a
// warning), clamps every programIndex into 0..127 and stores inputPortId in
// RemoteControlInputPortId.
void LoadRemoteControl(const std::filesystem::path& appDataFolder);

// Writes CurrentRemoteControl atomically. False (and a logged warning) when the folder is empty or
// the write failed.
[[nodiscard]] bool SaveRemoteControl(const std::filesystem::path& appDataFolder);

// The first mapping, in list order, whose programIndex equals `program` and
// whose presetName is not empty; nullptr when none.
const RemoteControlMapping* FindRemoteControlMapping(const RemoteControlConfig& config, int32_t program);

// Converters. null gives the defaults; another non-object raises; "inputPortId" takes any number
// (fractions truncated, saturated to 64 bits); "mappings" must be an array whose elements are
// objects or null; "programIndex" a number, "presetName" a string.
void to_json(nlohmann::json& json, const RemoteControlMapping& mapping);
void from_json(const nlohmann::json& json, RemoteControlMapping& mapping);
void to_json(nlohmann::json& json, const RemoteControlConfig& config);
void from_json(const nlohmann::json& json, RemoteControlConfig& config);
