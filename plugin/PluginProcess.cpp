// PluginProcessor::process: one block on the host's audio thread. No allocation, lock, log or file
// access: the output list, mappings and arpeggiator states are sized in the constructor.
#include <algorithm>
#include <cmath>

#include "engine/shaping/ModifierChain.h"
#include "plugin/PluginIds.h"
#include "plugin/PluginProcessor.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3 {

namespace {

// Host values outside these ranges (infinite, NaN, absurd) count as missing.
bool UsableTempo(double tempo) { return std::isfinite(tempo) && tempo >= 1.0 && tempo <= 1000.0; }
bool UsableSampleRate(double rate) { return std::isfinite(rate) && rate >= 1000.0 && rate <= 1536000.0; }
bool UsablePosition(double beat) { return std::isfinite(beat) && std::fabs(beat) <= 1e9; }

uint8_t ClampByte(int value, int high) { return static_cast<uint8_t>(std::clamp(value, 0, high)); }

ModifierValues BaseValues(uint8_t channel) {
    ModifierValues values;
    values.channel = channel;
    values.inputIndex = 1;
    values.globalScaleMask = kChromaticMask;
    values.globalScaleRoot = 0;
    return values;
}

const std::vector<Processor> kNoProcessors;

// Hosts state their position at a finite resolution (a tick of 1/960 or 1/1920 quarter note, often
// floored), so a block of a running transport seldom starts exactly where the last one ended.
// Rounding is taken to be at most 1/480 quarter note, the coarsest resolution hosts commonly use
// (two samples at least): a block within it of where the last one ended continues exactly there,
// so the steps stay on the grid. Further back than twice that is a jump (a loop, a locate). In
// between, and forward up to twice that, the block starts within that rounding of the host's
// position, so drift the block's single tempo cannot follow (a tempo ramp) never adds up to a jump.
struct TransportContinuation {
    double startBeat = 0.0;
    bool jumpedBack = false;
};

TransportContinuation ContinueTransport(double hostBeat, double expectedBeat, double beatsPerSample) {
    const double rounding = std::max(1.0 / 480.0, 2.0 * beatsPerSample);
    const double ahead = hostBeat - expectedBeat;
    if (ahead < -2.0 * rounding) return {hostBeat, true};
    if (ahead > 2.0 * rounding) return {hostBeat, false};
    return {std::clamp(expectedBeat, hostBeat - rounding, hostBeat + rounding), false};
}

// The bypass switch after this block's changes: the last point of its queue, else as it was.
bool BypassRequested(IParameterChanges* changes, bool current) {
    if (!changes) return current;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue || queue->getParameterId() != kBypassParamId) continue;
        for (int32 p = queue->getPointCount() - 1; p >= 0; --p) {
            int32 offset = 0;
            ParamValue value = 0;
            if (queue->getPoint(p, offset, value) == kResultOk) return value >= 0.5;
        }
    }
    return current;
}

Event NoteOffAtStart(uint8_t channel, uint8_t pitch, int32 noteId) {
    Event event{};
    event.type = Event::kNoteOffEvent;
    event.noteOff = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, noteId, 0.0f};
    return event;
}

}  // namespace

void PluginProcessor::EndProcessedNotes() {
    EndArpeggiatorNotes(arpeggiators, output);
    noteMappings.TakeAll([this](const NoteMapping& sounding) {
        output.Append(NoteOffAtStart(sounding.outputChannel, sounding.outputPitch, sounding.noteId));
    });
}

void PluginProcessor::EndPassedNotes() {
    for (size_t key = 0; key < passedNotes.size(); ++key) {
        for (; passedNotes[key] > 0; --passedNotes[key])
            output.Append(NoteOffAtStart(static_cast<uint8_t>(key / 128), static_cast<uint8_t>(key % 128), -1));
    }
}

