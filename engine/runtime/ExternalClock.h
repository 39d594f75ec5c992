// A route's external MIDI clock: the timing clock, start, continue and stop messages received on
// the route's clock input port drive its arpeggiators, measure its tempo for the status shown to
// the user interface, and are passed on to the route's outputs. They reach nothing else.
//
// Threads: MIDI thread only. (The clock statuses and IsClockMessage are in engine/shaping/Ump.h.)
#pragma once

#include <cstdint>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Ump.h"

// MIDI thread. One clock message from the endpoint whose endpointHash is sourceEndpointHash, for
// every route (or only routeFilterId, when it is not all bits set) whose clockInputPortId names
// a usable input port of that endpoint and group. A packet of other than one word is dropped.
void HandleExternalClockMessage(uint64_t sourceEndpointHash, const UmpWords& words, uint64_t wordCount,
                                uint64_t timestamp, uint64_t routeFilterId, OutputSink sink);

// MIDI thread. Forgets everything measured from the previous clock source: position, quarter
// note, tempo estimate and stop. Whoever first sees a route's clock source change calls it, so a
// stale interval from the old source never stretches the new source's gate ends.
void ResetExternalClockMeasurement(RouteRuntimeState& state);
