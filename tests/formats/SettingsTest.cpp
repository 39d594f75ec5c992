/*
 * Checks the path of the settings from the system's language and theme, through the stored file,
 * into CurrentSettings and the engine's voice memory time, and back to disk. LoadSettings starts
 * from defaults that take language and theme from the given SystemPreferences and lays the stored
 * members over them; a file it cannot use is set aside under another name. ApplySettings puts a
 * record in force, and SaveSettings writes the one in force, so a test applies before it saves.
 * CurrentSettings and VoiceMemoryResetMs are globals that outlive a test, which is why some tests
 * apply the defaults again at the end.
 */
#include "formats/Settings.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>

#include "engine/runtime/EngineWords.h"
#include "formats/StateFiles.h"
#include "tests/formats/StateFileTestSupport.h"
#include "tests/formats/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Differs from the built-in defaults in both language and theme, so a value taken from the system
// can be told from one that was merely never set.
const SystemPreferences kGermanLight{"de-DE", true};
const SystemPreferences kEnglishDark{"en-US", false};

// The default settings as written, worked out by hand: keys in byte order, the accent colour's
// floats widened to double, the float scale as 1.0.
const char* const kDefaultSettingsText =
    "{\n"
    "  \"settings\": {\n"
    "    \"accentColor\": [\n"
    "      0.7568628191947937,\n"
    "      0.3333333134651184,\n"
    "      1.0\n"
    "    ],\n"
    "    \"audioBufferSize\": 512,\n"
    "    \"audioDevice\": \"\",\n"
    "    \"audioDriver\": \"\",\n"
    "    \"audioExclusiveMode\": false,\n"
    "    \"checkForUpdatesOnStartup\": true,\n"
    "    \"forceLegacyMidi\": false,\n"
    "    \"hideOnStartup\": false,\n"
    "    \"hideWelcomeOnStartup\": false,\n"
    "    \"internalClockBpmLocked\": false,\n"
    "    \"language\": \"en-US\",\n"
    "    \"minimizeToTray\": false,\n"
    "    \"minimizeToTrayOnClose\": false,\n"
    "    \"numEndpoints\": 1,\n"
    "    \"startupRoutePreset\": \"Default\",\n"
    "    \"uiScale\": 1.0,\n"
    "    \"uiTheme\": 0,\n"
    "    \"voiceMemoryResetMs\": 3000\n"
    "  }\n"
    "}";

// Runs LoadSettings on a file holding `text` (none when null) and returns the settings.
AppSettings LoadSettingsFrom(const TempFolder& temp, const char* text, const SystemPreferences& system = kGermanLight) {
    CurrentSettings = AppSettings{};
    CurrentSettings.numEndpoints = 99;  // proves that every load replaces the record
    // With a null text nothing is written, but a file already there stays. GoldenTextOfTheDefaults
    // and RoundTripOfEveryField use this to read back what SaveSettings wrote.
    if (text != nullptr) WriteWholeFile(temp.path() / "settings.json", text);
    LoadSettings(temp.path(), system);
    return CurrentSettings;
}

// What a load must give when the file supplies nothing: the built-in defaults with language and
// theme taken from the system.
AppSettings GermanLightDefaults() {
    AppSettings s;
    s.language = "de-DE";
    s.uiTheme = UiTheme::Light;
    return s;
}

// Compares through the JSON form, so it covers the fields that are written to the file. A field
// left out of the conversion would not be noticed here.
bool SameSettings(const AppSettings& a, const AppSettings& b) { return json(a) == json(b); }

