// Where the MIDI thread hands the events it takes: the routing of received messages and the
// direct sending of route triggers' messages.
//
// Threads: MIDI thread only.
#pragma once

#include <cstdint>

#include "engine/runtime/MidiOutput.h"
#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"

// Routes one received message: clock messages to the external clock, the remote-control
// Program Change, the input report, and every enabled route with a matching input.
// routeFilterId all bits set = every route.
void RouteMidiEvent(uint64_t sourcePortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                    uint64_t routeFilterId, bool reportInput, OutputSink sink);

// Sends a trigger message straight to one output port of the route, without modifiers, mutes
// or visualisation (a DirectOutput event; see engine/runtime/RouteTriggers.h).
void SendToOutputPort(const Route& route, uint64_t outputPortId, const UmpWords& words);
