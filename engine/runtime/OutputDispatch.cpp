#include "engine/runtime/OutputDispatch.h"

#include <algorithm>

#include "engine/shaping/ModifierChain.h"
#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiThreadState.h"
#include "engine/runtime/UiRings.h"

namespace {

const std::vector<Korvane::Modifier>* FindChain(const PortModifierMap& map, uint64_t portId) {
    if (map.empty()) return nullptr;  // no hashing for routes without port chains
    const auto found = map.find(portId);
    return found == map.end() ? nullptr : &found->second;
}

bool ChainHasActiveScale(const std::vector<Korvane::Modifier>* chain) {
    if (!chain) return false;
    for (const Korvane::Modifier& modifier : *chain)
        if (modifier.active && modifier.type == Korvane::ModifierType::Scale) return true;
    return false;
}

template <class T>
void AppendBounded(std::vector<T>& list, const T& entry, size_t bound) {
    if (list.size() >= bound)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - bound + 1));
    list.push_back(entry);
}

}  // namespace

void FillRoutingContext(RoutingContext& context, const UmpWords& words) {
    context.controllerNumber = 0;
    context.channel = 0;
    context.controllerValue = 0.0;
    context.noteKey = 255;
    context.polyphonicPressure = false;
    context.pressure = 0.0;
    if (!IsChannelVoice(words)) return;
    const uint8_t opcode = UmpStatus(words);
    context.channel = UmpChannel(words);
    if (opcode == UmpStatusCode::NoteOff || opcode == UmpStatusCode::NoteOn || opcode == UmpStatusCode::PolyPressure)
        context.noteKey = UmpData1(words);
    if (opcode == UmpStatusCode::ControlChange) {
        context.controllerNumber = UmpData1(words);
        context.controllerValue = ReadControlValue(words);
    }
    context.polyphonicPressure = opcode == UmpStatusCode::PolyPressure;
    if (opcode == UmpStatusCode::PolyPressure || opcode == UmpStatusCode::ChannelPressure)
        context.pressure = ReadPressure(words);
}

namespace {

// The port chains of one (input, output) pair, looked up once per output message.
struct PortChains {
    const std::vector<Korvane::Modifier>* input = nullptr;
    const std::vector<Korvane::Modifier>* output = nullptr;
};

PortChains FindPortChains(const Route& route, uint64_t inputPortId, uint64_t outputPortId) {
    return {FindChain(route.inputModifiers, inputPortId), FindChain(route.outputModifiers, outputPortId)};
}

bool HasActiveScale(const Route& route, const PortChains& chains) {
    return ChainHasActiveScale(chains.input) || (route.modifiersActive && ChainHasActiveScale(&route.modifiers)) ||
           ChainHasActiveScale(chains.output);
}

bool RunRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, OutputMessage& message,
                       uint64_t arpeggiatorKey, OutputSink sink, const PortChains& portChains) {
    UmpWords& words = message.words;
    const bool channelVoice = IsChannelVoice(words);
    const uint8_t opcode = channelVoice ? UmpStatus(words) : 0;
    const bool noteMessage = IsNoteMessage(words);
    const bool controlChange = channelVoice && opcode == UmpStatusCode::ControlChange;
    const bool polyPressure = channelVoice && opcode == UmpStatusCode::PolyPressure;
    const bool pressureMessage = polyPressure || (channelVoice && opcode == UmpStatusCode::ChannelPressure);
    double& velocity = message.velocity;
    double& controllerValue = message.controllerValue;
    double& pressure = message.pressure;
    velocity = noteMessage ? ReadNoteVelocity(words) : 0.0;
    controllerValue = controlChange ? ReadControlValue(words) : 0.0;
    pressure = pressureMessage ? ReadPressure(words) : 0.0;
    const bool noteOn = IsNoteOnWithVelocity(words);

    // Output arpeggiators: with a key, only those after the keyed processor on this output. A
    // release they take sends its note-offs to the message's own sink.
    bool afterKey = arpeggiatorKey == 0;
    for (const Korvane::Processor& processor : route.processors) {
        if (processor.sourcePortId != outputPortId) continue;
        if (!afterKey) {
            afterKey = processor.uniqueId == arpeggiatorKey;
            continue;
        }
        if (processor.active && noteMessage &&
            CaptureArpeggiatorNote(route, state, outputPortId, processor, message.note, words, noteOn,
                                   message.timestamp, RoutedNoteOutput(sink)))
            return true;
    }

    if (!channelVoice) return false;

    Korvane::ModifierValues values;
    values.velocity = velocity;
    values.note = (noteMessage || polyPressure) ? UmpData1(words) : Korvane::kNoNote;
    values.channel = UmpChannel(words);
    values.inputIndex = message.note.inputNumber;
    values.isNoteOn = noteOn;
    if (controlChange) {
        values.ccNumber = UmpData1(words);
        values.ccValue = controllerValue;
    }
    if (pressureMessage) values.pressure = pressure;

    const std::vector<Korvane::Modifier>* chains[3] = {
        portChains.input,
        route.modifiersActive ? &route.modifiers : nullptr,
        portChains.output,
    };
    for (const auto* chain : chains) {
        if (!chain || chain->empty()) continue;
        values.globalScaleMask = GlobalScaleMask.load(std::memory_order_relaxed);
        values.globalScaleRoot = GlobalScaleRoot.load(std::memory_order_relaxed);
        Korvane::ApplyModifierChain(*chain, values);
    }

    SetUmpChannel(words, values.channel);
    if (noteMessage) {
        SetUmpData1(words, values.note);
        SetNoteVelocity(words, values.velocity);
        velocity = values.velocity;
    }
    if (controlChange) {
        if (values.ccNumber) SetUmpData1(words, *values.ccNumber);
        if (values.ccValue) controllerValue = *values.ccValue;
        SetControlValue(words, controllerValue);
    }
    if (pressureMessage) {
        if (polyPressure) SetUmpData1(words, values.note);
        if (values.pressure) pressure = *values.pressure;
        SetDataValue(words, pressure);
    }
    return false;
}

