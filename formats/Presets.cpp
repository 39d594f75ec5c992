/*
 * Stores presets as JSON files in one folder and reads them back. Saves, loads, existence checks
 * and deletes first turn a name into a path, and an empty path means the name or folder was
 * refused. A save takes its "metadata" from the shared pending slot of its kind, so that slot has
 * to be filled before saving. A load parses the text, converts it into a temporary record and
 * hands that over only when the conversion succeeded. The listings work from the folder's contents
 * and fill either program-wide name lists or a list owned by the caller.
 */
#include "formats/Presets.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <system_error>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

std::vector<std::string> RoutePresetNames;
std::vector<std::string> ModifiersPresetNames;
std::vector<std::string> ArpeggiatorPresetNames;

namespace {

// Indexed by the numeric value of PresetKind, so the order here and in kInnerExtensions must
// follow the enumeration. The leading dot and the full ending keep the kinds apart:
// "x.routes.json" does not end in ".route.json".
constexpr std::array<std::string_view, 4> kExtensions{".routes.json", ".route.json", ".modifiers.json",
                                                      ".arpeggiator.json"};
constexpr std::array<std::string_view, 4> kInnerExtensions{".routes", ".route", ".modifiers", ".arpeggiator"};

// Values past the last kind are brought down to 3, so a bad cast such as 7 acts as the arpeggiator
// kind instead of indexing past the four-entry arrays.
size_t KindIndex(PresetKind kind) { return std::min<size_t>(static_cast<size_t>(kind), 3); }

// A null error pointer means that the caller does not want the reason; the text is then dropped.
void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// The whole file, bounded; nothing when it cannot be opened, is not a regular file or is too large.
std::optional<std::string> ReadPresetFileText(const fs::path& path) {
    std::string text;
    // Every result other than Read becomes the same empty optional, so callers cannot tell an
    // absent file from one that is too large.
    if (ReadRegularFileText(path, kMaxJsonFileBytes, text) != FileReadResult::Read) return std::nullopt;
    return text;
}

// The size comparison has to come first: for a text shorter than the suffix the unsigned
// subtraction would wrap, and substr would throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Takes the document by value because the metadata is added to this copy. It must be an object, or
// null, which turns into one: the library's operator[] with a key raises a type error on other
// JSON types.
bool SavePresetDocument(const fs::path& appDataFolder, std::string_view name, PresetKind kind, json document,
                        std::string* error) {
    // The pending metadata read below is shared without a lock, which is why the thread matters
    // here.
    KORVANE_ASSERT_UI_THREAD();
    const fs::path path = PresetFilePath(appDataFolder, name, kind, error);
    // PresetFilePath has already filled in the reason, so an empty path is passed on without a
    // message of its own.
    if (path.empty()) return false;
    if (!EnsurePresetsFolder(appDataFolder, error)) return false;
    WritePresetMetadata(document, PendingPresetMetadata(kind));
    if (!WriteStateFile(path, document)) {
        SetError(error, "Could not write the preset file " + path.string() + ".");
        return false;
    }
    return true;
}

std::optional<json> LoadPresetDocument(const fs::path& path, std::string* error) {
    const std::optional<std::string> text = ReadPresetFileText(path);
    // This message also stands for a file that is too large or not a regular one, since
    // ReadPresetFileText merges those cases.
    if (!text) {
        SetError(error, "Could not open the preset file " + path.string());
        return std::nullopt;
    }
    std::optional<json> document = ParsePresetText(*text);
    if (!document) SetError(error, "The preset file " + path.string() + " is not valid JSON");
    return document;
}

std::string_view PresetExtension(PresetKind kind) { return kExtensions[KindIndex(kind)]; }

std::string_view PresetInnerExtension(PresetKind kind) { return kInnerExtensions[KindIndex(kind)]; }

// Returns the reason as text and an empty string for an acceptable name, so the result doubles as
// the verdict that IsPresetNameSafe tests.
std::string PresetNameProblem(std::string_view name) {
    if (name.empty()) return "A preset name must not be empty.";
    if (name == "." || name == "..") return "A preset name must not be \".\" or \"..\".";
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character below 0x20. As unsigned char it is 195, so accented names are accepted.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\') return "A preset name must not contain '/' or '\\'.";
        if (byte < 0x20 || byte == 0x7F) return "A preset name must not contain control characters.";
    }
    return {};
}

