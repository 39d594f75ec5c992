// Preset files: the presets folder, the one check on preset names, the "metadata" object, the
// name listings and sorted list entries shared by every preset kind, and the modifier-list and
// arpeggiator presets.
//
// Every function takes the application data folder (the caller's GetAppDataFolder); an empty folder
// makes every operation a no-op that reports failure. Preset names come from the user, from files and
// from MIDI: every save, load, exists and delete builds its path through PresetFilePath, which
// refuses an unsafe name, so no name can reach the file system unchecked.
//
// Failures are results: false plus a reason in the optional error text (for a log line or dialog);
// nothing here logs, shows or throws.
//
// Threads: UI thread only (the pending metadata and the name lists are program-wide and unlocked).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/shaping/Records.h"

// AllRoutes: a routes preset, every route at once (the global list is `Routes`).
enum class PresetKind : uint8_t { AllRoutes = 0, Route = 1, Modifiers = 2, Arpeggiator = 3 };

// ".routes.json", ".route.json", ".modifiers.json", ".arpeggiator.json".
std::string_view PresetExtension(PresetKind kind);
// The same without ".json": ".routes", ".route", ".modifiers", ".arpeggiator".
std::string_view PresetInnerExtension(PresetKind kind);

struct PresetMetadata {
    std::string group = "Default";
    std::string icon = "sliders";
    std::array<float, 3> color{0.7568628f, 0.3333333f, 1.0f};
};

struct PresetListEntry {
    std::string name;
    std::string group;
    std::string icon;
    std::array<float, 3> color{};
};

// ---------------------------------------------------------------- names and paths

// The one check on preset names: empty when the name may become a file name, else the reason. Refused:
// the empty name, "." and "..", and any name holding '/', '\\', NUL or another control character
// (below 0x20, or 0x7F).
std::string PresetNameProblem(std::string_view name);
inline bool IsPresetNameSafe(std::string_view name) { return PresetNameProblem(name).empty(); }

// appDataFolder / "presets"; empty when the application data folder is empty.
std::filesystem::path PresetsFolder(const std::filesystem::path& appDataFolder);

// The presets folder / (name + the kind's extension), or an empty path (with the reason) when the
// folder is unknown or the name fails PresetNameProblem. The only way a preset path is built.
std::filesystem::path PresetFilePath(const std::filesystem::path& appDataFolder, std::string_view name, PresetKind kind,
                                     std::string* error = nullptr);

// Creates the presets folder and missing parents when absent. Something else under that name is left
// alone (the later file open fails). False with the reason on a file-system error.
[[nodiscard]] bool EnsurePresetsFolder(const std::filesystem::path& appDataFolder, std::string* error = nullptr);

// A regular preset file of that name and kind exists (an unsafe name never does).
bool PresetExists(const std::filesystem::path& appDataFolder, std::string_view name, PresetKind kind);
// Removes that preset file; false with the reason when the name is unsafe or the removal fails
// (a file that was not there counts as removed).
[[nodiscard]] bool DeletePreset(const std::filesystem::path& appDataFolder, std::string_view name, PresetKind kind,
                                std::string* error = nullptr);

// ---------------------------------------------------------------- metadata and lists

// The metadata a save of that kind writes; the save popup edits it, a save leaves it unchanged.
PresetMetadata& PendingPresetMetadata(PresetKind kind);

// Sets document["metadata"] to {"color", "group", "icon"}, replacing any earlier member.
void WritePresetMetadata(nlohmann::json& document, const PresetMetadata& metadata);
// The metadata stored in that file: read in the order group, icon, color until the first error;
// defaults for the rest. Never fails.
PresetMetadata ReadPresetMetadata(const std::filesystem::path& file);

// Refills names with the presets of that kind directly in the presets folder (created when absent),
// in folder order, unsorted. Names that fail PresetNameProblem are skipped. On failure (no folder, a
// file-system error) names is left as it was.
[[nodiscard]] bool ListPresetNames(const std::filesystem::path& appDataFolder, PresetKind kind,
                                   std::vector<std::string>& names, std::string* error = nullptr);
