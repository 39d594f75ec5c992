// Shared by the fuzz targets: parsing arbitrary bytes without exceptions, and a check that
// crashes (so libFuzzer keeps the input) when a property of the converters does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#define KORVANE_FUZZ_CHECK(condition)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

// A discarded value when the bytes are not one JSON document.
inline nlohmann::json ParseFuzzInput(const uint8_t* data, size_t size) {
    return nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
}

// A written record read back and written again gives the same JSON value.
template <typename Record, typename Read, typename Write>
void CheckStableAfterOneRead(const Record& record, Read read, Write write) {
    const nlohmann::json first = write(record);
    Record again;
    KORVANE_FUZZ_CHECK(read(first, again, nullptr));
    KORVANE_FUZZ_CHECK(write(again) == first);
}