fs::path PresetsFolder(const fs::path& appDataFolder) {
    if (appDataFolder.empty()) return {};
    return appDataFolder / "presets";
}

fs::path PresetFilePath(const fs::path& appDataFolder, std::string_view name, PresetKind kind, std::string* error) {
    if (appDataFolder.empty()) {
        SetError(error, "No application data folder is known.");
        return {};
    }
    const std::string problem = PresetNameProblem(name);
    if (!problem.empty()) {
        SetError(error, problem);
        return {};
    }
    std::string fileName(name);
    // The extension is appended whatever the name already ends in: "a.route" saved as a route
    // becomes "a.route.route.json", and the listing cuts it back to "a.route".
    fileName += PresetExtension(kind);
    // The name check has ruled out '/', so fileName cannot be an absolute path; with an absolute
    // right-hand side, operator/ would discard the presets folder.
    return PresetsFolder(appDataFolder) / fileName;
}

bool EnsurePresetsFolder(const fs::path& appDataFolder, std::string* error) {
    const fs::path folder = PresetsFolder(appDataFolder);
    if (folder.empty()) {
        SetError(error, "No application data folder is known.");
        return false;
    }
    std::error_code code;
    const fs::file_status status = fs::status(folder, code);
    // A missing folder can set the error code as well as the not_found type, so the code alone
    // does not mean failure.
    if (code && status.type() != fs::file_type::not_found) {
        SetError(error, "exists: " + folder.string() + ": " + code.message());
        return false;
    }
    if (status.type() == fs::file_type::not_found) {
        // This call resets the code when it succeeds, so the test below does not see the not-found
        // error left by status().
        fs::create_directories(folder, code);
        if (code) {
            SetError(error, "create_directories: " + folder.string() + ": " + code.message());
            return false;
        }
    }
    return true;
}

bool PresetExists(const fs::path& appDataFolder, std::string_view name, PresetKind kind) {
    const fs::path path = PresetFilePath(appDataFolder, name, kind);
    if (path.empty()) return false;
    std::error_code code;
    // Follows symbolic links, and the unused error code keeps the call from throwing: a path that
    // cannot be examined counts as absent.
    return fs::is_regular_file(path, code);
}

bool DeletePreset(const fs::path& appDataFolder, std::string_view name, PresetKind kind, std::string* error) {
    const fs::path path = PresetFilePath(appDataFolder, name, kind, error);
    if (path.empty()) return false;
    std::error_code code;
    // Looks at the entry itself and not at a link's target, so a dangling link is found and
    // removed instead of being reported as already gone.
    const fs::file_status status = fs::symlink_status(path, code);
    // Tested before the error code, because absence may set that code too and still counts as
    // success.
    if (status.type() == fs::file_type::not_found) return true;
    // Directories are refused here because fs::remove would delete an empty one.
    if (code || status.type() == fs::file_type::directory) {
        SetError(error, "Could not delete the preset file " + path.string());
        return false;
    }
    fs::remove(path, code);
    if (code) {
        SetError(error, "Could not delete the preset file " + path.string() + ": " + code.message());
        return false;
    }
    return true;
}

// One slot per kind, created with the default metadata on the first call and kept until the
// program ends. Callers get a reference to the slot itself, so an edit made through it is what the
// next save of that kind writes.
PresetMetadata& PendingPresetMetadata(PresetKind kind) {
    static std::array<PresetMetadata, 4> pending;
    return pending[KindIndex(kind)];
}

void WritePresetMetadata(json& document, const PresetMetadata& metadata) {
    json color = json::array();
    for (const float value : metadata.color) color.push_back(static_cast<double>(value));
    document["metadata"] = json{{"color", std::move(color)}, {"group", metadata.group}, {"icon", metadata.icon}};
}

