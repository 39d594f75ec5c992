// FNV-1a 64: the one hash of the system (endpoint ids, port ids, configuration hashes,
// profile ids, instance ids).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kFnv1aPrime = 0x100000001b3ull;

// Continues a running hash over more bytes, so composite hashes need no buffer.
constexpr uint64_t Fnv1a64Bytes(const void* data, size_t size, uint64_t hash = kFnv1aOffsetBasis) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kFnv1aPrime;
    }
    return hash;
}

constexpr uint64_t Fnv1a64(std::string_view text, uint64_t hash = kFnv1aOffsetBasis) {
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}