TEST(AppSettingsTest, DefaultConstructionGivesTheDefaults) {
    const AppSettings s;
    EXPECT_TRUE(s.checkForUpdatesOnStartup);
    EXPECT_FALSE(s.hideOnStartup || s.hideWelcomeOnStartup || s.minimizeToTray || s.minimizeToTrayOnClose ||
                 s.internalClockBpmLocked || s.forceLegacyMidi || s.audioExclusiveMode);
    EXPECT_EQ(s.numEndpoints, 1);
    EXPECT_EQ(s.voiceMemoryResetMs, 3000);
    EXPECT_EQ(s.audioDriver, "");
    EXPECT_EQ(s.audioDevice, "");
    EXPECT_EQ(s.audioBufferSize, 512u);
    EXPECT_EQ(s.uiTheme, UiTheme::Dark);
    // The bit patterns pin the exact floats. The second one, 0x3EAAAAAA, is one step below the
    // float nearest to 1/3, so writing 1.0f / 3.0f in its place would fail here and change the
    // saved text.
    EXPECT_EQ(std::bit_cast<uint32_t>(s.accentColor[0]), 0x3F41C1C3u);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.accentColor[1]), 0x3EAAAAAAu);
    EXPECT_EQ(std::bit_cast<uint32_t>(s.accentColor[2]), 0x3F800000u);
    EXPECT_EQ(s.uiScale, 1.0f);
    EXPECT_EQ(s.language, "en-US");
    EXPECT_EQ(s.startupRoutePreset, "Default");
}

TEST(SystemPreferencesTest, LanguageFromLocaleName) {
    // The first two letters decide, in lower case and followed by the end or a separator. The
    // region is dropped, so "de-AT" gives "de-DE"; "deu_DE" fails on its third letter and "DE_de"
    // on its case. Other languages fall back to "en-US", even "ko-KR", which is accepted as a
    // stored setting.
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "de-DE"}, {"de-AT", "de-DE"},   {"fr_CA", "fr-FR"},       {"ja_JP.eucJP", "ja-JP"},
        {"fr", "fr-FR"},          {"de@euro", "de-DE"}, {"es_ES.UTF-8", "en-US"}, {"DE_de", "en-US"},
        {"deu_DE", "en-US"},      {"C", "en-US"},       {"POSIX", "en-US"},       {"", "en-US"},
        {"zh_CN", "en-US"},       {"ko-KR", "en-US"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(LanguageFromLocaleName(name), expected) << name;
}

TEST(SystemPreferencesTest, LcAllThenLangAndAlwaysDark) {
    {
        ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
        ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EQ(ReadSystemPreferences().language, "fr-FR");
        EXPECT_FALSE(ReadSystemPreferences().lightTheme);
    }
    {
        // An empty LC_ALL counts as not set, so LANG decides.
        ScopedEnv all("LC_ALL", "");
        ScopedEnv lang("LANG", "ja_JP.UTF-8");
        EXPECT_EQ(ReadSystemPreferences().language, "ja-JP");
    }
    {
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv lang("LANG", nullptr);
        EXPECT_EQ(ReadSystemPreferences().language, "en-US");
    }
}

TEST(SettingsFileTest, LanguageCodeCheck) {
    // Letters, digits and '-' are allowed, up to 85 characters; the last two cases stand on either
    // side of that limit. The case with a zero byte passes its length, 3, because the string would
    // otherwise end after "de" and be accepted.
    const std::pair<std::string, bool> cases[] = {
        {"en-US", true},
        {"es-419", true},
        {"zh-Hans-CN", true},
        {"", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"de DE", false},
        {"de_DE", false},
        {"d\xC3\xA9", false},
        {std::string("de\0", 3), false},
        {std::string(85, 'a'), true},
        {std::string(86, 'a'), false},
    };
    for (const auto& [code, safe] : cases) EXPECT_EQ(IsLanguageCodeSafe(code), safe) << code;
}

TEST(SettingsFileTest, NoFileOrNoFolderGivesSystemDefaults) {
    TempFolder temp;
    EXPECT_TRUE(SameSettings(LoadSettingsFrom(temp, nullptr), GermanLightDefaults()));
    EXPECT_TRUE(FolderNames(temp.path()).empty());

    // This load does not go through LoadSettingsFrom, so the marker value has to be set again to
    // show that the record is replaced even without a folder.
    CurrentSettings.numEndpoints = 99;
    LoadSettings(fs::path(), kGermanLight);
    EXPECT_TRUE(SameSettings(CurrentSettings, GermanLightDefaults()));
}

TEST(SettingsFileTest, StoredMembersOverSystemDefaults) {
    TempFolder temp;
    AppSettings expected = GermanLightDefaults();
    expected.uiScale = 1.5f;
    EXPECT_TRUE(SameSettings(LoadSettingsFrom(temp, R"({"settings": {"uiScale": 1.5}})"), expected));

    // A stored language and theme win over the system's.
    AppSettings stored = LoadSettingsFrom(temp, R"({"settings": {"language": "ko-KR", "uiTheme": 0}})");
    EXPECT_EQ(stored.language, "ko-KR");
    EXPECT_EQ(stored.uiTheme, UiTheme::Dark);
}

