// Guards against libjack's stale wake-up numbers (WakeUpGuards.cpp): port-less, inactive clients
// of ours that hold them while the server runs.
//
// Threads: the housekeeper (and the UI thread for a session's open), without the back end's
// mutex; GuardShutDown runs on libjack's threads.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace MidiServices::Jack {

// Called with the client just opened; returns the guards it opened.
std::vector<jack_client_t*> GuardStaleWakeUps(const std::string& name, const std::string& server);

// The notification threads of guards the server shut down, taken once: the next open waits for
// them as for the client's own.
std::vector<pid_t> TakeGuardThreads();

}  // namespace MidiServices::Jack
