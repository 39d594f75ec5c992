// The eight built-in language documents as files: key set, byte format, replacement fields, and the
// keys the sources look up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/services/locale/LocaleTestSupport.h"

namespace {

namespace fs = std::filesystem;

struct DocumentLines {
    std::string language;
    std::vector<std::string> keys;  // in document order
    std::vector<std::string> problems;
};

// Reads a document line by line as the format prescribes: CRLF line ends, "{", two-space indented
// "language" and "strings", each key at four spaces, "  }", "}".
DocumentLines ReadDocumentLines(const std::string& bytes) {
    DocumentLines result;
    if (bytes.starts_with("\xEF\xBB\xBF")) result.problems.push_back("byte-order mark");
    if (!bytes.ends_with("\r\n")) result.problems.push_back("no CRLF after the last line");
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) break;
        if (end == start || bytes[end - 1] != '\r') {
            result.problems.push_back("LF without CR on line " + std::to_string(lines.size() + 1));
            return result;
        }
        lines.push_back(bytes.substr(start, end - 1 - start));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find('\r') != std::string::npos)
            result.problems.push_back("CR inside line " + std::to_string(i + 1));
        if (lines[i].find('\t') != std::string::npos) result.problems.push_back("tab on line " + std::to_string(i + 1));
    }
    static const std::regex languageLine(R"re(^  "language": "([A-Za-z0-9-]+)",$)re");
    static const std::regex entryLine(R"re(^    ("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*")(,?)$)re");
    std::smatch match;
    if (lines.size() < 6 || lines[0] != "{" || !std::regex_match(lines[1], match, languageLine) ||
        lines[2] != "  \"strings\": {" || lines[lines.size() - 2] != "  }" || lines.back() != "}") {
        result.problems.push_back("frame lines are not {, \"language\", \"strings\", ..., }, }");
        return result;
    }
    result.language = match[1];
    for (size_t i = 3; i + 2 < lines.size(); ++i) {
        const bool last = i + 3 == lines.size();
        if (!std::regex_match(lines[i], match, entryLine) || match[3].length() != (last ? 0 : 1)) {
            result.problems.push_back("malformed entry line " + std::to_string(i + 1) + ": " + lines[i]);
            continue;
        }
        result.keys.push_back(nlohmann::json::parse(match[1].str()).get<std::string>());
    }
    return result;
}

// The replacement fields of a format text as "argument index:options", sorted: "{}" fields
// are numbered in order, as fmt numbers them, so a translation may reorder its arguments with
// numbered fields ("{1} {0}") but must use each argument the same way. "{{" and "}}" are literal.
std::vector<std::string> ArgumentFields(const std::string& text) {
    std::vector<std::string> fields;
    int next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
        } else if (text[i] == '{') {
            const size_t end = text.find('}', i);
            if (end == std::string::npos) {
                fields.push_back("unclosed");
                break;
            }
            const std::string field = text.substr(i + 1, end - i - 1);
            const size_t colon = field.find(':');
            const std::string index = field.substr(0, colon);
            const std::string options = colon == std::string::npos ? "" : field.substr(colon + 1);
            fields.push_back((index.empty() ? std::to_string(next++) : index) + ":" + options);
            i = end;
        }
    }
    std::sort(fields.begin(), fields.end());
    return fields;
}

// Whether a format text expands with these arguments.
template <typename... Args>
std::function<bool(const std::string&)> Fits(const Args&... args) {
    return [=](const std::string& formatText) {
        std::string out;
        return TryFormat(formatText, fmt::make_format_args(args...), out);
    };
}

TEST(LanguageDocuments, EnglishHoldsTheKeyListInOrder) {
    const DocumentLines english = ReadDocumentLines(ReadWholeFile(DocumentPath("en-US")));
    EXPECT_EQ(english.keys, ExpectedKeys());
}

// Each document: present, one JSON object, every line as prescribed, exactly the English keys in
// the English order, every text a non-empty string.
TEST(LanguageDocuments, EachHoldsEveryKeyInTheSameByteFormat) {
    const std::vector<std::string> keys = ExpectedKeys();
    ASSERT_EQ(keys.size(), 688u);
    for (const SupportedLanguage& language : SupportedLanguages) {
        SCOPED_TRACE(std::string(language.code));
        const fs::path path = DocumentPath(language.code);
        ASSERT_TRUE(fs::exists(path)) << "missing " << path;
        const std::string bytes = ReadWholeFile(path);
        nlohmann::json document;
        ASSERT_NO_THROW(document = nlohmann::json::parse(bytes));
        const DocumentLines lines = ReadDocumentLines(bytes);
        for (const std::string& problem : lines.problems) ADD_FAILURE() << problem;
        EXPECT_EQ(lines.language, language.code);
        EXPECT_EQ(document.at("language"), language.code);
        EXPECT_EQ(lines.keys, keys);
        ASSERT_EQ(document.at("strings").size(), keys.size()) << "duplicate or extra keys";
        for (const auto& [key, text] : document.at("strings").items()) {
            ASSERT_TRUE(text.is_string()) << key;
            EXPECT_FALSE(text.get<std::string>().empty()) << key;
        }
    }
}

