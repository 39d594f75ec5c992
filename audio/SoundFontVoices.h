// Voices of a loaded SoundFontSynth: note-on and note-off on preset 0 (the first preset in bank,
// then program order), and the mix of every sounding voice into interleaved stereo floats.
//
// Threads: the thread that owns the synthesiser (the audio thread during playback). With a fixed
// voice pool (SetSoundFontVoicePool) note-on, note-off and render never allocate, lock or wait.
#pragma once

#include <cstdint>

#include "audio/SoundFont.h"

// Output mode (0: interleaved stereo, the only one), sample rate and global gain.
void SetSoundFontOutput(SoundFontSynth& synth, int32_t outputMode, float sampleRate, float globalGainDb);

// A fixed pool of max(count, current) slots with stealing; false when the slots cannot be allocated.
bool SetSoundFontVoicePool(SoundFontSynth& synth, int32_t count);

// velocity is a fraction 0..1; 0 or less releases the key. False only when a growing pool
// cannot allocate new slots.
bool SoundFontNoteOn(SoundFontSynth& synth, int32_t key, float velocity);

// Releases the oldest still-held note-on of the key (every voice it started).
void SoundFontNoteOff(SoundFontSynth& synth, int32_t key);

// Overwrites frameCount interleaved stereo frames (2 floats each) with the mix of all voices.
void SoundFontRender(SoundFontSynth& synth, float* buffer, int32_t frameCount);

// Voices that are sounding (slot not free).
int32_t SoundFontActiveVoiceCount(const SoundFontSynth& synth);