// The output stage of a generated note (RoutedNoteOutput): chains, group, delivery.
void ArpeggiatorNoteStage(const Route& route, RouteRuntimeState& state, const Port& output, OutputMessage& message,
                          uint64_t arpeggiatorKey, OutputSink sink) {
    if (ApplyRouteModifiers(route, state, output.uniqueId, message, arpeggiatorKey, sink)) return;
    output.StampGroup(message.words);
    DeliverRoutedEvent(output, route, state, message, sink);
}

}  // namespace

NoteOutput RoutedNoteOutput(OutputSink sink) { return {&ArpeggiatorNoteStage, sink}; }

bool ApplyRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, OutputMessage& message,
                         uint64_t arpeggiatorKey, OutputSink sink) {
    return RunRouteModifiers(route, state, outputPortId, message, arpeggiatorKey, sink,
                             FindPortChains(route, message.note.sourcePortId, outputPortId));
}

bool HasActiveScaleModifier(const Route& route, uint64_t inputPortId, uint64_t outputPortId) {
    return HasActiveScale(route, FindPortChains(route, inputPortId, outputPortId));
}

bool TrackScaledNote(RouteRuntimeState& state, uint64_t outputPortId, uint64_t inputPortId, uint8_t inputChannel,
                     uint8_t inputNote, bool scaleActive, UmpWords& words) {
    if (!IsNoteMessage(words)) return false;
    const bool midi2 = UmpMessageType(words) == 4;
    auto& entries = state.scaledNotes;
    if (IsNoteOnWithVelocity(words)) {
        if (!scaleActive) return false;
        const uint8_t channel = UmpChannel(words);
        const uint8_t note = UmpData1(words);
        for (ScaledNoteEntry& entry : entries) {
            if (entry.outputPortId == outputPortId && entry.inputPortId == inputPortId &&
                entry.inputChannel == inputChannel && entry.inputNote == inputNote && entry.outputChannel == channel &&
                entry.outputNote == note && entry.midi2 == midi2) {
                if (entry.count != 0xFFFFFFFFu) ++entry.count;
                return false;
            }
        }
        AppendBounded(entries,
                      ScaledNoteEntry{outputPortId, inputPortId, inputChannel, inputNote, channel, note, 1, midi2},
                      kMaxScaledNotes);
        return false;
    }
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const ScaledNoteEntry& entry) {
        return entry.outputPortId == outputPortId && entry.inputPortId == inputPortId &&
               entry.inputChannel == inputChannel && entry.inputNote == inputNote && entry.midi2 == midi2;
    });
    if (found == entries.end()) return false;
    const uint8_t channel = found->outputChannel;
    const uint8_t note = found->outputNote;
    if (found->count < 2)
        entries.erase(found);
    else
        --found->count;
    SetUmpChannel(words, channel);
    SetUmpData1(words, note);
    return std::any_of(entries.begin(), entries.end(), [&](const ScaledNoteEntry& entry) {
        return entry.outputPortId == outputPortId && entry.outputChannel == channel && entry.outputNote == note &&
               entry.midi2 == midi2;
    });
}

