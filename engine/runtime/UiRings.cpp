/*
 * Carries note, controller and aftertouch events and the per-route status from the MIDI thread to
 * the UI without making the MIDI thread wait for it. Each event is clamped, coloured and
 * timestamped, then offered to its ring; a full ring loses it and raises EngineEventsDropped. The
 * status goes another way: PublishRouteEntryUiStates builds a fresh map, swaps it in atomically
 * and sends the replaced one back through the retire ring.
 */
#include "engine/runtime/UiRings.h"

#include <cmath>
#include <utility>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/runtime/Snapshots.h"

SequencedRing<VisualizerNoteEvent, kUiRingSlots> NoteEventRing;
SequencedRing<ControllerActivityEvent, kUiRingSlots> ControlChangeEventRing;
SequencedRing<ControllerActivityEvent, kUiRingSlots> AftertouchEventRing;
std::atomic<uint64_t> EngineEventsDropped{0};

namespace {

// Starts with an empty map and is only ever exchanged for a newly built one, so
// GetRouteEntryUiStates never returns null.
std::atomic<std::shared_ptr<const RouteEntryUiStateMap>> RouteEntryUiStates{
    std::make_shared<const RouteEntryUiStateMap>()};

std::atomic<RoutedNoteListener> TheRoutedNoteListener{nullptr};

// A replaced status map the retire ring could not take yet (MIDI thread only).
std::shared_ptr<const void> UnretiredUiStates;

// 0..127; a value that is not a number (a script's result, say) reads as 0.
double ClampTo127(double value) {
    // Negated on purpose: every comparison with NaN is false, so `value <= 0.0` would let NaN
    // through both tests.
    if (!(value > 0.0)) return 0.0;
    return value > 127.0 ? 127.0 : value;
}

int64_t NowMs() { return static_cast<int64_t>(Korvane::SteadyClockMs()); }

template <class Ring, class Entry>
void Push(Ring& ring, Entry&& entry) {
    if (!ring.TryPush(std::move(entry))) EngineEventsDropped.fetch_add(1, std::memory_order_relaxed);
}

ControllerActivityEvent MakeControllerEvent(uint8_t controller, uint8_t channel, bool polyphonic, double inputValue,
                                            double outputValue, uint64_t inputPortId, uint64_t routeId) {
    ControllerActivityEvent event;
    event.controller = controller;
    event.channel = channel;
    event.polyphonic = polyphonic;
    event.inputValue = ClampTo127(inputValue);
    event.outputValue = ClampTo127(outputValue);
    event.color = NextEventColor();
    event.timeMs = NowMs();
    event.inputPortId = inputPortId;
    event.routeId = routeId;
    return event;
}

}  // namespace

void PushVisualizerNoteEvent(uint8_t note, double velocity, bool noteOn, bool routed, uint64_t portId, uint64_t routeId,
                             uint8_t inputNote, double inputVelocity, uint64_t inputPortId) {
    VisualizerNoteEvent event;
    event.note = note;
    event.velocity = ClampTo127(velocity);
    event.inputNote = inputNote;
    event.inputVelocity = ClampTo127(inputVelocity);
    event.routed = routed;
    // Uses the clamped velocity, so a note-on with velocity 0, -3 or NaN is recorded as a
    // note-off.
    event.noteOn = noteOn && event.velocity > 0.0;
    event.color = NextEventColor();
    event.timeMs = NowMs();
    event.portId = portId;
    event.inputPortId = (!routed && inputPortId == kNoId) ? portId : inputPortId;
    event.routeId = routeId;
    // Comes before the push, which moves the event away; the listener therefore hears the note
    // even when the full ring then drops it.
    if (routed) {
        // Loaded once into a local, so the pointer tested is the pointer called even if the
        // listener is replaced meanwhile.
        if (const RoutedNoteListener listener = TheRoutedNoteListener.load(std::memory_order_acquire))
            listener(routeId, event.note, event.velocity, event.noteOn);
    }
    Push(NoteEventRing, std::move(event));
}

void SetRoutedNoteListener(RoutedNoteListener listener) {
    // Release pairs with the acquire load before the call, so whatever the installer set up first
    // is visible to the listener.
    TheRoutedNoteListener.store(listener, std::memory_order_release);
}

void PushControlChangeEvent(uint8_t controller, uint8_t channel, double inputValue, double outputValue,
                            uint64_t inputPortId, uint64_t routeId) {
    Push(ControlChangeEventRing,
         MakeControllerEvent(controller, channel, false, inputValue, outputValue, inputPortId, routeId));
}

void PushAftertouchEvent(uint8_t noteKey, uint8_t channel, bool polyphonic, double inputValue, double outputValue,
                         uint64_t inputPortId, uint64_t routeId) {
    Push(AftertouchEventRing,
         MakeControllerEvent(noteKey, channel, polyphonic, inputValue, outputValue, inputPortId, routeId));
}

bool TakeNoteEvent(VisualizerNoteEvent& out) { return NoteEventRing.TryTake(out); }
bool TakeControlChangeEvent(ControllerActivityEvent& out) { return ControlChangeEventRing.TryTake(out); }
bool TakeAftertouchEvent(ControllerActivityEvent& out) { return AftertouchEventRing.TryTake(out); }

void InitNoteEventRing() {
    NoteEventRing.Reset();
    // The count is shared by the three rings, so this also clears drops of the controller and
    // aftertouch rings.
    EngineEventsDropped.store(0);
}

void InitControllerActivityRings() {
    ControlChangeEventRing.Reset();
    AftertouchEventRing.Reset();
    EngineEventsDropped.store(0);
}

bool PublishRouteEntryUiStates(bool threadEnding) {
    // The map before last must be back with the UI thread before another one is replaced, so the
    // MIDI thread holds at most one and frees none.
    if (UnretiredUiStates && !RetireSnapshot(UnretiredUiStates)) {
        // Leaves routeStatusChanged as it was, so a pending change is still marked for a later
        // attempt.
        if (!threadEnding) return false;
        UnretiredUiStates.reset();
    }
    auto map = std::make_shared<RouteEntryUiStateMap>();
    const auto& runtimes = TheMidiThreadState().routeRuntimes;
    map->reserve(runtimes.size());
    for (const auto& [routeId, state] : runtimes) {
        map->emplace(routeId, RouteEntryUiState{state.lastActivityMs, state.lastQuarterMs, state.beatLengthMs,
                                                state.beatLengthMeasured, state.inputActivity, state.outputActivity});
    }
    // The exchange returns the old map in the same step that publishes the new one; its release
    // half makes the filled map visible to readers that load with acquire.
    std::shared_ptr<const void> replaced = RouteEntryUiStates.exchange(
        std::shared_ptr<const RouteEntryUiStateMap>(std::move(map)), std::memory_order_acq_rel);
    // A failed retire leaves `replaced` intact, and UnretiredUiStates is empty by now, so nothing
    // is overwritten. When the thread is ending, `replaced` is let go on return instead.
    if (!RetireSnapshot(replaced) && !threadEnding) UnretiredUiStates = std::move(replaced);
    // Cleared only after the new map is out, so an early return above does not lose the mark.
    TheMidiThreadState().routeStatusChanged = false;
    return true;
}

std::shared_ptr<const RouteEntryUiStateMap> GetRouteEntryUiStates() {
    return RouteEntryUiStates.load(std::memory_order_acquire);
}