TEST(SettingsFileTest, NumbersAreNarrowedNotChecked) {
    TempFolder temp;
    // The values are converted, not held within a range: 2.9 becomes 2, true becomes 1, and theme
    // 7 is kept although it is neither Dark nor Light. The accent colour uses its first three
    // elements, so the string in fourth place does no harm.
    const AppSettings s = LoadSettingsFrom(temp,
                                           R"({"settings": {"numEndpoints": 2.9, "voiceMemoryResetMs": 20000,
                                       "uiScale": 5, "audioBufferSize": true, "uiTheme": 7,
                                       "accentColor": [0, 0.5, true, "ignored"]}})");
    EXPECT_EQ(s.numEndpoints, 2);
    EXPECT_EQ(s.voiceMemoryResetMs, 20000);
    EXPECT_EQ(s.uiScale, 5.0f);
    EXPECT_EQ(s.audioBufferSize, 1u);
    EXPECT_EQ(static_cast<int>(s.uiTheme), 7);
    EXPECT_EQ(s.accentColor[0], 0.0f);
    EXPECT_EQ(s.accentColor[1], 0.5f);
    EXPECT_EQ(s.accentColor[2], 1.0f);
    // Loading also passes the memory time on to the engine; no separate ApplySettings call is
    // needed.
    EXPECT_EQ(VoiceMemoryResetMs.load(), 20000u);
}

TEST(SettingsFileTest, TextAroundTheValueAndUnknownKeys) {
    TempFolder temp;
    // A UTF-8 byte order mark before the value and any text after it are accepted, so the file is
    // not treated as unusable.
    AppSettings s =
        LoadSettingsFrom(temp, "\xEF\xBB\xBF{\"settings\": {\"hideOnStartup\": true, \"futureKey\": [1]}} tail {");
    EXPECT_TRUE(s.hideOnStartup);
    EXPECT_FALSE(fs::exists(temp.path() / "settings.json.corrupt"));
    // The unknown key is dropped at the next save.
    ASSERT_TRUE(SaveSettings(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "settings.json").find("futureKey"), std::string::npos);
}

