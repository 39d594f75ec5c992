/*
 * Turns the keys held on a route into timed notes. The two capture functions store pressed keys in
 * an arpeggiator's sorted held list; AdvanceArpeggiators counts clock pulses into each state and,
 * once a step's length is reached, PlayArpeggiatorStep ends the old notes and sends new ones
 * through EmitArpeggiatorNote. Sending can capture a note into another arpeggiator and so grow and
 * move the state list, so code that sends copies what it needs first and looks its state up again
 * afterwards. ReleaseArpeggiatorNotes has to run before a state is erased, or its notes would go
 * on sounding.
 */
#include "engine/runtime/ArpeggiatorRuntime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiThreadState.h"

namespace {

constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kZeroSeedReplacement = 0xA0761D6478BD642Full;

// The internal clock's tempo as the clock runs it (clamped), so gate ends and timing offsets
// follow the pulses actually sent.
double InternalClockTempo() {
    return std::clamp(InternalClockBpm.load(std::memory_order_relaxed), kMinInternalClockBpm, kMaxInternalClockBpm);
}

bool UsesInternalClock(const Route& route) { return route.clockInputPortId == kNoId; }

bool PassesFilter(const Korvane::ArpeggiatorSettings& settings, uint8_t note, uint8_t channel) {
    // A note has to pass both masks. The & 0xF keeps the shift within the sixteen channels.
    return settings.keyMask.Passes(note) && ((settings.channelMask >> (channel & 0xF)) & 1u) != 0;
}

// Compares the key as it was played, not the note and channel it was turned into, so a release
// still finds its entry after the pitch was changed on the way.
bool SameIdentity(const HeldNote& a, const HeldNote& b) {
    return a.sourcePortId == b.sourcePortId && a.inputChannel == b.inputChannel && a.inputNote == b.inputNote;
}

// After the pitch come the three identity fields, so two different keys that ended on the same
// pitch still have one fixed order and the cursor meets them in the same sequence each time.
bool HeldBefore(const HeldNote& a, const HeldNote& b) {
    if (a.note != b.note) return a.note < b.note;
    if (a.sourcePortId != b.sourcePortId) return a.sourcePortId < b.sourcePortId;
    if (a.inputChannel != b.inputChannel) return a.inputChannel < b.inputChannel;
    return a.inputNote < b.inputNote;
}

// Replaces the held note of the same identity or appends it, then sorts; an insertion sort, as
// the list is short and already sorted but for one entry (and it does not allocate).
void HoldNote(ArpeggiatorRuntimeState& arpeggiator, const HeldNote& note) {
    auto& held = arpeggiator.heldNotes;
    const auto same = std::find_if(held.begin(), held.end(), [&](const HeldNote& h) { return SameIdentity(h, note); });
    if (same != held.end())
        *same = note;
    else
        held.push_back(note);
    // A replaced entry needs sorting too: the same key may now carry another pitch, which is the
    // first thing compared.
    for (size_t i = 1; i < held.size(); ++i)
        for (size_t k = i; k > 0 && HeldBefore(held[k], held[k - 1]); --k) std::swap(held[k], held[k - 1]);
    // The list holds at least the note just stored, so the divisor is never 0.
    arpeggiator.heldCursor %= held.size();
}

// Removes the held note of the note's identity; false when it is not held.
bool UnholdNote(ArpeggiatorRuntimeState& arpeggiator, const HeldNote& identity) {
    auto& held = arpeggiator.heldNotes;
    const auto found =
        std::find_if(held.begin(), held.end(), [&](const HeldNote& h) { return SameIdentity(h, identity); });
    if (found == held.end()) return false;
    held.erase(found);
    // Wraps a cursor that now points past the end: cursor 2 with two notes left becomes 0. An
    // empty list is left out because % 0 is undefined.
    if (!held.empty()) arpeggiator.heldCursor %= held.size();
    return true;
}

// A state handed in by reference, followed across emitted notes: a state inside the route's
// list is found again by its ids after each note (the list may have moved); one outside the
// list (a caller's own record) cannot move.
class ArpeggiatorHandle {
public:
    ArpeggiatorHandle(RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator)
        : state_(state),
          pointer_(&arpeggiator),
          processorId_(arpeggiator.processorId),
          portId_(arpeggiator.sourcePortId) {
        // Whether the state belongs to the list is settled here, while the address is still valid;
        // after a reallocation the comparison would tell nothing.
        const auto* begin = state.arpeggiators.data();
        inList_ = pointer_ >= begin && pointer_ < begin + state.arpeggiators.size();
    }
    // Call after every emitted note; nullptr when the state is gone.
    ArpeggiatorRuntimeState* Refresh() {
        if (inList_) pointer_ = FindArpeggiatorState(state_, processorId_, portId_);
        return pointer_;
    }
    ArpeggiatorRuntimeState* Get() const { return pointer_; }

private:
    RouteRuntimeState& state_;
    ArpeggiatorRuntimeState* pointer_;
    // The ids are copies, since the state they came from may no longer be readable when Refresh
    // searches for it.
    uint64_t processorId_;
    uint64_t portId_;
    bool inList_ = false;
};

// A processor that was switched off or set to another port counts as missing here, which makes
// AdvanceArpeggiators release and remove its state.
const Korvane::Processor* FindActiveProcessor(const Route& route, uint64_t processorId, uint64_t portId) {
    for (const Korvane::Processor& processor : route.processors)
        if (processor.uniqueId == processorId && processor.sourcePortId == portId && processor.active)
            return &processor;
    return nullptr;
}

// Returns the list's size when there is no match, so callers compare the result with size() before
// using it.
size_t IndexOfArpeggiator(const RouteRuntimeState& state, uint64_t processorId, uint64_t portId) {
    for (size_t i = 0; i < state.arpeggiators.size(); ++i)
        if (state.arpeggiators[i].processorId == processorId && state.arpeggiators[i].sourcePortId == portId) return i;
    return state.arpeggiators.size();
}

template <class T>
int LaneAt(const std::vector<T>& lane, uint32_t index) {
    // A lane shorter than the step index reads as 0, which means no offset and no randomness for
    // that step.
    return index < lane.size() ? static_cast<int>(lane[index]) : 0;
}

// Stops at the ends of the range where plain arithmetic would wrap: 100 with a delta of -300 gives
// 0, not a time far in the future.
uint64_t SaturatingAdd(uint64_t value, int64_t delta) {
    if (delta >= 0) {
        const auto up = static_cast<uint64_t>(delta);
        return value > std::numeric_limits<uint64_t>::max() - up ? std::numeric_limits<uint64_t>::max() : value + up;
    }
    // Negating the smallest int64_t directly would overflow. Adding 1 before the negation and 1
    // after it, unsigned, gives the right magnitude for that value too.
    const uint64_t down = static_cast<uint64_t>(-(delta + 1)) + 1;
    return value < down ? 0 : value - down;
}

// Reused by every step, so a warmed MIDI thread plays steps without allocating. A step never
// plays inside another step (emitted notes are only captured or sent), so one of each serves.
std::vector<Korvane::ArpeggiatorStepNote> StepView;
Korvane::ArpeggiatorStep StepResult;

}  // namespace

