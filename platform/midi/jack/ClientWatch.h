// The housekeeper's look at the published client (ClientWatch.cpp): the helpers' real-time
// priority follows the process thread's, and a client whose cycles stopped while the server's go
// on is marked for replacement, unless its thread waits to be started (a client feeding it stalled).
//
// Threads: the housekeeper (and the open, for FollowProcessThread), with the back end's mutex held.
#pragma once

#include <jack/jack.h>

#include <chrono>

namespace MidiServices::Jack {

// The helpers' priority: one below the client's process thread as it runs now.
void FollowProcessThread(jack_client_t* client);
// Returns when to look again; zero while no client is published or once it is marked (it shows
// as dead).
std::chrono::milliseconds WatchClient();

}  // namespace MidiServices::Jack
