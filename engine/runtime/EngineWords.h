// The engine's single words: the settings the UI thread writes whole and the MIDI thread reads
// (internal clock tempo, global scale, remote-control input, voice memory time), and the one
// word that goes the other way (the pending remote-control program). Each is one atomic, so a
// reader never sees half a value; nothing orders them against each other, and nothing needs to.
#pragma once

#include <atomic>
#include <cstdint>

// Tempo of the internal clock in beats per minute; the MIDI thread uses it clamped to 20..300.
// Written by the UI thread (status bar, routes presets).
inline std::atomic<uint16_t> InternalClockBpm{120};
inline constexpr uint16_t kMinInternalClockBpm = 20;
inline constexpr uint16_t kMaxInternalClockBpm = 300;

// Pitch classes of the global scale (bit p = pitch class p) and its root 0..11.
// Written by the UI thread (global scale window, editor state).
inline std::atomic<uint16_t> GlobalScaleMask{0x0FFF};
inline std::atomic<uint8_t> GlobalScaleRoot{0};

// Port whose Program Changes select routes presets; all bits set = none.
// Written by the UI thread (remote-control file and window).
inline std::atomic<uint64_t> RemoteControlInputPortId{~0ull};

// voiceMemoryResetMs of the settings, copied here whenever the UI thread changes it; the MIDI
// thread clamps it to 0..10000 when it reads it.
inline std::atomic<uint32_t> VoiceMemoryResetMs{3000};

// The other way: program 0..127 of the last remote-control Program Change, -1 when none.
// The MIDI thread stores it; the UI thread exchanges it with -1.
inline std::atomic<int32_t> PendingRemoteProgram{-1};