// ----------------------------------------------------------------------------- states

uint64_t ArpeggiatorRngSeed(uint64_t processorId, uint64_t portId) {
    // The seed depends on the two ids alone, so an arpeggiator that is removed and created again
    // starts the same random sequence. A result of 0 is replaced, so the generator never starts
    // from zero.
    const uint64_t a = processorId;
    const uint64_t seed = a ^ (portId + kGoldenGamma + (a << 6) + (a >> 2));
    return seed == 0 ? kZeroSeedReplacement : seed;
}

// The pointer holds only until the state list next grows or shrinks.
ArpeggiatorRuntimeState* FindArpeggiatorState(RouteRuntimeState& state, uint64_t processorId, uint64_t portId) {
    const size_t index = IndexOfArpeggiator(state, processorId, portId);
    return index < state.arpeggiators.size() ? &state.arpeggiators[index] : nullptr;
}

ArpeggiatorRuntimeState& GetArpeggiatorState(RouteRuntimeState& state, const Korvane::Processor& processor,
                                             uint64_t portId) {
    // Creating a state appends to the list, which can invalidate references and pointers to the
    // route's other states. A new state starts partway through a step: at pulse position 100 and a
    // step length of 24 it begins at 4, so with no swing or offsets the first step comes after
    // five more pulses of 4.
    if (ArpeggiatorRuntimeState* found = FindArpeggiatorState(state, processor.uniqueId, portId)) return *found;
    ArpeggiatorRuntimeState& created = state.arpeggiators.emplace_back();
    created.processorId = processor.uniqueId;
    created.sourcePortId = portId;
    // The first step falls on the rate's grid.
    created.pulseAccumulator = static_cast<uint16_t>(
        state.pulsePosition % Korvane::ArpeggiatorStepRateLength(processor.settings.stepRateIndex));
    created.rngState = ArpeggiatorRngSeed(processor.uniqueId, portId);
    return created;
}

