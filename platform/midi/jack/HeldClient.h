// The open libjack client between its open and its release (HeldClient.cpp): ClientLife.cpp owns
// its life; the client watch and the links client only look at it or ask for its replacement.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

namespace MidiServices::Jack {

// The open libjack client: published in State().client while active, otherwise parked.
struct ClientHeld {
    std::atomic<jack_client_t*> client{nullptr};
    std::string name;                    // the name asked for
    std::string server;                  // the server it was opened on
    std::vector<jack_client_t*> guards;  // port-less clients holding stale wake-up numbers
    bool replacing = false;              // let go for its stopped cycles, not by the server (it lives)
    std::atomic<bool> shutDown{false};   // the server's shutdown notice came for it
};
// Under the back end's mutex, except `client` and `shutDown`, which libjack's threads read and write.
ClientHeld& Held();

// The open client (published or parked) and the name it was opened under; null while none.
jack_client_t* HeldClient();
const std::string& HeldClientName();
// The published client's cycles stopped while the server's go on: on jackd it is deactivated
// (which ends its process thread) and activated again; on PipeWire it is let go as if dead, but
// released as a live client, and a new one opens. With the mutex held.
void ReplaceStalledClient();

// What a client of PipeWire's library opens (its thread loop, sockets, memory of its ports and
// links) stays well below this; its open crashes when it cannot make them.
inline constexpr long kDescriptorsForAnOpen = 32;
// Descriptors this process may still open (-1 without a limit); `limit` gets the limit.
long DescriptorsLeft(long& limit);

}  // namespace MidiServices::Jack
