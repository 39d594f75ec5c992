#include "engine/runtime/OutputDispatch.h"

#include <algorithm>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiThread.h"
#include "engine/shaping/ModifierChain.h"
#include "engine/runtime/UiRings.h"

namespace {

bool IsChannelVoice(const UmpWords& words) {
    const uint8_t type = UmpMessageType(words);
    return type == 2 || type == 4;
}

void SetData1(UmpWords& words, uint8_t value) { words[0] = (words[0] & ~0x7F00u) | (uint32_t(value & 0x7F) << 8); }
void SetChannel(UmpWords& words, uint8_t channel) {
    words[0] = (words[0] & ~0x000F0000u) | (uint32_t(channel & 0xF) << 16);
}

bool Contains(const std::vector<uint64_t>& ids, uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

const Port* FindPort(const PortList& ports, uint64_t id) {
    for (const Port& port : ports)
        if (port.uniqueId == id) return &port;
    return nullptr;
}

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

// The output arpeggiators take their notes here. The chains carry no sink; the program's only
// sink takes the note-offs of a release.
bool CaptureOutputArpeggiatorNote(const Route& route, RouteRuntimeState& state, uint64_t outputPortId,
                                  const Korvane::Processor& processor, const HeldNote& note, const UmpWords& words,
                                  bool noteOn, uint64_t timestamp) {
    return CaptureArpeggiatorNote(route, state, outputPortId, processor, note, words, noteOn, timestamp,
                                  &SendToEndpoint);
}

template <class T>
void AppendBounded(std::vector<T>& list, const T& entry, size_t bound) {
    if (list.size() >= bound) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - bound + 1));
    list.push_back(entry);
}

UmpWords MakeNoteOff(const NoteMapping& mapping, uint8_t group) {
    if (mapping.midi2)
        return {(4u << 28) | (uint32_t(group & 0xF) << 24) | (0x8u << 20) | (uint32_t(mapping.outputChannel & 0xF) << 16) |
                    (uint32_t(mapping.outputPitch & 0x7F) << 8),
                0, 0, 0};
    return MakeMidi1Packet(group, UmpStatusCode::NoteOff, mapping.outputChannel, mapping.outputPitch, 0);
}

}  // namespace

bool IsNoteMessage(const UmpWords& words) {
    if (!IsChannelVoice(words)) return false;
    const uint8_t opcode = UmpStatus(words);
    return opcode == UmpStatusCode::NoteOff || opcode == UmpStatusCode::NoteOn;
}

bool IsNoteOnWithVelocity(const UmpWords& words) {
    if (!IsChannelVoice(words) || UmpStatus(words) != UmpStatusCode::NoteOn) return false;
    return UmpMessageType(words) == 4 ? (words[1] >> 16) != 0 : UmpData2(words) != 0;
}

bool IsReleaseMessage(const UmpWords& words) {
    if (!IsChannelVoice(words)) return false;
    const bool midi2 = UmpMessageType(words) == 4;
    switch (UmpStatus(words)) {
        case UmpStatusCode::NoteOff: return true;
        case UmpStatusCode::NoteOn: return midi2 ? (words[1] >> 16) == 0 : UmpData2(words) == 0;
        case UmpStatusCode::PolyPressure: return midi2 ? words[1] == 0 : UmpData2(words) == 0;
        case UmpStatusCode::ChannelPressure: return midi2 ? words[1] == 0 : UmpData1(words) == 0;
        case UmpStatusCode::ControlChange: {
            const uint8_t controller = UmpData1(words);
            if (controller != 64 && controller != 66 && controller != 69) return false;
            return midi2 ? words[1] == 0 : UmpData2(words) == 0;
        }
        default: return false;
    }
}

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

