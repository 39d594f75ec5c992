// What both kinds of connection (Connections.h, Legacy.h) share: a received message posted to
// the MIDI thread, and a send recorded as activity for the user interface.
//
// Threads: PostInputMessage on any thread; RecordSendActivity on the MIDI thread.
#pragma once

#include <cstdint>

#include "engine/shaping/Ump.h"

struct RouteRuntimeState;

namespace Midi {

// Posts a received message to the MIDI processing queue (a full queue drops it: false).
bool PostInputMessage(uint64_t sourceId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                      bool reportInput);

// Activity of a send, as the MIDI thread records it for the user interface (a timing clock
// records none).
void RecordSendActivity(RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId, const UmpWords& words);

}  // namespace Midi
