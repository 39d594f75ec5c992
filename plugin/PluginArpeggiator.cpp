/*
 * Turns held keys into timed arpeggiator notes and collects the output events of a block.
 * Capturing stores keys per processor and starts its step grid; running then walks that grid
 * through the block, computes each step, sends its notes through the modifier chain and notes what
 * sounds. That list of sounding notes is what steps, gates, key releases, transport resets and
 * removals use to end them. Events may be appended out of order, so the output has to be sorted
 * before it is read in time order.
 */
#include "plugin/PluginArpeggiator.h"

#include <algorithm>
#include <cmath>

#include "engine/shaping/ModifierChain.h"

using Steinberg::Vst::Event;

namespace Korvane::Vst3 {

namespace {

constexpr uint8_t kChromaticRoot = 0;

// Order among events at the same sample: pedal down (controller 64 at 64 or more) comes before the
// note-offs it is to hold, note-offs come before note-ons so that a repeated pitch ends before it
// starts again, and pedal up comes last.
uint8_t Rank(const Event& event) {
    if (event.type == Event::kLegacyMIDICCOutEvent && event.midiCCOut.controlNumber == 64)
        return event.midiCCOut.value >= 64 ? 0 : 3;
    return event.type == Event::kNoteOffEvent ? 1 : 2;
}

// Rewinds the pattern only. Held notes, the random state and nextStepBeat stay, so a caller that
// restarts the grid sets the beat itself.
void ResetStepPosition(PluginArpeggiatorState& state) {
    state.heldCursor = 0;
    state.cycleStartCursor = 0;
    state.stepIndex = 0;
    state.octaveRepeat = 0;
    state.timingOffsetDrawn = false;
}

// Both kinds carry note id -1, so a note-off can be matched to its note-on only by pitch and
// channel.
Event NoteEvent(uint16_t type, int32_t sampleOffset, uint8_t channel, uint8_t pitch, float velocity) {
    Event event{};
    event.busIndex = 0;
    event.sampleOffset = sampleOffset;
    event.type = type;
    if (type == Event::kNoteOnEvent) {
        event.noteOn = {
            static_cast<Steinberg::int16>(channel), static_cast<Steinberg::int16>(pitch), 0.0f, velocity, 0, -1};
    } else {
        event.noteOff = {static_cast<Steinberg::int16>(channel), static_cast<Steinberg::int16>(pitch), velocity, -1,
                         0.0f};
    }
    return event;
}

}  // namespace

// Sizes both arrays up front so that Append only writes in place. The capacity is capped because
// an event's index shares its sort key with the offset and the rank.
void OutputEvents::Reserve(size_t capacity) {
    events.resize(std::min<size_t>(capacity, kIndexMask + 1));
    order.resize(events.size());
    count = 0;
}

void OutputEvents::Append(const Event& event) {
    if (count == events.size()) {
        ++dropped;
        return;
    }
    uint8_t rank = Rank(event);
    const auto key = [](Steinberg::int16 channel, Steinberg::int16 pitch) {
        return static_cast<size_t>(std::clamp<int>(channel, 0, 15)) * 128 +
               static_cast<size_t>(std::clamp<int>(pitch, 0, 127));
    };
    if (event.type == Event::kNoteOnEvent) {
        // The block number is stored along with the offset, so entries from earlier blocks stop
        // matching without the table being cleared.
        lastNoteOn[key(event.noteOn.channel, event.noteOn.pitch)] = {block, event.sampleOffset};
    } else if (event.type == Event::kNoteOffEvent) {
        const LastNoteOn& on = lastNoteOn[key(event.noteOff.channel, event.noteOff.pitch)];
        // A note-off at the very sample of its note-on would sort ahead of it by rank and leave
        // the note hanging. With the note-on's rank, the order of arrival decides.
        if (on.block == block && on.sampleOffset == event.sampleOffset) rank = 2;  // stays after that note-on
    }
    events[count] = event;
    // Flipping the sign bit lets signed offsets compare as unsigned numbers: -1 becomes
    // 0x7FFFFFFF, just below 0x80000000 for 0. Offset 5 with rank 1 and index 3 gives the key
    // 0x8000000501000003.
    const uint32_t offset = static_cast<uint32_t>(event.sampleOffset) ^ 0x80000000u;
    order[count] = (uint64_t{offset} << 32) | (uint64_t{rank} << 24) | count;
    ++count;
}

// Only the keys are sorted; the events stay where they were appended and are reached through the
// index in a key's low 24 bits.
void OutputEvents::Sort() {
    // Blocks mostly arrive in order; the keys are unique, so any sort keeps equal events in order.
    if (!std::is_sorted(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count)))
        std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count));
}

