// PluginProcessor::process: one block on the host's audio thread. No allocation, lock, log or file
// access: the output list, mappings and arpeggiator states are sized in the constructor.
#include <algorithm>
#include <cmath>

#include "engine/shaping/ModifierChain.h"
#include "plugin/PluginIds.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PluginTransport.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Korvane::Vst3 {

namespace {

// Clamping comes before the cast because a bare cast would wrap: -3 would become 253, whereas here
// it becomes 0, and 130 with a high of 127 becomes 127. The upper bound itself must fit a byte.
uint8_t ClampByte(int value, int high) { return static_cast<uint8_t>(std::clamp(value, 0, high)); }

// Each event starts from fresh values, so nothing a chain changed for one event carries over to
// the next. The caller fills in the note, velocity, controller or pressure.
ModifierValues BaseValues(uint8_t channel) {
    ModifierValues values;
    values.channel = channel;
    values.inputIndex = 1;
    values.globalScaleMask = kChromaticMask;
    values.globalScaleRoot = 0;
    return values;
}

const std::vector<Processor> kNoProcessors;

// The bypass switch after this block's changes: the last point of its queue, else as it was.
bool BypassRequested(IParameterChanges* changes, bool current) {
    // A block without parameter changes leaves the switch as it was.
    if (!changes) return current;
    const int32 queues = changes->getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue || queue->getParameterId() != kBypassParamId) continue;
        // Reading backwards makes the latest readable point win; a point the host fails to deliver
        // falls back to the one before it. With 0.0 at sample 10 and 1.0 at sample 200, the whole
        // block counts as bypassed.
        for (int32 p = queue->getPointCount() - 1; p >= 0; --p) {
            int32 offset = 0;
            ParamValue value = 0;
            if (queue->getPoint(p, offset, value) == kResultOk) return value >= 0.5;
        }
    }
    return current;
}

// The zeroed event leaves the sample offset at 0, so these note-offs belong to the very start of
// the block.
Event NoteOffAtStart(uint8_t channel, uint8_t pitch, int32 noteId) {
    Event event{};
    event.type = Event::kNoteOffEvent;
    event.noteOff = {static_cast<int16>(channel), static_cast<int16>(pitch), 0.0f, noteId, 0.0f};
    return event;
}

}  // namespace

// Ends what the arpeggiators and the modifier chain left sounding. The note-offs go to the
// recorded output pitch and channel, not to the key played: a 60 that went out as 67 is ended at
// 67.
void PluginProcessor::EndProcessedNotes() {
    EndArpeggiatorNotes(arpeggiators, output);
    noteMappings.TakeAll([this](const NoteMapping& sounding) {
        output.Append(NoteOffAtStart(sounding.outputChannel, sounding.outputPitch, sounding.noteId));
    });
}

// Ends the notes that went through unchanged during bypass, using the counts that process keeps
// per channel and pitch.
void PluginProcessor::EndPassedNotes() {
    for (size_t key = 0; key < passedNotes.size(); ++key) {
        // One note-off goes out per counted note-on, and the count ends at 0. The index is channel
        // * 128 + pitch, so 316 is channel 2, pitch 60. The counts hold no note ids, hence -1.
        for (; passedNotes[key] > 0; --passedNotes[key])
            output.Append(NoteOffAtStart(static_cast<uint8_t>(key / 128), static_cast<uint8_t>(key % 128), -1));
    }
}

