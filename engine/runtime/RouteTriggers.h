// Route triggers: fixed messages a route sends to its outputs when a routes preset is loaded
// (or when the route editor asks). Route::FireTriggers (declared on Route) posts one DirectOutput
// event per trigger and target; the MIDI thread hands each to SendToOutputPort (with the routing,
// engine/runtime/Routing.h), which sends it straight to the port, without modifiers, mutes or
// visualisation.
//
// Threads: Route::FireTriggers on the UI thread; MakeTriggerMessage is pure, any thread.
#pragma once

#include <optional>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"

// The one-word MIDI 1.0 packet (group 0, channel 0) of a trigger: note-on, control change or
// program change (second byte 0); data values above 127 are sent as 127. Nothing for another
// message kind.
std::optional<UmpWords> MakeTriggerMessage(const RouteTrigger& trigger);