// One entry per name with its file's metadata, sorted by group then name as byte strings. Empty when
// the application data folder is empty.
std::vector<PresetListEntry> ListPresetEntries(const std::filesystem::path& appDataFolder,
                                               const std::vector<std::string>& names, PresetKind kind);

// The route-preset names (program-wide) and the routes-preset names (into the caller's list).
extern std::vector<std::string> RoutePresetNames;
[[nodiscard]] bool RefreshRoutePresetNames(const std::filesystem::path& appDataFolder, std::string* error = nullptr);
[[nodiscard]] bool ListRoutesPresetNames(const std::filesystem::path& appDataFolder, std::vector<std::string>& names,
                                         std::string* error = nullptr);

// ---------------------------------------------------------------- modifier and arpeggiator presets

// Program-wide name lists, refilled by the Refresh functions.
extern std::vector<std::string> ModifiersPresetNames;
extern std::vector<std::string> ArpeggiatorPresetNames;
[[nodiscard]] bool RefreshModifiersPresetNames(const std::filesystem::path& appDataFolder,
                                               std::string* error = nullptr);
[[nodiscard]] bool RefreshArpeggiatorPresetNames(const std::filesystem::path& appDataFolder,
                                                 std::string* error = nullptr);

// Writes {"metadata", "modifiers"} with the pending modifier metadata in the state-file format
// (two-space indentation, keys in byte order, raw UTF-8, no final line break) through a temporary
// file renamed over the old one.
// False with the reason when the name is unsafe or anything fails; the old file then stays intact.
[[nodiscard]] bool SaveModifiersPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                       const std::vector<Korvane::Modifier>& modifiers, std::string* error = nullptr);
// Reads the preset (old "calibrationPoints" migrated, numbers made unique) into a temporary and
// replaces modifiers only on success; a missing, unsafe or malformed preset leaves it unchanged.
// A malformed file stays where it is (unlike a state file, nothing ever saves over it unasked).
[[nodiscard]] bool LoadModifiersPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                       std::vector<Korvane::Modifier>& modifiers, std::string* error = nullptr);

// Writes {"metadata", "settings"} with the pending arpeggiator metadata, as SaveModifiersPreset.
[[nodiscard]] bool SaveArpeggiatorPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                         const Korvane::ArpeggiatorSettings& settings, std::string* error = nullptr);
// Reads "settings" over default settings (the defaults when absent), lanes brought to one length;
// replaces settings only on success.
[[nodiscard]] bool LoadArpeggiatorPreset(const std::filesystem::path& appDataFolder, std::string_view name,
                                         Korvane::ArpeggiatorSettings& settings, std::string* error = nullptr);

// ---------------------------------------------------------------- pieces (also for the fuzz target)

// What every preset save does: check the name, make sure of the folder, add the kind's pending
// metadata, write the state-file text atomically. False with the reason on any failure.
[[nodiscard]] bool SavePresetDocument(const std::filesystem::path& appDataFolder, std::string_view name,
                                      PresetKind kind, nlohmann::json document, std::string* error = nullptr);
// The parsed document of a preset file at a checked path; nothing (with the reason) when absent,
// not a regular file, too large or not JSON. The file is left as it is.
std::optional<nlohmann::json> LoadPresetDocument(const std::filesystem::path& path, std::string* error = nullptr);

// Preset text: one JSON value, anything after it ignored, comments refused; nothing when it does not
// parse or nests too deep.
std::optional<nlohmann::json> ParsePresetText(std::string_view text);
// A parsed modifier-list preset document into out (migrated); false and out untouched when malformed.
[[nodiscard]] bool ReadModifiersPresetDocument(nlohmann::json document, std::vector<Korvane::Modifier>& out,
                                               std::string* error = nullptr);
[[nodiscard]] bool ReadArpeggiatorPresetDocument(const nlohmann::json& document, Korvane::ArpeggiatorSettings& out,
                                                 std::string* error = nullptr);
// The metadata of a parsed preset document (as ReadPresetMetadata).
PresetMetadata ReadPresetMetadataFromDocument(const nlohmann::json& document);
