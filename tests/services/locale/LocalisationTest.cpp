#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/shaping/Seams.h"
#include "tests/services/locale/LocaleTestSupport.h"

namespace {

using Localisation = LocaleTest;

// Every built-in language loads from the embedded copy of its document and serves each key with
// that document's text.
TEST_F(Localisation, EachBuiltInLanguageServesItsDocument) {
    for (const SupportedLanguage& language : SupportedLanguages) {
        SCOPED_TRACE(std::string(language.code));
        ASSERT_NE(LanguageResourceId(language.code), 0);
        ASSERT_FALSE(FindLanguageResource(LanguageResourceId(language.code)).empty()) << "document not embedded";
        ASSERT_TRUE(SetLanguage(language.code));
        const nlohmann::json strings = StringsOf(language.code);
        for (const auto& [key, text] : strings.items()) {
            ASSERT_EQ(Tr(key), text.get<std::string>()) << key;
        }
    }
}

TEST_F(Localisation, ResourceIdsMatchCodesExactly) {
    const struct {
        const char* code;
        int id;
    } cases[] = {
        {"en-US", 104}, {"ja-JP", 105}, {"fr-FR", 107}, {"de-DE", 108}, {"es-419", 111}, {"pt-BR", 112}, {"zh-CN", 113},
        {"ko-KR", 114}, {"de-de", 0},   {"DE-DE", 0},   {"de", 0},      {"en-US ", 0},   {"", 0},        {"xx-YY", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(LanguageResourceId(c.code), c.id) << c.code;
}

// A key missing from the chosen language shows English; one missing everywhere shows itself.
TEST_F(Localisation, MissingKeysFallBackToEnglishThenToTheKey) {
    WriteLanguageFile("xx-YY", R"({"language": "xx-YY", "strings": {"common.ok": "Jawohl"}})");
    ASSERT_TRUE(SetLanguage("xx-YY"));
    EXPECT_STREQ(Tr("common.ok"), "Jawohl");
    EXPECT_STREQ(Tr("common.cancel"), "Cancel");
    const char* key = "no.such.key";
    EXPECT_EQ(Tr(key), key);  // the key's own characters, not a copy
}

// Switching languages rebuilds the table: nothing of the previous language survives.
TEST_F(Localisation, SwitchingLeavesNoTextOfThePreviousLanguage) {
    WriteLanguageFile("aa-AA", R"({"strings": {"common.ok": "A-ok", "common.on": "A-on"}})");
    WriteLanguageFile("bb-BB", R"({"strings": {"common.ok": "B-ok"}})");
    ASSERT_TRUE(SetLanguage("aa-AA"));
    ASSERT_TRUE(SetLanguage("bb-BB"));
    EXPECT_STREQ(Tr("common.ok"), "B-ok");
    EXPECT_STREQ(Tr("common.on"), "On");
    ASSERT_TRUE(SetLanguage("ja-JP"));
    ASSERT_TRUE(SetLanguage("fr-FR"));
    EXPECT_EQ(Tr("menu.file"), StringsOf("fr-FR").at("menu.file").get<std::string>());
}

// The outcomes of SetLanguage for a code and what the locales folder holds for it. "common.ok"
// and "common.on" show which texts are in force afterwards.
TEST_F(Localisation, SetLanguageFallBacks) {
    const std::string big = R"({"strings": {"common.ok": "Big"}})" + std::string(kMaxLanguageDocumentBytes, ' ');
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const nlohmann::json german = StringsOf("de-DE");
    const struct {
        const char* name;
        const char* code;
        std::string file;  // written as <code>.json; empty: no file
        bool result;
        const char* ok;
        const char* on;
    } cases[] = {
        {"no file", "xx-YY", "", false, "OK", "On"},
        {"file with a string and a number", "xx-YY",
         R"({"language": "xx-YY", "strings": {"common.ok": "Bien", "common.on": 5}})", true, "Bien", "On"},
        {"not JSON", "xx-YY", "common.ok = Bien", false, "OK", "On"},
        {"trailing content", "xx-YY", R"({"strings": {"common.ok": "Bien"}} {})", false, "OK", "On"},
        {"no strings member", "xx-YY", R"({"language": "xx-YY"})", false, "OK", "On"},
        {"strings not an object", "xx-YY", R"({"strings": ["common.ok", "Bien"]})", false, "OK", "On"},
        {"root not an object", "xx-YY", R"([{"strings": {"common.ok": "Bien"}}])", false, "OK", "On"},
        {"invalid UTF-8 in a text", "xx-YY",
         "{\"strings\": {\"common.ok\": \"Bi\xff"
         "en\"}}",
         false, "OK", "On"},
        {"too big", "xx-YY", big, false, "OK", "On"},
        {"nested too deeply", "xx-YY", deep, false, "OK", "On"},
        {"empty strings object", "xx-YY", R"({"strings": {}})", true, "OK", "On"},
        // A built-in code never reads a file of its name.
        {"built-in code with a file", "de-DE", R"({"strings": {"common.ok": "Datei"}})", true, nullptr, nullptr},
        // Codes match exactly: another letter case has no built-in document, so the file serves.
        {"built-in code in lower case", "de-de", R"({"strings": {"common.ok": "Klein"}})", true, "Klein", "On"},
        {"built-in code in lower case without a file", "de-de", "", false, "OK", "On"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(LocalesFolder);
        std::filesystem::create_directories(LocalesFolder);
        if (!c.file.empty()) WriteLanguageFile(c.code, c.file);
        EXPECT_EQ(SetLanguage(c.code), c.result);
        if (c.ok) {
            EXPECT_STREQ(Tr("common.ok"), c.ok);
            EXPECT_STREQ(Tr("common.on"), c.on);
        } else {
            EXPECT_EQ(Tr("common.ok"), german.at("common.ok").get<std::string>());
        }
    }
}

// Only ASCII letters, digits and '-' of a code reach the file system: a file planted where a
// crafted code would lead is never read.
TEST_F(Localisation, CodesThatAreNotPlainNamesNeverReachAPath) {
    const std::string planted = R"({"strings": {"common.ok": "Planted"}})";
    WriteWholeFile(folder_.Path() / "secret.json", planted);
    std::filesystem::create_directories(LocalesFolder / "sub");
    WriteWholeFile(LocalesFolder / "sub" / "x.json", planted);
    WriteWholeFile(LocalesFolder / "x y.json", planted);
    WriteWholeFile(LocalesFolder / ".json", planted);
    WriteWholeFile(LocalesFolder / "x_y.json", planted);
    const std::string absolute = (folder_.Path() / "secret").string();
    const std::string tooLong = std::string(86, 'a');
    WriteWholeFile(LocalesFolder / (tooLong + ".json"), planted);
    const std::string cases[] = {"../secret", absolute, "sub/x", "x y", "", "x_y", tooLong, std::string("x\0y", 3),
                                 "x\xc3\xa9"};
    for (const std::string& code : cases) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(SetLanguage(code));
        EXPECT_STREQ(Tr("common.ok"), "OK");
    }
    // The same file under a plain name is read.
    WriteWholeFile(LocalesFolder / "x-y.json", planted);
    EXPECT_TRUE(SetLanguage("x-y"));
    EXPECT_STREQ(Tr("common.ok"), "Planted");
}

TEST_F(Localisation, AFolderOrMissingLocalesFolderIsNoFile) {
    std::filesystem::create_directories(LocalesFolder / "xx-YY.json");
    EXPECT_FALSE(SetLanguage("xx-YY"));
    LocalesFolder = folder_.Path() / "no-such-folder";
    EXPECT_FALSE(SetLanguage("xx-YY"));
    EXPECT_STREQ(Tr("common.ok"), "OK");
}

// Translations of printf formats that convert other arguments keep English: printf would read
// arguments that are not there.
TEST_F(Localisation, PrintfFormatsWithOtherConversionsKeepEnglish) {
    WriteLanguageFile("xx-YY", R"({"strings": {
        "routing.output_voice_index_format": "%s. Stimme",
        "keyboard.transpose_format": "%+d HT",
        "modifier.transpose_octaves_format": "%+d Okt. %n",
        "modifier.transpose_semitones_format": "%d"}})");
    ASSERT_TRUE(SetLanguage("xx-YY"));
    EXPECT_STREQ(Tr("routing.output_voice_index_format"), "%d. Voice");
    EXPECT_STREQ(Tr("keyboard.transpose_format"), "%+d HT");
    EXPECT_STREQ(Tr("modifier.transpose_octaves_format"), "%+d oct");
    EXPECT_STREQ(Tr("modifier.transpose_semitones_format"), "%+d st");
}

TEST(PrintfConversions, FindsConversionsAndSkipsPlainPercentSigns) {
    const struct {
        const char* text;
        std::vector<std::string_view> conversions;
    } cases[] = {
        {"%d. Voice", {"%d"}},
        {"%+d st", {"%+d"}},
        {"%.2fx", {"%.2f"}},
        {"%d%%", {"%d", "%%"}},
        {"%+d..%+d ms", {"%+d", "%+d"}},
        {"Step {}: Hold {}%.", {}},
        {"100 % sure", {"% s"}},  // a space flag: printf would read a text argument
        {"50%", {}},
        {"%lld and %5.1Lf", {"%lld", "%5.1Lf"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintfConversions(c.text), c.conversions) << c.text;
}

TEST_F(Localisation, EngineTextSeamAnswersFromTheTable) {
    InstallEngineTextLookup();
    WriteLanguageFile("xx-YY", R"({"strings": {"ports.virtual_keyboard": "Bildschirmtastatur"}})");
    ASSERT_TRUE(SetLanguage("xx-YY"));
    EXPECT_EQ(Korvane::TranslateText("ports.virtual_keyboard"), "Bildschirmtastatur");
    // A view that is not NUL-terminated is copied, never read past its end.
    const std::string longer = "no.such.keyXYZ";
    EXPECT_EQ(Korvane::TranslateText(std::string_view(longer).substr(0, 11)), "no.such.key");
    Korvane::SetTextLookup(nullptr);
}

TEST(LocalesFolder, SitsBesideTheExecutable) {
    const std::filesystem::path folder = LocalesFolderBesideExecutable();
    EXPECT_EQ(folder.filename(), "locales");
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(folder.parent_path() / "korvane_locale_tests"));
}

}  // namespace
