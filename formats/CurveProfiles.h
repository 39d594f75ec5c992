// The two built-in tables of named curve profiles (velocity and aftertouch), carried inside the
// program as JSON resources 118 and 119. Start-up loads each once; the modifier chain editor then
// copies a picked profile's points into the modifier, so nothing else ever reads the tables.
//
// Threads: UI thread only (start-up writes the tables, the editor reads them); no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/Records.h"

// One entry of either table.
struct VelocityProfile {
    uint64_t id = 0;  // ComputeProfileId(category, name)
    std::string name;
    std::string category;
    std::vector<CurvePoint> points;  // at least two, in resource order
};

// Empty until start-up loads them; replaced whole on a successful load, never changed afterwards.
extern std::vector<VelocityProfile> VelocityProfiles;
extern std::vector<VelocityProfile> AftertouchProfiles;

inline constexpr int kVelocityProfileResourceId = 118;
inline constexpr int kAftertouchProfileResourceId = 119;

enum class ProfileTableKind : uint8_t { Velocity, Aftertouch };

// FNV-1a 64 over the compact JSON text of [category, name], e.g. ["Dynamics","Linear"].
uint64_t ComputeProfileId(std::string_view category, std::string_view name);

// Checks and converts one parsed table; raises std::runtime_error with the first problem found
// ("Velocity profile at index 2 must include ..."). The same texts serve both tables.
std::vector<VelocityProfile> ParseProfileTable(const nlohmann::json& table);

// The bytes of an embedded raw-data resource (118, 119), empty when there is none.
std::string_view FindProfileResource(int resourceId);

// Parses the bytes as one JSON document and checks them. On success replaces `table` and returns
// nothing; on failure leaves `table` as it was, logs an ERROR and returns the logged text
// ("Could not load velocity profiles: ..."). Empty bytes count as a missing resource.
std::optional<std::string> LoadProfileTableFromText(ProfileTableKind kind, std::string_view bytes,
                                                    std::vector<VelocityProfile>& table);

// Start-up: loads resource 118 into VelocityProfiles, then 119 into AftertouchProfiles; a table
// that fails is reported and stays empty, the other still loads. True when both loaded.
bool LoadBuiltInProfiles();

// The profile of that id, or nullptr.
const VelocityProfile* FindProfile(const std::vector<VelocityProfile>& table, uint64_t id);