// Only the place in the pattern goes back to the start. The pulse accumulator and random state are
// kept, so the next key still falls on the running grid.
void ResetArpeggiatorStepPosition(ArpeggiatorRuntimeState& arpeggiator) {
    arpeggiator.heldCursor = 0;
    arpeggiator.cycleStartCursor = 0;
    arpeggiator.stepIndex = 0;
    arpeggiator.octaveRepeat = 0;
}

// ----------------------------------------------------------------------------- capture

bool CaptureInputArpeggiatorNote(const Route& route, RouteRuntimeState& state, uint64_t inputPortId,
                                 uint64_t inputIndex, const UmpWords& words, uint64_t timestamp,
                                 const NoteOutput& output) {
    if (!IsNoteMessage(words)) return false;
    const uint8_t channel = UmpChannel(words);
    const uint8_t key = UmpData1(words);

    if (IsNoteOnWithVelocity(words)) {
        // The first active processor in route order whose port and filter match takes the note;
        // later ones do not get it as well.
        for (const Korvane::Processor& processor : route.processors) {
            if (!processor.active || processor.sourcePortId != inputPortId) continue;
            if (!PassesFilter(processor.settings, key, channel)) continue;
            HeldNote note;
            note.sourcePortId = inputPortId;
            // Input numbers count from 1, while the index counts from 0.
            note.inputNumber = inputIndex + 1;
            note.inputChannel = note.channel = channel;
            note.inputNote = note.note = key;
            note.velocity = NoteVelocity16(words);
            note.midi2 = UmpMessageType(words) == 4;
            HoldNote(GetArpeggiatorState(state, processor, inputPortId), note);
            return true;
        }
        return false;
    }

    // A release is matched by identity alone, without the filter or the processor's settings, so a
    // key captured before a settings change can still be let go.
    HeldNote identity;
    identity.sourcePortId = inputPortId;
    identity.inputChannel = channel;
    identity.inputNote = key;
    for (ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators) {
        if (arpeggiator.sourcePortId != inputPortId || !UnholdNote(arpeggiator, identity)) continue;
        if (arpeggiator.heldNotes.empty()) {
            // The handle is made before the release because the note-offs may move the list that
            // the loop's reference points into.
            ArpeggiatorHandle handle(state, arpeggiator);
            ReleaseArpeggiatorNotes(route, state, arpeggiator, timestamp, output);
            if (ArpeggiatorRuntimeState* still = handle.Refresh()) ResetArpeggiatorStepPosition(*still);
        }
        // Returning here also ends the loop before its iterator is used again, which would be
        // invalid if the release moved the list.
        return true;
    }
    return false;
}

