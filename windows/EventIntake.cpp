/*
 * Turns what other threads have queued into UI state once per pass and keeps the piano sounding
 * the routed notes. ProcessUiEvents empties the rings into reused buffers, ApplyUiEvents folds
 * them into the stores, and FeedPiano runs last because it may build requests from the held notes
 * just updated. The MIDI thread enters through ListenToRoutedNote and writes key requests from a
 * record of its own. The two threads meet in PianoFeedRoute, PianoFeedChanges and
 * PianoNoteRequests, which are atomic; the stores have no lock.
 */
#include "windows/EventIntake.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "audio/PianoPlayback.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/shaping/UiThread.h"
#include "formats/EditorState.h"
#include "formats/Settings.h"
#include "midibackend/Backend.h"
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

// Drops the fraction and keeps the index inside the 128 bins: 64.9 counts in bin 64, -3 in bin 0
// and 200 in bin 127.
size_t VelocityBin(double velocity) { return static_cast<size_t>(std::clamp(velocity, 0.0, 127.0)); }

void Count(VelocityHistogram& histogram, size_t bin) {
    histogram.bins[bin] += 1.0f;
    ++histogram.count;
}

// A match is overwritten where it stands, so the store does not stay in time order: a fresh entry
// may sit in front of older ones. Expiry therefore has to test the whole vector and cannot stop at
// the first young entry.
template <typename Entry, typename Same>
void MergeLatest(std::vector<Entry>& store, const Entry& entry, Same same) {
    auto found = std::find_if(store.begin(), store.end(), [&](const Entry& e) { return same(e, entry); });
    if (found != store.end())
        *found = entry;
    else
        store.push_back(entry);
}

// The limit is inclusive: at nowMs 10000 with ageMs 5000, an entry stamped 5000 goes and one
// stamped 5001 stays.
template <typename Entry>
void DropOlderThan(std::vector<Entry>& store, uint64_t nowMs, uint64_t ageMs) {
    // Signed: an entry stamped after this pass's clock reading is young, not ancient.
    std::erase_if(
        store, [&](const Entry& e) { return static_cast<int64_t>(nowMs) - e.timeMs >= static_cast<int64_t>(ageMs); });
}

// The route whose notes the piano plays, "none" while it does not play, and a count the UI thread
// moves with each change or start of the piano, after which the MIDI thread builds every key again
// at its next routed note. The UI thread writes, the MIDI thread reads with each routed note.
std::atomic<uint64_t> PianoFeedRoute{kNoKeyboardVisualizationRoute};
std::atomic<uint64_t> PianoFeedChanges{0};
// What the UI thread last published there.
uint64_t PublishedPianoRoute = kNoKeyboardVisualizationRoute;

// MIDI thread only.
PianoNoteFeed MidiThreadPianoFeed;

// The note enters the record before the change count is looked at, so a full rebuild already
// includes it. With an unchanged count just this note's key is recomputed, since no other key's
// request can have moved.
void ListenToRoutedNote(uint64_t routeId, uint8_t note, double velocity, bool noteOn) {
    PianoNoteFeed& feed = MidiThreadPianoFeed;
    FeedRoutedNote(feed, routeId, note, velocity, noteOn);
    // Pairs with the release in PublishPianoRoute: seeing the new count means seeing the route
    // stored before it. If the route changes again between these two loads, the count differs at
    // the next note and the keys are built once more.
    const uint64_t changes = PianoFeedChanges.load(std::memory_order_acquire);
    const uint64_t route = PianoFeedRoute.load(std::memory_order_relaxed);
    if (changes != feed.builtForChanges) {
        feed.builtForChanges = changes;
        for (uint8_t key = 0; key < 128; ++key)
            PianoNoteRequests[key].store(PianoRequestOf(feed, key, route), std::memory_order_relaxed);
    } else if (note < 128) {
        PianoNoteRequests[note].store(PianoRequestOf(feed, note, route), std::memory_order_relaxed);
    }
}

void PublishPianoRoute(uint64_t route, bool starting = false) {
    // FeedPiano can pass the same route on each pass. Leaving the count alone then spares the MIDI
    // thread a rebuild of all 128 keys, while a start must move it even for an unchanged route.
    if (route == PublishedPianoRoute && !starting) return;
    PublishedPianoRoute = route;
    PianoFeedRoute.store(route, std::memory_order_relaxed);
    PianoFeedChanges.fetch_add(1, std::memory_order_release);
}

// UI thread only.
PianoStartWatch PianoStartState;

