// The output stage of a route: the output's mute, its arpeggiators, the three modifier chains
// (input port, route, output port), note-offs that leave on their note-on's pitch and channel,
// note-offs of scale-quantised notes another key still sounds, activity reports for the user
// interface, and the hand-over to the sink. Also the release of notes a route left sounding
// when it was removed or disabled or lost the output or input they went through, or when that
// output or input port went away.
//
// The arpeggiator runtime sends its notes through this stage by a callback (RoutedNoteOutput)
// and never includes this file; this file calls the arpeggiator runtime for the output
// arpeggiators' captures.
//
// Threads: MIDI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/OutputMessage.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/runtime/Snapshots.h"

// Per-route bounds of the sounding-note lists: a note-off that never comes must not grow them
// without end. Past the bound the oldest entry is dropped.
inline constexpr size_t kMaxNoteMappings = 1024;
inline constexpr size_t kMaxScaledNotes = 1024;

// What one received message from one input of one route carries to the output stage.
struct RoutingContext {
    const Route* route = nullptr;
    const PortList* ports = nullptr;
    uint64_t inputPortId = 0;
    uint64_t inputIndex = 0;  // 0-based position of inputPortId in the route's inputs
    RouteRuntimeState* state = nullptr;
    uint64_t timestamp = 0;
    OutputSink sink = nullptr;
    uint8_t controllerNumber = 0;  // control change, else 0
    uint8_t channel = 0;           // channel voice message, else 0
    double controllerValue = 0.0;  // control change, 0..127
    uint8_t noteKey = 255;         // note messages and polyphonic pressure, else 255
    bool polyphonicPressure = false;
    double pressure = 0.0;  // polyphonic or channel pressure, 0..127
};

// The context's message-derived fields for words; the caller fills in the rest.
void FillRoutingContext(RoutingContext& context, const UmpWords& words);

// Carries one copy of a message to one output of the context's route.
void DispatchToOutput(const RoutingContext& context, uint64_t outputPortId, UmpWords words, uint64_t wordCount);

// The NoteOutput through which the arpeggiators send: this output stage, ending in the sink.
NoteOutput RoutedNoteOutput(OutputSink sink);

// The output arpeggiators and the three chains for the message on its way to the output; the
// message's words and values are rewritten with the result. True when an output arpeggiator took
// the note (nothing more may be done with it). arpeggiatorKey: 0, or the processor whose
// generated note this is (only later ones see it). sink: where an arpeggiator that takes the
// note sends the note-offs of its release.
bool ApplyRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, OutputMessage& message,
                         uint64_t arpeggiatorKey, OutputSink sink);

// An active Scale modifier in the input port's chain, the route's chain (when modifiersActive)
// or the output port's chain.
bool HasActiveScaleModifier(const Route& route, uint64_t inputPortId, uint64_t outputPortId);

// Keeps count of scale-quantised sounding notes; rewrites a note-off to its note-on's output
// note and returns true when that note-off must be suppressed (another key still sounds it).
bool TrackScaledNote(RouteRuntimeState& state, uint64_t outputPortId, uint64_t inputPortId, uint8_t inputChannel,
                     uint8_t inputNote, bool scaleActive, UmpWords& words);

// Records the note mapping (note-offs take their note-on's pitch and channel), reports the note
// to the user interface and calls the sink.
void DeliverRoutedEvent(const Port& output, const Route& route, RouteRuntimeState& state, OutputMessage& message,
                        OutputSink sink);

// Sends, once, the note-offs of notes a route left sounding on a path it no longer has: the
// route was removed or disabled, the note's output or input left the route, or its input port
// went away (unavailable, disabled or gone from the list). Keys an arpeggiator holds from an
// input that went away are released as the last key's release would. Notes on an output that
// cannot send now (unavailable, disabled, or not yet reached by the back end's connection) get
// their note-offs once it can again; notes on an output gone from the list are forgotten without a
// note-off. Cheap when the route and port snapshots and the back end's connections have not changed
// since the last call (a few word compares). Marks the route status changed
// when it sends.
// sink: where the note-offs go (the back end's send in the program).
void ReleaseNotesOfChangedPaths(OutputSink sink);
