// Stand-in until the shared note-name table lands; removed then.
#pragma once

#include <array>
#include <cstdio>

// Builds the 128 names on the first call, from "C-2" for 0 to "G8" for 127, and returns the same
// array afterwards; the characters are static too, so the pointers stay valid.
inline const char* const* TemporaryNoteNames() {
    static const auto table = [] {
        static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
        static char storage[128][8];
        std::array<const char*, 128> names{};
        for (int n = 0; n < 128; ++n) {
            std::snprintf(storage[n], sizeof storage[n], "%s%d", kNames[n % 12], n / 12 - 2);
            names[static_cast<size_t>(n)] = storage[n];
        }
        return names;
    }();
    return table.data();
}
