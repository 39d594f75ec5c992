/*
 * Turns the note-ons and note-offs arriving at a route into messages for its separate voices. A
 * packet becomes a VoiceNote with an order number; AssignVoices files it as active or waiting in
 * the route state, rebuilds the voice slots from the active notes, and reports the difference
 * between old and new slots as note-offs followed by note-ons. MakeNoteMessage then builds the
 * packet for such an entry. The order number links an active note to its slot, so it must stay
 * unchanged while the note is held. The working buffers belong to the thread and are overwritten
 * by the next call that uses them.
 */
#include "engine/runtime/VoiceSplitting.h"

#include <algorithm>
#include <utility>

#include "engine/runtime/EngineWords.h"

namespace {

constexpr uint32_t kMaxVoiceMemoryMs = 10000;
// About half the int64_t range, so adding a pitch distance to it could not overflow.
constexpr int64_t kInfiniteCost = 0x3FFFFFFFFFFFFFFF;
// Notes waiting for a voice whose note-offs never come must not pile up without end; the
// oldest waiting note (never sounded, so nothing to end) makes room for the newest.
constexpr size_t kMaxWaitingVoiceNotes = 1024;

// Scratch space of the calling thread, kept between calls so that the steady state does not
// allocate: the flattened layout, the sorted notes, the assignment tables, and the output lists
// of voice slots no longer in use.
struct Scratch {
    std::vector<uint64_t> flatOutputs;
    std::vector<uint8_t> flatGroups;
    std::vector<VoiceNote> sorted;
    std::vector<uint8_t> pitches;
    std::vector<size_t> voiceOfNote;
    std::vector<int64_t> cost;
    std::vector<uint8_t> marked;
    std::vector<VoiceSlot> freshSlots;
    std::vector<std::vector<uint64_t>> spareOutputs;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// A key is matched by where it came in, not by order, so two strikes of one key count as the same
// identity. The sounding channel and note take no part in the match.
bool SameIdentity(const VoiceNote& a, const VoiceNote& b) {
    return a.inputPortId == b.inputPortId && a.inputChannel == b.inputChannel && a.inputNote == b.inputNote;
}

// Gives the first match in list order, or end() when the key is not in the list.
template <class Vector>
auto FindIdentity(Vector& notes, const VoiceNote& note) {
    return std::find_if(notes.begin(), notes.end(), [&](const VoiceNote& n) { return SameIdentity(n, note); });
}

// Stable, and without the temporary buffer std::stable_sort may allocate; the lists are short.
void SortByPitch(std::vector<VoiceNote>& notes, bool ascending) {
    for (size_t i = 1; i < notes.size(); ++i) {
        VoiceNote moving = notes[i];
        size_t j = i;
        // The comparison is strict, so notes of equal pitch keep the order in which they became
        // active and do not swap voices from one call to the next.
        while (j > 0 && (ascending ? notes[j - 1].note > moving.note : notes[j - 1].note < moving.note)) {
            notes[j] = notes[j - 1];
            --j;
        }
        notes[j] = moving;
    }
}

void AppendToEach(const std::vector<uint64_t>& outputs, const VoiceNote& note, bool noteOn,
                  std::vector<VoiceOutputNote>& out) {
    for (uint64_t output : outputs) out.push_back({output, note, noteOn});
}

// Hands back an empty vector that keeps the capacity of an earlier slot, or a new one when no
// spare is left.
std::vector<uint64_t> TakeSpareOutputs(Scratch& scratch) {
    if (scratch.spareOutputs.empty()) return {};
    std::vector<uint64_t> outputs = std::move(scratch.spareOutputs.back());
    scratch.spareOutputs.pop_back();
    outputs.clear();
    return outputs;
}

// Moves the output lists out, so the slots must not be read afterwards; the emptied slot vector
// keeps its own capacity.
void RecycleSlots(Scratch& scratch, std::vector<VoiceSlot>& slots) {
    for (VoiceSlot& slot : slots) scratch.spareOutputs.push_back(std::move(slot.outputs));
    slots.clear();
}

// A slot counts as unchanged only if the same strike sits on the same outputs. A note that moved
// to another voice, or a key struck again, therefore does not match and gets a note-off and a
// note-on.
bool HasSlot(const std::vector<VoiceSlot>& slots, const VoiceSlot& like) {
    return std::any_of(slots.begin(), slots.end(), [&](const VoiceSlot& slot) {
        return slot.note.order == like.note.order && slot.outputs == like.outputs;
    });
}

// The flag has to stay set while any of the three lists has entries, because a waiting note or a
// slot still needs its note-off handled.
void ClearVoicesActiveWhenIdle(RouteRuntimeState& state) {
    if (state.activeVoiceNotes.empty() && state.waitingVoiceNotes.empty() && state.voiceSlots.empty())
        state.voicesActive = false;
}

}  // namespace

void GroupOutputsByVoice(const Route& route, VoiceGroups& voices) {
    Scratch& scratch = ThreadScratch();
    std::vector<uint64_t>& ordered = scratch.flatOutputs;
    ordered.assign(route.outputs.begin(), route.outputs.end());
    // Insertion sort: stable, no temporary buffer.
    for (size_t i = 1; i < ordered.size(); ++i) {
        const uint64_t moving = ordered[i];
        const uint8_t index = route.OutputVoiceIndex(moving);
        size_t j = i;
        // Strictly greater, so outputs with the same voice index stay in route order. Outputs A,
        // B, C with indices 2, 1, 2 become B, A, C and then the groups {B} and {A, C}.
        while (j > 0 && route.OutputVoiceIndex(ordered[j - 1]) > index) {
            ordered[j] = ordered[j - 1];
            --j;
        }
        ordered[j] = moving;
    }
    size_t groups = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        const bool starts = i == 0 || route.OutputVoiceIndex(ordered[i]) != route.OutputVoiceIndex(ordered[i - 1]);
        if (starts) {
            ++groups;
            // Groups left from the last call are cleared and refilled rather than rebuilt, which
            // keeps their capacity.
            if (voices.size() < groups) voices.emplace_back();
            voices[groups - 1].clear();
        }
        voices[groups - 1].push_back(ordered[i]);
    }
    // Drops groups left over from a layout that had more voices; with no outputs the result is
    // empty.
    voices.resize(groups);
}