// For an arpeggiator on an output port. The note says which key was played, the words say what it
// has become on the way; the held entry joins both, and the note-off is matched by the key.
bool CaptureArpeggiatorNote(const Route& route, RouteRuntimeState& state, uint64_t outputPortId,
                            const Korvane::Processor& processor, const HeldNote& note, const UmpWords& words,
                            bool noteOn, uint64_t timestamp, const NoteOutput& output) {
    if (!IsNoteMessage(words)) return false;
    if (noteOn) {
        const uint8_t channel = UmpChannel(words);
        const uint8_t key = UmpData1(words);
        if (!PassesFilter(processor.settings, key, channel)) return false;
        HeldNote held = note;
        held.channel = channel;
        held.note = key;
        held.velocity = NoteVelocity16(words);
        held.midi2 = UmpMessageType(words) == 4;
        // The state is filed under the output port, while the held note keeps the source port of
        // its key.
        HoldNote(GetArpeggiatorState(state, processor, outputPortId), held);
        return true;
    }
    ArpeggiatorRuntimeState* arpeggiator = FindArpeggiatorState(state, processor.uniqueId, outputPortId);
    if (!arpeggiator || !UnholdNote(*arpeggiator, note)) return false;
    if (arpeggiator->heldNotes.empty()) {
        ArpeggiatorHandle handle(state, *arpeggiator);
        ReleaseArpeggiatorNotes(route, state, *arpeggiator, timestamp, output);
        if (ArpeggiatorRuntimeState* still = handle.Refresh()) {
            ResetArpeggiatorStepPosition(*still);
            // Drops the timing offset drawn for the coming step, so the next pulse draws a new
            // one.
            still->timingOffset = 0;
            still->timingOffsetReady = false;
        }
    }
    return true;
}

// ----------------------------------------------------------------------------- clock

void AdvanceArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t timestamp, const NoteOutput& output) {
    // While the clock is stopped the accumulators stand still, so the steps resume from the same
    // place.
    if (state.clockStopped) return;
    double beat = static_cast<double>(state.beatLengthMs);
    // Without a measured beat the internal clock's tempo is used, or 500 ms (120 BPM) when the
    // route follows an external clock. The lower bound of 1 ms protects the divisions by beat
    // below.
    if (state.beatLengthMs == 0) beat = UsesInternalClock(route) ? 60000.0 / InternalClockTempo() : 500.0;
    beat = std::max(beat, 1.0);

    // The states present at the start of the pulse, walked by index: emitted notes can only
    // append states (which wait for the next pulse), and the one removal here is accounted for.
    size_t count = state.arpeggiators.size();
    for (size_t i = 0; i < count;) {
        // Copied before anything is sent, since these ids are the way back to the state after the
        // list has moved.
        const uint64_t processorId = state.arpeggiators[i].processorId;
        const uint64_t portId = state.arpeggiators[i].sourcePortId;
        const Korvane::Processor* processor = FindActiveProcessor(route, processorId, portId);
        // A state whose port left the route would hold its keys for ever (their releases no
        // longer reach it): it goes like one whose processor went.
        if (!processor || (!ContainsId(route.inputs, portId) && !ContainsId(route.outputs, portId))) {
            ReleaseArpeggiatorNotes(route, state, state.arpeggiators[i], timestamp, output);
            const size_t index = IndexOfArpeggiator(state, processorId, portId);
            if (index < state.arpeggiators.size())
                state.arpeggiators.erase(state.arpeggiators.begin() + static_cast<std::ptrdiff_t>(index));
            --count;
            // i stays as it is: the erase has moved the next state into this place.
            continue;
        }
        const Korvane::ArpeggiatorSettings& settings = processor->settings;
        const int64_t d = Korvane::ArpeggiatorStepRateLength(settings.stepRateIndex);
        // Swing 0 to 100 becomes a share of 50 to 75 percent of a two-step pair for its first
        // step. With d = 24 and swing 50, s is 63, the first step gets 30 and the second 18; the
        // pair always adds up to 2 * d, so swing does not shift the grid.
        const int64_t s = 50 + (std::min<int64_t>(settings.swingPercent, 100) * 25 + 50) / 100;
        const int64_t first = (2 * d * s + 50) / 100;

        ArpeggiatorRuntimeState* arpeggiator = &state.arpeggiators[i];
        // Lengths are counted in 96ths of a quarter note, and one pulse is 4 of them.
        arpeggiator->pulseAccumulator = static_cast<uint16_t>(arpeggiator->pulseAccumulator + 4);
        // One pulse can complete several very short steps. Each pass takes at least 1 from the
        // accumulator, so the loop ends.
        for (;;) {
            const int64_t swingLength = (arpeggiator->stepIndex % 2 == 0) ? first : 2 * d - first;
            // Drawn once per step and kept until the step falls due; a new draw on each pulse
            // would keep moving this part of the length.
            if (!arpeggiator->timingOffsetReady) {
                const int ms = Korvane::DrawArpeggiatorRandom(arpeggiator->rngState,
                                                              std::clamp<int>(settings.timingHumanizeMinMs, -30, 30),
                                                              std::clamp<int>(settings.timingHumanizeMaxMs, -30, 30));
                // Milliseconds to 96ths of a beat: 30 ms in a beat of 500 ms is 5.76, rounded to
                // 6.
                arpeggiator->timingOffset = static_cast<int32_t>(std::llround(ms * 96.0 / beat));
                arpeggiator->timingOffsetReady = true;
            }
            const uint32_t lanePos = arpeggiator->stepIndex;
            int v = Korvane::DrawArpeggiatorRandom(
                arpeggiator->rngState, std::clamp(LaneAt(settings.stepTimingRandomnessMinMs, lanePos), -100, 100),
                std::clamp(LaneAt(settings.stepTimingRandomnessMaxMs, lanePos), -100, 100));
            // The random part and the fixed offset are limited together, so a lane moves a step by
            // at most 100 ms either way.
            v = std::clamp(v + LaneAt(settings.stepTimingOffsetsMs, lanePos), -100, 100);
            const int64_t lane = std::llround(v * 96.0 / beat);
            // Negative offsets can outweigh a short step: 12 - 6 - 19 is -13, which becomes 1.
            const int64_t length = std::max<int64_t>(swingLength + arpeggiator->timingOffset + lane, 1);
            if (arpeggiator->pulseAccumulator < length) break;
            // The excess is carried over, not cleared, so rounding to whole pulses does not add up
            // to drift: 28 against a length of 26 leaves 2.
            arpeggiator->pulseAccumulator = static_cast<uint16_t>(arpeggiator->pulseAccumulator - length);
            arpeggiator->timingOffsetReady = false;
            // With no key held the length is used up all the same, so the grid runs on silently
            // and a later key joins it in time.
            if (!arpeggiator->heldNotes.empty()) {
                PlayArpeggiatorStep(route, state, *arpeggiator, *processor, timestamp, output);
                // Playing the step may have moved the list, so the old pointer is not used again.
                arpeggiator = FindArpeggiatorState(state, processorId, portId);
                if (!arpeggiator) break;
            }
        }
        // Only appends happened since i was read, so the state is still at i.
        ++i;
    }
}

