/*
 * Holds the back end's shared flags, all false at start.
 */
#include "midibackend/BackendState.h"

namespace Midi {

bool MidiServicesSession = false;
bool EndpointWatcher = false;
bool LegacyMidiActive = false;
std::atomic<bool> DevicesChangedFlag{false};

}  // namespace Midi