// The order matters: leftover notes are ended first, then bypass and transport are settled, since
// the parameter and event loops depend on both. The arpeggiators run last, once they have received
// the block's keys. Everything is collected in output and handed to the host only at the end.
tresult PLUGIN_API PluginProcessor::process(ProcessData& data) {
    for (int32 bus = 0; bus < data.numOutputs && data.outputs; ++bus) {
        AudioBusBuffers& buffers = data.outputs[bus];
        for (int32 channel = 0; channel < buffers.numChannels && buffers.channelBuffers32; ++channel)
            if (buffers.channelBuffers32[channel] && data.numSamples > 0)
                std::fill_n(buffers.channelBuffers32[channel], data.numSamples, 0.0f);
    }
    // The audio buffers are already silent by now, so a host without an event output still gets
    // defined audio. A pending endSoundingNotes stays set for a later block.
    if (!data.outputEvents) return kResultOk;

    // The snapshot stays the block's until every return below.
    struct HeldSnapshot {
        // Must stay declared before current, whose initializer uses it; members are initialized in
        // declaration order.
        SnapshotHandOff<PluginLists>& handOff;
        const PluginLists& current = handOff.Acquire();
        ~HeldSnapshot() { handOff.Release(); }
    } held{lists};
    // These references point into the held snapshot and must not outlive this call.
    const std::vector<Processor>& processors = held.current.processors;
    const std::vector<Modifier>& modifiers = held.current.modifiers;
    const std::vector<PreparedModifier>& prepared = held.current.prepared;
    // Has to come before the first append below, or the previous block's events would be sent
    // again.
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
    // Only a change of the switch ends notes; while it stays the same, sounding notes carry on
    // across blocks.
    if (bypassNow && !bypassed) {
        EndProcessedNotes();
        // Held notes go too: their note-offs will pass by unchanged.
        RemoveStaleArpeggiatorStates(arpeggiators, kNoProcessors, output);
    } else if (!bypassNow && bypassed) {
        EndPassedNotes();
    }
    // Stored only after the comparisons above; from here on bypassed means this block's state.
    bypassed = bypassNow;

    // Host time. The arpeggios restart at a transport start or a jump back; when the host stopped,
    // the arpeggiators stop with the position, so their notes end here.
    const TransportBlock transport = JudgeTransport(transportMemory, data.processContext, data.numSamples,
                                                    setupSampleRate.load(std::memory_order_relaxed));
    if (transport.restart)
        ResetArpeggiatorsOnTransport(arpeggiators, transport.timing, transport.timing.blockStartBeat, output);
    if (transport.stopped) EndArpeggiatorNotes(arpeggiators, output);
    // Both parts of a split block count: 200 and 312 samples give 511. A block of no samples would
    // give -1, and std::clamp needs an upper bound that is not below its lower one, so 0 is the
    // least.
    const int32 lastSample = std::max(transport.timing.numSamples + transport.afterSeam.numSamples - 1, 0);
    // An unsplit loop's seam: the steps before it play, then the arpeggios restart there.
    bool seamPassed = false;
    // Runs at most once per block, either at the first event on or after the seam or after the
    // event loop. The steps before the seam must be produced before the reset moves the
    // arpeggiators to the restart beat.
    const auto passSeam = [&] {
        if (!transport.seam || seamPassed) return;
        seamPassed = true;
        RunArpeggiators(arpeggiators, processors, modifiers, prepared, transport.timing, output);
        ResetArpeggiatorsOnTransport(arpeggiators, transport.afterSeam, transport.seamRestartBeat, output);
    };

    // Hidden controller and aftertouch parameters back into control changes.
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (!queue) continue;
            const ParamID id = queue->getParameterId();
            // The subtraction is unsigned, so an id below the base wraps to a huge number and one
            // comparison checks both ends of the range.
            const bool isController = id - kControllerParamBase < kControllerParamCount;
            const bool isAftertouch = !isController && id - kAftertouchParamBase < kAftertouchParamCount;
            if (!isController && !isAftertouch) continue;
            const uint8_t channel =
                static_cast<uint8_t>(isController ? (id - kControllerParamBase) / 128 : id - kAftertouchParamBase);
            // The base is a multiple of 128, so the remainder is the controller number: base + 330
            // is channel 2, controller 74.
            const uint8_t controller = static_cast<uint8_t>(id % 128);
            const int32 points = queue->getPointCount();
            for (int32 p = 0; p < points; ++p) {
                int32 offset = 0;
                ParamValue value = 0;
                if (queue->getPoint(p, offset, value) != kResultOk) continue;
                // NaN counts as 0.
                const double clamped = value > 0.0 ? std::min(value, 1.0) : 0.0;
                // Scales 0..1 to 0..127 with rounding, so 0.5 gives 63.5 and becomes 64.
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
                // Where the chain leaves no value, the incoming one is sent.
                const double after = isController ? values.ccValue.value_or(v) : values.pressure.value_or(v);
                event.midiCCOut.value = static_cast<int8>(std::clamp<long>(std::lround(after), 0, 127));
                event.midiCCOut.value2 = 0;
                output.Append(event);
            }
        }
    }

    // Host events through the arpeggiators or the chain.
    RemoveStaleArpeggiatorStates(arpeggiators, processors, output);
    if (IEventList* inputs = data.inputEvents) {
        const int32 count = inputs->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event event{};
            if (inputs->getEvent(i, event) != kResultOk) continue;
            // The clamped position serves the seam check and the arpeggiators; the event keeps its
            // own offset.
            const int32 sample = std::clamp(event.sampleOffset, 0, lastSample);
            if (transport.seam && sample >= transport.seamSample) passSeam();
            const bool on = event.type == Event::kNoteOnEvent;
            const bool off = event.type == Event::kNoteOffEvent;
            const bool poly = event.type == Event::kPolyPressureEvent;
            // Bypassed events, and types other than notes and poly pressure, go out unchanged.
            // Under bypass no key reaches the arpeggiators.
            if (bypassed || (!on && !off && !poly)) {
                if (bypassed && (on || off)) {
                    const int16 pitch = on ? event.noteOn.pitch : event.noteOff.pitch;
                    const int16 channel = on ? event.noteOn.channel : event.noteOff.channel;
                    // Guards the index into passedNotes; a note outside these ranges is still
                    // passed on, just not counted.
                    if (pitch >= 0 && pitch <= 127 && channel >= 0 && channel <= 15) {
                        uint8_t& passed = passedNotes[static_cast<size_t>(channel) * 128 + static_cast<size_t>(pitch)];
                        // The count is a byte and stops at 255 instead of wrapping to 0. Likewise
                        // a note-off whose note-on came before the bypass leaves it at 0.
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
            // A captured note stops here: it reaches neither the chain nor the mappings, and the
            // arpeggiators produce the output in its place. Note-offs are offered too, so that
            // held keys can be released.
            if ((on || off) && !processors.empty() &&
                CapturePluginArpeggiatorNote(arpeggiators, processors, pitch, channel, velocity, on, sample,
                                             TimingAtSample(transport, sample), output))
                continue;

            // Looked up before the chain runs, because the note-off must match what its note-on
            // sent. If 60 went out as 67 and the modifiers changed meanwhile, the release still
            // goes to 67; the chain then affects only its velocity. Without a mapping the chain's
            // pitch and channel are used.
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
                // Stores the key as played beside the key as sent, for the later note-off or for
                // EndProcessedNotes.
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

    // Covers a seam that no event reached; otherwise it does nothing.
    passSeam();
    RunArpeggiators(arpeggiators, processors, modifiers, prepared,
                    transport.seam ? transport.afterSeam : transport.timing, output);
    // Events were appended source by source, not in time order, so they are read back through
    // Sorted below.
    output.Sort();
    // Only a flag is raised on the audio thread; LogDroppedOutputOnce does the printing elsewhere.
    if (output.dropped > 0) outputDropped.store(true, std::memory_order_relaxed);

    for (size_t i = 0; i < output.count; ++i)
        if (Event event = output.Sorted(i); data.outputEvents->addEvent(event) != kResultOk) return kResultFalse;
    return kResultOk;
}

}  // namespace Korvane::Vst3
