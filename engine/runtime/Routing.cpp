/*
 * Takes a received message through the routes on the MIDI thread. Clock messages leave early for
 * the external clock; for the rest, notes of changed paths are released first, then each enabled
 * route that passes the filter is tried input by input. There a note may be captured by an input
 * arpeggiator or spread over the outputs by voice splitting, and what remains goes to the route's
 * outputs through the output stage. SendToOutputPort is the direct way to one port, past all of
 * this.
 */
#include "engine/runtime/Routing.h"

#include <algorithm>
#include <vector>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/ExternalClock.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiThreadState.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/UiRings.h"
#include "engine/runtime/VoiceSplitting.h"

namespace {

// The input arpeggiators take their notes here.
bool CaptureInputArpeggiatorNote(const RoutingContext& context, const UmpWords& words) {
    // RoutedNoteOutput is handed along so that the notes the arpeggiator plays pass through the
    // same output stage as directly routed ones.
    return CaptureInputArpeggiatorNote(*context.route, *context.state, context.inputPortId, context.inputIndex, words,
                                       context.timestamp, RoutedNoteOutput(context.sink));
}

// 0-based position of the input in the route's inputs; the inputs' count when it is not there.
uint64_t InputIndexOf(const Route& route, uint64_t inputPortId) {
    const auto found = std::find(route.inputs.begin(), route.inputs.end(), inputPortId);
    return static_cast<uint64_t>(found - route.inputs.begin());
}

// Reused buffers of the voice assignment, so a warmed MIDI thread does not allocate.
VoiceGroups VoiceGroupsBuffer;
// Shared by all routes and refilled for each split note, so its contents must be dispatched before
// the next assignment.
std::vector<VoiceOutputNote> VoiceNotesBuffer;

// The context is taken by value: the input and message fields rewritten for each voice note do not
// reach the caller's copy.
void DispatchVoiceNotes(RoutingContext context, const std::vector<VoiceOutputNote>& notes) {
    for (const VoiceOutputNote& voiceNote : notes) {
        const UmpWords message = MakeNoteMessage(voiceNote.note, voiceNote.noteOn);
        // A note redistributed from another input goes out as that input's note.
        context.inputPortId = voiceNote.note.inputPortId;
        // Must follow the change of inputPortId. If that input has left the route, the index
        // equals the number of inputs.
        context.inputIndex = InputIndexOf(*context.route, context.inputPortId);
        FillRoutingContext(context, message);
        DispatchToOutput(context, voiceNote.outputPortId, message, NoteMessageWordCount(voiceNote.note));
    }
}

}  // namespace

