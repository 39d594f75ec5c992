// The life of the JACK client "Korvane" (ClientLife.cpp): opened when the session opens or, while
// no server runs, by the housekeeper as soon as one appears; published while active; on jackd
// parked (deactivated, kept open) when the session closes while the server runs, and when its
// cycles stopped while the server's go on (then taken back at once); let go when the server shut
// it down, when its activation failed, or on PipeWire when its cycles stopped while the server's
// go on or the session closes, and then released (closed, or on jackd left to libjack) by the
// housekeeper, or by the session's close.
//
// Threads: the housekeeper, and the UI thread for a session's open and close. Each function is
// called with the back end's mutex held and returns with it held; the waits for libjack and the
// server run without it.
#pragma once

#include <jack/jack.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace MidiServices::Jack {

// Opens (or takes back the parked) client, activates and publishes it, and brings back loopbacks
// and connections; false when no server took it.
bool TryOpenClient(std::unique_lock<std::mutex>& lock);
// The server is gone, the client stalled or the session closes: the client is out of everyone's
// sight and no cycle of it runs our callback any more; every port goes, what was queued is
// dropped and partial messages are forgotten.
void CloseClient(std::unique_lock<std::mutex>& lock);
// Closes (or deactivates) the clients let go (a live one's close on PipeWire waits for its process
// thread, which may be the one that stalled).
void ReleaseClients(std::unique_lock<std::mutex>& lock);
// Clients dead or let go and not yet released (their release under way included; on jackd, the
// clients the server shut down until the next open has freed them).
size_t ClientsLetGo();

}  // namespace MidiServices::Jack
