// The MIDI thread's per-route runtime state and the records it holds: clock position and tempo,
// activity times, arpeggiator states, sounding-note mappings and voice splitting. Plain records;
// the MIDI thread alone reads and writes them (the back end's send, which also runs on the MIDI
// thread, writes the three activity fields).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "engine/shaping/Records.h"

// A note on its way through the output stage, and a note an arpeggiator holds or sounds.
// For a message that is not a note only sourcePortId and inputNumber are set.
struct HeldNote {
    uint64_t sourcePortId = 0;  // input port the note came from
    uint64_t inputNumber = 0;   // 1-based position of that input in the route's inputs
    uint8_t inputChannel = 0;
    uint8_t inputNote = 0;
    uint8_t channel = 0;    // channel to play
    uint8_t note = 0;       // note to play
    uint16_t velocity = 0;  // 16 bits: MIDI 2.0 as received, MIDI 1.0 as (v * 65535 + 63) / 127
    bool midi2 = false;     // the note is a type 4 message
};

// Output pitch and channel of a sounding routed note, so its note-off leaves the same way.
struct NoteMapping {
    int32_t noteId = -1;
    uint8_t inputPitch = 0;
    uint8_t inputChannel = 0;
    uint8_t outputPitch = 0;
    uint8_t outputChannel = 0;
    uint64_t inputPortId = 0;
    uint64_t outputPortId = 0;
    bool midi2 = false;
    // The note and channel the note entered the output stage with: an arpeggiator step's own
    // note (every step of one held key shares its input pitch), else the received note.
    uint8_t stagePitch = 0;
    uint8_t stageChannel = 0;
    // Its path went while its output could not send: the note ends once the output can, even if
    // the path is whole again by then (a device back in its place holds none of our notes).
    bool pathBroke = false;
};

// A sounding note of an output with a scale modifier: note-ons of one input note that sound
// one output note.
struct ScaledNoteEntry {
    uint64_t outputPortId = 0;
    uint64_t inputPortId = 0;
    uint8_t inputChannel = 0;
    uint8_t inputNote = 0;
    uint8_t outputChannel = 0;
    uint8_t outputNote = 0;
    uint32_t count = 0;
    bool midi2 = false;
};

// A note under voice splitting.
struct VoiceNote {
    uint64_t order = 0;  // arrival number of a note-on; 0 for a note-off
    uint64_t inputPortId = 0;
    uint8_t inputChannel = 0;
    uint8_t inputNote = 0;
    uint8_t channel = 0;
    uint8_t note = 0;
    uint16_t velocity = 0;
    uint16_t releaseVelocity = 0;
    bool midi2 = false;
};

// The ports of one voice and the note sounding on them.
struct VoiceSlot {
    std::vector<uint64_t> outputs;
    VoiceNote note;
};

// One arpeggiator of a route: (processor, attached port). The step fields come first, from
// Korvane::ArpeggiatorStepState, so the step generator takes this record directly.
struct ArpeggiatorRuntimeState : Korvane::ArpeggiatorStepState {
    uint64_t processorId = 0;
    uint64_t sourcePortId = 0;
    int32_t timingOffset = 0;        // 1/96 quarter note
    bool timingOffsetReady = false;  // timingOffset drawn for the current step
    uint16_t pulseAccumulator = 0;   // 1/96 quarter note gathered towards the next step
    bool gateEndScheduled = false;
    uint64_t lastNoteOnTimestamp = 0;  // 0 when none
    double pendingGateEndMs = 0.0;     // internal clock: steady-clock ms the notes end; 0 when none
    std::vector<HeldNote> soundingNotes;
    std::vector<HeldNote> heldNotes;  // sorted by note, sourcePortId, inputChannel, inputNote

    // The step timing starts over (change of clock source, start).
    void ClearStepTiming() {
        timingOffset = 0;
        timingOffsetReady = false;
        pulseAccumulator = 0;
    }
};

// The runtime state of one route id. Times are steady-clock milliseconds; timestamps are the
// back end's MIDI clock timestamps.
struct RouteRuntimeState {
    uint64_t lastActivityMs = 0;  // last message other than a timing clock sent on the route
    uint64_t lastQuarterMs = 0;   // start of the current quarter note
    uint64_t beatLengthMs = 500;  // length of a quarter note
    double ticksPerMs = 0.0;      // timestamp ticks per millisecond
    uint64_t lastClockTimestamp = 0;
    uint64_t lastClockMs = 0;
    uint64_t averagePulseTicks = 0;
    uint64_t quarterStartTimestamp = 0;
    uint64_t quarterStartMs = 0;
    uint8_t pulseCount = 0;  // received timing clocks since the last quarter note
    bool beatLengthMeasured = false;
    double lastPulseMs = 0.0;                               // last internal clock pulse applied to the route
    std::unordered_map<uint64_t, uint64_t> inputActivity;   // input port id -> last send ms
    std::unordered_map<uint64_t, uint64_t> outputActivity;  // output port id -> last send ms
    uint64_t noteOrderCounter = 1;
    bool voicesActive = false;
    uint64_t clockSourceId = kNoId;  // clockInputPortId the clock state belongs to
    uint64_t pulsePosition = 0;      // 1/96 quarter note: +4 per clock pulse, 0 at a start
    bool clockStopped = false;
    std::vector<NoteMapping> noteMappings;
    std::vector<ArpeggiatorRuntimeState> arpeggiators;  // creation order
    std::vector<VoiceNote> activeVoiceNotes;
    std::vector<VoiceNote> waitingVoiceNotes;
    std::vector<VoiceSlot> voiceSlots;
    std::vector<ScaledNoteEntry> scaledNotes;
    int64_t lastFullVoicingMs = 0;
    uint8_t voiceLayoutMode = 0;
    std::vector<uint64_t> voiceLayoutOutputs;
    std::vector<uint8_t> voiceLayoutGroups;
    std::vector<uint8_t> voiceMemory;
};

// The mapping a note-off of the note takes to the output: the one of that very note (its input
// key and the note it entered the output stage with), the oldest first.
inline NoteMapping* FindNoteMapping(std::vector<NoteMapping>& mappings, const HeldNote& note, uint64_t outputPortId,
                                    bool midi2) {
    for (NoteMapping& mapping : mappings)
        if (mapping.inputPitch == note.inputNote && mapping.inputChannel == note.inputChannel &&
            mapping.stagePitch == note.note && mapping.stageChannel == note.channel &&
            mapping.inputPortId == note.sourcePortId && mapping.outputPortId == outputPortId && mapping.midi2 == midi2)
            return &mapping;
    return nullptr;
}

// A note-off that does not leave (its output cannot send) still ends its note's mapping: a
// mapping left behind would send a later note-off of the key to another pitch.
inline void ForgetNoteMapping(RouteRuntimeState& state, const HeldNote& note, uint64_t outputPortId, bool midi2) {
    if (NoteMapping* found = FindNoteMapping(state.noteMappings, note, outputPortId, midi2))
        state.noteMappings.erase(state.noteMappings.begin() + (found - state.noteMappings.data()));
}
