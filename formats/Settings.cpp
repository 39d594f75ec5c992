/*
 * Loads, applies and saves the application settings as JSON. VisitSettingsFields drives both
 * directions, and the type of each field picks the SettingToJson or SettingFromJson overload. A
 * load lays the stored keys over defaults derived from the system's language and theme, and every
 * path through it ends in ApplySettings. That function sets CurrentSettings and the engine's
 * VoiceMemoryResetMs together, so assigning CurrentSettings directly would leave the engine word
 * behind.
 */
#include "formats/Settings.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Seams.h"
#include "formats/StateFiles.h"
#include "engine/shaping/UiThread.h"

namespace fs = std::filesystem;
using nlohmann::json;

AppSettings CurrentSettings;

namespace {

constexpr size_t kMaxLanguageCodeLength = 85;

// A missing key leaves the field as it was; the other readers here do the same.
void ReadString(const json& object, const char* key, std::string& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = found->get<std::string>();  // raises unless a JSON string
}

void ReadTheme(const json& object, const char* key, UiTheme& field) {
    if (const auto found = object.find(key); found != object.end())
        field = static_cast<UiTheme>(ReadStateNumber<uint8_t>(*found, /*acceptBoolean=*/false));
}

void ReadColor(const json& object, const char* key, std::array<float, 3>& field) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    // The size is tested before indexing because reading past the end of a const JSON array is
    // undefined. Elements after the third are ignored.
    if (!found->is_array() || found->size() < 3)
        throw json::type_error::create(302, "accentColor must be an array of three numbers", &*found);
    for (size_t i = 0; i < 3; ++i) field[i] = ReadStateNumber<float>((*found)[i], /*acceptBoolean=*/true);
}

// The settings file's keys, listed once for writing and reading alike.
template <class Settings, class Visit>
void VisitSettingsFields(Settings& s, Visit&& visit) {
    // A field left out of this list is neither written nor read. The strings are the file format:
    // after renaming one, the value in existing files is no longer found and the default applies.
    // Settings is deduced as const when writing and as non-const when reading.
    visit("checkForUpdatesOnStartup", s.checkForUpdatesOnStartup);
    visit("hideOnStartup", s.hideOnStartup);
    visit("hideWelcomeOnStartup", s.hideWelcomeOnStartup);
    visit("minimizeToTray", s.minimizeToTray);
    visit("minimizeToTrayOnClose", s.minimizeToTrayOnClose);
    visit("internalClockBpmLocked", s.internalClockBpmLocked);
    visit("forceLegacyMidi", s.forceLegacyMidi);
    visit("numEndpoints", s.numEndpoints);
    visit("voiceMemoryResetMs", s.voiceMemoryResetMs);
    visit("audioDriver", s.audioDriver);
    visit("audioDevice", s.audioDevice);
    visit("audioBufferSize", s.audioBufferSize);
    visit("audioExclusiveMode", s.audioExclusiveMode);
    visit("uiTheme", s.uiTheme);
    visit("accentColor", s.accentColor);
    visit("uiScale", s.uiScale);
    visit("language", s.language);
    visit("startupRoutePreset", s.startupRoutePreset);
}

// One setting as the file holds it, by its type.
json SettingToJson(bool value) { return value; }
// Widening to double is exact, so converting back yields the same float.
json SettingToJson(float value) { return static_cast<double>(value); }
json SettingToJson(const std::string& value) { return value; }
json SettingToJson(UiTheme value) { return static_cast<uint8_t>(value); }
json SettingToJson(const std::array<float, 3>& color) {
    return json::array({static_cast<double>(color[0]), static_cast<double>(color[1]), static_cast<double>(color[2])});
}
// Overload resolution prefers the non-template functions on an equal match, so this one takes only
// the types without an overload of their own.
template <class T>
json SettingToJson(T value) {
    return value;
}

// One setting read from the file, by its type; raises the JSON library's type error.
void SettingFromJson(const json& in, const char* key, bool& field) { ReadStateBoolMember(in, key, field); }
void SettingFromJson(const json& in, const char* key, std::string& field) { ReadString(in, key, field); }
void SettingFromJson(const json& in, const char* key, UiTheme& field) { ReadTheme(in, key, field); }
void SettingFromJson(const json& in, const char* key, std::array<float, 3>& field) { ReadColor(in, key, field); }
template <class T>
void SettingFromJson(const json& in, const char* key, T& field) {
    ReadStateNumberMember(in, key, field);
}

}  // namespace