// Reserving here keeps the lists from allocating during a block as long as they stay within these
// sizes.
PluginArpeggiators::PluginArpeggiators() {
    step.notes.reserve(kMaxArpeggiatorNotes * 4);
    view.reserve(kMaxArpeggiatorNotes);
}

PluginArpeggiatorState* PluginArpeggiators::Find(uint64_t processorId) {
    for (Slot& slot : slots)
        if (slot.used && slot.processorId == processorId) return &slot.state;
    return nullptr;
}

// Gives null when every slot is taken. Freeing a slot only clears its flag, so the old state is
// wiped here on reuse.
PluginArpeggiatorState* PluginArpeggiators::FindOrCreate(uint64_t processorId) {
    if (PluginArpeggiatorState* found = Find(processorId)) return found;
    for (Slot& slot : slots) {
        if (slot.used) continue;
        slot.used = true;
        slot.processorId = processorId;
        slot.state = PluginArpeggiatorState{};
        return &slot.state;
    }
    return nullptr;
}

bool ArpeggiatorFilterAccepts(const ArpeggiatorSettings& settings, uint8_t pitch, uint8_t channel) {
    const KeyMask& mask = settings.keyMask;
    if (pitch > 127 || pitch < mask.min || pitch > mask.max) return false;
    // The 128 keys are split over two 64-bit words: pitch 70 tests bit 6 of m1. The range check
    // above keeps the shift below 64.
    const bool keyBit = pitch < 64 ? ((mask.m0 >> pitch) & 1u) != 0 : ((mask.m1 >> (pitch - 64)) & 1u) != 0;
    return keyBit && channel <= 15 && ((settings.channelMask >> channel) & 1u) != 0;
}

// Beats outside the block are pulled to its first or last sample. With a block start at beat 4 and
// 24000 samples to a beat, beat 4.01 lands 240 samples after firstSample. Clamping before rounding
// also keeps the cast within int32_t.
int32_t BeatToSampleOffset(double beat, const BlockTiming& timing) {
    const int32_t last = std::max(timing.numSamples - 1, 0);
    const double samples = (beat - timing.blockStartBeat) / timing.beatsPerSample;
    if (!(samples > 0.0)) return timing.firstSample;  // also NaN
    if (samples >= static_cast<double>(last)) return timing.firstSample + last;
    return timing.firstSample + static_cast<int32_t>(std::llround(samples));
}

void ApplyNoteModifierChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                            Event& event) {
    const bool on = event.type == Event::kNoteOnEvent;
    if (!on && event.type != Event::kNoteOffEvent) return;
    // References into the event, so the results written at the end change it in place.
    Steinberg::int16& pitch = on ? event.noteOn.pitch : event.noteOff.pitch;
    Steinberg::int16& channel = on ? event.noteOn.channel : event.noteOff.channel;
    float& velocity = on ? event.noteOn.velocity : event.noteOff.velocity;
    ModifierValues values;
    // The chain works with velocities of 0 to 127 while the event holds 0 to 1, so 0.5 goes in as
    // 63.5.
    values.velocity = static_cast<double>(velocity) * 127.0;
    values.note = static_cast<uint8_t>(std::clamp<int>(pitch, 0, 127));
    values.channel = static_cast<uint8_t>(std::clamp<int>(channel, 0, 15));
    values.inputIndex = 1;
    values.isNoteOn = on;
    values.globalScaleMask = kChromaticMask;
    values.globalScaleRoot = kChromaticRoot;
    RunPluginModifierChain(modifiers, prepared, values);
    pitch = values.note;
    channel = values.channel;
    velocity = static_cast<float>(std::clamp(values.velocity / 127.0, 0.0, 1.0));
}