VoiceGroups GroupOutputsByVoice(const Route& route) {
    VoiceGroups voices;
    GroupOutputsByVoice(route, voices);
    return voices;
}

IncomingVoiceNote MakeIncomingVoiceNote(RouteRuntimeState& state, uint64_t inputPortId, const UmpWords& words) {
    IncomingVoiceNote incoming;
    VoiceNote& note = incoming.note;
    note.midi2 = UmpMessageType(words) == 4;
    const uint16_t velocity = NoteVelocity16(words);
    // A note-on with velocity 0 counts as a note-off, for both message types.
    incoming.noteOn = UmpStatus(words) == UmpStatusCode::NoteOn && velocity > 0;
    if (incoming.noteOn) note.order = state.noteOrderCounter++;
    note.inputPortId = inputPortId;
    // The input pair stays the key for matching note-offs, while channel and note are what gets
    // sorted and sent.
    note.inputChannel = note.channel = UmpChannel(words);
    note.inputNote = note.note = UmpData1(words);
    // Set for note-offs too: AssignVoices takes the release velocity of a known note from this
    // field.
    note.velocity = velocity;
    note.releaseVelocity = incoming.noteOn ? 0 : velocity;
    return incoming;
}

// Dynamic programming over a table where cost[j][k] is the least total distance for placing the
// first j notes on the first k voices. Pitches and memory must run in the same direction, both
// rising or both falling, and n must not exceed voiceCount. With notes {60, 67} and memory {60,
// 64, 67} the total is 0 and the result is {0, 2}: the middle voice stays free.
void AssignByMemory(const uint8_t* pitches, size_t n, const uint8_t* memory, size_t voiceCount,
                    std::vector<size_t>& voiceOfNote) {
    Scratch& scratch = ThreadScratch();
    const size_t columns = voiceCount + 1;
    std::vector<int64_t>& cost = scratch.cost;
    std::vector<uint8_t>& marked = scratch.marked;
    cost.assign((n + 1) * columns, 0);
    marked.assign((n + 1) * columns, 0);
    // No voices can take one or more notes, so column 0 is infinite below row 0; row 0 stays 0
    // because placing no notes costs nothing.
    for (size_t j = 1; j <= n; ++j) cost[j * columns] = kInfiniteCost;
    for (size_t j = 1; j <= n; ++j) {
        for (size_t k = 1; k <= voiceCount; ++k) {
            int64_t& here = cost[j * columns + k];
            // First choice: leave voice k-1 free and keep the best result of the voices before it.
            here = cost[j * columns + k - 1];
            const int64_t diagonal = cost[(j - 1) * columns + k - 1];
            // The notes before this one do not fit on the voices before this one, so the note
            // cannot go here.
            if (diagonal >= kInfiniteCost) continue;
            const int64_t distance = static_cast<int64_t>(pitches[j - 1]) - static_cast<int64_t>(memory[k - 1]);
            const int64_t candidate = diagonal + (distance < 0 ? -distance : distance);
            // Ties keep the unmarked choice, which puts notes on earlier voices.
            if (candidate < here) {
                here = candidate;
                marked[j * columns + k] = 1;
            }
        }
    }
    // Read back: a marked cell places note j-1 on voice k-1 and uses that voice up, so both
    // indices move on; otherwise the voice stays free.
    voiceOfNote.assign(n, 0);
    size_t j = n;
    size_t k = voiceCount;
    while (j > 0 && k > 0) {
        if (marked[j * columns + k]) {
            voiceOfNote[j - 1] = k - 1;
            --j;
        }
        --k;
    }
}