void DeliverRoutedEvent(const Port& output, const Route& route, RouteRuntimeState& state, OutputMessage& message,
                        OutputSink sink) {
    UmpWords& words = message.words;
    const HeldNote& note = message.note;
    if (IsNoteMessage(words)) {
        const bool noteOn = IsNoteOnWithVelocity(words);
        const bool midi2 = UmpMessageType(words) == 4;
        auto& mappings = state.noteMappings;
        if (noteOn) {
            AppendBounded(mappings,
                          NoteMapping{-1, note.inputNote, note.inputChannel, UmpData1(words), UmpChannel(words),
                                      note.sourcePortId, output.uniqueId, midi2, note.note, note.channel},
                          kMaxNoteMappings);
        } else if (const NoteMapping* found = FindNoteMapping(mappings, note, output.uniqueId, midi2)) {
            SetUmpData1(words, found->outputPitch);
            SetUmpChannel(words, found->outputChannel);
            mappings.erase(mappings.begin() + (found - mappings.data()));
        }
        const double inputVelocity =
            note.midi2 ? note.velocity * 127.0 / 65535.0 : static_cast<double>(Velocity16To7(note.velocity));
        PushVisualizerNoteEvent(UmpData1(words), message.velocity, noteOn, true, output.uniqueId, route.uniqueId,
                                note.note, inputVelocity, note.sourcePortId);
    }
    sink(output, route, state, note.sourcePortId, output.uniqueId, words, message.wordCount, message.timestamp);
}

void DispatchToOutput(const RoutingContext& context, uint64_t outputPortId, UmpWords words, uint64_t wordCount) {
    const Route& route = *context.route;
    if (ContainsId(route.mutedOutputs, outputPortId) && !IsReleaseMessage(words)) return;

    OutputMessage message;
    message.words = words;
    message.wordCount = wordCount;
    message.timestamp = context.timestamp;
    HeldNote& note = message.note;
    note.sourcePortId = context.inputPortId;
    note.inputNumber = context.inputIndex + 1;
    if (IsNoteMessage(words)) {
        note.inputChannel = note.channel = UmpChannel(words);
        note.inputNote = note.note = UmpData1(words);
        note.velocity = NoteVelocity16(words);
        note.midi2 = UmpMessageType(words) == 4;
    }

    RouteRuntimeState& state = *context.state;
    const Port* output = FindPort(*context.ports, outputPortId);
    if (!output || !output->CanSend()) {
        if (IsNoteMessage(words) && !IsNoteOnWithVelocity(words))
            ForgetNoteMapping(state, note, outputPortId, note.midi2);
        return;
    }
    const PortChains chains = FindPortChains(route, context.inputPortId, outputPortId);
    if (RunRouteModifiers(route, state, outputPortId, message, 0, context.sink, chains)) return;
    // The scale flag matters only to note-ons with velocity; others skip the chain scans.
    const bool scaleActive = IsNoteOnWithVelocity(message.words) && HasActiveScale(route, chains);
    if (TrackScaledNote(state, outputPortId, context.inputPortId, note.inputChannel, note.inputNote, scaleActive,
                        message.words)) {
        // The suppressed note-off ends its key all the same: its mapping must not stay behind.
        ForgetNoteMapping(state, note, outputPortId, UmpMessageType(message.words) == 4);
        return;
    }

    if (IsChannelVoice(message.words)) {
        const uint8_t opcode = UmpStatus(message.words);
        if (opcode == UmpStatusCode::ControlChange)
            PushControlChangeEvent(context.controllerNumber, context.channel, context.controllerValue,
                                   message.controllerValue, context.inputPortId, route.uniqueId);
        else if (opcode == UmpStatusCode::PolyPressure || opcode == UmpStatusCode::ChannelPressure)
            PushAftertouchEvent(context.noteKey, context.channel, context.polyphonicPressure, context.pressure,
                                message.pressure, context.inputPortId, route.uniqueId);
    }

    output->StampGroup(message.words);
    DeliverRoutedEvent(*output, route, state, message, context.sink);
}