// A selection of 0 means the piano is to play; any other value stops it. Once it runs with an
// unchanged route, this returns early and leaves the requests to the MIDI thread.
void FeedPiano(uint64_t nowMs) {
    const uint64_t selection = CurrentEditorState.onscreenKeyboardPlaybackUniqueId;
    if (selection != 0) {
        PublishPianoRoute(kNoKeyboardVisualizationRoute);
        StopPianoPlaybackWithoutWaiting();
        // Forgets a start that was under way, so the next one is timed from its own first pass.
        PianoStartState = {};
        return;
    }
    // The audio server may take long to answer: the start runs beside the frames, never in one.
    const PianoStart start = RequestPianoPlayback(CurrentSettings.audioDriver, CurrentSettings.audioDevice,
                                                  CurrentSettings.audioBufferSize, CurrentSettings.audioExclusiveMode);
    if (PianoStartNote note = WatchPianoStart(PianoStartState, start, nowMs); !note.text.empty())
        PostLogEntry(note.level, std::move(note.text));
    if (start == PianoStart::Starting) return;
    const bool starting = start == PianoStart::Started;
    if (start == PianoStart::Failed) {
        // kNoEditorId is not 0, so the next pass takes the stopping branch above instead of asking
        // for the failed output again and logging the failure every pass.
        CurrentEditorState.onscreenKeyboardPlaybackUniqueId = kNoEditorId;
        PublishPianoRoute(kNoKeyboardVisualizationRoute);
        return;
    }
    // The MIDI thread sets each key's request as the route sends the note. When the piano starts
    // or the route choice changes, the notes already held are requested from this thread's record
    // once; the MIDI thread builds every key again from its own at its next routed note.
    const uint64_t route = CurrentEditorState.onscreenKeyboardVisualizationRouteUniqueId;
    if (!starting && route == PublishedPianoRoute) return;
    PublishPianoRoute(route, starting);
    const std::array<uint8_t, 128> requests = PianoRequestsFromHeldNotes(KeyboardHeldNotes, route);
    for (size_t i = 0; i < requests.size(); ++i) PianoNoteRequests[i].store(requests[i], std::memory_order_relaxed);
}

uint8_t RequestVelocity(double velocity) { return static_cast<uint8_t>(std::clamp(std::trunc(velocity), 1.0, 127.0)); }

}  // namespace

std::array<uint8_t, 128> PianoRequestsFromHeldNotes(const std::vector<KeyboardHeldNote>& notes, uint64_t routeId) {
    std::array<uint8_t, 128> requests{};
    for (const KeyboardHeldNote& held : notes) {
        // Released notes stay in the list for a while with held false and must not sound; a note
        // above 127 would index past the array.
        if (!held.held || held.note > 127) continue;
        if (routeId != kNoEditorId && held.routeId != routeId) continue;
        requests[held.note] = std::max(requests[held.note], RequestVelocity(held.velocity));
    }
    return requests;
}

// Called with each pass's answer; the watch carries the state between calls. With a start first
// seen at 1000 ms, the pass at 5999 is silent, the one at 6000 warns of 5 seconds, and an answer
// of Started at 8200 reports 7 seconds.
PianoStartNote WatchPianoStart(PianoStartWatch& watch, PianoStart answer, uint64_t nowMs) {
    if (answer == PianoStart::Starting) {
        if (!watch.underWay) watch = {true, nowMs, false};
        if (watch.saidSlow || nowMs - watch.sinceMs < kPianoStartSlowMs) return {};
        watch.saidSlow = true;
        return {LogLevel::Warning, "Piano playback is still starting: the audio output has not answered for " +
                                       std::to_string((nowMs - watch.sinceMs) / 1000) + " seconds."};
    }
    // The copy comes before the reset because the message below needs the old start time and
    // whether the slow warning was given. A start that was never called slow ends without a
    // message.
    const PianoStartWatch ended = watch;
    watch = {};
    if (answer == PianoStart::Failed) return {LogLevel::Warning, "Unable to start piano playback."};
    if (answer == PianoStart::Started && ended.saidSlow)
        return {LogLevel::Info,
                "Piano playback started after " + std::to_string((nowMs - ended.sinceMs) / 1000) + " seconds."};
    return {};
}

// Entries are keyed by note and route together, so two routes holding the same key take two slots
// and release it independently. A note-off without a matching entry changes nothing.
void FeedRoutedNote(PianoNoteFeed& feed, uint64_t routeId, uint8_t note, double velocity, bool noteOn) {
    PianoNoteFeed::Held* const end = feed.held.data() + feed.count;
    PianoNoteFeed::Held* found = std::find_if(
        feed.held.data(), end, [&](const PianoNoteFeed::Held& h) { return h.note == note && h.routeId == routeId; });
    if (!noteOn) {
        // The last entry moves into the gap, which changes the order; PianoRequestOf takes a
        // maximum, so order does not matter to it.
        if (found != end) {
            *found = *(end - 1);
            --feed.count;
        }
        return;
    }
    if (found == end) {
        // With no free slot, found points one past the array, so this must return before the write
        // below. A repeated note-on for a note already recorded still updates its velocity when
        // the record is full.
        if (feed.count == feed.held.size()) return;
        ++feed.count;
    }
    *found = {routeId, note, RequestVelocity(velocity)};
}