// Every shape the reader cannot use: the system defaults, and the user's file kept aside.
TEST(SettingsFileTest, UnusableFileGivesSystemDefaultsAndIsKept) {
    // The types are stricter than the narrowing suggests: a number may be given as true for the
    // buffer size but not for the theme, and 1 is no boolean. One bad member makes the whole file
    // unusable, not just that member.
    const char* const texts[] = {
        "",
        "not json",
        "[1, 2]",
        "{}",
        R"({"other": {}})",
        R"({"settings": []})",
        R"({"settings": null})",
        R"({"settings": {"uiScale": "1.5"}})",
        R"({"settings": {"hideOnStartup": 1}})",
        R"({"settings": {"language": 5}})",
        R"({"settings": {"uiTheme": true}})",
        R"({"settings": {"accentColor": [1, 1]}})",
        R"({"settings": {"accentColor": {"r": 1}}})",
        R"({"settings": {"accentColor": [1, "x", 1]}})",
        R"({"settings": {"numEndpoints": null}})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // A new folder for each text, so a ".corrupt" file from the case before cannot satisfy the
        // checks. The file must be moved and not copied: the old name is gone and the content is
        // unchanged.
        TempFolder temp;
        CapturedLog log;
        EXPECT_TRUE(SameSettings(LoadSettingsFrom(temp, text), GermanLightDefaults()));
        EXPECT_FALSE(fs::exists(temp.path() / "settings.json"));
        EXPECT_EQ(ReadWholeFile(temp.path() / "settings.json.corrupt"), text);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

// The language code becomes part of a file path later: anything but letters, digits and '-'
// falls back to the system's language; the rest of the file is kept.
TEST(SettingsFileTest, UnsafeLanguageFallsBackToTheSystems) {
    TempFolder temp;
    for (const char* language : {"../../etc/passwd", "", "a/b", "de DE", "x\\y"}) {
        const json document = {{"settings", {{"language", language}, {"numEndpoints", 4}}}};
        const AppSettings s = LoadSettingsFrom(temp, document.dump().c_str());
        EXPECT_EQ(s.language, "de-DE") << language;
        // Shows that the rest of the file was used: a file set aside as unusable would give 1
        // here.
        EXPECT_EQ(s.numEndpoints, 4);
    }
}

TEST(SettingsFileTest, GoldenTextOfTheDefaults) {
    TempFolder temp;
    ApplySettings(AppSettings{});
    ASSERT_TRUE(SaveSettings(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "settings.json"), kDefaultSettingsText);
    // The system is German and light, yet the result is the built-in English and dark: both values
    // come from the saved file.
    EXPECT_TRUE(SameSettings(LoadSettingsFrom(temp, nullptr, kGermanLight), AppSettings{}));
}

TEST(SettingsFileTest, RoundTripOfEveryField) {
    TempFolder temp;
    // Each field gets a value other than its default, so one that is not written or not read comes
    // back as the default and fails the comparison. A new setting should be added here too.
    AppSettings s;
    s.checkForUpdatesOnStartup = false;
    s.hideOnStartup = true;
    s.hideWelcomeOnStartup = true;
    s.minimizeToTray = true;
    s.minimizeToTrayOnClose = true;
    s.internalClockBpmLocked = true;
    s.forceLegacyMidi = true;
    s.numEndpoints = 32;
    s.voiceMemoryResetMs = 0;
    s.audioDriver = "ALSA";
    s.audioDevice = "Carte son \xC3\xA9\xE6\x97\xA5";
    s.audioBufferSize = 2048;
    s.audioExclusiveMode = true;
    s.uiTheme = UiTheme::Light;
    // None of these is exact in binary. They survive because a float widened to double and written
    // in full narrows back to the same float.
    s.accentColor = {0.1f, 0.2f, 0.3f};
    s.uiScale = 0.75f;
    s.language = "es-419";
    s.startupRoutePreset = "";
    ApplySettings(s);
    ASSERT_TRUE(SaveSettings(temp.path()));
    const std::string text = ReadWholeFile(temp.path() / "settings.json");
    EXPECT_NE(text.find("\"audioDevice\": \"Carte son \xC3\xA9\xE6\x97\xA5\""), std::string::npos);  // raw UTF-8
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(SameSettings(LoadSettingsFrom(temp, nullptr, kEnglishDark), s));
    EXPECT_EQ(VoiceMemoryResetMs.load(), 0u);
    ApplySettings(AppSettings{});  // back to the defaults for the tests that follow
}

TEST(SettingsFileTest, NegativeMemoryTimeReachesTheEngineAsZero) {
    AppSettings s;
    s.voiceMemoryResetMs = -5;
    ApplySettings(s);
    // The record keeps the negative number as given; only the engine's value is raised to 0.
    // Converted straight to unsigned, -5 would become a huge time.
    EXPECT_EQ(CurrentSettings.voiceMemoryResetMs, -5);
    EXPECT_EQ(VoiceMemoryResetMs.load(), 0u);
    ApplySettings(AppSettings{});
    EXPECT_EQ(VoiceMemoryResetMs.load(), 3000u);
}

TEST(SettingsFileTest, FailedSaveIsReportedAndKeepsTheOldFile) {
    TempFolder temp;
    WriteWholeFile(temp.path() / "settings.json", "old");
    // A folder under the temporary file's name makes the write fail before the real file is
    // touched, so the old content has to survive.
    fs::create_directories(ThisThreadTemporaryPath(temp.path() / "settings.json"));
    CapturedLog log;
    EXPECT_FALSE(SaveSettings(temp.path()));
    EXPECT_EQ(ReadWholeFile(temp.path() / "settings.json"), "old");
    EXPECT_EQ(log.lines().size(), 1u);

    WriteWholeFile(temp.path() / "file", "x");
    // Here the given folder is itself a regular file, so no settings file can be made inside it.
    // The empty path after it stands for having no folder at all.
    EXPECT_FALSE(SaveSettings(temp.path() / "file"));
    EXPECT_FALSE(SaveSettings(fs::path()));
}

}  // namespace