PresetMetadata ReadPresetMetadataFromDocument(const json& document) {
    PresetMetadata metadata;
    try {
        if (!document.is_object()) return metadata;
        const auto found = document.find("metadata");
        if (found == document.end() || !found->is_object()) return metadata;
        const json& object = *found;
        // A value that is not a string makes get throw, which ends the reading: {"group": 5,
        // "icon": "x"} leaves the icon and color at their defaults too.
        if (const auto it = object.find("group"); it != object.end()) metadata.group = it->get<std::string>();
        if (const auto it = object.find("icon"); it != object.end()) metadata.icon = it->get<std::string>();
        if (const auto it = object.find("color"); it != object.end()) {
            // Elements after the third are ignored; a shorter array leaves the default color.
            if (!it->is_array() || it->size() < 3) return metadata;
            // Filled completely before it is handed over, so [1, 0, "x"] keeps the whole default
            // color and not a mix of both.
            std::array<float, 3> color{};
            for (size_t i = 0; i < 3; ++i) {
                const json& value = (*it)[i];
                if (!value.is_number()) return metadata;
                // Clamped so that a huge number cannot overflow the float conversion.
                const double number = value.get<double>();
                color[i] = static_cast<float>(std::clamp(number, -double{FLT_MAX}, double{FLT_MAX}));
            }
            metadata.color = color;
        }
    } catch (const std::exception&) {
        // the fields read so far keep their values
    }
    return metadata;
}

PresetMetadata ReadPresetMetadata(const fs::path& file) {
    const std::optional<std::string> text = ReadPresetFileText(file);
    if (!text) return {};
    const std::optional<json> document = ParsePresetText(*text);
    if (!document) return {};
    return ReadPresetMetadataFromDocument(*document);
}

bool ListPresetNames(const fs::path& appDataFolder, PresetKind kind, std::vector<std::string>& names,
                     std::string* error) {
    if (!EnsurePresetsFolder(appDataFolder, error)) return false;
    const fs::path folder = PresetsFolder(appDataFolder);
    const std::string suffix = std::string(PresetInnerExtension(kind)) + ".json";
    std::vector<std::string> found;
    std::error_code code;
    fs::directory_iterator it(folder, code);
    if (code) {
        SetError(error, "directory_iterator::directory_iterator: " + folder.string() + ": " + code.message());
        return false;
    }
    // When increment fails, the iterator becomes the end iterator and the loop stops as if
    // finished; only the check of code after the loop tells the two apart.
    for (; it != fs::directory_iterator(); it.increment(code)) {
        std::error_code statusCode;
        const fs::file_status status = it->status(statusCode);
        if (statusCode) {
            // An entry deleted since it was listed, or a link without a target, is skipped and
            // does not fail the whole listing.
            if (status.type() == fs::file_type::not_found) continue;
            SetError(error, "directory_entry::status: " + it->path().string() + ": " + statusCode.message());
            return false;
        }
        if (!fs::is_regular_file(status)) continue;
        const std::string fileName = it->path().filename().string();
        if (!EndsWith(fileName, suffix)) continue;
        // "Lead.route.json" has 15 characters and the suffix 11, so the first 4, "Lead", remain. A
        // file called just ".route.json" gives an empty name, which the next check refuses.
        std::string name = fileName.substr(0, fileName.size() - suffix.size());
        if (!IsPresetNameSafe(name)) continue;  // never offer a name that could not be loaded
        found.push_back(std::move(name));
    }
    if (code) {
        SetError(error, "directory_iterator::operator++: " + folder.string() + ": " + code.message());
        return false;
    }
    // Handed over only after the whole folder was read, so a failure halfway does not leave a
    // partial list.
    names = std::move(found);
    return true;
}

// Opens and parses the file of each name on every call. A name whose file is missing or unreadable
// still gets an entry, with default metadata.
std::vector<PresetListEntry> ListPresetEntries(const fs::path& appDataFolder, const std::vector<std::string>& names,
                                               PresetKind kind) {
    std::vector<PresetListEntry> entries;
    if (appDataFolder.empty()) return entries;
    for (const std::string& name : names) {
        const fs::path path = PresetFilePath(appDataFolder, name, kind);
        const PresetMetadata metadata = path.empty() ? PresetMetadata{} : ReadPresetMetadata(path);
        entries.push_back({name, metadata.group, metadata.icon, metadata.color});
    }
    // The group decides before the name: ("Bass", "Z") comes before ("Default", "A"). Within a
    // group, "Z" sorts before "a" because bytes are compared.
    std::sort(entries.begin(), entries.end(), [](const PresetListEntry& a, const PresetListEntry& b) {
        return std::tie(a.group, a.name) < std::tie(b.group, b.name);
    });
    return entries;
}

bool RefreshRoutePresetNames(const fs::path& appDataFolder, std::string* error) {
    return ListPresetNames(appDataFolder, PresetKind::Route, RoutePresetNames, error);
}

