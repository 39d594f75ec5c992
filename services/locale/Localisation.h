// Localised texts of the desktop program. Every drawn text is looked up by key (`Tr`) in the
// current language's table (`StringTable`). `SetLanguage` fills the table: English ("en-US")
// first, then the chosen language laid over it, from the language documents built into the
// program or, for a code without one, from "<code>.json" in the "locales" folder beside the
// executable. A key a translation lacks shows English; a key missing everywhere shows the key.
//
// Language document: a UTF-8 JSON object {"language": "<code>", "strings": {"<key>": "<text>"}}.
// Only "strings" is read; its members whose values are not JSON strings are skipped. A document
// that is not one JSON value, is larger than kMaxLanguageDocumentBytes, nests too deeply or has
// no "strings" object is refused whole: none of its texts are used.
//
// Threads: UI thread only, for every function here and for every reader of a text Tr returns;
// the table has no lock. SetLanguage may run in the middle of a frame (from a language picker),
// so draw or copy a text at once and never keep it across a call that may switch the language.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Hash that lets the tables be searched with a string_view, without building a string.
struct TextKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
// Key (UTF-8, compared byte for byte) to text (UTF-8).
using TextTable = std::unordered_map<std::string, std::string, TextKeyHash, std::equal_to<>>;

// English overlaid with the current language; empty until the first SetLanguage.
extern TextTable StringTable;
// TrFormat's cache of formatted texts (FormattedText.h); SetLanguage empties it with the table.
extern TextTable FormatCache;

// Where "<code>.json" language files are looked for. Start-up sets it to
// LocalesFolderBesideExecutable() before its first SetLanguage.
extern std::filesystem::path LocalesFolder;

// Language files larger than this are refused (the built-in documents are far smaller).
inline constexpr size_t kMaxLanguageDocumentBytes = size_t{1} << 20;

struct SupportedLanguage {
    std::string_view code;      // locale code, e.g. "pt-BR"
    std::string_view labelKey;  // key of the language's name, e.g. "settings.language.pt_br"
};

// The built-in languages, in the order of the language pickers.
inline constexpr std::array<SupportedLanguage, 8> SupportedLanguages{{
    {"en-US", "settings.language.en_us"},
    {"es-419", "settings.language.es_419"},
    {"pt-BR", "settings.language.pt_br"},
    {"zh-CN", "settings.language.zh_cn"},
    {"ko-KR", "settings.language.ko_kr"},
    {"ja-JP", "settings.language.ja_jp"},
    {"fr-FR", "settings.language.fr_fr"},
    {"de-DE", "settings.language.de_de"},
}};

// Rebuilds StringTable for the code and empties the format cache: English, then for another code
// its built-in document or else its file in LocalesFolder. True when English and (for another
// code) that language were loaded; false otherwise, with English in force (or, when even the
// English document cannot be read, an empty table). Only a code of ASCII letters, digits and '-'
// (1 to 85 characters) is ever turned into a file name. A few English texts are printf formats
// (knob value formats such as "%d. Voice"); a translation of one whose conversions differ from
// English's would make printf read arguments that are not there, so English is kept for it.
bool SetLanguage(std::string_view code);

// The NUL-terminated text of the key, or the key's own characters when no language has it (the
// key must then be NUL-terminated itself, as a literal is). Valid until the next SetLanguage.
const char* Tr(std::string_view key);

// The text of the key in StringTable, or nullptr; works for keys that are not NUL-terminated.
const std::string* FindText(std::string_view key);

// The English text of the key as the current SetLanguage loaded it, or nullptr. Formatted texts
// fall back to it when a translation's format text does not fit its arguments.
const std::string* FindEnglishText(std::string_view key);

// Resource id of the built-in document of that exact (case-sensitive) code, else 0.
int LanguageResourceId(std::string_view code);

// The bytes of an embedded language document by resource id; empty when there is none.
std::string_view FindLanguageResource(int resourceId);

// Lays the built-in document of the code over StringTable; false when there is none or it is
// refused (StringTable is then unchanged).
bool LoadLanguageResource(std::string_view code);

// Lays one language document over StringTable: each string member of "strings" replaces or adds
// its key. False, with StringTable unchanged, for a refused document (see above).
bool ParseLanguageJson(std::string_view bytes);

// The printf conversions of a text in order, e.g. {"%+d", "%%"} for "%+d st (%%)"; a '%' that
// starts no valid conversion is plain text.
std::vector<std::string_view> PrintfConversions(std::string_view text);

// The "locales" folder beside the running executable; "locales" (relative to the working folder)
// when the executable's path cannot be read.
std::filesystem::path LocalesFolderBesideExecutable();

// Makes the engine's TranslateText answer through StringTable (the engine asks only from the UI
// thread: port display names).
void InstallEngineTextLookup();
