#include "formats/Settings.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "engine/runtime/EngineWords.h"
#include "engine/shaping/Seams.h"
#include "formats/StateFiles.h"

namespace fs = std::filesystem;
using nlohmann::json;

AppSettings CurrentSettings;

namespace {

constexpr size_t kMaxLanguageCodeLength = 85;

template <class T>
void ReadNumber(const json& object, const char* key, T& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = ReadStateNumber<T>(*found, /*acceptBoolean=*/true);
}

void ReadBool(const json& object, const char* key, bool& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = found->get<bool>();  // raises unless a JSON boolean
}

void ReadString(const json& object, const char* key, std::string& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = found->get<std::string>();  // raises unless a JSON string
}

}  // namespace

std::string LanguageFromLocaleName(std::string_view localeName) {
    const std::string_view language = localeName.substr(0, localeName.find_first_of("-_.@"));
    if (language == "de") return "de-DE";
    if (language == "fr") return "fr-FR";
    if (language == "ja") return "ja-JP";
    return "en-US";
}

SystemPreferences ReadSystemPreferences() {
    SystemPreferences system;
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
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

AppSettings& ApplySettings(const AppSettings& settings) {
    CurrentSettings = settings;
    VoiceMemoryResetMs.store(static_cast<uint32_t>(std::max<int32_t>(0, settings.voiceMemoryResetMs)),
                             std::memory_order_relaxed);
    return CurrentSettings;
}

fs::path SettingsFilePath(const fs::path& appDataFolder) {
    return appDataFolder.empty() ? fs::path() : appDataFolder / "settings.json";
}

void to_json(json& out, const AppSettings& s) {
    out = json::object();
    out["checkForUpdatesOnStartup"] = s.checkForUpdatesOnStartup;
    out["hideOnStartup"] = s.hideOnStartup;
    out["hideWelcomeOnStartup"] = s.hideWelcomeOnStartup;
    out["minimizeToTray"] = s.minimizeToTray;
    out["minimizeToTrayOnClose"] = s.minimizeToTrayOnClose;
    out["internalClockBpmLocked"] = s.internalClockBpmLocked;
    out["forceLegacyMidi"] = s.forceLegacyMidi;
    out["numEndpoints"] = s.numEndpoints;
    out["voiceMemoryResetMs"] = s.voiceMemoryResetMs;
    out["audioDriver"] = s.audioDriver;
    out["audioDevice"] = s.audioDevice;
    out["audioBufferSize"] = s.audioBufferSize;
    out["audioExclusiveMode"] = s.audioExclusiveMode;
    out["uiTheme"] = static_cast<uint8_t>(s.uiTheme);
    out["accentColor"] = json::array({static_cast<double>(s.accentColor[0]), static_cast<double>(s.accentColor[1]),
                                      static_cast<double>(s.accentColor[2])});
    out["uiScale"] = static_cast<double>(s.uiScale);
    out["language"] = s.language;
    out["startupRoutePreset"] = s.startupRoutePreset;
}

void from_json(const json& in, AppSettings& s) {
    if (in.is_null()) return;
    if (!in.is_object())
        throw json::type_error::create(306, std::string("cannot use value() with ") + in.type_name(), &in);
    ReadBool(in, "checkForUpdatesOnStartup", s.checkForUpdatesOnStartup);
    ReadBool(in, "hideOnStartup", s.hideOnStartup);
    ReadBool(in, "hideWelcomeOnStartup", s.hideWelcomeOnStartup);
    ReadBool(in, "minimizeToTray", s.minimizeToTray);
    ReadBool(in, "minimizeToTrayOnClose", s.minimizeToTrayOnClose);
    ReadBool(in, "internalClockBpmLocked", s.internalClockBpmLocked);
    ReadBool(in, "forceLegacyMidi", s.forceLegacyMidi);
    ReadNumber(in, "numEndpoints", s.numEndpoints);
    ReadNumber(in, "voiceMemoryResetMs", s.voiceMemoryResetMs);
    ReadString(in, "audioDriver", s.audioDriver);
    ReadString(in, "audioDevice", s.audioDevice);
    ReadNumber(in, "audioBufferSize", s.audioBufferSize);
    ReadBool(in, "audioExclusiveMode", s.audioExclusiveMode);
    if (const auto found = in.find("uiTheme"); found != in.end())
        s.uiTheme = static_cast<UiTheme>(ReadStateNumber<uint8_t>(*found, /*acceptBoolean=*/false));
    if (const auto found = in.find("accentColor"); found != in.end()) {
        if (!found->is_array() || found->size() < 3)
            throw json::type_error::create(302, "accentColor must be an array of three numbers", &*found);
        for (size_t i = 0; i < 3; ++i) s.accentColor[i] = ReadStateNumber<float>((*found)[i], /*acceptBoolean=*/true);
    }
    ReadNumber(in, "uiScale", s.uiScale);
    ReadString(in, "language", s.language);
    ReadString(in, "startupRoutePreset", s.startupRoutePreset);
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
        const auto stored = document->is_object() ? document->find("settings") : document->end();
        if (!document->is_object() || stored == document->end() || !stored->is_object())
            throw json::type_error::create(302, "no \"settings\" object", &*document);
        json merged = defaults;
        for (const auto& [key, value] : stored->items()) merged[key] = value;
        AppSettings settings = merged.get<AppSettings>();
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
    const fs::path path = SettingsFilePath(appDataFolder);
    if (!path.empty()) {
        json root = json::object();
        root["settings"] = CurrentSettings;
        if (WriteStateFile(path, root)) return true;
    }
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The settings file \"" + path.string() + "\" could not be saved.");
    return false;
}