// The sounding notes hold pitch and channel as they left the modifier chain, so their note-offs
// skip it: running them through again could miss the note. Clearing gatePending keeps an old gate
// from cutting off later notes.
void EmitArpeggiatorNoteOffs(PluginArpeggiatorState& state, int32_t sampleOffset, OutputEvents& out) {
    for (const PluginArpeggiatorNote& note : state.soundingNotes)
        out.Append(NoteEvent(Event::kNoteOffEvent, sampleOffset, note.channel, note.pitch, 0.0f));
    state.soundingNotes.clear();
    state.gateOpen = false;
    state.gatePending = false;
}

// Offers a key to the active arpeggiators in list order; the first to take it ends the search.
// False means that none did. A note-off is matched against the held keys without asking the
// filter, so a key still comes up after the filter has changed.
bool CapturePluginArpeggiatorNote(PluginArpeggiators& arps, const std::vector<Processor>& processors, uint8_t pitch,
                                  uint8_t channel, double velocity, bool isNoteOn, int32_t sampleOffset,
                                  const BlockTiming& timing, OutputEvents& out) {
    for (const Processor& processor : processors) {
        if (!processor.active) continue;
        PluginArpeggiatorState* state = arps.FindOrCreate(processor.uniqueId);
        if (!state) continue;  // more arpeggiators than slots: the rest pass notes through
        auto& held = state->heldNotes;
        if (isNoteOn) {
            if (!ArpeggiatorFilterAccepts(processor.settings, pitch, channel)) continue;
            auto same = std::find_if(held.begin(), held.end(), [&](const PluginArpeggiatorNote& n) {
                return n.pitch == pitch && n.channel == channel;
            });
            if (same != held.end()) {
                // A key pressed again only takes the new velocity, so it never occupies two
                // places.
                same->velocity = velocity;
            } else if (!held.push_back({pitch, channel, velocity})) {
                return true;  // a full chord: the extra key is swallowed, never left hanging
            }
            // Keep pitch order in place (a stable sort would allocate on the audio thread).
            for (size_t i = held.size() - 1; i > 0 && held[i - 1].pitch > held[i].pitch; --i)
                std::swap(held[i - 1], held[i]);
            state->heldCursor %= held.size();
            if (!state->running) {
                state->running = true;
                // The first key sets the grid's origin at its own position, not at the block's
                // start: 240 samples into a block that starts at beat 8, with 24000 samples to a
                // beat, gives 8.01.
                state->nextStepBeat =
                    timing.blockStartBeat + (sampleOffset - timing.firstSample) * timing.beatsPerSample;
                state->timingOffsetDrawn = false;
            }
            // Zero counts as not yet seeded; the processor's id then serves as the seed.
            if (state->rngState == 0) state->rngState = processor.uniqueId;
            return true;
        }
        auto same = std::find_if(held.begin(), held.end(), [&](const PluginArpeggiatorNote& n) {
            return n.pitch == pitch && n.channel == channel;
        });
        if (same == held.end()) continue;
        held.erase(static_cast<size_t>(same - held.begin()));
        if (held.empty()) {
            // With the last key up, the notes end at the release itself, without waiting for their
            // gate.
            EmitArpeggiatorNoteOffs(*state, sampleOffset, out);
            state->running = false;
            ResetStepPosition(*state);
        } else {
            // At least one key is left here, so the modulo never divides by zero; a cursor of 2
            // with two keys left wraps to 0.
            state->heldCursor %= held.size();
        }
        return true;
    }
    return false;
}