bool ListRoutesPresetNames(const fs::path& appDataFolder, std::vector<std::string>& names, std::string* error) {
    return ListPresetNames(appDataFolder, PresetKind::AllRoutes, names, error);
}

bool RefreshModifiersPresetNames(const fs::path& appDataFolder, std::string* error) {
    return ListPresetNames(appDataFolder, PresetKind::Modifiers, ModifiersPresetNames, error);
}

bool RefreshArpeggiatorPresetNames(const fs::path& appDataFolder, std::string* error) {
    return ListPresetNames(appDataFolder, PresetKind::Arpeggiator, ArpeggiatorPresetNames, error);
}

std::optional<json> ParsePresetText(std::string_view text) { return ParseFirstJsonValue(text); }

// Takes the document by value because the migration rewrites it in place, and that has to happen
// before the modifiers are read, since the reader is given the migrated keys.
bool ReadModifiersPresetDocument(json document, std::vector<Korvane::Modifier>& out, std::string* error) {
    MigrateCalibrationPoints(document);
    if (!document.is_object()) {
        SetError(error, "a modifiers preset must be a JSON object");
        return false;
    }
    std::vector<Korvane::Modifier> modifiers;
    // A missing "modifiers" key is not an error: {} succeeds and replaces out with an empty list.
    if (const auto it = document.find("modifiers"); it != document.end()) {
        if (!ReadModifierList(*it, modifiers, error)) return false;
    }
    Korvane::NormalizeModifierNumbers(modifiers);
    out = std::move(modifiers);
    return true;
}

bool ReadArpeggiatorPresetDocument(const json& document, Korvane::ArpeggiatorSettings& out, std::string* error) {
    if (!document.is_object()) {
        SetError(error, "an arpeggiator preset must be a JSON object");
        return false;
    }
    Korvane::ArpeggiatorSettings settings;
    if (const auto it = document.find("settings"); it != document.end()) {
        if (!ReadArpeggiatorSettings(*it, settings, error)) return false;
    }
    // Reading a present "settings" object already sizes the lanes; this call covers the defaults
    // used when the key is absent.
    settings.ResizeSteps();
    out = std::move(settings);
    return true;
}

bool SaveModifiersPreset(const fs::path& appDataFolder, std::string_view name,
                         const std::vector<Korvane::Modifier>& modifiers, std::string* error) {
    json document = json::object();
    document["modifiers"] = ModifierListToJson(modifiers);
    return SavePresetDocument(appDataFolder, name, PresetKind::Modifiers, std::move(document), error);
}

bool LoadModifiersPreset(const fs::path& appDataFolder, std::string_view name,
                         std::vector<Korvane::Modifier>& modifiers, std::string* error) {
    const fs::path path = PresetFilePath(appDataFolder, name, PresetKind::Modifiers, error);
    if (path.empty()) return false;
    // Loading creates the folder as well; a preset that does not exist then fails in
    // LoadPresetDocument.
    if (!EnsurePresetsFolder(appDataFolder, error)) return false;
    std::optional<json> document = LoadPresetDocument(path, error);
    if (!document) return false;
    // Collected separately so that the final message can put the file's path in front of the
    // converter's reason.
    std::string reason;
    if (!ReadModifiersPresetDocument(std::move(*document), modifiers, &reason)) {
        SetError(error, "The preset file " + path.string() + " could not be read: " + reason);
        return false;
    }
    return true;
}

bool SaveArpeggiatorPreset(const fs::path& appDataFolder, std::string_view name,
                           const Korvane::ArpeggiatorSettings& settings, std::string* error) {
    json document = json::object();
    document["settings"] = ArpeggiatorSettingsToJson(settings);
    return SavePresetDocument(appDataFolder, name, PresetKind::Arpeggiator, std::move(document), error);
}

bool LoadArpeggiatorPreset(const fs::path& appDataFolder, std::string_view name, Korvane::ArpeggiatorSettings& settings,
                           std::string* error) {
    const fs::path path = PresetFilePath(appDataFolder, name, PresetKind::Arpeggiator, error);
    if (path.empty()) return false;
    std::optional<json> document = LoadPresetDocument(path, error);
    if (!document) return false;
    std::string reason;
    if (!ReadArpeggiatorPresetDocument(*document, settings, &reason)) {
        SetError(error, "The preset file " + path.string() + " could not be read: " + reason);
        return false;
    }
    return true;
}