void PlayArpeggiatorStep(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                         const Korvane::Processor& processor, uint64_t timestamp, const NoteOutput& output) {
    const Korvane::ArpeggiatorSettings& settings = processor.settings;
    uint64_t ts = timestamp;
    double delayMs = 0.0;
    // Timestamp 0 means at once and has no time to shift, so the delay is skipped for it. The
    // delay is also kept in milliseconds, because the gate end under the internal clock is
    // reckoned in them.
    if (ts != 0 && state.ticksPerMs > 0.0 && settings.globalDelayMs != 0) {
        ts = SaturatingAdd(ts, std::llround(state.ticksPerMs * settings.globalDelayMs));
        delayMs = settings.globalDelayMs;
    }

    StepView.clear();
    for (size_t i = 0; i < arpeggiator.heldNotes.size(); ++i) {
        const HeldNote& held = arpeggiator.heldNotes[i];
        // Each entry carries its index in the held list, so a computed note can be traced back to
        // the key it came from.
        StepView.push_back({i, held.note, held.channel, held.velocity});
    }
    Korvane::ComputeArpeggiatorStep(settings, arpeggiator, StepView, GlobalScaleMask.load(std::memory_order_relaxed),
                                    GlobalScaleRoot.load(std::memory_order_relaxed), StepResult);
    const Korvane::ArpeggiatorStep& step = StepResult;
    // A tie leaves before the release, so the notes of the step before keep sounding. A rest
    // leaves after it and is silent.
    if (step.kind == Korvane::ArpeggiatorStepKind::Tie) return;

    ArpeggiatorHandle handle(state, arpeggiator);
    // The old notes are ended before the new ones start, so a pitch repeated from the last step is
    // not cut off by its own earlier note-off.
    ReleaseArpeggiatorNotes(route, state, arpeggiator, ts, output);
    ArpeggiatorRuntimeState* current = handle.Refresh();
    if (!current || step.kind == Korvane::ArpeggiatorStepKind::Rest) return;

    current->soundingNotes.clear();
    for (const Korvane::ArpeggiatorStepNote& stepNote : step.notes) {
        if (stepNote.heldIndex >= current->heldNotes.size()) continue;
        // Starts from the held key so that its identity and protocol stay with the generated note;
        // only pitch, channel and velocity are replaced.
        HeldNote note = current->heldNotes[stepNote.heldIndex];
        note.note = stepNote.note;
        note.channel = stepNote.channel;
        note.velocity = stepNote.velocity;
        const size_t sent = EmitArpeggiatorNote(route, state, *current, note, true, ts, output);
        current = handle.Refresh();
        if (!current) return;
        // A note that reached no output is not remembered, so no note-off is sent for it later.
        if (sent > 0) current->soundingNotes.push_back(note);
    }
    current->gateOpen = !current->soundingNotes.empty();
    current->lastNoteOnTimestamp = current->gateOpen ? ts : 0;
    current->gateEndScheduled = false;

    // Without a gate end of its own the note lasts until the next step that is not a tie, or until
    // its keys are released.
    if (!current->gateOpen || !step.releaseAtGate || step.gatePercent >= 100) return;
    const double span = static_cast<double>(step.spanLength);
    // Only the end time is stored here and no note-off goes out yet. At 120 BPM a pulse lasts
    // 20.83 ms; a span of 24 is 6 pulses or 125 ms, so a gate of 50 percent ends 62.5 ms after the
    // delayed start.
    if (UsesInternalClock(route)) {
        // The notes were moved by the delay; so is their end, or it could come before them.
        const double endMs = state.lastPulseMs + delayMs +
                             step.gatePercent * (60000.0 / (InternalClockTempo() * 24.0) * span * 0.25) / 100.0;
        current->pendingGateEndMs = std::max(endMs, std::numeric_limits<double>::min());  // 0 means none
        current->gateEndScheduled = true;
        return;
    }
    if (state.averagePulseTicks == 0) return;  // no tempo estimate: the notes sound until the next step
    // The same sum in clock ticks: 20,000,000 per pulse, a span of 24 and a gate of 50 percent
    // give 60,000,000.
    const auto gateTicks =
        static_cast<uint64_t>(step.gatePercent * (static_cast<double>(state.averagePulseTicks) * span * 0.25) / 100.0);
    // The cap keeps the cast from turning a huge tick count negative.
    const uint64_t endTimestamp = SaturatingAdd(ts, static_cast<int64_t>(std::min<uint64_t>(gateTicks, INT64_MAX)));
    for (size_t n = 0; current && n < current->soundingNotes.size(); ++n) {
        const HeldNote note = current->soundingNotes[n];
        EmitArpeggiatorNote(route, state, *current, note, false, endTimestamp, output);
        current = handle.Refresh();
    }
    // Scheduled with pendingGateEndMs at 0 means the note-offs are already on their way with a
    // future timestamp, so ReleaseArpeggiatorNotes does not send them twice.
    if (current) current->gateEndScheduled = true;
}

// ----------------------------------------------------------------------------- sending

