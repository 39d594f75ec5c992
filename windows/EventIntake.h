// The UI thread's intake of what other threads hand to the user interface: the log queue, device
// changes, the engine's three event rings, and the UI-side stores built from them (recent notes,
// controller and aftertouch activity, velocity histograms, held notes, the piano's requests).
// UI thread only; the stores live for the whole run and are never saved.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/PianoPlayback.h"
#include "engine/runtime/UiRings.h"
#include "services/LogQueue.h"
#include "ui/HeldNotes.h"

struct VelocityHistogram {
    std::array<float, 128> bins{};
    uint32_t count = 0;
};

struct RouteVelocityHistograms {
    VelocityHistogram unmodified;
    VelocityHistogram modified;
};

struct CalibrationCapture {
    bool open = false;
    uint64_t routeId = ~0ull;
    uint64_t modifierId = ~0ull;
    uint64_t inputPortId = ~0ull;
    std::array<float, 128> histogram{};
    uint32_t sampleCount = 0;
    uint64_t levelIndex = 0;
    std::vector<uint8_t> capturedVelocities;
    int step = 0;        // 0 choose the port, 1 capturing, 2 complete
    int curveType = -1;  // the modifier's curve type when the run started; a change ends the run
};

extern std::vector<VisualizerNoteEvent> VisualizerNoteEvents;
extern std::vector<ControllerActivityEvent> ControllerActivityEvents;
extern std::vector<ControllerActivityEvent> AftertouchActivityEvents;
extern VelocityHistogram UnmodifiedVelocityHistogram;
extern VelocityHistogram ModifiedVelocityHistogram;
extern std::unordered_map<uint64_t, RouteVelocityHistograms> RouteVelocityHistogramMap;
extern std::vector<KeyboardHeldNote> KeyboardHeldNotes;
extern CalibrationCapture CalibrationAssistantState;

// Once per main-loop pass, shown or hidden, before the frame.
void ProcessUiEvents();

// The steps after the rings are drained, for a pass's events at time nowMs (the tests' seam).
void ApplyUiEvents(const std::vector<VisualizerNoteEvent>& notes,
                   const std::vector<ControllerActivityEvent>& aftertouch,
                   const std::vector<ControllerActivityEvent>& controlChanges, uint64_t nowMs);

// The 128 piano requests from the held notes: the loudest held note per key, velocity truncated
// and clamped to 1..127; only the given route's notes unless it is all bits set (every route).
std::array<uint8_t, 128> PianoRequestsFromHeldNotes(const std::vector<KeyboardHeldNote>& notes, uint64_t routeId);

// The piano's own record of what the routes hold, kept by the MIDI thread from each routed note
// as it is sent, so a key sounds without waiting for the UI thread's next pass over the ring. The
// same rule as PianoRequestsFromHeldNotes; a note-on beyond the capacity is not played.
struct PianoNoteFeed {
    struct Held {
        uint64_t routeId = 0;
        uint8_t note = 0;
        uint8_t velocity = 0;  // the request: truncated, 1..127
    };
    static constexpr size_t kCapacity = 512;
    std::array<Held, kCapacity> held{};
    size_t count = 0;
    uint64_t builtForChanges = 0;  // the UI's count of piano changes when every key was last built
};
// One routed note, as the note ring would enter it (noteOn only with velocity above 0).
void FeedRoutedNote(PianoNoteFeed& feed, uint64_t routeId, uint8_t note, double velocity, bool noteOn);
// The request of one key: the loudest held note of the chosen route (all bits set: every route).
uint8_t PianoRequestOf(const PianoNoteFeed& feed, uint8_t note, uint64_t routeId);
// What the log says of a start of the piano, from the answers of RequestPianoPlayback once a pass:
// a start still under way after kPianoStartSlowMs says so once (the key presses meanwhile are not
// heard), and then that it started; a failed start always says so.
inline constexpr uint64_t kPianoStartSlowMs = 5000;
struct PianoStartWatch {
    bool underWay = false;
    uint64_t sinceMs = 0;  // the pass that first found it under way
    bool saidSlow = false;
};
struct PianoStartNote {
    LogLevel level = LogLevel::Info;
    std::string text;  // empty: nothing to say
};
PianoStartNote WatchPianoStart(PianoStartWatch& watch, PianoStart answer, uint64_t nowMs);

// Start-up, before the MIDI thread runs: from then on the MIDI thread sets the piano's requests
// itself for every routed note; the UI thread only chooses the route and starts and stops the piano.
void InstallPianoFeed();

// The visualiser's reset: empties the lists and every histogram together.
void ResetVisualizerStores();
