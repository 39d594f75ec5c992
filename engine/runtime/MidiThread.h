// The MIDI thread "QVZ MIDI": takes the events of the MIDI processing queue, runs the internal
// clock that drives the arpeggiators of routes without an external clock, sends gate ends on
// time and publishes the per-route status (every 16 ms while it changes). It owns the per-route
// runtime state (MidiThreadState).
//
// The loop is written as passes (BeginMidiThreadLoop, RunMidiThreadPass, EndMidiThreadLoop) so
// that tests can drive it step by step on a virtual clock (Korvane::SetSteadyClock); the thread
// itself (MidiThreadMain) adds only the semaphore wait between passes.
//
// Threads:
//   UI thread   - StartMidiThread, StopMidiThread, SetThreadNameSetter (ThreadNameSeam.h) and
//                 SetRealtimePriorityQuery (before starting).
//   MIDI thread - everything else here (or one test thread driving the passes while no MIDI
//                 thread runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "engine/runtime/EngineWords.h"  // InternalClockBpm and its range
#include "engine/runtime/MidiThreadState.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/runtime/Snapshots.h"
#include "engine/runtime/ThreadNameSeam.h"

inline constexpr int kMaxEventsPerPass = 256;
inline constexpr double kStatusPublicationIntervalMs = 16.0;
inline constexpr double kClockLookAheadMs = 10.0;
// The clock's wait while no enabled route is on the internal clock. Events end it at once; it
// bounds how late a route edit that arrives with no event (and the shut-down) is seen.
inline constexpr double kIdleClockWaitMs = 1000.0;

// The MIDI thread keeps running while set (start-up sets it, shut-down clears it).
extern std::atomic<bool> MidiThreadRunning;

// The thread's own state (route runtimes, snapshot readers, the internal clock's position) and
// the snapshot calls: engine/runtime/MidiThreadState.h.

// ---- Internal clock

// One clock pass at nowMs (steady clock): tempo changes, clock-source changes, disabled routes,
// due gate ends and the pulses due within the 10 ms look-ahead (at most 24). Returns how long
// the thread may wait before the next call, at least 1 ms; kIdleClockWaitMs while no enabled
// route is on the internal clock (no pulses then; the grid starts at the next use).
// While no pulsed route takes arpeggiator steps (no processor, no arpeggiator state) the wait
// runs to the pulse before the next quarter note's look-ahead instead of the next pulse's.
double RunInternalClock(double nowMs);
// Applies the pulses due by nowMs that the last clock pass deferred (it found no route taking
// steps), with that pass's routes and tempo; the thread calls it before it takes events, so an
// event meets the positions it would have met had the thread woken for every pulse.
void CatchUpDeferredPulses(double nowMs);

// ---- The loop

struct MidiThreadLoop {
    double lastPublicationMs = 0.0;
};

struct MidiThreadPass {
    bool tookEvent = false;  // start the next pass at once
    double waitMs = 0.0;     // otherwise: wait on the queue's semaphore this long at most
};

// Remembers the steady clock as the last publication time.
void BeginMidiThreadLoop(MidiThreadLoop& loop);
// True while the thread runs or a producer is inside PostMidiEvent.
bool MidiThreadKeepsRunning();
// Takes up to 256 events, runs the clock, publishes the status when it changed and 16 ms have
// passed since the last publication, and says how to go on: at once after an event, else wait
// the clock's wait, or less when a changed status is due for publication (at least 1 ms). A
// count taken by the wait goes to ProcessNextMidiEvent(true).
MidiThreadPass RunMidiThreadPass(MidiThreadLoop& loop);
// Carries out every event still queued, publishes the status once more, releases snapshots.
void EndMidiThreadLoop(MidiThreadLoop& loop);

// The thread's body.
void MidiThreadMain();

// Start-up: sets MidiThreadRunning (only when clear), resets the clock state, sets
// MidiQueueAccepting and starts the thread. False when it was already running or the thread
// could not be created.
bool StartMidiThread();
// Shut-down: clears MidiQueueAccepting, then MidiThreadRunning, and joins the thread, which
// first carries out every queued event. Does nothing when no thread runs.
void StopMidiThread();

// The real-time (SCHED_FIFO) priority the MIDI thread asks for, asked on that thread when it
// starts and again on every pass (so it must be cheap and take no lock): a new suggestion, such
// as one given once a MIDI server has appeared, is acted on and logged once; 0: none. The MIDI
// back end installs one that answers below the MIDI system's own threads. Without real-time
// scheduling at the start (none suggested, or not allowed) the thread lowers its nice value by 5
// instead. Default: 0.
using RealtimePriorityQuery = int (*)();
void SetRealtimePriorityQuery(RealtimePriorityQuery query);  // nullptr restores the default
