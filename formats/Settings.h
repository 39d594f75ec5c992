// "settings.json": the desktop program's application-wide preferences (AppSettings), their one
// live copy CurrentSettings, and the system fall-backs for a first start or an unusable file.
//
// Threads: UI thread only (CurrentSettings is the UI thread's). The MIDI thread never reads the
// record; it reads the VoiceMemoryResetMs word that ApplySettings keeps in step.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

enum class UiTheme : uint8_t { Dark = 0, Light = 1 };

// 193/255, 85/255 and 1 as the single-precision patterns 0x3F41C1C3, 0x3EAAAAAA, 0x3F800000.
inline constexpr std::array<float, 3> kDefaultAccentColor{0.7568628191947937f, 0.3333333134651184f, 1.0f};

struct AppSettings {
    bool checkForUpdatesOnStartup = true;
    bool hideOnStartup = false;
    bool hideWelcomeOnStartup = false;
    bool minimizeToTray = false;
    bool minimizeToTrayOnClose = false;
    bool internalClockBpmLocked = false;
    bool forceLegacyMidi = false;
    int32_t numEndpoints = 1;
    int32_t voiceMemoryResetMs = 3000;
    std::string audioDriver;  // empty: the system default back end
    std::string audioDevice;  // empty: the system default output
    uint32_t audioBufferSize = 512;
    bool audioExclusiveMode = false;
    UiTheme uiTheme = UiTheme::Dark;                         // any value other than 1 draws the dark theme
    std::array<float, 3> accentColor = kDefaultAccentColor;  // red, green, blue in 0..1
    float uiScale = 1.0f;
    std::string language = "en-US";              // always IsLanguageCodeSafe after a load
    std::string startupRoutePreset = "Default";  // empty: none
};

// The live settings; the defaults until LoadSettings runs.
extern AppSettings CurrentSettings;

// What the system says about the user's preferences.
struct SystemPreferences {
    std::string language = "en-US";
    bool lightTheme = false;
};

// "de-DE", "fr-FR" or "ja-JP" when the locale name's language part (before the first '-', '_',
// '.' or '@') is exactly "de", "fr" or "ja"; "en-US" otherwise.
std::string LanguageFromLocaleName(std::string_view localeName);
// The language of LC_ALL, else LANG (the first one set and not empty); no theme source here, so
// lightTheme is false (dark).
SystemPreferences ReadSystemPreferences();

// A default AppSettings with the system's language and theme.
AppSettings SystemDefaultSettings(const SystemPreferences& system);

// The language code later becomes part of a file path: only ASCII letters, digits and '-', 1 to
// 85 characters.
bool IsLanguageCodeSafe(std::string_view code);

// Assigns every field to CurrentSettings and copies voiceMemoryResetMs (negative as 0) into the
// engine's VoiceMemoryResetMs word.
AppSettings& ApplySettings(const AppSettings& settings);

// appDataFolder / "settings.json".
std::filesystem::path SettingsFilePath(const std::filesystem::path& appDataFolder);

// Replaces CurrentSettings by the stored settings laid over the system defaults; the system
// defaults when the folder is empty or the file is missing, unreadable or of the wrong shape (an
// unusable file is moved aside to "settings.json.corrupt" with a warning). A language code that
// is not IsLanguageCodeSafe is replaced by the system's. Never fails.
void LoadSettings(const std::filesystem::path& appDataFolder,
                  const SystemPreferences& system = ReadSystemPreferences());

// Writes CurrentSettings to "settings.json" atomically. False (and a logged warning) when the
// folder is empty or the write failed.
[[nodiscard]] bool SaveSettings(const std::filesystem::path& appDataFolder);

// Converters. from_json: null keeps every field; another non-object raises; booleans must be
// JSON booleans, strings JSON strings; integer and float fields (and accentColor's first three
// elements) take any number or a boolean, fractions truncated toward zero and out-of-range
// values saturated; uiTheme takes numbers only. Raises the JSON library's type error.
void to_json(nlohmann::json& json, const AppSettings& settings);
void from_json(const nlohmann::json& json, AppSettings& settings);