// ----------------------------------------------------------------------------- stuck notes

namespace {

const Route* FindRoute(const RouteList& routes, uint64_t id) {
    for (const Route& route : routes)
        if (route.uniqueId == id) return &route;
    return nullptr;
}

// The port still takes what its device sends: in the list, available, enabled, an input.
bool InputPresent(const PortList& ports, uint64_t portId) {
    const Port* port = FindPort(ports, portId);
    return port && port->available && port->enabled && port->IsInput();
}

// The note's path is gone: its route (absent or disabled), its output or its input left the
// route, or the input or output port went away.
bool PathGone(const Route* route, const PortList& ports, uint64_t inputPortId, uint64_t outputPortId) {
    if (!route || !route->enabled || !ContainsId(route->outputs, outputPortId) ||
        !ContainsId(route->inputs, inputPortId))
        return true;
    const Port* output = FindPort(ports, outputPortId);
    return !output || !output->CanSend() || !InputPresent(ports, inputPortId);
}

// Keys held from an input that left the route or went away never see their releases: they end
// as if released, and an arpeggiator left with no key ends its notes and starts its pattern over.
// Returns whether any was released.
bool ReleaseKeysOfLostInputs(const Route& route, RouteRuntimeState& state, const PortList& ports, OutputSink sink) {
    bool released = false;
    for (size_t i = 0; i < state.arpeggiators.size(); ++i) {
        auto& held = state.arpeggiators[i].heldNotes;
        const auto lost = [&](const HeldNote& note) {
            return !ContainsId(route.inputs, note.sourcePortId) || !InputPresent(ports, note.sourcePortId);
        };
        if (std::none_of(held.begin(), held.end(), lost)) continue;
        released = true;
        held.erase(std::remove_if(held.begin(), held.end(), lost), held.end());
        if (!held.empty()) {
            state.arpeggiators[i].heldCursor %= held.size();
            continue;
        }
        // The note-offs only append states, so this one stays at i.
        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[i], 0, RoutedNoteOutput(sink));
        ResetArpeggiatorStepPosition(state.arpeggiators[i]);
    }
    return released;
}

// What is sent to the output leaves now.
bool Leaves(const Port* output) { return output && output->CanSend() && Midi::Reaches(*output); }

bool SameOutputNote(const NoteMapping& a, const NoteMapping& b) {
    return a.outputPortId == b.outputPortId && a.outputChannel == b.outputChannel && a.outputPitch == b.outputPitch &&
           a.midi2 == b.midi2;
}

// Stands in for a route no longer in the list. Built before main, on the main thread: a Route
// drawn on the MIDI thread would take an id from the UI thread's generator.
Route RemovedRouteStandIn;

}  // namespace

