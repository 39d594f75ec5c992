/*
 * Supplies the default script and the rules that fill in or derive record values: modifier
 * numbers, arpeggiator lane lengths, output voice indices and port names. The built-in keyboard
 * port comes from one factory, which both seeds the global port list and rebuilds it on reset.
 * That port is recognised by its fixed id, not by its name or position.
 */
#include "engine/shaping/Records.h"

#include <algorithm>

#include "engine/shaping/Fnv1a.h"
#include "engine/shaping/Seams.h"

namespace Korvane {

const char* const DefaultLuaScript =
    "function onNoteOn(note, velocity, channel, input_index)\n"
    "  return note, velocity, channel\n"
    "end\n"
    "\n"
    "function onCC(cc_number, cc_value, channel, input_index)\n"
    "  return cc_number, cc_value, channel\n"
    "end\n"
    "\n"
    "function onAftertouch(note, pressure, channel, input_index)\n"
    "  return note, pressure, channel\n"
    "end";

// Walks the list in order, so the first holder of a number keeps it, while a zero or a repeat gets
// the lowest number not used by an earlier entry. Numbers 0, 1, 1 become 1, 2, 3: the first takes
// 1, which pushes the others on.
void NormalizeModifierNumbers(std::vector<Modifier>& modifiers) {
    std::vector<uint32_t> taken;
    taken.reserve(modifiers.size());
    auto isTaken = [&](uint32_t n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    for (Modifier& modifier : modifiers) {
        if (modifier.number == 0 || isTaken(modifier.number)) {
            uint32_t candidate = 1;
            while (isTaken(candidate)) ++candidate;
            modifier.number = candidate;
        }
        taken.push_back(modifier.number);
    }
}

// Lanes are padded, never cut, to the largest of stepCount and the existing lane lengths. With
// stepCount 8 and one lane of 16, each lane ends at 16 and stepCount stays 8. Measuring must
// finish before growing starts, or early lanes would stop short of a longer later one.
void ArpeggiatorSettings::ResizeSteps() {
    size_t n = stepCount;
    auto measure = [&n](const auto& lane) { n = std::max(n, lane.size()); };
    auto grow = [&n](auto& lane, auto fill) {
        if (lane.size() < n) lane.resize(n, fill);
    };
    measure(stepOffsets);
    measure(stepMuted);
    measure(stepTies);
    measure(stepVelocityOffsets);
    measure(stepPitchRandomnessMin);
    measure(stepPitchRandomnessMax);
    measure(stepVelocityRandomnessMin);
    measure(stepVelocityRandomnessMax);
    measure(stepGateLength);
    measure(stepGateRandomnessMin);
    measure(stepGateRandomnessMax);
    measure(stepTimingOffsetsMs);
    measure(stepTimingRandomnessMinMs);
    measure(stepTimingRandomnessMaxMs);
    grow(stepOffsets, int8_t{0});
    grow(stepMuted, uint8_t{0});
    grow(stepTies, uint8_t{0});
    grow(stepVelocityOffsets, int8_t{0});
    grow(stepPitchRandomnessMin, int8_t{0});
    grow(stepPitchRandomnessMax, int8_t{0});
    grow(stepVelocityRandomnessMin, int8_t{0});
    grow(stepVelocityRandomnessMax, int8_t{0});
    // New steps get a gate length of 100, unlike the other lanes, whose neutral fill is 0.
    grow(stepGateLength, uint8_t{100});
    grow(stepGateRandomnessMin, int8_t{0});
    grow(stepGateRandomnessMax, int8_t{0});
    grow(stepTimingOffsetsMs, int16_t{0});
    grow(stepTimingRandomnessMinMs, int8_t{0});
    grow(stepTimingRandomnessMaxMs, int8_t{0});
}

}  // namespace Korvane

// A nonzero explicit index wins, even for a port absent from outputs. Otherwise the index is the
// port's one-based place in outputs, so the third output gives 3, and 0 means the port was not
// found.
uint8_t Route::OutputVoiceIndex(uint64_t portId) const {
    auto explicitIndex = outputVoiceIndices.find(portId);
    if (explicitIndex != outputVoiceIndices.end() && explicitIndex->second != 0) return explicitIndex->second;
    auto position = std::find(outputs.begin(), outputs.end(), portId);
    if (position == outputs.end()) return 0;
    return static_cast<uint8_t>((1 + (position - outputs.begin())) % 256);
}

Port MakeOnScreenKeyboardPort() {
    Port port;
    port.uniqueId = kOnScreenKeyboardPortId;
    port.endpointName = "Korvane";
    port.endpointId = "korvane:onscreen-keyboard-input";
    // Hashes the id assigned just above, so that assignment has to come first.
    port.endpointHash = Fnv1a64(port.endpointId);
    port.name = "On-screen Keyboard";
    port.loopbackIndex = -1;
    port.direction = PortDirection::Input;
    port.group = 255;
    port.available = true;
    port.enabled = true;
    return port;
}

// A user's custom name wins, then the translated label for the built-in keyboard, then the stored
// name.
std::string PortDisplayName(const Port& port) {
    if (!port.customName.empty()) return port.customName;
    if (port.uniqueId == kOnScreenKeyboardPortId) return Korvane::TranslateText("ports.virtual_keyboard");
    return port.name;
}

std::vector<Port> Ports{MakeOnScreenKeyboardPort()};

// Replaces the whole list, so other ports are dropped and references into it become invalid.
void InitBuiltInPorts() { Ports = {MakeOnScreenKeyboardPort()}; }
