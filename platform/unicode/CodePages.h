// Code-page conversion: the stand-in for MultiByteToWideChar and WideCharToMultiByte with the
// UTF-8 code page and invalid characters rejected (MB_ERR_INVALID_CHARS, WC_ERR_INVALID_CHARS).
//
// Offers:
//  - ConvertUtf8ToUtf16: UTF-8 to UTF-16, refusing malformed input.
//  - ConvertUtf16ToUtf8: UTF-16 to UTF-8, refusing unpaired surrogates.
// Does not offer: other code pages, replacement characters, best-fit mapping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// Any thread. Nothing when the input holds an invalid sequence: a stray or missing continuation
// byte, an over-long form, an encoded surrogate (U+D800..U+DFFF) or a code point above U+10FFFF.
// NUL bytes are ordinary characters; the input need not end with one.
std::optional<std::u16string> ConvertUtf8ToUtf16(std::string_view text);

// Any thread. Nothing when the input holds a high surrogate not followed by a low one, or a low
// surrogate not preceded by a high one.
std::optional<std::string> ConvertUtf16ToUtf8(std::u16string_view text);

}  // namespace Platform
