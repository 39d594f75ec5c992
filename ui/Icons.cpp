/*
 * Picks one, two or three UTF-8 bytes by the code point's size.
 */
#include "ui/Icons.h"

std::string IconText(uint32_t c) {
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // For example, 0xF0B0 becomes the bytes 0xEF, 0x82, 0xB0.
        text += static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}
