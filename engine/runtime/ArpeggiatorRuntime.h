// The arpeggiators of the program's routes on the MIDI thread: capture of the notes they hold
// (on a route's inputs and on its outputs), one clock pulse for every arpeggiator of a route,
// the steps they play, the notes they send and the ends of those notes.
//
// The notes go out through a NoteOutput the caller hands in (the output stage and its sink);
// this file does not know the output stage.
//
// Emitting a note runs the output stage, where a later arpeggiator may capture it and so create
// a new state in the route's list, which may move the list's storage. These functions therefore
// never keep a reference to a state across an emitted note: they find it again by its
// (processor, port) ids. A reference handed in is read before the first note goes out.
//
// Threads: MIDI thread only (or one test thread driving the MIDI thread's passes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"
#include "engine/runtime/OutputMessage.h"
#include "engine/runtime/RouteRuntime.h"

// The state of (processor, port) in the route's list, created (seeded, its first step on the
// rate's grid) when missing. The reference is valid until the next state is created.
ArpeggiatorRuntimeState& GetArpeggiatorState(RouteRuntimeState& state, const Korvane::Processor& processor,
                                             uint64_t portId);

// The existing state of (processor id, port), or nullptr.
ArpeggiatorRuntimeState* FindArpeggiatorState(RouteRuntimeState& state, uint64_t processorId, uint64_t portId);

// The seed of a new state's random generator: never 0.
uint64_t ArpeggiatorRngSeed(uint64_t processorId, uint64_t portId);

// Offers a note message received on input inputIndex (0-based) of the route to its input
// arpeggiators. True when the note was consumed (a note-on captured, or the release of a held
// note).
bool CaptureInputArpeggiatorNote(const Route& route, RouteRuntimeState& state, uint64_t inputPortId,
                                 uint64_t inputIndex, const UmpWords& words, uint64_t timestamp,
                                 const NoteOutput& output);

// Offers a note message on its way to an output to one processor attached to that output.
// True when consumed.
bool CaptureArpeggiatorNote(const Route& route, RouteRuntimeState& state, uint64_t outputPortId,
                            const Korvane::Processor& processor, const HeldNote& note, const UmpWords& words,
                            bool noteOn, uint64_t timestamp, const NoteOutput& output);

// One clock pulse (4/96 quarter note) for every arpeggiator of the route, at the timestamp.
void AdvanceArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t timestamp, const NoteOutput& output);

// Plays the next step of the arpeggiator at the timestamp.
void PlayArpeggiatorStep(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                         const Korvane::Processor& processor, uint64_t timestamp, const NoteOutput& output);

// Ends the sounding notes of one arpeggiator (timestamp 0 = at once; never before their note-on).
void ReleaseArpeggiatorNotes(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                             uint64_t timestamp, const NoteOutput& output);

// Sends one generated note-on or note-off to the arpeggiator's outputs; returns how many outputs
// a note-on went to (captured by a later arpeggiator or sent). A note-off never carries a
// timestamp at or before the arpeggiator's last note-on.
size_t EmitArpeggiatorNote(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                           const HeldNote& note, bool noteOn, uint64_t timestamp, const NoteOutput& output);

// Ends the sounding notes of every arpeggiator of the route (timestamp 0 = at once). By index:
// the notes pass through the output stage, which may add states.
void ReleaseAllArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t timestamp, const NoteOutput& output);

// Ends the notes of every arpeggiator of one processor and forgets their states.
void ReleaseProcessorArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t processorId,
                                  const NoteOutput& output);

// The pattern starts again at its first step.
void ResetArpeggiatorStepPosition(ArpeggiatorRuntimeState& arpeggiator);
