/*
 * Packs a received message into an event for the MIDI queue, and stamps the time of a send into
 * the route state. A timing clock goes through the first path like other messages and is left out
 * of the second.
 */
#include "midibackend/Traffic.h"

#include <utility>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/RouteRuntime.h"

namespace Midi {

namespace {

bool IsTimingClock(const UmpWords& words) {
    return IsClockMessage(words) && UmpStatusByte(words) == kTimingClockStatus;
}

}  // namespace

bool PostInputMessage(uint64_t sourceId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                      bool reportInput) {
    MidiEvent event;
    event.kind = MidiEventKind::InputMessage;
    event.sourcePortId = sourceId;
    event.words = words;
    event.wordCount = wordCount;
    event.timestamp = timestamp;
    event.routeFilterId = kNoId;
    event.reportInput = reportInput;
    event.sink = &SendToEndpoint;
    return PostMidiEvent(std::move(event));
}

void RecordSendActivity(RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId, const UmpWords& words) {
    // MIDI clocks come 24 to the quarter note, so counting them would show activity while nothing
    // is played.
    if (IsTimingClock(words)) return;
    const auto now = static_cast<uint64_t>(Korvane::SteadyClockMs());
    state.lastActivityMs = now;
    state.inputActivity[sourcePortId] = now;
    state.outputActivity[outputPortId] = now;
}

}  // namespace Midi
