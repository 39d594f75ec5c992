// The program's MIDI back end's state that its parts share (Backend.h runs the lifecycle).
//
// Threads: the UI thread owns everything here, except DevicesChangedFlag (any thread raises it;
// the UI frame takes it).
#pragma once

#include <atomic>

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

}  // namespace Midi
