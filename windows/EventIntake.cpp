#include "windows/EventIntake.h"

#include <algorithm>
#include <cmath>

#include "audio/PianoPlayback.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/shaping/UiThread.h"
#include "formats/EditorState.h"
#include "formats/Settings.h"
#include "midi/Backend.h"
#include "midi/Connections.h"
#include "midi/Ports.h"
#include "services/Log.h"

std::vector<VisualizerNoteEvent> VisualizerNoteEvents;
std::vector<ControllerActivityEvent> ControllerActivityEvents;
std::vector<ControllerActivityEvent> AftertouchActivityEvents;
VelocityHistogram UnmodifiedVelocityHistogram;
VelocityHistogram ModifiedVelocityHistogram;
std::unordered_map<uint64_t, RouteVelocityHistograms> RouteVelocityHistogramMap;
std::vector<KeyboardHeldNote> KeyboardHeldNotes;
CalibrationCapture CalibrationAssistantState;

namespace {

size_t VelocityBin(double velocity) { return static_cast<size_t>(std::clamp(velocity, 0.0, 127.0)); }

void Count(VelocityHistogram& histogram, size_t bin) {
    histogram.bins[bin] += 1.0f;
    ++histogram.count;
}

template <typename Entry, typename Same>
void MergeLatest(std::vector<Entry>& store, const Entry& entry, Same same) {
    auto found = std::find_if(store.begin(), store.end(), [&](const Entry& e) { return same(e, entry); });
    if (found != store.end()) *found = entry;
    else store.push_back(entry);
}

template <typename Entry>
void DropOlderThan(std::vector<Entry>& store, uint64_t nowMs, uint64_t ageMs) {
    // Signed: an entry stamped after this pass's clock reading is young, not ancient.
    std::erase_if(store, [&](const Entry& e) {
        return static_cast<int64_t>(nowMs) - e.timeMs >= static_cast<int64_t>(ageMs);
    });
}

void FeedPiano() {
    const uint64_t selection = CurrentEditorState.onscreenKeyboardPlaybackUniqueId;
    if (selection != 0) {
        StopPianoPlayback();
        return;
    }
    if (!StartPianoPlayback(CurrentSettings.audioDriver, CurrentSettings.audioDevice, CurrentSettings.audioBufferSize,
                            CurrentSettings.audioExclusiveMode)) {
        PostLogEntry(LogLevel::Warning, "Unable to start piano playback.");
        CurrentEditorState.onscreenKeyboardPlaybackUniqueId = kNoEditorId;
        return;
    }
    const std::array<uint8_t, 128> requests =
        PianoRequestsFromHeldNotes(KeyboardHeldNotes, CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId);
    for (size_t i = 0; i < requests.size(); ++i) PianoNoteRequests[i].store(requests[i], std::memory_order_relaxed);
}

}  // namespace

std::array<uint8_t, 128> PianoRequestsFromHeldNotes(const std::vector<KeyboardHeldNote>& notes, uint64_t routeId) {
    std::array<uint8_t, 128> requests{};
    for (const KeyboardHeldNote& held : notes) {
        if (!held.held || held.note > 127) continue;
        if (routeId != kNoEditorId && held.routeId != routeId) continue;
        const double truncated = std::trunc(held.velocity);
        const uint8_t v = static_cast<uint8_t>(std::clamp(truncated, 1.0, 127.0));
        requests[held.note] = std::max(requests[held.note], v);
    }
    return requests;
}