// A translation uses the same arguments in the same forms as English (replacement fields, in any
// order when numbered) and the same printf conversions in the same order.
TEST(LanguageDocuments, PlaceholdersMatchEnglish) {
    const nlohmann::json english = StringsOf("en-US");
    for (const SupportedLanguage& language : SupportedLanguages) {
        SCOPED_TRACE(std::string(language.code));
        const nlohmann::json strings = StringsOf(language.code);
        for (const auto& [key, text] : english.items()) {
            if (!strings.contains(key)) continue;  // the key-set test reports it
            const std::string translated = strings.at(key).get<std::string>();
            EXPECT_EQ(ArgumentFields(translated), ArgumentFields(text.get<std::string>())) << key << ": " << translated;
            EXPECT_EQ(PrintfConversions(translated), PrintfConversions(text.get<std::string>()))
                << key << ": " << translated;
        }
    }
}

// Every formatted text expands with its arguments in every language, without falling back.
TEST(LanguageDocuments, FormatTextsExpandWithTheirArguments) {
    const std::string text = "x";
    const int32_t i = -3;
    const uint32_t u = 10;
    const uint64_t n = 4;
    const double d = 63.6;
    const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> cases = {
        {"common.knob_drag_tooltip", Fits(text)},
        {"common.knob_combo_tooltip", Fits(text)},
        {"common.knob_button_tooltip", Fits(text)},
        {"keyboard.current_chord", Fits(text)},
        {"keyboard.current_notes", Fits(text)},
        {"ports.endpoint", Fits(text)},
        {"ports.port", Fits(text)},
        {"ports.type", Fits(text)},
        {"ports.direction", Fits(text)},
        {"ports.port_custom", Fits(text, text)},
        {"routing.duplicate_name", Fits(text)},
        {"update.available", Fits(text)},
        {"calibration.velocity_must_increase", Fits(text)},
        {"calibration.play_level", Fits(u, text)},
        {"calibration.progress", Fits(u, u)},
        {"calibration.used_velocity", Fits(i)},
        {"modifier.number", Fits(u, text)},
        {"modifier.keys_selected", Fits(text, text, u)},
        {"modifier.active_channels_tooltip", Fits(i)},
        {"modifier.arpeggiator_step_tooltip", Fits(i, i)},
        {"modifier.calibration_point_values_tooltip", Fits(i, i)},
        {"processor.step_tooltip", Fits(n)},
        {"processor.step_tied", Fits(n)},
        {"processor.step_untied", Fits(n)},
        {"processor.step_velocity_value", Fits(n, i)},
        {"processor.step_gate_value", Fits(n, i)},
        {"processor.step_timing_offset_value", Fits(n, i)},
        {"processor.step_pitch_value", Fits(n, i)},
        {"processor.step_pitch_degrees_value", Fits(n, i)},
        {"processor.step_timing_randomness_value", Fits(n, i, i)},
        {"processor.step_gate_randomness_value", Fits(n, i, i)},
        {"processor.step_pitch_randomness_value", Fits(n, i, i)},
        {"processor.step_pitch_degrees_randomness_value", Fits(n, i, i)},
        {"processor.step_velocity_randomness_value", Fits(n, i, i)},
        {"processor.active_count", Fits(u, u)},
        {"routing.modifiers_active", Fits(u, u)},
        {"routing.modifiers_enabled_disabled", Fits(u, u)},
        {"visualizer.samples", Fits(u)},
        {"visualizer.average", Fits(d)},
        {"about.version", Fits(text)},
        {"vst.version_mismatch", Fits(text, text)},
        {"log.alert_tooltip", Fits(n, text, n, text)},
        {"modifier.lua_test_result", Fits(i, d, i, i, d, i, i, d, i)},
    };
    for (const SupportedLanguage& language : SupportedLanguages) {
        SCOPED_TRACE(std::string(language.code));
        const nlohmann::json strings = StringsOf(language.code);
        for (const auto& [key, args] : cases) {
            if (!strings.contains(key)) continue;
            EXPECT_TRUE(args(strings.at(key).get<std::string>())) << key;
        }
    }
}

// Each document names every language in its own language; only English shows the English names.
TEST(LanguageDocuments, LanguageLabelsAreTranslated) {
    const nlohmann::json english = StringsOf("en-US");
    for (const SupportedLanguage& language : SupportedLanguages) {
        if (language.code == "en-US") continue;
        SCOPED_TRACE(std::string(language.code));
        const nlohmann::json strings = StringsOf(language.code);
        const std::string key(language.labelKey);
        EXPECT_NE(strings.value(key, ""), english.at(key).get<std::string>()) << "own name left in English";
    }
}

// Every key a source file passes to a look-up is in every document (the documents have one key
// set, so checking the list suffices once the key-set test holds).
TEST(LanguageDocuments, KeysLookedUpInTheSourcesExist) {
    const std::vector<std::string> list = ExpectedKeys();
    const std::set<std::string> keys(list.begin(), list.end());
    static const std::regex lookup(R"re(\b(?:Tr|TrFormat|TrWide|TranslateText)\(\s*"([^"]+)")re");
    std::set<std::string> used;
    for (const char* folder :
         {"app", "services", "engine", "formats", "platform", "plugin", "midi", "audio", "ui", "windows"}) {
        const fs::path root = SourceRoot() / folder;
        if (!fs::exists(root)) continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            const std::string source = ReadWholeFile(entry.path());
            for (std::sregex_iterator it(source.begin(), source.end(), lookup), end; it != end; ++it) {
                used.insert((*it)[1]);
                EXPECT_TRUE(keys.contains((*it)[1])) << (*it)[1] << " in " << entry.path();
            }
        }
    }
    EXPECT_TRUE(used.contains("ports.virtual_keyboard")) << "the scan found none of the known look-ups";
}

}  // namespace
