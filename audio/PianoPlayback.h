// Piano playback: the built-in piano SoundFont played on an audio output, driven by the velocities
// the on-screen keyboard requests.
//
// Threads:
//  - UI thread: RequestPianoPlayback, StartPianoPlayback, StopPianoPlayback,
//    StopPianoPlaybackWithoutWaiting, PianoPlaybackRunning.
//  - Start thread: a start asked for by RequestPianoPlayback opens the device on a thread of its
//    own (an audio server can take a long time to answer); the record is the UI thread's again
//    once that start is collected, and StopPianoPlayback waits for a start still under way
//    (StopPianoPlaybackForQuit only up to its bound).
//  - PianoNoteRequests are written by whoever feeds the piano: in the desktop program the MIDI
//    thread, as the routes send their notes (and the UI thread once when playback starts or
//    its route changes).
//  - Audio thread (the audio library's device thread): the data callback alone plays the
//    synthesiser; it samples PianoNoteRequests at the start of each callback and never
//    allocates, locks, logs or waits. Start attaches the synthesiser before the device starts;
//    stop releases it only after the device is uninitialised.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "audio/SoundFont.h"

// The requested velocity of each MIDI note, 0 = silent. Relaxed atomic bytes: the feeding
// thread writes, the audio thread reads, no lock.
using PianoRequests = std::array<std::atomic<uint8_t>, 128>;
extern PianoRequests PianoNoteRequests;

// The accepted period sizes in frames; any other audioBufferSize gives 512.
inline constexpr std::array<uint32_t, 6> PlaybackBufferSizes{64, 128, 256, 512, 1024, 2048};
uint32_t PlaybackPeriodFrames(uint32_t audioBufferSize);

// The raw-data resource that holds the built-in piano SoundFont.
inline constexpr int kPianoSoundFontResource = 117;
// The bytes of an embedded audio resource; empty when there is none.
std::string_view FindAudioResource(int id);

// Opens the output (audioDriver: a name of AudioBackendNames, else the default order; audioDevice:
// AudioDeviceIdToString of a device, else the default device), falling back to shared mode, then
// to the default back end and device. The null back end only when named: false when no output
// opens. True at once when playback already runs.
bool StartPianoPlayback(std::string_view audioDriver, std::string_view audioDevice, uint32_t audioBufferSize,
                        bool audioExclusiveMode);
// Where a start asked for by RequestPianoPlayback stands. Started is answered once, on the first
// call that finds the started playback running; Running after that.
enum class PianoStart { Starting, Started, Running, Failed };
// StartPianoPlayback without waiting: the first call begins the start on its own thread, later
// ones report it; Failed is answered once, and the call after it tries again.
PianoStart RequestPianoPlayback(std::string_view audioDriver, std::string_view audioDevice, uint32_t audioBufferSize,
                                bool audioExclusiveMode);
// Stops and releases the device, the context and the synthesiser and clears the note arrays;
// harmless when nothing runs. Waits for a start under way to end first.
void StopPianoPlayback();
// StopPianoPlayback at once when no start is under way; else the start is left to end (an audio
// server may hold it for minutes) and stopped by the next call of either stop, or by the next
// RequestPianoPlayback, which then starts again with the settings it is given.
void StopPianoPlaybackWithoutWaiting();
// Where the quit's stop left the piano.
enum class PianoQuit { Stopped, StartLeftRunning };
// StopPianoPlayback for the program's quit, waiting at most `wait` for a start under way. A start
// still under way then (an audio server that accepts the connection and never answers keeps it in
// the audio library) is left as it is, nothing released under it: the process's end takes it.
PianoQuit StopPianoPlaybackForQuit(std::chrono::milliseconds wait);
bool PianoPlaybackRunning();
// The name (AudioBackendNames) of the back end the running playback plays on; empty when none runs.
std::string_view PianoPlaybackBackend();

// The callbacks of the audio library's custom back end ("Custom") for the piano's contexts, such
// as a test's double of an audio server; none by default. Set while no start is under way.
struct ma_backend_callbacks;
void SetPianoCustomBackend(const ma_backend_callbacks& callbacks);

// What the data callback plays from: the synthesiser (none: silence) and the velocities it last
// acted on. Owned by the audio thread while the device runs.
struct PianoPlaybackState {
    SoundFontSynth* synth = nullptr;
    std::array<uint8_t, 128> previous{};
    std::atomic<int32_t> threadNamed{0};
};

// One callback's work: note-ons and note-offs for the changed requests, then frameCount
// interleaved stereo frames. A velocity that changes while the note stays on starts nothing.
void RenderPianoPlayback(PianoPlaybackState& state, const PianoRequests& requests, float* output, uint32_t frameCount);