void RouteMidiEvent(uint64_t sourcePortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                    uint64_t routeFilterId, bool reportInput, OutputSink sink) {
    const uint8_t type = UmpMessageType(words);
    // A type 2 packet is one word long and a type 4 packet two; a channel voice message of another
    // length is dropped before its words are read.
    if ((type == 2 && wordCount != 1) || (type == 4 && wordCount != 2)) return;

    const PortList& ports = MidiThreadPorts();

    // The external clock takes the clock messages of routes with a clock input; they take no
    // other routing path.
    if (IsClockMessage(words)) {
        HandleExternalClockMessage(sourcePortId, words, wordCount, timestamp, routeFilterId, sink);
        return;
    }

    const RouteList& routes = MidiThreadRoutes();
    // Notes of routes, outputs or inputs gone since the last event end before anything new.
    ReleaseNotesOfChangedPaths(sink);

    const bool channelVoice = type == 2 || type == 4;
    const uint8_t group = UmpGroup(words);
    const uint8_t opcode = UmpStatus(words);

    // A message filtered to one route does not count as a remote program change. The program is
    // only stored here, for other code to pick up.
    if (channelVoice && opcode == UmpStatusCode::ProgramChange && routeFilterId == kNoId) {
        const uint64_t remoteId = RemoteControlInputPortId.load(std::memory_order_relaxed);
        for (const Port& port : ports) {
            if (port.uniqueId != remoteId) continue;
            if (port.Receives(sourcePortId, group)) {
                PendingRemoteProgram.store(UmpProgram(words), std::memory_order_release);
            }
            // Ends the search at the first port with the remote id, even when that port did not
            // receive the message.
            break;
        }
    }

    const bool noteMessage = IsNoteMessage(words);
    // Reported before the routes are looked at, so a note shows as input even if no route takes it
    // or its input is muted. Only the first receiving port reports it.
    if (reportInput && noteMessage) {
        for (const Port& port : ports) {
            if (!port.Receives(sourcePortId, group)) continue;
            PushVisualizerNoteEvent(UmpData1(words), ReadNoteVelocity(words), opcode == UmpStatusCode::NoteOn, false,
                                    port.uniqueId, kNoId, 0, 0.0, kNoId);
            break;
        }
    }

    const bool release = IsReleaseMessage(words);
    RoutingContext context;
    context.ports = &ports;
    context.timestamp = timestamp;
    context.sink = sink;
    // These fields depend on the message alone and are filled once; route, state and input are set
    // in the loops below.
    FillRoutingContext(context, words);

    for (const Route& route : routes) {
        if (!route.enabled || (routeFilterId != kNoId && routeFilterId != route.uniqueId)) continue;
        RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
        context.route = &route;
        context.state = &state;

        // The loop does not stop at the first match: if several inputs of the route receive the
        // message, it is handled once for each.
        for (size_t i = 0; i < route.inputs.size(); ++i) {
            const uint64_t inputId = route.inputs[i];
            const Port* port = FindPort(ports, inputId);
            if (port == nullptr || !port->Receives(sourcePortId, group)) continue;
            // Releases pass a muted input, so a note started before the mute can still end.
            if (!release &&
                std::find(route.mutedInputs.begin(), route.mutedInputs.end(), inputId) != route.mutedInputs.end())
                continue;

            context.inputPortId = inputId;
            context.inputIndex = i;

            // Comes before voice splitting and the outputs, because a captured note must not also
            // sound directly.
            if (noteMessage && CaptureInputArpeggiatorNote(context, words)) continue;

            // Only notes are split; a control change on such a route falls through to the loop
            // over all outputs. One incoming note may yield several output notes, including ones
            // that came from other inputs.
            if (route.voiceSplitting != VoiceSplitting::None && noteMessage) {
                const IncomingVoiceNote incoming = MakeIncomingVoiceNote(state, inputId, words);
                GroupOutputsByVoice(route, VoiceGroupsBuffer);
                AssignVoices(state, VoiceGroupsBuffer, incoming.note, route.voiceSplitting, incoming.noteOn,
                             VoiceMemoryTimeMs(), static_cast<int64_t>(Korvane::SteadyClockMs()), VoiceNotesBuffer);
                DispatchVoiceNotes(context, VoiceNotesBuffer);
                FillRoutingContext(context, words);
                continue;
            }

            // Splitting has been turned off while its voices are still marked active: the notes
            // they hand back go out before the current message.
            if (route.voiceSplitting == VoiceSplitting::None && state.voicesActive) {
                DispatchVoiceNotes(context, TakeSoundingVoices(state));
                context.inputPortId = inputId;
                FillRoutingContext(context, words);
            }
            // Each call gets its own copy of the words, so what one output's chains change does
            // not carry over to the next.
            for (const uint64_t outputId : route.outputs) DispatchToOutput(context, outputId, words, wordCount);
        }
    }
}

// The route is the caller's and may be older than the current snapshot, while the ports are the
// MIDI thread's current ones. An output not listed in the route, or without a port that can send,
// drops the message silently.
void SendToOutputPort(const Route& route, uint64_t outputPortId, const UmpWords& words) {
    if (std::find(route.outputs.begin(), route.outputs.end(), outputPortId) == route.outputs.end()) return;
    // The first usable port of the id counts.
    const PortList& ports = MidiThreadPorts();
    const auto port = std::find_if(ports.begin(), ports.end(),
                                   [&](const Port& p) { return p.uniqueId == outputPortId && p.CanSend(); });
    if (port == ports.end()) return;
    RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
    // Stamping the port's group changes the words, so it works on a copy and leaves the caller's
    // message as it was.
    UmpWords sent = words;
    port->StampGroup(sent);
    Midi::SendUmp(*port, state, kNoId, outputPortId, sent, UmpWordCount(sent), 0);
}