// Keys still held keep their arpeggiator running: the pattern starts over at the given beat
// without a new key press.
void ResetArpeggiatorsOnTransport(PluginArpeggiators& arps, const BlockTiming& timing, double beat, OutputEvents& out) {
    for (PluginArpeggiators::Slot& slot : arps.slots) {
        if (!slot.used) continue;
        PluginArpeggiatorState& state = slot.state;
        EmitArpeggiatorNoteOffs(state, timing.firstSample, out);
        state.running = !state.heldNotes.empty();
        state.nextStepBeat = beat;
        ResetStepPosition(state);
    }
}

// Leaves held keys, the running flag and the step position alone, so the pattern can go on in a
// later run.
void EndArpeggiatorNotes(PluginArpeggiators& arps, OutputEvents& out) {
    for (PluginArpeggiators::Slot& slot : arps.slots)
        if (slot.used) EmitArpeggiatorNoteOffs(slot.state, 0, out);
}

void RemoveStaleArpeggiatorStates(PluginArpeggiators& arps, const std::vector<Processor>& processors,
                                  OutputEvents& out) {
    for (PluginArpeggiators::Slot& slot : arps.slots) {
        if (!slot.used) continue;
        const bool live = std::any_of(processors.begin(), processors.end(),
                                      [&](const Processor& p) { return p.active && p.uniqueId == slot.processorId; });
        if (live) continue;
        // The note-offs have to go out before the slot is freed, as Find no longer reaches its
        // state afterwards.
        EmitArpeggiatorNoteOffs(slot.state, 0, out);
        slot.used = false;
    }
}

