/*
 * Turns JSON text into checked tables of curve profiles and looks profiles up by id.
 * LoadBuiltInProfiles passes each resource's bytes to LoadProfileTableFromText, which parses them
 * and has ParseProfileTable check the result. Problems are raised as exceptions below that level
 * and become logged text there, so one bad entry rejects its whole table.
 */
#include "formats/CurveProfiles.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Seams.h"

std::vector<VelocityProfile> VelocityProfiles;
std::vector<VelocityProfile> AftertouchProfiles;

namespace {

using nlohmann::json;

// The value must already be known to be an integer. Unsigned numbers are compared in their own
// type, so none is converted to a signed one first.
bool IsPointValueInRange(const json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= 127;
    const int64_t v = value.get<int64_t>();
    return v >= 0 && v <= 127;
}

}  // namespace

// Hashing a JSON array keeps the two strings apart: ("ab", "c") and ("a", "bc") would be the same
// text if simply joined. A change to this text form would change the ids.
uint64_t ComputeProfileId(std::string_view category, std::string_view name) {
    const json pair = json::array({std::string(category), std::string(name)});
    return Fnv1a64(pair.dump());
}

std::vector<VelocityProfile> ParseProfileTable(const json& table) {
    if (!table.is_array()) throw std::runtime_error("The velocity profile table must be an array.");

    std::vector<VelocityProfile> profiles;
    profiles.reserve(table.size());
    std::set<std::pair<std::string, std::string>> seenPairs;
    std::unordered_set<uint64_t> seenIds;

    for (size_t i = 0; i < table.size(); ++i) {
        const json& entry = table[i];
        const std::string prefix = "Velocity profile at index " + std::to_string(i);

        // Each contains() must come before the matching [] lookup, because [] on a const object
        // requires the key to exist.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("category") || !entry["category"].is_string() || !entry.contains("points") ||
            !entry["points"].is_array()) {
            throw std::runtime_error(prefix + " must include string name, category, and an array of points.");
        }
        VelocityProfile profile;
        profile.name = entry["name"].get<std::string>();
        profile.category = entry["category"].get<std::string>();
        if (profile.name.empty() || profile.category.empty())
            throw std::runtime_error(prefix + " must have non-empty name and category.");
        // The pair is compared exactly, so the same name may appear under two categories.
        if (!seenPairs.emplace(profile.category, profile.name).second)
            throw std::runtime_error(prefix + " has a duplicate name and category.");
        profile.id = ComputeProfileId(profile.category, profile.name);
        // Equal pairs were refused above, so a repeated id here means two different pairs share a
        // hash. FindProfile could then reach only the first of them.
        if (!seenIds.insert(profile.id).second) throw std::runtime_error(prefix + " has a profile hash collision.");

        const json& points = entry["points"];
        if (points.size() < 2) throw std::runtime_error(prefix + " must contain at least two points.");
        profile.points.reserve(points.size());
        for (const json& point : points) {
            if (!point.is_object() || !point.contains("in") || !point.contains("out") ||
                !point["in"].is_number_integer() || !point["out"].is_number_integer()) {
                throw std::runtime_error(prefix + " points must contain integer in and out values.");
            }
            if (!IsPointValueInRange(point["in"]) || !IsPointValueInRange(point["out"]))
                throw std::runtime_error(prefix + " point values must be between 0 and 127.");
            // The range check has to come before these casts, which would turn 300 into 44. Points
            // keep the order of the JSON array.
            profile.points.push_back(CurvePoint{static_cast<uint8_t>(point["in"].get<int64_t>()),
                                                static_cast<uint8_t>(point["out"].get<int64_t>())});
        }
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

std::optional<std::string> LoadProfileTableFromText(ProfileTableKind kind, std::string_view bytes,
                                                    std::vector<VelocityProfile>& table) {
    const char* what = kind == ProfileTableKind::Velocity ? "velocity" : "aftertouch";
    try {
        if (bytes.empty()) throw std::runtime_error("The bundled velocity profile resource is unavailable.");
        const json document = json::parse(bytes.begin(), bytes.end());
        // ParseProfileTable finishes before the assignment, so an exception leaves the caller's
        // table alone.
        table = ParseProfileTable(document);
        return std::nullopt;
    } catch (const std::exception& error) {
        std::string text = std::string("Could not load ") + what + " profiles: " + error.what();
        Korvane::EngineLog(Korvane::LogLevel::Error, text);
        return text;
    }
}

bool LoadBuiltInProfiles() {
    // Both results are stored before they are combined; joining the two calls with && would skip
    // the second table when the first fails. An empty optional means success, hence the negation.
    const bool velocityLoaded = !LoadProfileTableFromText(
        ProfileTableKind::Velocity, FindProfileResource(kVelocityProfileResourceId), VelocityProfiles);
    const bool aftertouchLoaded = !LoadProfileTableFromText(
        ProfileTableKind::Aftertouch, FindProfileResource(kAftertouchProfileResourceId), AftertouchProfiles);
    return velocityLoaded && aftertouchLoaded;
}

// The pointer refers into the table and is no longer valid once that table is replaced.
const VelocityProfile* FindProfile(const std::vector<VelocityProfile>& table, uint64_t id) {
    for (const VelocityProfile& profile : table)
        if (profile.id == id) return &profile;
    return nullptr;
}
