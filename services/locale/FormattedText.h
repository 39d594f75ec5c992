// Formatted localised texts: TrFormat looks the key's format text up (Tr), fills in the arguments
// and keeps the result in FormatCache, so a text drawn every frame with unchanged values costs
// building its cache key and one hash look-up. SetLanguage empties the cache.
//
// Format texts use fmt's replacement fields: "{}" takes the next argument, "{1}" a numbered one,
// and the options after ':' set the form ("{:+}", "{1:.2f}"). A text from a language file
// may not fit its arguments (a field beyond the last argument, options that do not suit
// the argument's type, a width or precision of four digits or more, a nested field): it then
// falls back to the key's English text, and when that does not fit either, to the key itself.
// Formatting never throws.
//
// Threads: UI thread only; the cache has no lock. A returned text stays valid until the cache is
// next emptied (a miss at kFormatCacheCapacity entries, or SetLanguage): draw or copy it before
// asking for another formatted text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "services/locale/Localisation.h"

// FormatCache (Localisation.h) maps a cache key to its formatted text; it is emptied whole at a
// miss that finds kFormatCacheCapacity entries.
inline constexpr size_t kFormatCacheCapacity = 512;

// Appends one argument's part to a cache key: the decimal length in bytes of the argument's
// default text ("{}" of it), ':' and that text. "modifier.keys_selected" with "C4", "G5", 12
// gives "modifier.keys_selected2:C42:G52:12".
void AppendFormatCacheKey(std::string& cacheKey, std::string_view text);
void AppendFormatCacheKey(std::string& cacheKey, const char* text);
void AppendFormatCacheKey(std::string& cacheKey, int32_t value);
void AppendFormatCacheKey(std::string& cacheKey, uint32_t value);
void AppendFormatCacheKey(std::string& cacheKey, uint64_t value);
void AppendFormatCacheKey(std::string& cacheKey, double value);

// The cached text of the cache key; on a miss formats formatText with the arguments (falling back
// to the English text of localisationKey, then to localisationKey itself) and stores the result.
const std::string& CachedFormat(std::string cacheKey, std::string_view formatText, fmt::format_args args,
                                std::string_view localisationKey);

// True when formatText expands with the arguments within the limits above; the text goes to out.
bool TryFormat(std::string_view formatText, fmt::format_args args, std::string& out);

// The argument types of formatted texts: texts, signed and unsigned 32-bit, unsigned 64-bit
// integers and doubles.
template <typename T>
concept FormatArgument = std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
    std::same_as<T, const char*> || std::same_as<T, char*> || std::same_as<T, int32_t> || std::same_as<T, uint32_t> ||
    std::same_as<T, uint64_t> || std::same_as<T, double>;

// The key's text formatted with the arguments, from the cache when it holds the same key and
// argument texts. A key no language has is its own format text.
template <typename... Args>
requires(FormatArgument<std::decay_t<Args>>&&...) const std::string& TrFormat(std::string_view key,
                                                                              const Args&... args) {
    std::string cacheKey;
    cacheKey.reserve(key.size() + 24 * sizeof...(Args));  // one allocation for most keys
    cacheKey.append(key);
    (AppendFormatCacheKey(cacheKey, args), ...);
    const std::string* text = FindText(key);
    return CachedFormat(std::move(cacheKey), text ? std::string_view(*text) : key, fmt::make_format_args(args...), key);
}
