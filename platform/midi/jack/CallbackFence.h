// Process callbacks under way, per client (CallbackFence.cpp): only the published client's cycles
// reach the process callback, and a client taken out of sight is waited for until none of its
// callbacks is inside before its ports go and another client's cycles begin.
//
// Threads: the process callback of every client we opened (ProcessOfPublishedClient); the
// housekeeper and the UI thread, with the back end's mutex held, for the rest.
#pragma once

#include <jack/jack.h>

#include <mutex>

namespace MidiServices::Jack {

// The process callback every client of ours is given, with the client as its argument.
int ProcessOfPublishedClient(jack_nframes_t frames, void* arg);
// Before the client is published: its callbacks may come in from now on.
void GiveFence(jack_client_t* client);
// With the client unpublished: waits (without the lock) until none of its callbacks is inside.
void WaitForCallbacks(std::unique_lock<std::mutex>& lock, jack_client_t* client);

}  // namespace MidiServices::Jack