void ReleaseNotesOfChangedPaths(OutputSink sink) {
    const RouteList& routes = MidiThreadRoutes();
    const PortList& ports = MidiThreadPorts();
    // The generation catches a new list at a reused address; the address catches a list stored
    // after the generation was read.
    MidiThreadState& thread = TheMidiThreadState();
    const uint64_t generation = RoutesSnapshot.Generation();
    const uint64_t portsGeneration = PortsSnapshot.Generation();
    const uint64_t reachGeneration = Midi::ReachGeneration();
    if (generation == thread.releaseSeenGeneration && &routes == thread.releaseSeenRoutes &&
        portsGeneration == thread.releaseSeenPortsGeneration && &ports == thread.releaseSeenPorts &&
        reachGeneration == thread.releaseSeenReachGeneration)
        return;
    thread.releaseSeenGeneration = generation;
    thread.releaseSeenRoutes = &routes;
    thread.releaseSeenPortsGeneration = portsGeneration;
    thread.releaseSeenPorts = &ports;
    thread.releaseSeenReachGeneration = reachGeneration;

    for (auto& [routeId, state] : thread.routeRuntimes) {
        const Route* route = FindRoute(routes, routeId);
        // An arpeggiator may have sent a note-on stamped up to the look-ahead ahead: a note-off at
        // once could overtake it and leave the note sounding.
        uint64_t releaseTimestamp = 0;
        for (const ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators)
            if (arpeggiator.lastNoteOnTimestamp != 0)
                releaseTimestamp = std::max(releaseTimestamp, arpeggiator.lastNoteOnTimestamp + 1);
        // A removed or disabled route's arpeggiators lose their keys' releases; if the route comes
        // back they must not play keys nobody holds. Their sounding notes end with the mappings.
        if ((!route || !route->enabled) && !state.arpeggiators.empty())
            state.arpeggiators.clear();
        else if (route && ReleaseKeysOfLostInputs(*route, state, ports, sink))
            MarkRouteStatusChanged();
        if (state.noteMappings.empty() && state.scaledNotes.empty()) continue;
        auto& mappings = state.noteMappings;
        auto gone = [&](const NoteMapping& m) {
            return m.pathBroke || PathGone(route, ports, m.inputPortId, m.outputPortId);
        };
        if (std::none_of(mappings.begin(), mappings.end(), gone) &&
            std::none_of(state.scaledNotes.begin(), state.scaledNotes.end(), [&](const ScaledNoteEntry& e) {
                return PathGone(route, ports, e.inputPortId, e.outputPortId);
            }))
            continue;
        if (!route) RemovedRouteStandIn.uniqueId = routeId;
        const Route& sinkRoute = route ? *route : RemovedRouteStandIn;

        for (size_t i = 0; i < mappings.size(); ++i) {
            const NoteMapping& mapping = mappings[i];
            if (!gone(mapping)) continue;
            // One note-off per output note, and none while a mapping that stays still sounds it.
            bool skip = false;
            for (size_t k = 0; k < mappings.size() && !skip; ++k) {
                if (k == i || !SameOutputNote(mappings[k], mapping)) continue;
                skip = !gone(mappings[k]) || k < i;
            }
            if (skip) continue;
            const Port* output = FindPort(ports, mapping.outputPortId);
            if (!Leaves(output)) continue;
            const UmpWords words = MakeNotePacket(mapping.midi2, output->group == 255 ? 0 : output->group, false,
                                                  mapping.outputChannel, mapping.outputPitch, 0);
            MarkRouteStatusChanged();  // a send: the route's activity changes
            PushVisualizerNoteEvent(mapping.outputPitch, 0.0, false, true, mapping.outputPortId, routeId,
                                    mapping.inputPitch, 0.0, mapping.inputPortId);
            sink(*output, sinkRoute, state, mapping.inputPortId, mapping.outputPortId, words, mapping.midi2 ? 2 : 1,
                 releaseTimestamp);
        }
        // A note on an output still in the list that cannot send now (unavailable, disabled, or
        // not reached by the back end yet) keeps its mapping, and its note-off goes once what is
        // sent there leaves: the device may have held the note all along, as when the program
        // rather than the device lost the server. Gone from the list, nothing can reach it.
        const auto waits = [&](const NoteMapping& m) {
            const Port* output = FindPort(ports, m.outputPortId);
            return output && !Leaves(output);
        };
        for (NoteMapping& mapping : mappings) {
            if (gone(mapping) && waits(mapping)) mapping.pathBroke = true;
        }
        mappings.erase(std::remove_if(mappings.begin(), mappings.end(),
                                      [&](const NoteMapping& m) { return gone(m) && !waits(m); }),
                       mappings.end());
        state.scaledNotes.erase(std::remove_if(state.scaledNotes.begin(), state.scaledNotes.end(),
                                               [&](const ScaledNoteEntry& e) {
                                                   return PathGone(route, ports, e.inputPortId, e.outputPortId);
                                               }),
                                state.scaledNotes.end());
    }
}
