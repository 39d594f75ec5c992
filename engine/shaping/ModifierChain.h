// The value set of one event as a modifier chain sees it, and the chain's run rules.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/shaping/Records.h"

namespace Korvane {

inline constexpr uint8_t kNoNote = 255;
inline constexpr uint8_t kNoChannel = 255;

struct ModifierValues {
    double velocity = 0.0;  // 0..127, fractions kept between modifiers
    uint8_t note = kNoNote;
    uint8_t channel = kNoChannel;
    uint64_t inputIndex = 1;  // 1-based position of the input port; scripts only
    bool isNoteOn = false;    // note on with velocity above 0
    std::optional<uint8_t> ccNumber;
    std::optional<double> ccValue;
    std::optional<double> pressure;
    uint16_t globalScaleMask = 0x0FFF;
    uint8_t globalScaleRoot = 0;
};

// Whether the modifier's key and channel filters let the event's values through (Modifier.cpp).
bool PassesFilters(const Modifier& modifier, const ModifierValues& values);

// Runs each modifier in order, skipping inactive ones and curves that do not concern the event.
void ApplyModifierChain(const std::vector<Modifier>& chain, ModifierValues& values);

}  // namespace Korvane
