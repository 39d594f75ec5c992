// The program's MIDI back end (namespace Midi): binds the engine to the system's MIDI through
// the MIDI services layer (platform/midi/). Midi::Init picks one mode per run: the services
// layer (endpoints carrying packets, a session, a watcher, the program's loopback endpoints) or,
// when forced by `forceLegacyMidi` or when the layer cannot be used, MIDI 1.0 mode (the same
// JACK ports read and written as MIDI 1.0 byte streams). This file is the lifecycle, on top of
// Ports.h, Connections.h, Loopbacks.h and Legacy.h; the state they share is BackendState.h.
//
// Threads: the UI thread owns everything here, except DevicesChangedFlag (any thread raises it;
// the UI frame takes it) and the MIDI thread's send path (Connections.h).
#pragma once

#include <string>

#include "midibackend/BackendState.h"

namespace Midi {

// 0 when a back end runs, 1 when none could start. Once, before anything else of this subsystem.
int Init();
// Stops whichever back end runs; after the MIDI thread has stopped.
void Shutdown();
// Starts MIDI 1.0 mode; used only by Init.
bool InitializeLegacyMidi();
// Version text of the system MIDI software for the start-up log; empty when unknown.
std::string GetMidiServicesVersion();
// The one watcher handler: raises DevicesChangedFlag. Any thread; inside JACK callbacks.
void OnDevicesChanged();
// The UI frame's part when DevicesChangedFlag is raised: takes the flag, then publishes the ports
// and updates the connections. Taken first, so a change while these run raises it again and the
// next frame follows it. True when it refreshed.
bool FollowDeviceChanges();

}  // namespace Midi
