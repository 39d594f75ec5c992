// Port enumeration and identity: Midi::RefreshPorts rebuilds Ports from the port configuration
// file and the endpoints the running mode sees, tells the user about enabled ports that went
// missing or came back, and publishes the list for the MIDI thread.
//
// Identity: endpointHash = FNV-1a 64 of endpointId; uniqueId = FNV-1a 64 of
// "<endpointId>:<group>:<direction>" (the on-screen keyboard keeps -2). Loopback N (0..31) is
// named "Korvane <N + 1>" by default; the prefix "Korvane " marks the program's own endpoints.
//
// Threads: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "platform/midi/MidiServices.h"

namespace Midi {

inline constexpr std::string_view kLoopbackNamePrefix = "Korvane ";
inline constexpr int kMaxLoopbacks = 32;

void RefreshPorts();

// uniqueId of a port of an endpoint.
uint64_t PortUniqueId(std::string_view endpointId, uint8_t group, uint8_t direction);
// "Korvane <index + 1>".
std::string DefaultLoopbackName(int index);
// N when the name is exactly "Korvane <N + 1>" for N in 0..31; -1 otherwise.
int LoopbackIndexFromName(std::string_view name);
// The customName of the first port with that loopbackIndex and a custom name; else the default.
std::string LoopbackEndpointName(int index);

// MIDI 1.0 mode enumeration: appends input then output ports; false (logged) when the layer fails.
bool EnumerateLegacyPorts(std::vector<Port>& ports);
size_t AppendLegacyPorts(std::vector<Port>& ports, const std::vector<MidiServices::LegacyPortInfo>& devices,
                         PortDirection direction);

// Forgets which enabled ports were already reported unavailable (Shutdown, tests).
void ResetUnavailableEnabledPorts();

}  // namespace Midi
