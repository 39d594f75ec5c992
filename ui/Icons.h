// The icon font's glyphs the UI draws (Font Awesome 7 Free, solid), as UTF-8 text. Every code
// point here is listed in kUiIconCodePoints, which the glyph-coverage test checks against the font.
#pragma once

#include <array>
#include <cstdint>

inline constexpr const char* kIconCircleInfo = "\xef\x81\x9a";           // U+F05A
inline constexpr const char* kIconTriangleExclamation = "\xef\x81\xb1";  // U+F071
inline constexpr const char* kIconFaceSmile = "\xef\x84\x98";            // U+F118
inline constexpr const char* kIconCircleQuestion = "\xef\x81\x99";       // U+F059
inline constexpr const char* kIconChevronDown = "\xef\x81\xb8";          // U+F078
inline constexpr const char* kIconCircleXmark = "\xef\x81\x97";          // U+F057
inline constexpr const char* kIconCircleCheck = "\xef\x81\x98";          // U+F058
inline constexpr const char* kIconArrowsRotate = "\xef\x80\xa1";         // U+F021
inline constexpr const char* kIconDownload = "\xef\x80\x99";             // U+F019

inline constexpr std::array<uint32_t, 9> kUiIconCodePoints = {0xF05A, 0xF071, 0xF118, 0xF059, 0xF078,
                                                              0xF057, 0xF058, 0xF021, 0xF019};

#include <string>

// The UTF-8 text of one code point of the Basic Multilingual Plane (the icon fonts' range).
std::string IconText(uint32_t codePoint);
