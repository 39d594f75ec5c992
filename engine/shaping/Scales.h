// The 120 built-in scale rows, absolute scale masks, quantising and moving notes by scale degrees.
// A scale mask's low 12 bits are pitch classes (bit 0 = C); the upper bits are ignored.
#pragma once

#include <array>
#include <cstdint>

#include "engine/shaping/Records.h"

namespace Korvane {

inline constexpr int kScaleCount = 120;

struct ScaleRow {
    const char* group;
    const char* name;
    uint16_t mask;  // relative to the root: bit k = k semitones above it
};

extern const std::array<ScaleRow, kScaleCount> ScaleTable;

// Row of a scaleType; values above 119 act as 119.
const ScaleRow& ScaleRowFor(uint8_t scaleType);

// The row's mask rotated to the root (root taken modulo 12).
uint16_t ScaleMaskForRoot(uint8_t root, uint8_t scaleType);

// The snapped note 0..127, or -1 when the mask is empty or the note is above 127.
int QuantizeToScale(int note, uint16_t mask, uint8_t root, ScaleSnappingMode mode);

// The note moved by steps scale degrees after snapping; unchanged when steps is 0 or the mask empty.
uint8_t TransposeInScale(uint8_t note, int steps, uint16_t mask, uint8_t root, ScaleSnappingMode mode);

}  // namespace Korvane
