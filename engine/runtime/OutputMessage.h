// One message on its way to one output of a route, and the output stage as the arpeggiator
// runtime sees it: a callback it is handed (NoteOutput), so the arpeggiators send their notes
// through the chains without knowing the output stage (engine/runtime/OutputDispatch.h, which
// makes the NoteOutput of the program: RoutedNoteOutput).
//
// Threads: MIDI thread only.
#pragma once

#include <cstdint>

#include "engine/shaping/Records.h"
#include "engine/shaping/Ump.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RouteRuntime.h"

struct OutputMessage {
    UmpWords words{};
    uint64_t wordCount = 1;
    uint64_t timestamp = 0;  // 0 = at once
    // The note and where it came from; for a message that is not a note only sourcePortId and
    // inputNumber are set.
    HeldNote note;
    // What the chains made of the message, on the 7-bit scale (0..127).
    double velocity = 0.0;         // note messages
    double controllerValue = 0.0;  // control change
    double pressure = 0.0;         // polyphonic or channel pressure
};

// Carries one message to one output port of the route: the output's arpeggiators (with a key,
// only those after the keyed processor), the three chains, the note mapping, the activity
// report and the sink.
using OutputStage = void (*)(const Route& route, RouteRuntimeState& state, const Port& output, OutputMessage& message,
                             uint64_t arpeggiatorKey, OutputSink sink);

// Where the notes an arpeggiator plays go: the output stage, and the sink at its end.
struct NoteOutput {
    OutputStage stage = nullptr;
    OutputSink sink = nullptr;
};
