// Arpeggiators on the host's musical time: held notes captured from the host's note events, steps
// placed on quarter-note positions and turned into note events at sample offsets of the block.
// Which notes a step plays comes from ComputeArpeggiatorStep; this decides when.
//
// Threads: the host's audio thread only. Nothing here allocates: states, held and sounding notes
// and the output list have fixed capacities.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "engine/shaping/Records.h"
#include "plugin/FixedList.h"
#include "plugin/PluginChain.h"
#include "pluginterfaces/vst/ivstevents.h"

namespace Korvane::Vst3 {

// The plug-in has no global scale: the chain and the steps both get the chromatic scale.
inline constexpr uint16_t kChromaticMask = 0x0FFF;

inline constexpr size_t kMaxPluginArpeggiators = 32;
inline constexpr size_t kMaxArpeggiatorNotes = 128;
// Steps one arpeggiator may play in one block: a guard against a runaway clock.
inline constexpr int kMaxStepsPerBlock = 256;

struct BlockTiming {
    double tempo = 120.0;  // quarter notes per minute
    double sampleRate = 44100.0;
    double blockStartBeat = 0.0;
    double beatsPerSample = 0.0;
    double blockEndBeat = 0.0;
    int32_t numSamples = 0;
    int32_t firstSample = 0;   // in the host's block (a part after a loop's seam starts inside it)
    double startSpread = 0.0;  // beats the true start may lie from blockStartBeat, up to a sample
};

// One block's output: events with their order rank, at most the capacity given at setup.
struct OutputEvents {
    std::vector<Steinberg::Vst::Event> events;
    // Per event its sort key: offset (as unsigned, order kept), rank, then its index in the low
    // bits, so that keys are unique and sorting them is stable. After Sort, in delivery order.
    std::vector<uint64_t> order;
    size_t count = 0;
    size_t dropped = 0;  // events that did not fit this block
    // Per channel and pitch: the offset of the last note-on appended in block `block`.
    struct LastNoteOn {
        uint64_t block = 0;
        int32_t sampleOffset = 0;
    };
    std::vector<LastNoteOn> lastNoteOn = std::vector<LastNoteOn>(16 * 128);
    uint64_t block = 1;

    void Reserve(size_t capacity);  // main thread (setup)
    void Clear() {
        count = 0;
        dropped = 0;
        ++block;
    }
    // Appends with its rank among events at the same offset (sustain down, note-offs, others,
    // sustain up). A note-off never moves before a note-on of the same note and channel appended
    // earlier at the same offset.
    void Append(const Steinberg::Vst::Event& event);
    // Stable sort of the delivery order by (offset, rank); the events stay where they are.
    void Sort();
    const Steinberg::Vst::Event& Sorted(size_t i) const { return events[order[i] & kIndexMask]; }
    static constexpr uint64_t kIndexMask = 0xFFFFFF;  // capacities stay below 2^24
};

struct PluginArpeggiatorNote {
    uint8_t pitch = 0;
    uint8_t channel = 0;
    double velocity = 0.0;  // 0..127
};

struct PluginArpeggiatorState : ArpeggiatorStepState {
    FixedList<PluginArpeggiatorNote, kMaxArpeggiatorNotes> heldNotes;
    // Musical time may be negative (pre-roll), so "idle" and "no gate" are flags, not -1.
    bool running = false;  // nextStepBeat holds the next step's position
    double nextStepBeat = 0.0;
    bool gatePending = false;  // gateOffBeat holds when the sounding notes end early
    double gateOffBeat = 0.0;
    double timingOffsetBeats = 0.0;
    FixedList<PluginArpeggiatorNote, kMaxArpeggiatorNotes> soundingNotes;
    bool timingOffsetDrawn = false;
};

// The states of all arpeggiators, by processor id, plus the step records reused every step.
struct PluginArpeggiators {
    struct Slot {
        bool used = false;
        uint64_t processorId = 0;
        PluginArpeggiatorState state;
    };
    std::vector<Slot> slots = std::vector<Slot>(kMaxPluginArpeggiators);
    ArpeggiatorStep step;                   // capacity reserved once
    std::vector<ArpeggiatorStepNote> view;  // held-note view, capacity reserved once

    PluginArpeggiators();
    PluginArpeggiatorState* Find(uint64_t processorId);
    PluginArpeggiatorState* FindOrCreate(uint64_t processorId);  // null when every slot is taken
};

bool ArpeggiatorFilterAccepts(const ArpeggiatorSettings& settings, uint8_t pitch, uint8_t channel);
int32_t BeatToSampleOffset(double beat, const BlockTiming& timing);

// The chain on one generated note-on or note-off, in place (other events are left alone).
void ApplyNoteModifierChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                            Steinberg::Vst::Event& event);

bool CapturePluginArpeggiatorNote(PluginArpeggiators& arps, const std::vector<Processor>& processors, uint8_t pitch,
                                  uint8_t channel, double velocity, bool isNoteOn, int32_t sampleOffset,
                                  const BlockTiming& timing, OutputEvents& out);
// Ends the sounding notes and restarts every running arpeggio at `beat`, which lies at (or within
// a sample before) the first sample of timing.
void ResetArpeggiatorsOnTransport(PluginArpeggiators& arps, const BlockTiming& timing, double beat, OutputEvents& out);
// Note-offs at offset 0 for every sounding note; held notes and step positions stay.
void EndArpeggiatorNotes(PluginArpeggiators& arps, OutputEvents& out);
void RemoveStaleArpeggiatorStates(PluginArpeggiators& arps, const std::vector<Processor>& processors,
                                  OutputEvents& out);
void RunArpeggiators(PluginArpeggiators& arps, const std::vector<Processor>& processors,
                     const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                     const BlockTiming& timing, OutputEvents& out);
void EmitArpeggiatorNoteOffs(PluginArpeggiatorState& state, int32_t sampleOffset, OutputEvents& out);

}  // namespace Korvane::Vst3
