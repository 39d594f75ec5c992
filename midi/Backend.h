// The program's MIDI back end (namespace Midi): binds the engine to the system's MIDI through
// the MIDI services layer (platform/midi/). Midi::Init picks one mode per run: the services
// layer (endpoints carrying packets, a session, a watcher, the program's loopback endpoints) or,
// when forced by `forceLegacyMidi` or when the layer cannot be used, MIDI 1.0 mode (the same
// JACK ports read and written as MIDI 1.0 byte streams). This file is the lifecycle and the
// global state; Ports.h, Connections.h, Loopbacks.h and Legacy.h build on it.
//
// Threads: the UI thread owns everything here, except DevicesChangedFlag (any thread raises it;
// the UI frame takes it) and the MIDI thread's send path (Connections.h).
#pragma once

#include <atomic>
#include <string>

namespace Midi {

// The documentation address that ends the MIDI 1.0 mode and loopback warnings.
inline constexpr const char* kMidiDocumentationAddress = "https://korvane.app/docs/midi";

// The session named "Korvane" is open.
extern bool MidiServicesSession;
// The endpoint watcher runs (in either mode: JACK has one watcher for ports of both kinds).
extern bool EndpointWatcher;
// MIDI 1.0 mode runs; written only while no MIDI thread runs.
extern bool LegacyMidiActive;
// Raised by any thread when the devices may have changed; taken by the UI frame.
extern std::atomic<bool> DevicesChangedFlag;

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

}  // namespace Midi