void AssignVoices(RouteRuntimeState& state, const VoiceGroups& voices, const VoiceNote& note, VoiceSplitting mode,
                  bool noteOn, uint32_t memoryMs, int64_t nowMs, std::vector<VoiceOutputNote>& out) {
    out.clear();
    if (mode != VoiceSplitting::BottomUp && mode != VoiceSplitting::TopDown) return;
    Scratch& scratch = ThreadScratch();

    // 1. Layout: a changed output list, grouping or mode makes the memory meaningless.
    std::vector<uint64_t>& flatOutputs = scratch.flatOutputs;
    std::vector<uint8_t>& flatGroups = scratch.flatGroups;
    flatOutputs.clear();
    flatGroups.clear();
    for (size_t g = 0; g < voices.size(); ++g) {
        for (uint64_t output : voices[g]) {
            flatOutputs.push_back(output);
            // The flat output list alone cannot tell one voice with outputs A and B from two
            // voices with one each; the group numbers can, as {1, 1} against {1, 2}.
            flatGroups.push_back(static_cast<uint8_t>(g + 1));
        }
    }
    const auto modeValue = static_cast<uint8_t>(mode);
    if (flatOutputs != state.voiceLayoutOutputs || flatGroups != state.voiceLayoutGroups ||
        modeValue != state.voiceLayoutMode) {
        state.voiceLayoutOutputs = flatOutputs;
        state.voiceLayoutGroups = flatGroups;
        state.voiceLayoutMode = modeValue;
        state.voiceMemory.clear();
        // Zero means that no full voicing has been seen, which keeps step 6.2 from using the
        // memory. Held notes and slots are left as they are.
        state.lastFullVoicingMs = 0;
    }
    const size_t voiceCount = voices.size();

    bool released = false;
    uint64_t releasedOrder = 0;
    if (noteOn) {
        // 2. Every voice busy: the note waits.
        if (state.activeVoiceNotes.size() >= voiceCount) {
            if (state.waitingVoiceNotes.size() >= kMaxWaitingVoiceNotes)
                state.waitingVoiceNotes.erase(state.waitingVoiceNotes.begin());
            state.waitingVoiceNotes.push_back(note);
            state.voicesActive = true;
            return;
        }
        state.activeVoiceNotes.push_back(note);
    } else {
        // 3. Note-off: the older of the active and the waiting entry of this key ends.
        auto active = FindIdentity(state.activeVoiceNotes, note);
        auto waiting = FindIdentity(state.waitingVoiceNotes, note);
        const bool hasActive = active != state.activeVoiceNotes.end();
        const bool hasWaiting = waiting != state.waitingVoiceNotes.end();
        // If a key is active with order 5 and waiting with order 9, the active one ends; if the
        // waiting one has order 4 and the active one 7, the waiting one is dropped. The waiting
        // note has not sounded, so no message is sent.
        if (hasWaiting && (!hasActive || waiting->order < active->order)) {
            state.waitingVoiceNotes.erase(waiting);
            ClearVoicesActiveWhenIdle(state);
            return;
        }
        if (!hasActive) {
            // Unknown note: end it wherever it might sound.
            for (uint64_t output : flatOutputs) out.push_back({output, note, false});
            return;
        }
        active->releaseVelocity = note.velocity;
        // Slots hold their own copies of the notes, and the note-off is built from the slot, so
        // the release velocity has to be written there as well.
        for (VoiceSlot& slot : state.voiceSlots)
            if (slot.note.order == active->order) slot.note.releaseVelocity = note.velocity;
        released = true;
        // Must be read before the erase, which invalidates the iterator.
        releasedOrder = active->order;
        state.activeVoiceNotes.erase(active);
        // The oldest waiting note takes the freed place. The size check matters when outputs were
        // lost: a release may still leave as many active notes as voices, or more.
        if (state.activeVoiceNotes.size() < voiceCount && !state.waitingVoiceNotes.empty()) {
            state.activeVoiceNotes.push_back(state.waitingVoiceNotes.front());
            state.waitingVoiceNotes.erase(state.waitingVoiceNotes.begin());
        }
    }

    // 4. The held notes by pitch.
    state.voicesActive = true;
    std::vector<VoiceNote>& sorted = scratch.sorted;
    // Sorting a copy leaves the active list in the order in which notes became active.
    sorted.assign(state.activeVoiceNotes.begin(), state.activeVoiceNotes.end());
    SortByPitch(sorted, mode == VoiceSplitting::BottomUp);
    const size_t n = sorted.size();

    // 5. Fewer voices than held notes (the route lost outputs): only the released note ends.
    if (n > voiceCount) {
        if (!released) return;
        auto slot = std::find_if(state.voiceSlots.begin(), state.voiceSlots.end(),
                                 [&](const VoiceSlot& s) { return s.note.order == releasedOrder; });
        if (slot != state.voiceSlots.end()) {
            // The slot's own output list is used, so the note ends where it was started even if
            // the route has changed since.
            AppendToEach(slot->outputs, slot->note, false, out);
            scratch.spareOutputs.push_back(std::move(slot->outputs));
            state.voiceSlots.erase(slot);
        }
        return;
    }

    // 6.1 Every voice in use: remember the pitches.
    if (voiceCount > 0 && n == voiceCount) {
        state.voiceMemory.clear();
        // Entry k is the pitch last held by voice k, since the sorted position is the voice number
        // here.
        for (const VoiceNote& held : sorted) state.voiceMemory.push_back(held.note);
        state.lastFullVoicingMs = nowMs;
    }
    // 6.2 The memory holds for a while after a full voicing, and only for releases.
    const bool useMemory = !noteOn && memoryMs != 0 && state.lastFullVoicingMs != 0 &&
                           nowMs >= state.lastFullVoicingMs &&
                           nowMs - state.lastFullVoicingMs <= static_cast<int64_t>(memoryMs) &&
                           state.voiceLayoutOutputs == flatOutputs && state.voiceLayoutGroups == flatGroups &&
                           state.voiceLayoutMode == modeValue && state.voiceMemory.size() == voiceCount;
    // 6.3 Which voice each note takes.
    std::vector<size_t>& voiceOfNote = scratch.voiceOfNote;
    // BottomUp with 60, 64 and 67 on three voices, releasing 64: with memory, 67 stays on the
    // third voice and only 64 ends. Without it the notes close up, so 67 ends on the third voice
    // and starts again on the second.
    if (useMemory && n != voiceCount) {
        scratch.pitches.clear();
        for (const VoiceNote& held : sorted) scratch.pitches.push_back(held.note);
        AssignByMemory(scratch.pitches.data(), n, state.voiceMemory.data(), voiceCount, voiceOfNote);
    } else {
        voiceOfNote.resize(n);
        for (size_t j = 0; j < n; ++j) voiceOfNote[j] = j;
    }

    // 6.4 The new slots.
    std::vector<VoiceSlot>& fresh = scratch.freshSlots;
    RecycleSlots(scratch, fresh);
    for (size_t j = 0; j < n; ++j) {
        VoiceSlot slot;
        slot.outputs = TakeSpareOutputs(scratch);
        const std::vector<uint64_t>& voice = voices[voiceOfNote[j]];
        // A copy, not a reference, so that the slot remembers its outputs after the layout
        // changes.
        slot.outputs.assign(voice.begin(), voice.end());
        slot.note = sorted[j];
        fresh.push_back(std::move(slot));
    }
    // 6.5 Old slots not kept end; only the released note's end carries its release velocity.
    for (const VoiceSlot& old : state.voiceSlots) {
        if (HasSlot(fresh, old)) continue;
        VoiceNote ending = old.note;
        if (!released || ending.order != releasedOrder) ending.releaseVelocity = 0;
        AppendToEach(old.outputs, ending, false, out);
    }
    // 6.6 New slots not already sounding start.
    for (const VoiceSlot& slot : fresh) {
        // Compares with the old slots, so those must stay intact until both loops are done; only
        // then may they be recycled and replaced.
        if (HasSlot(state.voiceSlots, slot)) continue;
        AppendToEach(slot.outputs, slot.note, true, out);
    }
    // 6.7
    RecycleSlots(scratch, state.voiceSlots);
    // The scratch list receives the emptied old vector, so both keep their capacity for the next
    // call.
    std::swap(state.voiceSlots, fresh);
    ClearVoicesActiveWhenIdle(state);
}

