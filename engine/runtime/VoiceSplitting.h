// Voice splitting: a route becomes a set of monophonic voices (an output port, or a group of
// outputs with the same voice index), and every held note is given to exactly one voice, ordered
// by pitch (BottomUp: lowest note on voice 1; TopDown: highest note on voice 1). Notes beyond the
// number of voices wait for a free voice. For a while after all voices were in use, a release
// leaves the remaining notes on the voices nearest the pitches those voices last held.
//
// Threads: MIDI thread only (the state is the route's RouteRuntimeState). VoiceMemoryTimeMs reads
// the single word the UI thread writes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/shaping/Records.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Ump.h"

// One message the voice assignment asks to send.
struct VoiceOutputNote {
    uint64_t outputPortId = 0;
    VoiceNote note;
    bool noteOn = false;
};

using VoiceGroups = std::vector<std::vector<uint64_t>>;

// The route's outputs ordered stably by Route::OutputVoiceIndex and cut into groups wherever the
// index changes; the first group is voice 1.
VoiceGroups GroupOutputsByVoice(const Route& route);
// The same into a buffer the caller keeps, reusing its capacity (no allocation once warmed).
void GroupOutputsByVoice(const Route& route, VoiceGroups& voices);

// The incoming note of a note message (type 2 or 4, status 8 or 9) from one input, as the voice
// assignment takes it. A note-on with velocity above 0 draws the next order number from the
// state's noteOrderCounter; noteOn tells whether it was one.
struct IncomingVoiceNote {
    VoiceNote note;
    bool noteOn = false;
};
IncomingVoiceNote MakeIncomingVoiceNote(RouteRuntimeState& state, uint64_t inputPortId, const UmpWords& words);

// Assigns the incoming note and returns the note-offs, then the note-ons, to send, in order.
// mode: BottomUp or TopDown (any other mode gives nothing). memoryMs: the voice memory time
// (VoiceMemoryTimeMs()); nowMs: the steady-clock time in milliseconds (Korvane::SteadyClockMs());
// a full voicing at time 0 counts as none, as the memory's own "no time yet" is 0.
std::vector<VoiceOutputNote> AssignVoices(RouteRuntimeState& state, const VoiceGroups& voices, const VoiceNote& note,
                                          VoiceSplitting mode, bool noteOn, uint32_t memoryMs, int64_t nowMs);
// The same into a buffer the caller keeps (cleared first; no allocation once warmed).
void AssignVoices(RouteRuntimeState& state, const VoiceGroups& voices, const VoiceNote& note, VoiceSplitting mode,
                  bool noteOn, uint32_t memoryMs, int64_t nowMs, std::vector<VoiceOutputNote>& out);

// Note-offs (velocity 0) to every output of every voice slot, then the active and waiting notes
// and the slots are emptied and voicesActive cleared; the layout and the memory stay. For a
// route whose voice splitting was switched off.
std::vector<VoiceOutputNote> TakeSoundingVoices(RouteRuntimeState& state);
// The same into a buffer the caller keeps (cleared first).
void TakeSoundingVoices(RouteRuntimeState& state, std::vector<VoiceOutputNote>& out);

// The packet of a voice note: type 4 when midi2, else type 2; group 0; note-on with velocity,
// note-off with releaseVelocity. The output's group is applied later by the output dispatch.
UmpWords MakeNoteMessage(const VoiceNote& note, bool noteOn);
// Word count of MakeNoteMessage's packet: 2 for MIDI 2.0, 1 for MIDI 1.0.
inline uint64_t NoteMessageWordCount(const VoiceNote& note) { return note.midi2 ? 2 : 1; }

// voiceMemoryResetMs as the MIDI thread uses it: the single word, clamped to 0..10000.
uint32_t VoiceMemoryTimeMs();

// The minimum-distance, order-keeping assignment of n sorted note pitches to V > n voices whose
// remembered pitches are given: voiceOfNote[j] is the 0-based voice of note j, strictly rising
// with j. Exposed for tests.
void AssignByMemory(const uint8_t* pitches, size_t n, const uint8_t* memory, size_t voiceCount,
                    std::vector<size_t>& voiceOfNote);
