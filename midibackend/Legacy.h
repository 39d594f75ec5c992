// MIDI 1.0 mode: one open port per enabled, available MIDI 1.0 port (a JACK port on its own),
// received MIDI 1.0 messages turned into one-word packets for the MIDI thread, and the engine's
// packets turned back into MIDI 1.0 bytes. Reached only through UpdateConnections,
// PublishOutputSnapshot and the send path (Connections.h) and through Shutdown.
//
// Threads:
//   UI thread     - UpdateLegacyConnections, CollectLegacyOutputs, LegacyConnections.
//   layer threads - OnLegacyMessageReceived.
//   MIDI thread   - SendUmpToLegacyOutput, on the snapshot it is given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"
#include "platform/midi/MidiServices.h"

struct RouteRuntimeState;

namespace Midi {

// One open MIDI 1.0 port; held by shared pointers. The last holder closes it.
struct LegacyConnection {
    uint64_t endpointHash = ~0ull;
    std::string endpointId;
    std::string name;
    uint8_t direction = 0;  // 1 input, 2 output
    MidiServices::ConnectionId inPort = 0;
    MidiServices::ConnectionId outPort = 0;

    LegacyConnection() = default;
    LegacyConnection(const LegacyConnection&) = delete;
    LegacyConnection& operator=(const LegacyConnection&) = delete;
    ~LegacyConnection();
};

extern std::vector<std::shared_ptr<LegacyConnection>> LegacyConnections;

void UpdateLegacyConnections();
// The input handler; tag = the port's endpointHash.
void OnLegacyMessageReceived(uint64_t endpointHash, const uint8_t* bytes, uint32_t size);
void CollectLegacyOutputs(std::vector<std::shared_ptr<LegacyConnection>>& outputs, bool& legacy);
void SendUmpToLegacyOutput(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
                           const UmpWords& words, const std::vector<std::shared_ptr<LegacyConnection>>& outputs,
                           bool legacy);

// The conversions, on their own: a received MIDI 1.0 buffer to its one-word packet (nothing
// when it is dropped), and a packet to the MIDI 1.0 bytes sent for it (0 bytes: not sent).
std::optional<uint32_t> LegacyBytesToPacketWord(const uint8_t* bytes, size_t size);
size_t PacketToLegacyBytes(const UmpWords& words, uint8_t (&bytes)[3]);

}  // namespace Midi