bool RunRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, const HeldNote& note,
                       UmpWords& words, uint64_t inputNumber, uint64_t arpeggiatorKey, uint64_t timestamp,
                       double& velocity, double& controllerValue, double& pressure, const PortChains& portChains) {
    const bool channelVoice = IsChannelVoice(words);
    const uint8_t opcode = channelVoice ? UmpStatus(words) : 0;
    const bool noteMessage = IsNoteMessage(words);
    const bool controlChange = channelVoice && opcode == UmpStatusCode::ControlChange;
    const bool polyPressure = channelVoice && opcode == UmpStatusCode::PolyPressure;
    const bool pressureMessage = polyPressure || (channelVoice && opcode == UmpStatusCode::ChannelPressure);
    velocity = noteMessage ? ReadNoteVelocity(words) : 0.0;
    controllerValue = controlChange ? ReadControlValue(words) : 0.0;
    pressure = pressureMessage ? ReadPressure(words) : 0.0;
    const bool noteOn = IsNoteOnWithVelocity(words);

    // Output arpeggiators: with a key, only those after the keyed processor on this output.
    bool afterKey = arpeggiatorKey == 0;
    for (const Korvane::Processor& processor : route.processors) {
        if (processor.sourcePortId != outputPortId) continue;
        if (!afterKey) {
            afterKey = processor.uniqueId == arpeggiatorKey;
            continue;
        }
        if (processor.active && noteMessage &&
            CaptureOutputArpeggiatorNote(route, state, outputPortId, processor, note, words, noteOn, timestamp))
            return true;
    }

    if (!channelVoice) return false;

    Korvane::ModifierValues values;
    values.velocity = velocity;
    values.note = (noteMessage || polyPressure) ? UmpData1(words) : Korvane::kNoNote;
    values.channel = UmpChannel(words);
    values.inputIndex = inputNumber;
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

    SetChannel(words, values.channel);
    if (noteMessage) {
        SetData1(words, values.note);
        SetNoteVelocity(words, values.velocity);
        velocity = values.velocity;
    }
    if (controlChange) {
        if (values.ccNumber) SetData1(words, *values.ccNumber);
        if (values.ccValue) controllerValue = *values.ccValue;
        SetControlValue(words, controllerValue);
    }
    if (pressureMessage) {
        if (polyPressure) SetData1(words, values.note);
        if (values.pressure) pressure = *values.pressure;
        SetDataValue(words, pressure);
    }
    return false;
}

}  // namespace

