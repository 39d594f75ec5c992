// The program's loopback endpoints: up to 32 basic loopbacks of the services layer, as many as
// `numEndpoints` says, each with the unique id "Korvane <N + 1>" and the display name of its
// port (the custom name, else the unique id). Nothing of this runs in MIDI 1.0 mode.
//
// A loopback is removed by its unique id, never by its display name, so that another program's
// loopback that happens to carry the same name is left alone.
//
// Threads: UI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi/MidiServices.h"

namespace Midi {

// A rename of a loopback that was refused: the loopback kept its old name, endpoint and ports.
struct LoopbackRenameRefusal {
    std::string oldName;
    std::string newName;
    MidiServices::LoopbackResult reason;
};

// Creates the configured loopbacks that are missing, removes those past the count, and renames in
// place each whose port's display name changed (its endpoint, ports and every connection to them
// stay). Returns the renames refused: each loopback keeps its old name, its ports' custom names go
// back to it, and a Debug line says why (the caller tells the user).
std::vector<LoopbackRenameRefusal> SyncLoopbackEndpoints();
// True when the endpoint exists or was created; outcome, when given, receives the layer's answer.
bool CreateLoopbackEndpoint(const std::string& name, const std::string& uniqueId,
                            MidiServices::LoopbackResult* outcome = nullptr);
// Drops the program's connections to the loopback with that unique id, republishes the output
// snapshot and removes it. Nothing when the layer does not list it.
void RemoveLoopbackEndpoint(const std::string& uniqueId);
// Index of the first entry in [first, end) with that unique id, else end.
size_t FindLoopbackEndpointIndex(const std::vector<MidiServices::LoopbackEntry>& entries, size_t first, size_t end,
                                 std::string_view uniqueId);

// "Korvane <index + 1>": the unique id (and default name) of loopback `index`.
std::string LoopbackUniqueId(int index);

}  // namespace Midi