tresult PLUGIN_API PluginProcessor::process(ProcessData& data) {
    for (int32 bus = 0; bus < data.numOutputs && data.outputs; ++bus) {
        AudioBusBuffers& buffers = data.outputs[bus];
        for (int32 channel = 0; channel < buffers.numChannels && buffers.channelBuffers32; ++channel)
            if (buffers.channelBuffers32[channel] && data.numSamples > 0)
                std::fill_n(buffers.channelBuffers32[channel], data.numSamples, 0.0f);
    }
    if (!data.outputEvents) return kResultOk;

    // The snapshot stays the block's until every return below.
    struct HeldSnapshot {
        SnapshotHandOff<PluginLists>& handOff;
        const PluginLists& current = handOff.Acquire();
        ~HeldSnapshot() { handOff.Release(); }
    } held{lists};
    const std::vector<Processor>& processors = held.current.processors;
    const std::vector<Modifier>& modifiers = held.current.modifiers;
    const std::vector<PreparedModifier>& prepared = held.current.prepared;
    output.Clear();

    // The first chance after processing stopped or the component was deactivated: what was left
    // sounding is ended before anything else.
    // The host ended every note then and passes no note-off to an inactive plug-in, so the keys the
    // arpeggiators held are forgotten: only a key pressed again plays.
    if (endSoundingNotes.exchange(false)) {
        EndProcessedNotes();
        EndPassedNotes();
        RemoveStaleArpeggiatorStates(arpeggiators, kNoProcessors, output);
    }

    // Bypass switches per block, at its last value in this one. Whatever sounded on the other side
    // of the switch ends at its first block.
    const bool bypassNow = BypassRequested(data.inputParameterChanges, bypassed);
    if (bypassNow && !bypassed) {
        EndProcessedNotes();
        // Held notes go too: their note-offs will pass by unchanged.
        RemoveStaleArpeggiatorStates(arpeggiators, kNoProcessors, output);
    } else if (!bypassNow && bypassed) {
        EndPassedNotes();
    }
    bypassed = bypassNow;

    // Host time.
    const ProcessContext* context = data.processContext;
    BlockTiming timing;
    const bool tempoValid = context && (context->state & ProcessContext::kTempoValid) && UsableTempo(context->tempo);
    timing.tempo = tempoValid ? context->tempo : 120.0;
    const double setupRate = setupSampleRate.load(std::memory_order_relaxed);
    timing.sampleRate = context && UsableSampleRate(context->sampleRate) ? context->sampleRate
                        : UsableSampleRate(setupRate)                    ? setupRate
                                                                         : 44100.0;
    const bool positionValid = context && (context->state & ProcessContext::kProjectTimeMusicValid) &&
                               UsablePosition(context->projectTimeMusic);
    timing.blockStartBeat = positionValid ? context->projectTimeMusic : lastBlockEndBeat;
    const bool playing = context && (context->state & ProcessContext::kPlaying);
    timing.numSamples = std::max<int32>(data.numSamples, 0);
    timing.beatsPerSample = timing.tempo / (timing.sampleRate * 60.0);
    timing.blockEndBeat = timing.blockStartBeat + timing.numSamples * timing.beatsPerSample;

    // Transport memory.
    const bool stopped = context && wasPlaying && !playing;
    bool jumpedBack = false;
    if (playing && positionValid && expectedBeatValid) {
        const TransportContinuation next =
            ContinueTransport(timing.blockStartBeat, expectedBeat, timing.beatsPerSample);
        timing.blockStartBeat = next.startBeat;
        timing.blockEndBeat = next.startBeat + timing.numSamples * timing.beatsPerSample;
        jumpedBack = next.jumpedBack;
    }
    const bool reset = playing && (jumpedBack || (hadProcessContext && !wasPlaying));
    expectedBeatValid = playing && positionValid;
    expectedBeat = expectedBeatValid ? timing.blockEndBeat : 0.0;
    hadProcessContext = context != nullptr;
    wasPlaying = playing;
    lastBlockEndBeat = timing.blockEndBeat;
    if (reset) ResetArpeggiatorsOnTransport(arpeggiators, timing, output);
    // The host stopped: the arpeggiators stop with the position, so their notes end here.
    if (stopped) EndArpeggiatorNotes(arpeggiators, output);

    // Hidden controller and aftertouch parameters back into control changes.
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            const bool isController = id - kControllerParamBase < kControllerParamCount;
            const bool isAftertouch = !isController && id - kAftertouchParamBase < kAftertouchParamCount;
            if (!isController && !isAftertouch) continue;
            const uint8_t channel =
                static_cast<uint8_t>(isController ? (id - kControllerParamBase) / 128 : id - kAftertouchParamBase);
            const uint8_t controller = static_cast<uint8_t>(id % 128);
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0;
                if (queue->getPoint(p, offset, value) != kResultOk) continue;
                // NaN counts as 0.
                const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;
                const int v = static_cast<int>(std::clamp<long>(std::lround(clamped * 127.0), 0, 127));
                ModifierValues values = BaseValues(channel);
                if (isController) {
                    values.ccNumber = controller;
                    values.ccValue = v;
                    values.velocity = v;  // one variable serves as both for the curves
                } else {
                    values.pressure = v;
                }
                if (bypassed) {
                    // Passed on as they came.
                } else if (isController) {
                    RunControllerChain(modifiers, prepared, values);
                } else {
                    RunPluginModifierChain(modifiers, prepared, values);
                }
                Event event{};
                event.busIndex = 0;
                event.sampleOffset = offset;
                event.type = Event::kLegacyMIDICCOutEvent;
                event.midiCCOut.controlNumber =
                    isController ? (values.ccNumber ? *values.ccNumber : controller) : static_cast<uint8>(kAfterTouch);
                event.midiCCOut.channel = static_cast<int8>(std::min<uint8_t>(values.channel, 15));
                const double after = isController ? values.ccValue.value_or(v) : values.pressure.value_or(v);
                event.midiCCOut.value = static_cast<int8>(std::clamp<long>(std::lround(after), 0, 127));
                event.midiCCOut.value2 = 0;
                output.Append(event);
            }
        }
    }

    // Host events through the arpeggiators or the chain.
    if (IEventList* inputs = data.inputEvents) {
        const int32 count = inputs->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event event{};
            if (inputs->getEvent(i, event) != kResultOk) continue;
            const bool on = event.type == Event::kNoteOnEvent;
            const bool off = event.type == Event::kNoteOffEvent;
            const bool poly = event.type == Event::kPolyPressureEvent;
            if (bypassed || (!on && !off && !poly)) {
                if (bypassed && (on || off)) {
                    const int16 pitch = on ? event.noteOn.pitch : event.noteOff.pitch;
                    const int16 channel = on ? event.noteOn.channel : event.noteOff.channel;
                    if (pitch >= 0 && pitch <= 127 && channel >= 0 && channel <= 15) {
                        uint8_t& passed = passedNotes[static_cast<size_t>(channel) * 128 + static_cast<size_t>(pitch)];
                        if (on && passed < 255) ++passed;
                        if (off && passed > 0) --passed;
                    }
                }
                output.Append(event);
                continue;
            }
            const uint8_t pitch = ClampByte(on    ? event.noteOn.pitch
                                            : off ? event.noteOff.pitch
                                                  : event.polyPressure.pitch,
                                            127);
            const uint8_t channel = ClampByte(on    ? event.noteOn.channel
                                              : off ? event.noteOff.channel
                                                    : event.polyPressure.channel,
                                              15);
            const double velocity = on ? event.noteOn.velocity * 127.0 : off ? event.noteOff.velocity * 127.0 : 0.0;
            const int32 noteId = on ? event.noteOn.noteId : off ? event.noteOff.noteId : -1;
            if ((on || off) && !processors.empty() &&
                CapturePluginArpeggiatorNote(arpeggiators, processors, pitch, channel, velocity, on,
                                             std::clamp(event.sampleOffset, 0, std::max(timing.numSamples - 1, 0)),
                                             timing, output))
                continue;

            const std::optional<NoteMapping> mapping =
                off ? noteMappings.Take(noteId, pitch, channel) : std::optional<NoteMapping>();

            ModifierValues values = BaseValues(channel);
            values.note = pitch;
            values.velocity = velocity;
            values.isNoteOn = on;
            if (poly) values.pressure = event.polyPressure.pressure * 127.0;
            RunPluginModifierChain(modifiers, prepared, values);
            const uint8_t outPitch = mapping ? mapping->outputPitch : ClampByte(values.note, 127);
            const uint8_t outChannel = mapping ? mapping->outputChannel : ClampByte(values.channel, 15);
            if (on) {
                event.noteOn.pitch = outPitch;
                event.noteOn.channel = outChannel;
                event.noteOn.velocity = static_cast<float>(std::clamp(values.velocity / 127.0, 0.0, 1.0));
                noteMappings.Record({noteId, pitch, channel, outPitch, outChannel});
            } else if (off) {
                event.noteOff.pitch = outPitch;
                event.noteOff.channel = outChannel;
                event.noteOff.velocity = static_cast<float>(std::clamp(values.velocity / 127.0, 0.0, 1.0));
            } else {
                event.polyPressure.pitch = outPitch;
                event.polyPressure.channel = outChannel;
                event.polyPressure.pressure =
                    static_cast<float>(std::clamp(values.pressure.value_or(0.0) / 127.0, 0.0, 1.0));
            }
            output.Append(event);
        }
    }

    RemoveStaleArpeggiatorStates(arpeggiators, processors, output);
    RunArpeggiators(arpeggiators, processors, modifiers, prepared, timing, output);
    output.Sort();
    if (output.dropped > 0) outputDropped.store(true, std::memory_order_relaxed);

    for (size_t i = 0; i < output.count; ++i)
        if (Event event = output.Sorted(i); data.outputEvents->addEvent(event) != kResultOk) return kResultFalse;
    return kResultOk;
}

}  // namespace Korvane::Vst3