bool ApplyRouteModifiers(const Route& route, RouteRuntimeState& state, uint64_t outputPortId, const HeldNote& note,
                         UmpWords& words, uint64_t inputNumber, uint64_t arpeggiatorKey, uint64_t timestamp,
                         double& velocity, double& controllerValue, double& pressure) {
    return RunRouteModifiers(route, state, outputPortId, note, words, inputNumber, arpeggiatorKey, timestamp, velocity,
                             controllerValue, pressure, FindPortChains(route, note.sourcePortId, outputPortId));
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
        AppendBounded(entries, ScaledNoteEntry{outputPortId, inputPortId, inputChannel, inputNote, channel, note, 1, midi2},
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
    if (found->count < 2) entries.erase(found);
    else --found->count;
    SetChannel(words, channel);
    SetData1(words, note);
    return std::any_of(entries.begin(), entries.end(), [&](const ScaledNoteEntry& entry) {
        return entry.outputPortId == outputPortId && entry.outputChannel == channel && entry.outputNote == note &&
               entry.midi2 == midi2;
    });
}

void DeliverRoutedEvent(const Port& output, const Route& route, RouteRuntimeState& state, uint64_t inputPortId,
                        uint64_t outputPortId, UmpWords& words, uint64_t wordCount, uint64_t timestamp,
                        const HeldNote& note, double velocity, OutputSink sink) {
    if (IsNoteMessage(words)) {
        const bool noteOn = IsNoteOnWithVelocity(words);
        const bool midi2 = UmpMessageType(words) == 4;
        auto& mappings = state.noteMappings;
        if (noteOn) {
            AppendBounded(mappings,
                          NoteMapping{-1, note.inputNote, note.inputChannel, UmpData1(words), UmpChannel(words),
                                      inputPortId, outputPortId, midi2},
                          kMaxNoteMappings);
        } else {
            const auto found = std::find_if(mappings.begin(), mappings.end(), [&](const NoteMapping& mapping) {
                return mapping.inputPitch == note.inputNote && mapping.inputChannel == note.inputChannel &&
                       mapping.inputPortId == inputPortId && mapping.outputPortId == outputPortId &&
                       mapping.midi2 == midi2;
            });
            if (found != mappings.end()) {
                SetData1(words, found->outputPitch);
                SetChannel(words, found->outputChannel);
                mappings.erase(found);
            }
        }
        const double inputVelocity = note.midi2 ? note.velocity * 127.0 / 65535.0
                                                : static_cast<double>(Velocity16To7(note.velocity));
        PushVisualizerNoteEvent(UmpData1(words), velocity, noteOn, true, outputPortId, route.uniqueId, note.note,
                                inputVelocity, note.sourcePortId);
    }
    sink(output, route, state, inputPortId, outputPortId, words, wordCount, timestamp);
}

void DispatchToOutput(const RoutingContext& context, uint64_t outputPortId, UmpWords words, uint64_t wordCount) {
    const Route& route = *context.route;
    if (Contains(route.mutedOutputs, outputPortId) && !IsReleaseMessage(words)) return;
    const Port* output = FindPort(*context.ports, outputPortId);
    if (!output || !output->available || !output->enabled || !output->IsOutput()) return;

    HeldNote note;
    note.sourcePortId = context.inputPortId;
    note.inputNumber = context.inputIndex + 1;
    if (IsNoteMessage(words)) {
        note.inputChannel = note.channel = UmpChannel(words);
        note.inputNote = note.note = UmpData1(words);
        note.velocity = NoteVelocity16(words);
        note.midi2 = UmpMessageType(words) == 4;
    }

    double velocity = 0.0;
    double controllerValue = 0.0;
    double pressure = 0.0;
    RouteRuntimeState& state = *context.state;
    const PortChains chains = FindPortChains(route, context.inputPortId, outputPortId);
    if (RunRouteModifiers(route, state, outputPortId, note, words, context.inputIndex + 1, 0, context.timestamp,
                          velocity, controllerValue, pressure, chains))
        return;
    // The scale flag matters only to note-ons with velocity; others skip the chain scans.
    const bool scaleActive = IsNoteOnWithVelocity(words) && HasActiveScale(route, chains);
    if (TrackScaledNote(state, outputPortId, context.inputPortId, note.inputChannel, note.inputNote, scaleActive,
                        words)) {
        // The suppressed note-off ends its key all the same: its mapping must not stay behind.
        const bool midi2 = UmpMessageType(words) == 4;
        auto& mappings = state.noteMappings;
        const auto found = std::find_if(mappings.begin(), mappings.end(), [&](const NoteMapping& mapping) {
            return mapping.inputPitch == note.inputNote && mapping.inputChannel == note.inputChannel &&
                   mapping.inputPortId == context.inputPortId && mapping.outputPortId == outputPortId &&
                   mapping.midi2 == midi2;
        });
        if (found != mappings.end()) mappings.erase(found);
        return;
    }

    if (IsChannelVoice(words)) {
        const uint8_t opcode = UmpStatus(words);
        if (opcode == UmpStatusCode::ControlChange)
            PushControlChangeEvent(context.controllerNumber, context.channel, context.controllerValue, controllerValue,
                                   context.inputPortId, route.uniqueId);
        else if (opcode == UmpStatusCode::PolyPressure || opcode == UmpStatusCode::ChannelPressure)
            PushAftertouchEvent(context.noteKey, context.channel, context.polyphonicPressure, context.pressure, pressure,
                                context.inputPortId, route.uniqueId);
    }

    if (output->group != 255) words[0] = (words[0] & ~0x0F000000u) | (uint32_t(output->group & 0xF) << 24);
    DeliverRoutedEvent(*output, route, state, context.inputPortId, outputPortId, words, wordCount, context.timestamp,
                       note, velocity, context.sink);
}

// ----------------------------------------------------------------------------- stuck notes

namespace {

uint64_t SeenRoutesGeneration = ~0ull;
const RouteList* SeenRoutes = nullptr;

const Route* FindRoute(const RouteList& routes, uint64_t id) {
    for (const Route& route : routes)
        if (route.uniqueId == id) return &route;
    return nullptr;
}

// The note's path is gone: its route (absent or disabled), its output or its input.
bool PathGone(const Route* route, uint64_t inputPortId, uint64_t outputPortId) {
    return !route || !route->enabled || !Contains(route->outputs, outputPortId) || !Contains(route->inputs, inputPortId);
}

bool SameOutputNote(const NoteMapping& a, const NoteMapping& b) {
    return a.outputPortId == b.outputPortId && a.outputChannel == b.outputChannel && a.outputPitch == b.outputPitch &&
           a.midi2 == b.midi2;
}

// Stands in for a route no longer in the list. Built before main, on the main thread: a Route
// drawn on the MIDI thread would take an id from the UI thread's generator.
Route RemovedRouteStandIn;

}  // namespace

void ReleaseNotesOfChangedRoutes(OutputSink sink) {
    const RouteList& routes = MidiThreadRoutes();
    // The generation catches a new list at a reused address; the address catches a list stored
    // after the generation was read.
    const uint64_t generation = RoutesSnapshot.Generation();
    if (generation == SeenRoutesGeneration && &routes == SeenRoutes) return;
    SeenRoutesGeneration = generation;
    SeenRoutes = &routes;
    const PortList& ports = MidiThreadPorts();

    for (auto& [routeId, state] : RouteRuntimes) {
        const Route* route = FindRoute(routes, routeId);
        // An arpeggiator may have sent a note-on stamped up to the look-ahead ahead: a note-off at
        // once could overtake it and leave the note sounding.
        uint64_t releaseTimestamp = 0;
        for (const ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators)
            if (arpeggiator.lastNoteOnTimestamp != 0)
                releaseTimestamp = std::max(releaseTimestamp, arpeggiator.lastNoteOnTimestamp + 1);
        // A removed or disabled route's arpeggiators lose their keys' releases; if the route comes
        // back they must not play keys nobody holds. Their sounding notes end with the mappings.
        if ((!route || !route->enabled) && !state.arpeggiators.empty()) state.arpeggiators.clear();
        if (state.noteMappings.empty() && state.scaledNotes.empty()) continue;
        auto& mappings = state.noteMappings;
        auto gone = [&](const NoteMapping& m) { return PathGone(route, m.inputPortId, m.outputPortId); };
        if (std::none_of(mappings.begin(), mappings.end(), gone) &&
            std::none_of(state.scaledNotes.begin(), state.scaledNotes.end(), [&](const ScaledNoteEntry& e) {
                return PathGone(route, e.inputPortId, e.outputPortId);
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
            if (!output || !output->available || !output->enabled || !output->IsOutput()) continue;
            const UmpWords words = MakeNoteOff(mapping, output->group == 255 ? 0 : output->group);
            PushVisualizerNoteEvent(mapping.outputPitch, 0.0, false, true, mapping.outputPortId, routeId,
                                    mapping.inputPitch, 0.0, mapping.inputPortId);
            sink(*output, sinkRoute, state, mapping.inputPortId, mapping.outputPortId, words, mapping.midi2 ? 2 : 1,
                 releaseTimestamp);
        }
        mappings.erase(std::remove_if(mappings.begin(), mappings.end(), gone), mappings.end());
        state.scaledNotes.erase(std::remove_if(state.scaledNotes.begin(), state.scaledNotes.end(),
                                               [&](const ScaledNoteEntry& e) {
                                                   return PathGone(route, e.inputPortId, e.outputPortId);
                                               }),
                                state.scaledNotes.end());
    }
}
