#include "services/locale/FormattedText.h"

#include <fmt/format.h>

namespace {

void AppendPart(std::string& cacheKey, std::string_view text) {
    const fmt::format_int length(text.size());
    cacheKey.append(length.data(), length.size()).append(1, ':').append(text);
}

template <typename Integer>
void AppendInteger(std::string& cacheKey, Integer value) {
    const fmt::format_int text(value);
    AppendPart(cacheKey, std::string_view(text.data(), text.size()));
}

// A translation's replacement fields must not nest a field (a width taken from an argument, which
// may be any count) nor hold a number of four digits or more (a width or precision that large
// would build a text of up to 2^31 bytes while a frame is drawn). Unclosed fields pass here and
// fail in fmt.
bool FieldsWithinLimits(std::string_view formatText) {
    size_t i = 0;
    while (i < formatText.size()) {
        if (formatText[i] != '{') {
            ++i;
            continue;
        }
        if (i + 1 < formatText.size() && formatText[i + 1] == '{') {  // "{{" is a literal brace
            i += 2;
            continue;
        }
        size_t digits = 0;
        for (++i; i < formatText.size() && formatText[i] != '}'; ++i) {
            const char c = formatText[i];
            if (c == '{') return false;
            digits = (c >= '0' && c <= '9') ? digits + 1 : 0;
            if (digits >= 4) return false;
        }
    }
    return true;
}

}  // namespace

void AppendFormatCacheKey(std::string& cacheKey, std::string_view text) { AppendPart(cacheKey, text); }

void AppendFormatCacheKey(std::string& cacheKey, const char* text) {
    AppendPart(cacheKey, text ? std::string_view(text) : std::string_view());
}

void AppendFormatCacheKey(std::string& cacheKey, int32_t value) { AppendInteger(cacheKey, value); }

void AppendFormatCacheKey(std::string& cacheKey, uint32_t value) { AppendInteger(cacheKey, value); }

void AppendFormatCacheKey(std::string& cacheKey, uint64_t value) { AppendInteger(cacheKey, value); }

void AppendFormatCacheKey(std::string& cacheKey, double value) {
    fmt::memory_buffer text;  // "{}" of a double: the shortest decimal that reads back the same
    fmt::format_to(std::back_inserter(text), "{}", value);
    AppendPart(cacheKey, std::string_view(text.data(), text.size()));
}

bool TryFormat(std::string_view formatText, fmt::format_args args, std::string& out) {
    if (!FieldsWithinLimits(formatText)) return false;
    try {
        out = fmt::vformat(formatText, args);
        return true;
    } catch (...) {  // fmt::format_error for a field that does not fit; bad_alloc
        return false;
    }
}

const std::string& CachedFormat(std::string cacheKey, std::string_view formatText, fmt::format_args args,
                                std::string_view localisationKey) {
    if (const auto found = FormatCache.find(cacheKey); found != FormatCache.end()) return found->second;
    if (FormatCache.size() >= kFormatCacheCapacity) FormatCache.clear();
    std::string text;
    if (!TryFormat(formatText, args, text)) {
        const std::string* english = FindEnglishText(localisationKey);
        if (!english || !TryFormat(*english, args, text)) text.assign(localisationKey);
    }
    return FormatCache.insert_or_assign(std::move(cacheKey), std::move(text)).first->second;
}
