// Routes presets (the whole routing set-up: Routes, GlobalScaleMask, InternalClockBpm) and single
// route presets, the "divisiScheme" key migration, and the recently loaded routes presets.
//
// Every path goes through PresetFilePath (formats/Presets.h), so an unsafe name never reaches the
// file system. Writes are atomic (WriteStateFile); a load reads into temporaries and replaces the
// set-up or the route only when the whole file was read. Failures are results: false plus a reason
// in the optional error text; nothing here logs or throws.
//
// Threads: UI thread only (Routes, LastSavedConfigurationHash and the recent list are the UI
// thread's; the MIDI thread sees a loaded set-up only through the snapshot published here).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/Records.h"

// What a routes preset load needs from the settings and the editor state.
struct RoutesPresetLoadOptions {
    bool internalClockBpmLocked = false;  // the settings' lock: the tempo stays
    bool globalScaleLocked = false;       // the editor state's lock: the mask stays
    // The editor state's recent routes presets, most recent first; null keeps no list.
    std::vector<std::string>* recentRoutePresets = nullptr;
    // Saves the editor state after the recent list changed; may be empty.
    std::function<void()> saveEditorState;
};

// Writes Routes, GlobalScaleMask, InternalClockBpm and the routes kind's pending metadata as
// name + ".routes.json". On success LastSavedConfigurationHash becomes ComputeConfigurationHash
// with the per-route hashes stored; on failure (unsafe name, folder, write) it and the old file
// stay as they were.
[[nodiscard]] bool SaveRoutesPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                    std::string* error = nullptr);

// Reads the routes preset whole, then in this order: replaces Routes, sets the tempo (unless
// locked) and the mask (unless locked), sets LastSavedConfigurationHash and publishes the routes
// snapshot with it, fires every route's triggers, prunes the recent list and puts the name in
// front. A missing, unsafe or unreadable preset changes nothing at all.
[[nodiscard]] bool LoadRoutesPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                    const RoutesPresetLoadOptions& options, std::string* error = nullptr);

// Writes {"metadata", "route"} as name + ".route.json". The saved configuration hash is not touched.
[[nodiscard]] bool SaveRoutePreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                   const Route& route, std::string* error = nullptr);

// Replaces target by the route preset, keeping target's uniqueId; every modifier gets a fresh id
// (NextUniqueIdUnlocked), processors keep their stored ids. Nothing is published here (the frame's
// hash check does it). A missing, unsafe or unreadable preset, or one without "route", leaves target
// unchanged.
[[nodiscard]] bool LoadRoutePreset(const std::filesystem::path& appDataFolder, std::string_view name, Route& target,
                                   std::string* error = nullptr);

// The name is safe and its routes preset is a regular file.
bool RoutesPresetExists(const std::filesystem::path& appDataFolder, std::string_view name);

// Keeps, in order, the first occurrence of each name whose routes preset exists. Calls save when
// saveWhenChanged is set and the list changed. Returns whether it changed.
bool PruneRecentRoutePresets(const std::filesystem::path& appDataFolder, std::vector<std::string>& recent,
                             bool saveWhenChanged, const std::function<void()>& save = {});

// Depth first over the whole value: in every object the old key's value moves to the new key
// unless the new key is already there; the old key is erased in both cases.
void RenameJsonKey(nlohmann::json& value, std::string_view oldKey, std::string_view newKey);

// ---------------------------------------------------------------- pieces (also for tests and fuzzing)

// A routes preset document as read, before it is applied.
struct RoutesPresetContent {
    std::vector<Route> routes;
    uint16_t internalClockBpm = 120;          // clamped to 20..300; 120 when the key is missing
    std::optional<uint16_t> globalScaleMask;  // AND 0xFFF; none unless the key holds a JSON integer
};

// Migrates ("divisiScheme" to "voiceSplitting") and reads a parsed routes preset; modifier numbers
// made unique, ids kept. False (out untouched) when it is not an object or a value has the wrong type.
[[nodiscard]] bool ReadRoutesPresetDocument(nlohmann::json document, RoutesPresetContent& out,
                                            std::string* error = nullptr);

// Migrates ("divisiScheme", then calibration points) and reads the "route" of a parsed route preset
// into out as LoadRoutePreset does (uniqueId of out kept, fresh modifier ids). False (out untouched)
// when it is not an object, has no "route", or a value has the wrong type.
[[nodiscard]] bool ReadRoutePresetDocument(nlohmann::json document, Route& out, std::string* error = nullptr);