std::string LanguageFromLocaleName(std::string_view localeName) {
    // "de_AT.UTF-8" is cut at the underscore to "de" and becomes "de-DE". Without a separator the
    // whole name is compared, so "C" falls through to "en-US". The comparison is case-sensitive.
    const std::string_view language = localeName.substr(0, localeName.find_first_of("-_.@"));
    if (language == "de") return "de-DE";
    if (language == "fr") return "fr-FR";
    if (language == "ja") return "ja-JP";
    return "en-US";
}

SystemPreferences ReadSystemPreferences() {
    SystemPreferences system;
    // LC_ALL overrides LANG, and an empty variable counts as unset. The first one set decides even
    // when its language is not known here: LC_ALL=C with LANG=de_DE gives "en-US".
    for (const char* name : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            system.language = LanguageFromLocaleName(value);
            break;
        }
    }
    return system;
}

AppSettings SystemDefaultSettings(const SystemPreferences& system) {
    AppSettings settings;
    settings.language = IsLanguageCodeSafe(system.language) ? system.language : std::string("en-US");
    settings.uiTheme = system.lightTheme ? UiTheme::Light : UiTheme::Dark;
    return settings;
}

bool IsLanguageCodeSafe(std::string_view code) {
    if (code.empty() || code.size() > kMaxLanguageCodeLength) return false;
    // Explicit ASCII ranges keep the result independent of the C locale. "pt-BR" passes, while
    // "de_DE" and anything with a dot or a slash fails.
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

AppSettings& ApplySettings(const AppSettings& settings) {
    CurrentSettings = settings;
    // The clamp has to come before the cast, which would turn -1 into 4294967295. CurrentSettings
    // keeps the negative number as given.
    VoiceMemoryResetMs.store(static_cast<uint32_t>(std::max<int32_t>(0, settings.voiceMemoryResetMs)),
                             std::memory_order_relaxed);
    return CurrentSettings;
}

fs::path SettingsFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "settings.json";
}

void to_json(json& out, const AppSettings& s) {
    out = json::object();
    VisitSettingsFields(s, [&](const char* key, const auto& field) { out[key] = SettingToJson(field); });
}

void from_json(const json& in, AppSettings& s) {
    // Nothing is reset here: null, like any missing key, leaves what s already held.
    if (in.is_null()) return;
    if (!in.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + in.type_name(), &in);
    VisitSettingsFields(s, [&](const char* key, auto& field) { SettingFromJson(in, key, field); });
}

void LoadSettings(const fs::path& appDataFolder, const SystemPreferences& system) {
    const AppSettings defaults = SystemDefaultSettings(system);
    const fs::path path = SettingsFilePath(appDataFolder);
    if (path.empty()) {
        ApplySettings(defaults);
        return;
    }
    const std::optional<json> document = ReadStateFile(path, "settings");
    if (!document) {
        ApplySettings(defaults);
        return;
    }
    try {
        // Only the shape {"settings": {...}} is accepted. Any other parsed document raises and
        // ends in the catch block below.
        const auto stored = document->is_object() ? document->find("settings") : document->end();
        if (!document->is_object() || stored == document->end() || !stored->is_object())
            throw json::type_error::create(302, "no \"settings\" object", &*document);
        // The defaults are turned into JSON and overlaid key by key, because get starts from a
        // plain AppSettings and would lose the system's language and theme. A file holding only
        // "uiScale" thus still gets the system language. Unknown keys are copied but not read, so
        // the next save drops them.
        json merged = defaults;
        for (const auto& [key, value] : stored->items()) merged[key] = value;
        AppSettings settings = merged.get<AppSettings>();
        // A bad language code costs only that one setting. The fallback has already passed the
        // same test in SystemDefaultSettings.
        if (!IsLanguageCodeSafe(settings.language)) settings.language = defaults.language;
        ApplySettings(settings);
    } catch (const std::exception&) {
        // The file parsed but cannot be used: keep it for the user rather than let the next save
        // overwrite it.
        SetStateFileAside(path, "settings");
        ApplySettings(defaults);
    }
}

bool SaveSettings(const fs::path& appDataFolder) {
    KORVANE_ASSERT_UI_THREAD();
    const fs::path path = SettingsFilePath(appDataFolder);
    if (!path.empty()) {
        json root = json::object();
        // Wrapped in the "settings" object that LoadSettings looks for.
        root["settings"] = CurrentSettings;
        if (WriteStateFile(path, root)) return true;
    }
    // Reached both for an empty folder, where the logged path is empty, and for a failed write.
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The settings file \"" + path.string() + "\" could not be saved.");
    return false;
}
