// What the engine shows the user interface: three bounded rings of note, control-change and
// aftertouch events, and the per-route status map published (every 16 ms while it changes). The
// MIDI thread never touches UI state and never waits for the UI: a full ring drops the entry and
// counts it.
//
// Threads:
//   MIDI thread - the Push* functions (the rings also admit other producers) and
//                 PublishRouteEntryUiStates.
//   UI thread   - the Take* functions (one consumer per ring), EngineEventsDropped's exchange.
//   any thread  - GetRouteEntryUiStates (NextEventColor: engine/runtime/EventColors.h).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/shaping/Records.h"
#include "engine/runtime/EventColors.h"
#include "engine/runtime/MidiThreadState.h"
#include "engine/shaping/SequencedRing.h"

// One note, received (unrouted) or sent (routed).
struct VisualizerNoteEvent {
    uint8_t note = 0;            // as sent (routed) or received (unrouted)
    double velocity = 0.0;       // 0..127
    uint8_t inputNote = 0;       // as received (routed); 0 for unrouted events
    double inputVelocity = 0.0;  // as received, 0..127; 0 for unrouted events
    bool routed = false;
    bool noteOn = false;  // a note-on with velocity above 0
    EventColor color;
    int64_t timeMs = 0;        // steady clock
    uint64_t portId = 0;       // output port (routed) or input port (unrouted)
    uint64_t inputPortId = 0;  // for an unrouted event the same as portId
    uint64_t routeId = kNoId;  // all bits set for unrouted events
};

// One control change or pressure, before and after the modifier chains.
struct ControllerActivityEvent {
    uint8_t controller = 0;  // CC number; aftertouch ring: the note of a poly pressure, 255 for channel
    uint8_t channel = 0;
    bool polyphonic = false;   // aftertouch ring only
    double inputValue = 0.0;   // 0..127
    double outputValue = 0.0;  // 0..127
    EventColor color;
    int64_t timeMs = 0;
    uint64_t inputPortId = 0;
    uint64_t routeId = 0;
};

inline constexpr size_t kUiRingSlots = 4096;

extern SequencedRing<VisualizerNoteEvent, kUiRingSlots> NoteEventRing;
extern SequencedRing<ControllerActivityEvent, kUiRingSlots> ControlChangeEventRing;
extern SequencedRing<ControllerActivityEvent, kUiRingSlots> AftertouchEventRing;

// Entries lost because their ring was full, all three rings together. Producers add; the UI
// thread exchanges it with 0 and reports the number.
extern std::atomic<uint64_t> EngineEventsDropped;

// MIDI thread. Clamps both velocities to 0..127; noteOn = the flag and velocity above 0; an
// unrouted event given all bits set as input port reports its port id there.
void PushVisualizerNoteEvent(uint8_t note, double velocity, bool noteOn, bool routed, uint64_t portId, uint64_t routeId,
                             uint8_t inputNote, double inputVelocity, uint64_t inputPortId);
// MIDI thread. Both values clamped to 0..127.
void PushControlChangeEvent(uint8_t controller, uint8_t channel, double inputValue, double outputValue,
                            uint64_t inputPortId, uint64_t routeId);
// MIDI thread. noteKey: the note of a polyphonic pressure, 255 for channel pressure.
void PushAftertouchEvent(uint8_t noteKey, uint8_t channel, bool polyphonic, double inputValue, double outputValue,
                         uint64_t inputPortId, uint64_t routeId);

// A routed note as PushVisualizerNoteEvent enters it in the ring (velocity clamped, noteOn only
// with velocity above 0), handed at once to a listener that must act before the UI thread takes
// the ring: the piano. Routed notes are pushed by the MIDI thread alone, so the listener runs
// there and must not wait, lock or allocate. Install before the MIDI thread starts; nullptr: none.
using RoutedNoteListener = void (*)(uint64_t routeId, uint8_t note, double velocity, bool noteOn);
void SetRoutedNoteListener(RoutedNoteListener listener);

// UI thread. The oldest entry of a ring; false when it is empty.
bool TakeNoteEvent(VisualizerNoteEvent& out);
bool TakeControlChangeEvent(ControllerActivityEvent& out);
bool TakeAftertouchEvent(ControllerActivityEvent& out);

// Start-up (and tests), while nobody pushes or takes: empty rings, no drops counted.
void InitNoteEventRing();
void InitControllerActivityRings();

// The status of one route: copies of its runtime state's fields of the same names.
struct RouteEntryUiState {
    uint64_t lastActivityMs = 0;
    uint64_t lastQuarterMs = 0;
    uint64_t beatLengthMs = 0;
    bool beatLengthMeasured = false;
    std::unordered_map<uint64_t, uint64_t> inputActivity;   // port id -> steady-clock ms
    std::unordered_map<uint64_t, uint64_t> outputActivity;  // port id -> steady-clock ms
};
using RouteEntryUiStateMap = std::unordered_map<uint64_t, RouteEntryUiState>;

// MIDI thread, at most every 16 ms while the status changes, and once more when it ends. Builds
// the status of every route id the thread has met and publishes it with one atomic shared-pointer
// store. The replaced map goes back to the UI thread to be freed (ReleaseRetiredSnapshots); while
// the UI has not taken the one before, the publication is skipped and false returned.
// threadEnding: publish anyway, and free here what the UI cannot take back.
bool PublishRouteEntryUiStates(bool threadEnding = false);

// MarkRouteStatusChanged and RouteStatusChangedSincePublication: engine/runtime/MidiThreadState.h.

// Any thread. The current status map (an atomic shared-pointer load); keep it as long as needed.
std::shared_ptr<const RouteEntryUiStateMap> GetRouteEntryUiStates();