// Handles each running arpeggiator in turn, taking gate ends and steps in order of time until the
// next step belongs to a later block. Whatever is left over, such as an open gate or a drawn
// timing offset, stays in the state for the next call.
void RunArpeggiators(PluginArpeggiators& arps, const std::vector<Processor>& processors,
                     const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                     const BlockTiming& timing, OutputEvents& out) {
    if (timing.numSamples <= 0) return;
    for (const Processor& processor : processors) {
        if (!processor.active) continue;
        PluginArpeggiatorState* found = arps.Find(processor.uniqueId);
        if (!found || found->heldNotes.empty() || !found->running) continue;
        PluginArpeggiatorState& state = *found;
        const ArpeggiatorSettings& settings = processor.settings;
        // Milliseconds become beats: 50 ms at tempo 120 is 0.1 beat.
        const double delayBeats = settings.globalDelayMs * timing.tempo / 60000.0;
        // More than 8 beats behind, the grid jumps to the block's start instead of working through
        // the gap. Without a delay, a block at beat 20 moves a step due at 10 to 20, while one due
        // at 14 is still caught up step by step.
        if (timing.blockStartBeat - 8.0 > state.nextStepBeat + delayBeats) {
            state.nextStepBeat = timing.blockStartBeat - delayBeats;
            state.timingOffsetDrawn = false;
        }
        arps.view.clear();
        for (size_t i = 0; i < state.heldNotes.size(); ++i) {
            const PluginArpeggiatorNote& note = state.heldNotes[i];
            arps.view.push_back(
                {i, note.pitch, note.channel,
                 static_cast<uint16_t>(std::clamp<long>(std::lround(note.velocity * 65535.0 / 127.0), 0, 65535))});
        }
        // Only steps count towards the limit. Gate ends do not, but each clears gatePending, so
        // they cannot repeat without a step in between.
        for (int steps = 0; steps < kMaxStepsPerBlock && !state.heldNotes.empty();) {
            // Drawn once per step and kept across blocks; drawing again in each block would keep
            // moving a step that is still waiting.
            if (!state.timingOffsetDrawn) {
                const int lo = std::clamp<int>(settings.timingHumanizeMinMs, -30, 30);
                const int hi = std::clamp<int>(settings.timingHumanizeMaxMs, -30, 30);
                const int ms = DrawArpeggiatorRandom(state.rngState, lo, hi);
                state.timingOffsetBeats = ms * timing.tempo / 60000.0;
                state.timingOffsetDrawn = true;
            }
            const double stepBeat = state.nextStepBeat + delayBeats + state.timingOffsetBeats;
            // A gate closes first only if it ends in this block and no later than the next step.
            // With the gate at 4.1, the step at 4.25 and the block's end at 4.2, the notes end
            // here and the step waits. An earlier step is handled first and decides itself whether
            // they go on.
            if (state.gatePending && state.gateOffBeat < timing.blockEndBeat &&
                (stepBeat >= timing.blockEndBeat || stepBeat >= state.gateOffBeat)) {
                EmitArpeggiatorNoteOffs(state, BeatToSampleOffset(state.gateOffBeat, timing), out);
                continue;
            }
            // A step belongs to the block its rounded offset falls in: one less than half a sample
            // before the end plays at the next block's start, not clamped to this one's last sample.
            // So does one the block's end may have passed, where the host's rounding leaves it
            // unsure: if the host went back to a loop's start there, the restart plays it.
            if (stepBeat >= timing.blockEndBeat - 0.5 * timing.beatsPerSample - timing.startSpread) break;
            ++steps;
            ComputeArpeggiatorStep(settings, state, arps.view, kChromaticMask, kChromaticRoot, arps.step);
            const ArpeggiatorStep& step = arps.step;
            const int32_t offset = BeatToSampleOffset(stepBeat, timing);
            // Counted from the grid beat without delay or timing offset, so random shifts do not
            // add up. A step length of 24 is a quarter of a beat.
            const double followingBeat = state.nextStepBeat + step.stepLength / 96.0;
            // Of several steps overdue at the block start only the last one sounds: the others
            // would all land on offset 0 and cut each other off.
            const bool superseded =
                stepBeat < timing.blockStartBeat && followingBeat + delayBeats < timing.blockStartBeat;
            // Only a tie lets the previous notes ring on; a superseded step still ends them.
            if (step.kind != ArpeggiatorStepKind::Tie) EmitArpeggiatorNoteOffs(state, offset, out);
            if (step.kind == ArpeggiatorStepKind::Play && !superseded) {
                for (const ArpeggiatorStepNote& note : step.notes) {
                    if (state.soundingNotes.size() == kMaxArpeggiatorNotes) break;  // never an untracked note-on
                    const double velocity127 = note.velocity * 127.0 / 65535.0;
                    Event event = NoteEvent(Event::kNoteOnEvent, offset, note.channel, note.note,
                                            static_cast<float>(std::clamp(velocity127 / 127.0, 0.0, 1.0)));
                    ApplyNoteModifierChain(modifiers, prepared, event);
                    out.Append(event);
                    // Stored after the chain has run, so the note-off will carry the pitch and
                    // channel that were really sent.
                    state.soundingNotes.push_back({static_cast<uint8_t>(event.noteOn.pitch),
                                                   static_cast<uint8_t>(event.noteOn.channel), velocity127});
                }
                state.gateOpen = !state.soundingNotes.empty();
                // At 100 percent or more no gate is set, and the notes last until the next step
                // that is not a tie.
                if (state.gateOpen && step.releaseAtGate && step.gatePercent < 100) {
                    state.gatePending = true;
                    // A span of 24 at 50 percent lasts 0.125 beat. The minimum of one sample's
                    // length keeps a gate of 0 percent from ending the note at the beat it starts.
                    state.gateOffBeat =
                        stepBeat + std::max(timing.beatsPerSample, step.spanLength / 96.0 * step.gatePercent / 100.0);
                }
            }
            state.nextStepBeat = followingBeat;
            state.timingOffsetDrawn = false;
        }
    }
}

}  // namespace Korvane::Vst3
