// The arpeggiators of the program's routes on the MIDI thread: what the internal clock and the
// event dispatch hand to them. The arpeggiator runtime fills these in; until then they do nothing.
//
// Threads: MIDI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/MidiQueue.h"
#include "engine/Records.h"
#include "engine/RouteRuntime.h"

// One clock pulse (4/96 quarter note) for every arpeggiator of the route, at the timestamp.
void AdvanceArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t timestamp, OutputSink sink);

// Ends the sounding notes of one arpeggiator (timestamp 0 = at once).
void ReleaseArpeggiatorNotes(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                             uint64_t timestamp, OutputSink sink);

// Sends one generated note-on or note-off to the arpeggiator's outputs; returns how many outputs
// a note-on went to.
size_t EmitArpeggiatorNote(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                           const HeldNote& note, bool noteOn, uint64_t timestamp, OutputSink sink);
