#include "engine/runtime/Routing.h"

#include <algorithm>
#include <vector>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/ExternalClock.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/runtime/UiRings.h"
#include "engine/runtime/VoiceSplitting.h"

namespace {

// The external clock takes the clock messages of routes with a clock input; they take no other
// routing path.
void HandleClockMessage(uint64_t sourcePortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                        uint64_t routeFilterId, OutputSink sink) {
    HandleExternalClockMessage(sourcePortId, words, wordCount, timestamp, routeFilterId, sink);
}

// The input arpeggiators take their notes here.
bool CaptureInputArpeggiatorNote(const RoutingContext& context, const UmpWords& words) {
    return CaptureInputArpeggiatorNote(*context.route, *context.state, context.inputPortId, context.inputIndex, words,
                                       context.timestamp, context.sink);
}

bool GroupMatches(const Port& port, uint8_t group) { return port.group == 255 || port.group == group; }

bool IsReceivingPort(const Port& port, uint64_t endpointHash, uint8_t group) {
    return port.available && port.enabled && port.endpointHash == endpointHash && port.IsInput() &&
           GroupMatches(port, group);
}

// Reused buffers of the voice assignment, so a warmed MIDI thread does not allocate.
VoiceGroups VoiceGroupsBuffer;
std::vector<VoiceOutputNote> VoiceNotesBuffer;

void DispatchVoiceNotes(RoutingContext context, const std::vector<VoiceOutputNote>& notes) {
    for (const VoiceOutputNote& voiceNote : notes) {
        const UmpWords message = MakeNoteMessage(voiceNote.note, voiceNote.noteOn);
        context.inputPortId = voiceNote.note.inputPortId;
        FillRoutingContext(context, message);
        DispatchToOutput(context, voiceNote.outputPortId, message, NoteMessageWordCount(voiceNote.note));
    }
}

}  // namespace

void RouteMidiEvent(uint64_t sourcePortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                    uint64_t routeFilterId, bool reportInput, OutputSink sink) {
    const uint8_t type = UmpMessageType(words);
    if ((type == 2 && wordCount != 1) || (type == 4 && wordCount != 2)) return;

    const PortList& ports = MidiThreadPorts();

    if (type == 1) {
        const uint8_t status = static_cast<uint8_t>((words[0] >> 16) & 0xFF);
        if (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC) {
            HandleClockMessage(sourcePortId, words, wordCount, timestamp, routeFilterId, sink);
            return;
        }
    }

    const RouteList& routes = MidiThreadRoutes();
    // Notes of routes, outputs or inputs gone since the last event end before anything new.
    ReleaseNotesOfChangedRoutes(sink);

    const bool channelVoice = type == 2 || type == 4;
    const uint8_t group = UmpGroup(words);
    const uint8_t opcode = UmpStatus(words);

    if (channelVoice && opcode == UmpStatusCode::ProgramChange && routeFilterId == kNoId) {
        const uint64_t remoteId = RemoteControlInputPortId.load(std::memory_order_relaxed);
        for (const Port& port : ports) {
            if (port.uniqueId != remoteId) continue;
            if (IsReceivingPort(port, sourcePortId, group)) {
                const int32_t program = type == 2 ? UmpData1(words) : static_cast<int32_t>((words[1] >> 24) & 0x7F);
                PendingRemoteProgram.store(program, std::memory_order_release);
            }
            break;
        }
    }

    const bool noteMessage = IsNoteMessage(words);
    if (reportInput && noteMessage) {
        for (const Port& port : ports) {
            if (!IsReceivingPort(port, sourcePortId, group)) continue;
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
    FillRoutingContext(context, words);

    for (const Route& route : routes) {
        if (!route.enabled || (routeFilterId != kNoId && routeFilterId != route.uniqueId)) continue;
        RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
        context.route = &route;
        context.state = &state;

        for (size_t i = 0; i < route.inputs.size(); ++i) {
            const uint64_t inputId = route.inputs[i];
            const auto port = std::find_if(ports.begin(), ports.end(), [&](const Port& p) { return p.uniqueId == inputId; });
            if (port == ports.end() || !IsReceivingPort(*port, sourcePortId, group)) continue;
            if (!release && std::find(route.mutedInputs.begin(), route.mutedInputs.end(), inputId) != route.mutedInputs.end())
                continue;

            context.inputPortId = inputId;
            context.inputIndex = i;

            if (noteMessage && CaptureInputArpeggiatorNote(context, words)) continue;

            if (route.voiceSplitting != VoiceSplitting::None && noteMessage) {
                const IncomingVoiceNote incoming = MakeIncomingVoiceNote(state, inputId, words);
                GroupOutputsByVoice(route, VoiceGroupsBuffer);
                AssignVoices(state, VoiceGroupsBuffer, incoming.note, route.voiceSplitting, incoming.noteOn,
                             VoiceMemoryTimeMs(), static_cast<int64_t>(Korvane::SteadyClockMs()), VoiceNotesBuffer);
                DispatchVoiceNotes(context, VoiceNotesBuffer);
                FillRoutingContext(context, words);
                continue;
            }

            if (route.voiceSplitting == VoiceSplitting::None && state.voicesActive) {
                DispatchVoiceNotes(context, TakeSoundingVoices(state));
                context.inputPortId = inputId;
                FillRoutingContext(context, words);
            }
            for (const uint64_t outputId : route.outputs) DispatchToOutput(context, outputId, words, wordCount);
        }
    }
}