void ApplyUiEvents(const std::vector<VisualizerNoteEvent>& notes,
                   const std::vector<ControllerActivityEvent>& aftertouch,
                   const std::vector<ControllerActivityEvent>& controlChanges, uint64_t nowMs) {
    CalibrationCapture& calibration = CalibrationAssistantState;
    if (calibration.open && calibration.step == 1) {
        for (const VisualizerNoteEvent& e : notes) {
            // Only what the chosen port itself received: routed copies and other ports do not count.
            if (e.routed || !e.noteOn || e.portId != calibration.inputPortId) continue;
            calibration.histogram[VelocityBin(e.velocity)] += 1.0f;
            ++calibration.sampleCount;
        }
    }
    for (const VisualizerNoteEvent& e : notes)
        if (e.routed && e.noteOn) VisualizerNoteEvents.push_back(e);
    for (const ControllerActivityEvent& e : aftertouch) {
        if (!e.polyphonic) {
            AftertouchActivityEvents.push_back(e);
            continue;
        }
        MergeLatest(AftertouchActivityEvents, e, [](const ControllerActivityEvent& a, const ControllerActivityEvent& b) {
            return a.polyphonic && a.controller == b.controller && a.channel == b.channel &&
                   a.inputPortId == b.inputPortId && a.routeId == b.routeId;
        });
    }
    for (const ControllerActivityEvent& e : controlChanges) {
        MergeLatest(ControllerActivityEvents, e, [](const ControllerActivityEvent& a, const ControllerActivityEvent& b) {
            return a.controller == b.controller && a.channel == b.channel && a.inputPortId == b.inputPortId &&
                   a.routeId == b.routeId;
        });
    }
    for (const VisualizerNoteEvent& e : notes) {
        if (!e.routed) continue;
        auto match = std::find_if(KeyboardHeldNotes.begin(), KeyboardHeldNotes.end(), [&](const KeyboardHeldNote& h) {
            return h.note == e.note && h.routeId == e.routeId;
        });
        if (e.noteOn) {
            if (match == KeyboardHeldNotes.end()) {
                KeyboardHeldNotes.push_back({e.note, e.velocity, e.routeId, 0, true});
            } else {
                match->velocity = e.velocity;
                match->held = true;
            }
        } else if (match != KeyboardHeldNotes.end()) {
            match->held = false;
            match->releasedAtMs = nowMs;
        }
    }
    std::erase_if(KeyboardHeldNotes,
                  [&](const KeyboardHeldNote& h) { return !h.held && nowMs - h.releasedAtMs >= 500; });
    DropOlderThan(VisualizerNoteEvents, nowMs, 5000);
    DropOlderThan(AftertouchActivityEvents, nowMs, 5000);
    DropOlderThan(ControllerActivityEvents, nowMs, 5000);
    for (const VisualizerNoteEvent& e : notes) {
        if (!e.routed || !e.noteOn) continue;
        const size_t u = VelocityBin(e.inputVelocity);
        const size_t m = VelocityBin(e.velocity);
        Count(UnmodifiedVelocityHistogram, u);
        Count(ModifiedVelocityHistogram, m);
        RouteVelocityHistograms& route = RouteVelocityHistogramMap[e.routeId];
        Count(route.unmodified, u);
        Count(route.modified, m);
    }
}

void ProcessUiEvents() {
    KORVANE_ASSERT_UI_THREAD();
    DrainLogQueue();
    if (Midi::DevicesChangedFlag.load()) {
        Midi::RefreshPorts();
        Midi::UpdateConnections();
        Midi::DevicesChangedFlag.store(false);
    }
    const uint64_t now = Korvane::SteadyClockWholeMs();

    // The rings' pass buffers keep their capacity, so a pass without events allocates nothing.
    static std::vector<VisualizerNoteEvent> notes;
    static std::vector<ControllerActivityEvent> aftertouch;
    static std::vector<ControllerActivityEvent> controlChanges;
    notes.clear();
    aftertouch.clear();
    controlChanges.clear();
    VisualizerNoteEvent note;
    while (TakeNoteEvent(note)) notes.push_back(note);
    ControllerActivityEvent activity;
    while (TakeAftertouchEvent(activity)) aftertouch.push_back(activity);
    while (TakeControlChangeEvent(activity)) controlChanges.push_back(activity);

    const uint64_t dropped = EngineEventsDropped.exchange(0);
    if (dropped > 0) {
        PostLogEntry(LogLevel::Warning, "Dropped " + std::to_string(dropped) +
                                            " events because the lock-free UI event queue is full.");
    }
    ApplyUiEvents(notes, aftertouch, controlChanges, now);
    FeedPiano();
}

void ResetVisualizerStores() {
    VisualizerNoteEvents.clear();
    AftertouchActivityEvents.clear();
    ControllerActivityEvents.clear();
    UnmodifiedVelocityHistogram = {};
    ModifiedVelocityHistogram = {};
    RouteVelocityHistogramMap.clear();
}
