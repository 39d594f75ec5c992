/*
 * Builds the table of interface texts in layers and answers look-ups from it. SetLanguage loads
 * the built-in English texts, keeps a copy, then lays the chosen language over the same table, so
 * a key the translation lacks keeps its English text. Built-in resources and JSON files both end
 * in ParseLanguageJson, which adds to StringTable without clearing it. SetLanguage empties the
 * tables, so pointers obtained from the look-ups must not be kept across it.
 */
#include "services/locale/Localisation.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/shaping/Seams.h"
#include "formats/JsonFiles.h"
#include "formats/Settings.h"
#include "platform/module/ModuleFileName.h"

TextTable StringTable;
TextTable FormatCache;
std::filesystem::path LocalesFolder = "locales";

namespace {

// English as the current SetLanguage loaded it, for formatted texts whose translation does not fit.
TextTable EnglishTexts;

struct LanguageResource {
    std::string_view code;
    int resourceId;
};

// Maps a code to the number FindLanguageResource takes. No entry may use 0, which
// LanguageResourceId returns for an unknown code.
constexpr std::array<LanguageResource, 8> kLanguageResources{{
    {"en-US", 104},
    {"ja-JP", 105},
    {"fr-FR", 107},
    {"de-DE", 108},
    {"es-419", 111},
    {"pt-BR", 112},
    {"zh-CN", 113},
    {"ko-KR", 114},
}};

// Puts back English for every printf format text whose translation converts other arguments.
void KeepEnglishPrintfFormats() {
    for (const auto& [key, english] : EnglishTexts) {
        const std::vector<std::string_view> conversions = PrintfConversions(english);
        if (conversions.empty()) continue;
        const auto current = StringTable.find(key);
        // Order and spelling must match exactly: for English "%d of %s", both "%s of %d" and "%5d
        // of %s" are replaced by the English text.
        if (current != StringTable.end() && PrintfConversions(current->second) != conversions) {
            current->second = english;
        }
    }
}

bool OverlayLanguage(std::string_view code) {
    // A failed attempt leaves StringTable untouched, so the file is still laid over plain English.
    if (LoadLanguageResource(code)) return true;
    // The code may come from a hand-edited settings file: nothing but a plain name may reach the path.
    if (!IsLanguageCodeSafe(code)) return false;
    std::string bytes;
    const std::filesystem::path file = LocalesFolder / (std::string(code) + ".json");
    if (ReadRegularFileText(file, kMaxLanguageDocumentBytes, bytes) != FileReadResult::Read) return false;
    return ParseLanguageJson(bytes);
}

std::string TextOfKey(std::string_view key) {
    const std::string* text = FindText(key);
    return text ? *text : std::string(key);
}

}  // namespace

bool SetLanguage(std::string_view code) {
    StringTable.clear();
    EnglishTexts.clear();
    FormatCache.clear();
    // If this fails the tables stay empty and Tr gives back the keys.
    if (!LoadLanguageResource("en-US")) return false;
    // Must be copied before the overlay, which overwrites entries of StringTable.
    EnglishTexts = StringTable;
    if (code == "en-US") return true;
    const bool loaded = OverlayLanguage(code);
    if (loaded) KeepEnglishPrintfFormats();
    return loaded;
}

const char* Tr(std::string_view key) {
    const std::string* text = FindText(key);
    // The fallback is the caller's own characters, so the key must be null-terminated and outlive
    // the returned pointer, as a string literal does.
    return text ? text->c_str() : key.data();
}

const std::string* FindText(std::string_view key) {
    const auto found = StringTable.find(key);
    return found == StringTable.end() ? nullptr : &found->second;
}

const std::string* FindEnglishText(std::string_view key) {
    const auto found = EnglishTexts.find(key);
    return found == EnglishTexts.end() ? nullptr : &found->second;
}

int LanguageResourceId(std::string_view code) {
    for (const LanguageResource& resource : kLanguageResources) {
        if (resource.code == code) return resource.resourceId;
    }
    return 0;
}

bool LoadLanguageResource(std::string_view code) {
    const int id = LanguageResourceId(code);
    if (id == 0) return false;
    const std::string_view bytes = FindLanguageResource(id);
    if (bytes.empty()) return false;
    return ParseLanguageJson(bytes);
}

bool ParseLanguageJson(std::string_view bytes) {
    if (bytes.size() > kMaxLanguageDocumentBytes) return false;
    const std::optional<nlohmann::json> document = ParseJsonText(bytes);
    if (!document || !document->is_object()) return false;
    const auto strings = document->find("strings");
    if (strings == document->end() || !strings->is_object()) return false;
    for (const auto& [key, value] : strings->items()) {
        // Values that are not strings are skipped, leaving any earlier text. The rejections all
        // come before this loop, so a refused document changes nothing.
        if (value.is_string()) StringTable.insert_or_assign(key, value.get_ref<const std::string&>());
    }
    return true;
}

// The returned views point into text, which must outlive them. "%%" counts as a conversion too, so
// "50%%" and "50 %" give different lists.
std::vector<std::string_view> PrintfConversions(std::string_view text) {
    constexpr std::string_view flags = "-+ #0";
    constexpr std::string_view lengths = "hljztL";
    constexpr std::string_view conversionLetters = "diouxXeEfFgGaAcspn%";
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::vector<std::string_view> conversions;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        // Scans flags, width, precision, length and letter in printf's order: "%-5.2f" is one
        // piece, and "100% done" yields "% d" because the space is a flag.
        size_t end = i + 1;
        while (end < text.size() && flags.find(text[end]) != std::string_view::npos) ++end;
        while (end < text.size() && (isDigit(text[end]) || text[end] == '*')) ++end;
        if (end < text.size() && text[end] == '.') {
            ++end;
            while (end < text.size() && (isDigit(text[end]) || text[end] == '*')) ++end;
        }
        while (end < text.size() && lengths.find(text[end]) != std::string_view::npos) ++end;
        if (end < text.size() && conversionLetters.find(text[end]) != std::string_view::npos) {
            conversions.push_back(text.substr(i, end + 1 - i));
            i = end + 1;
        } else {
            // Without a conversion letter the scan resumes just past the '%', so "%y %d" still
            // yields "%d".
            ++i;
        }
    }
    return conversions;
}

std::filesystem::path LocalesFolderBesideExecutable() {
    const std::filesystem::path executable = Platform::ExecutableFileName();
    // This relative path is resolved against the working directory.
    if (executable.empty()) return "locales";
    return executable.parent_path() / "locales";
}

void InstallEngineTextLookup() { Korvane::SetTextLookup(&TextOfKey); }