size_t EmitArpeggiatorNote(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                           const HeldNote& note, bool noteOn, uint64_t timestamp, const NoteOutput& output) {
    // Everything needed of the state is read now: sending may move it.
    const uint64_t processorId = arpeggiator.processorId;
    const uint64_t portId = arpeggiator.sourcePortId;
    const uint64_t lastNoteOn = arpeggiator.lastNoteOnTimestamp;
    uint64_t ts = timestamp;
    // A note-off never comes at or before its note-on: with the note-on at 5000, a release at 5000
    // or at once (0) becomes 5001. Otherwise an immediate release could overtake a note-on still
    // waiting for its delay.
    if (!noteOn && lastNoteOn != 0 && lastNoteOn != kNoId && lastNoteOn >= ts) ts = lastNoteOn + 1;

    // An arpeggiator on one of the route's outputs plays to that output alone; one on an input
    // plays to all of them.
    const bool outputArpeggiator = ContainsId(route.outputs, portId);
    const PortList& ports = MidiThreadPorts();
    size_t sentTo = 0;

    auto emitTo = [&](uint64_t target) {
        // Muting stops note-ons only, so a note that was sounding when its output was muted still
        // gets its end.
        if (noteOn && ContainsId(route.mutedOutputs, target)) return;
        const Port* port = FindPort(ports, target);
        if (!port || !port->CanSend()) {
            // The note-off cannot be delivered, so the mapping kept for this note and output is
            // dropped here.
            if (!noteOn) ForgetNoteMapping(state, note, target, note.midi2);
            return;
        }
        if (noteOn) ++sentTo;

        OutputMessage message;
        message.words = MakeNotePacket(note.midi2, 0, noteOn, note.channel, note.note, noteOn ? note.velocity : 0);
        // A MIDI 2.0 note fills two 32-bit words, a MIDI 1.0 note one.
        message.wordCount = note.midi2 ? 2 : 1;
        message.timestamp = ts;
        message.note = note;
        output.stage(route, state, *port, message, outputArpeggiator ? processorId : 0, output.sink);
    };

    if (outputArpeggiator)
        emitTo(portId);
    else
        for (const uint64_t target : route.outputs) emitTo(target);
    return sentTo;
}

void ReleaseAllArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t timestamp,
                            const NoteOutput& output) {
    // The size is read on each pass, so a state appended by an earlier release is visited too.
    for (size_t i = 0; i < state.arpeggiators.size(); ++i)
        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[i], timestamp, output);
}

// Uses timestamp 0, so the notes end at once, or just after a note-on that is still to come.
void ReleaseProcessorArpeggiators(const Route& route, RouteRuntimeState& state, uint64_t processorId,
                                  const NoteOutput& output) {
    auto& arpeggiators = state.arpeggiators;
    for (size_t i = 0; i < arpeggiators.size();) {
        if (arpeggiators[i].processorId != processorId) {
            ++i;
            continue;
        }
        // The note-offs only append states, so the one released is still at i.
        ReleaseArpeggiatorNotes(route, state, arpeggiators[i], 0, output);
        arpeggiators.erase(arpeggiators.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void ReleaseArpeggiatorNotes(const Route& route, RouteRuntimeState& state, ArpeggiatorRuntimeState& arpeggiator,
                             uint64_t timestamp, const NoteOutput& output) {
    if (!arpeggiator.gateOpen) return;
    ArpeggiatorHandle handle(state, arpeggiator);
    ArpeggiatorRuntimeState* current = &arpeggiator;
    // Skipped only when the note-offs were sent ahead with a timestamp. A stored end time means
    // they are still owed, so an early release sends them now.
    if (!current->gateEndScheduled || current->pendingGateEndMs != 0.0) {
        // EmitArpeggiatorNote keeps each note-off after the note-on.
        for (size_t n = 0; current && n < current->soundingNotes.size(); ++n) {
            // A copy, because the original may move while the note is going out to several
            // outputs.
            const HeldNote note = current->soundingNotes[n];
            EmitArpeggiatorNote(route, state, *current, note, false, timestamp, output);
            current = handle.Refresh();
        }
    }
    if (!current) return;
    current->pendingGateEndMs = 0.0;
    current->gateEndScheduled = false;
    current->gateOpen = false;
    // Cleared after the loop, since EmitArpeggiatorNote reads it to place each note-off.
    current->lastNoteOnTimestamp = 0;
    current->soundingNotes.clear();
}