std::vector<VoiceOutputNote> AssignVoices(RouteRuntimeState& state, const VoiceGroups& voices, const VoiceNote& note,
                                          VoiceSplitting mode, bool noteOn, uint32_t memoryMs, int64_t nowMs) {
    std::vector<VoiceOutputNote> out;
    AssignVoices(state, voices, note, mode, noteOn, memoryMs, nowMs, out);
    return out;
}

std::vector<VoiceOutputNote> TakeSoundingVoices(RouteRuntimeState& state) {
    std::vector<VoiceOutputNote> out;
    TakeSoundingVoices(state, out);
    return out;
}

void TakeSoundingVoices(RouteRuntimeState& state, std::vector<VoiceOutputNote>& out) {
    out.clear();
    // Only slots have sounded, so waiting notes produce no note-off.
    for (const VoiceSlot& slot : state.voiceSlots) {
        VoiceNote ending = slot.note;
        ending.releaseVelocity = 0;
        AppendToEach(slot.outputs, ending, false, out);
    }
    state.activeVoiceNotes.clear();
    state.waitingVoiceNotes.clear();
    state.voiceSlots.clear();
    state.voicesActive = false;
}

UmpWords MakeNoteMessage(const VoiceNote& note, bool noteOn) {
    const uint16_t velocity = noteOn ? note.velocity : note.releaseVelocity;
    const uint32_t status = noteOn ? 0x90u : 0x80u;
    UmpWords words{};
    // A MIDI 1.0 note-on for note 60 on channel value 2 gives 0x20923C00 before the velocity is
    // added; the MIDI 2.0 form gives 0x40923C00 with the velocity in the upper half of the second
    // word.
    words[0] = ((note.midi2 ? 4u : 2u) << 28) | ((status | (note.channel & 0xFu)) << 16) |
               (static_cast<uint32_t>(note.note & 0x7Fu) << 8);
    if (note.midi2) {
        words[1] = static_cast<uint32_t>(velocity) << 16;
    } else {
        const uint32_t velocity7 = Velocity16To7(velocity);
        SetNoteVelocity(words, static_cast<double>(velocity7));
    }
    return words;
}

// Relaxed order is enough for a single value that no other data depends on.
uint32_t VoiceMemoryTimeMs() { return std::min(VoiceMemoryResetMs.load(std::memory_order_relaxed), kMaxVoiceMemoryMs); }