// Returns 0 when nobody holds the key. With key 60 held at 90 by one route and at 40 by another,
// releasing the first drops the request to 40, not to silence.
uint8_t PianoRequestOf(const PianoNoteFeed& feed, uint8_t note, uint64_t routeId) {
    uint8_t request = 0;
    for (size_t i = 0; i < feed.count; ++i) {
        const PianoNoteFeed::Held& h = feed.held[i];
        if (h.note != note || (routeId != kNoEditorId && h.routeId != routeId)) continue;
        request = std::max(request, h.velocity);
    }
    return request;
}

void InstallPianoFeed() { SetRoutedNoteListener(&ListenToRoutedNote); }

void ApplyUiEvents(const std::vector<VisualizerNoteEvent>& notes,
                   const std::vector<ControllerActivityEvent>& aftertouch,
                   const std::vector<ControllerActivityEvent>& controlChanges, uint64_t nowMs) {
    CalibrationCapture& calibration = CalibrationAssistantState;
    // Calibration counts unrouted note-ons, whereas the stores below take routed ones, so an event
    // never feeds both.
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
        // Events that are not polyphonic are all kept until they age out; polyphonic ones keep the
        // latest value per controller, channel, port and route.
        if (!e.polyphonic) {
            AftertouchActivityEvents.push_back(e);
            continue;
        }
        MergeLatest(AftertouchActivityEvents, e,
                    [](const ControllerActivityEvent& a, const ControllerActivityEvent& b) {
                        // Both kinds share one store, so the polyphonic test keeps this event from
                        // overwriting an entry of the other kind with equal numbers.
                        return a.polyphonic && a.controller == b.controller && a.channel == b.channel &&
                               a.inputPortId == b.inputPortId && a.routeId == b.routeId;
                    });
    }
    for (const ControllerActivityEvent& e : controlChanges) {
        MergeLatest(ControllerActivityEvents, e,
                    [](const ControllerActivityEvent& a, const ControllerActivityEvent& b) {
                        return a.controller == b.controller && a.channel == b.channel &&
                               a.inputPortId == b.inputPortId && a.routeId == b.routeId;
                    });
    }
    // Events are applied in ring order, so an on and off within one pass leave the note released.
    for (const VisualizerNoteEvent& e : notes) {
        if (!e.routed) continue;
        auto match = std::find_if(KeyboardHeldNotes.begin(), KeyboardHeldNotes.end(), [&](const KeyboardHeldNote& h) {
            return h.note == e.note && h.routeId == e.routeId;
        });
        if (e.noteOn) {
            if (match == KeyboardHeldNotes.end()) {
                KeyboardHeldNotes.push_back({e.note, e.velocity, e.routeId, 0, true});
            } else {
                // A note struck again while its released entry lingers reuses that entry, which
                // keeps one entry per note and route. The old release time is ignored while held
                // is true.
                match->velocity = e.velocity;
                match->held = true;
            }
        } else if (match != KeyboardHeldNotes.end()) {
            match->held = false;
            match->releasedAtMs = nowMs;
        }
    }
    // A note released at 1000 ms is still listed at 1499 and gone at 1500. One released in this
    // pass has age 0 and survives it.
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
        // The lookup creates zeroed histograms at a route's first note. Unlike the lists above,
        // histograms do not age; they grow until ResetVisualizerStores.
        RouteVelocityHistograms& route = RouteVelocityHistogramMap[e.routeId];
        Count(route.unmodified, u);
        Count(route.modified, m);
    }
}

void ProcessUiEvents() {
    KORVANE_ASSERT_UI_THREAD();
    DrainLogQueue();
    Midi::FollowDeviceChanges();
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

    // Reading and zeroing in one atomic step means a drop counted meanwhile is neither lost nor
    // reported twice.
    const uint64_t dropped = EngineEventsDropped.exchange(0);
    if (dropped > 0) {
        PostLogEntry(LogLevel::Warning,
                     "Dropped " + std::to_string(dropped) + " events because the lock-free UI event queue is full.");
    }
    ApplyUiEvents(notes, aftertouch, controlChanges, now);
    FeedPiano(now);
}

// KeyboardHeldNotes is left alone: it records keys that are still down, and FeedPiano may need
// them.
void ResetVisualizerStores() {
    VisualizerNoteEvents.clear();
    AftertouchActivityEvents.clear();
    ControllerActivityEvents.clear();
    UnmodifiedVelocityHistogram = {};
    ModifiedVelocityHistogram = {};
    RouteVelocityHistogramMap.clear();
}
