// The output stage of a route: the output's mute, its arpeggiators, the three modifier chains
// (input port, route, output port), note-offs that leave on their note-on's pitch and channel,
// note-offs of scale-quantised notes another key still sounds, activity reports for the user
// interface, and the hand-over to the sink. Also the release of notes a route left sounding
// when it was removed or disabled or lost the output or input they went through.
//
// Threads: MIDI thread only, except IsReleaseMessage (pure, any thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/runtime/MidiQueue.h"
#include "engine/shaping/Records.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Ump.h"

// Per-route bounds of the sounding-note lists: a note-off that never comes must not grow them
// without end. Past the bound the oldest entry is dropped.
inline constexpr size_t kMaxNoteMappings = 1024;
inline constexpr size_t kMaxScaledNotes = 1024;

// Any thread. A message that ends a sound: note-off, note-on with velocity 0, polyphonic or
// channel pressure 0, sustain (64), sostenuto (66) or hold 2 (69) at 0. Types 2 and 4 only.
bool IsReleaseMessage(const UmpWords& words);

// What one received message from one input of one route carries to the output stage.
struct RoutingContext {
    const Route* route = nullptr;
    const PortList* ports = nullptr;
    uint64_t inputPortId = 0;
    uint64_t inputIndex = 0;  // 0-based position in the route's inputs
    RouteRuntimeState* state = nullptr;
    uint64_t timestamp = 0;
    OutputSink sink = nullptr;
    uint8_t controllerNumber = 0;  // control change, else 0
    uint8_t channel = 0;           // channel voice message, else 0
    double controllerValue = 0.0;  // control change, 0..127
    uint8_t noteKey = 255;         // note messages and polyphonic pressure, else 255
    bool polyphonicPressure = false;
    double pressure = 0.0;         // polyphonic or channel pressure, 0..127
};

// The context's message-derived fields for words; the caller fills in the rest.
void FillRoutingContext(RoutingContext& context, const UmpWords& words);

// A channel voice note-off or note-on (types 2 and 4).
bool IsNoteMessage(const UmpWords& words);
// A note-on whose velocity is above 0.
bool IsNoteOnWithVelocity(const UmpWords& words);

// Carries one copy of a message to one output of the context's route.
void DispatchToOutput(const RoutingContext& context, uint64_t outputPortId, UmpWords words, uint64_t wordCount);

// The output arpeggiators and the three chains; words and the three values are rewritten with
// the result. True when an output arpeggiator took the note (nothing more may be done with it).
// arpeggiatorKey: 0, or the processor whose generated note this is (only later ones see it).
bool ApplyRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, const HeldNote& note,
                         UmpWords& words, uint64_t inputNumber, uint64_t arpeggiatorKey, uint64_t timestamp,
                         double& velocity, double& controllerValue, double& pressure);

// An active Scale modifier in the input port's chain, the route's chain (when modifiersActive)
// or the output port's chain.
bool HasActiveScaleModifier(const Route& route, uint64_t inputPortId, uint64_t outputPortId);

// Keeps count of scale-quantised sounding notes; rewrites a note-off to its note-on's output
// note and returns true when that note-off must be suppressed (another key still sounds it).
bool TrackScaledNote(RouteRuntimeState& state, uint64_t outputPortId, uint64_t inputPortId, uint8_t inputChannel,
                     uint8_t inputNote, bool scaleActive, UmpWords& words);

// Records the note mapping (note-offs take their note-on's pitch and channel), reports the note
// to the user interface and calls the sink.
void DeliverRoutedEvent(const Port& output, const Route& route, RouteRuntimeState& state, uint64_t inputPortId,
                        uint64_t outputPortId, UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                        const HeldNote& note, double velocity, OutputSink sink);

// Sends, once, the note-offs of notes a route left sounding on a path it no longer has: the
// route was removed or disabled, or the note's output or input left the route. Cheap when the
// route and port snapshots have not changed since the last call (two word compares).
// sink: where the note-offs go (the back end's send in the program).
void ReleaseNotesOfChangedRoutes(OutputSink sink);
