#include "engine/runtime/MidiThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/ExternalClock.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/OutputDispatch.h"
#include "engine/shaping/RealtimeScheduling.h"
#include "engine/runtime/UiRings.h"
#include "engine/shaping/Seams.h"

std::atomic<bool> MidiThreadRunning{false};

namespace {

std::thread MidiThread;

void NameNothing(std::string_view) {}
std::atomic<ThreadNameSetter> CurrentThreadNameSetter{&NameNothing};

int NoRealtimePriority() { return 0; }
std::atomic<RealtimePriorityQuery> CurrentRealtimePriorityQuery{&NoRealtimePriority};

// Real-time scheduling (SCHED_FIFO) at the priority the MIDI back end suggests, within the
// user's RLIMIT_RTPRIO unless privileged; otherwise, at the start, a lower nice value, which needs
// the right to raise priorities (without it the thread runs at normal priority). Logs which it
// obtained. The back end suggests none while no MIDI server is there, so the thread asks again
// whenever the suggestion changes (a server appeared) and logs that result once.
struct PriorityRequest {
    int suggested = -1;  // the suggestion last acted on
    int obtained = 0;    // the real-time priority the thread has
};

void RaiseCurrentThreadPriority(PriorityRequest& request, int wanted) {
    const bool first = request.suggested < 0;
    request.suggested = wanted;
    if (const int priority = RaiseCurrentThreadToRealtime(wanted)) {
        request.obtained = priority;
        Korvane::EngineLog(Korvane::LogLevel::Debug, "MIDI thread: real-time scheduling (SCHED_FIFO) at priority " +
                                                         std::to_string(priority) + ".");
        return;
    }
    if (!first) {
        Korvane::EngineLog(Korvane::LogLevel::Debug,
                           "MIDI thread: normal scheduling kept (real-time scheduling not allowed).");
        return;
    }
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    const bool raised = errno == 0 && setpriority(PRIO_PROCESS, thread, std::max(nice - 5, -20)) == 0;
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread);
    const std::string why = wanted > 0 ? " (real-time scheduling not allowed)" : " (no real-time MIDI system)";
    Korvane::EngineLog(Korvane::LogLevel::Debug, (raised ? "MIDI thread: normal scheduling at nice "
                                                         : "MIDI thread: normal scheduling, nice unchanged at ") +
                                                     std::to_string(now) + why + ".");
}

// A new suggestion (a server came, or one with another priority) is acted on; none (the server
// went) leaves the thread as it is.
void FollowSuggestedPriority(PriorityRequest& request) {
    const int wanted = CurrentRealtimePriorityQuery.load()();
    if (wanted > 0 && wanted != request.suggested && wanted != request.obtained)
        RaiseCurrentThreadPriority(request, wanted);
}

bool UsesInternalClock(const Route& route) { return route.clockInputPortId == kNoId; }

// Where the clock's notes go: the output stage, then the back end.
const NoteOutput ClockNoteOutput = RoutedNoteOutput(&SendToEndpoint);

// A route's clock starts over when its clock source changes.
void ChangeClockSource(const Route& route, RouteRuntimeState& state) {
    MarkRouteStatusChanged();
    ReleaseAllArpeggiators(route, state, 0, ClockNoteOutput);
    state.clockSourceId = route.clockInputPortId;
    state.pulsePosition = 0;
    state.lastPulseMs = 0.0;
    state.lastQuarterMs = 0;
    state.pulseCount = 0;
    state.beatLengthMeasured = false;
    for (ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators) arpeggiator.ClearStepTiming();
    // The new source's first clock must not be measured against the old source's timestamps.
    ResetExternalClockMeasurement(state);
    state.clockStopped = false;
}

// Sends the note-offs of the gates that end within the look-ahead, stamped with their due time.
void SendDueGateEnds(const Route& route, RouteRuntimeState& state, double nowMs) {
    for (size_t i = 0; i < state.arpeggiators.size(); ++i) {
        const double endMs = state.arpeggiators[i].pendingGateEndMs;
        if (!state.arpeggiators[i].gateOpen || endMs == 0.0 || endMs > nowMs + kClockLookAheadMs) continue;
        MarkRouteStatusChanged();  // the note-offs are sends
        const uint64_t timestamp = Midi::ToMidiClockTimestamp(endMs);
        for (size_t n = 0; n < state.arpeggiators[i].soundingNotes.size(); ++n) {
            const HeldNote note = state.arpeggiators[i].soundingNotes[n];
            EmitArpeggiatorNote(route, state, state.arpeggiators[i], note, false, timestamp, ClockNoteOutput);
        }
        state.arpeggiators[i].pendingGateEndMs = 0.0;
    }
}

// The routes a pulse reaches: enabled, on the internal clock, clock running. Their states exist:
// the first step of the clock pass created them.
template <class Visit>
void ForEachPulsedRoute(const RouteList& routes, Visit&& visit) {
    for (const Route& route : routes) {
        if (!route.enabled || !UsesInternalClock(route)) continue;
        auto& runtimes = TheMidiThreadState().routeRuntimes;
        const auto found = runtimes.find(route.uniqueId);
        if (found == runtimes.end() || found->second.clockStopped) continue;
        visit(route, found->second);
    }
}

// The pulse due next on the grid, for every pulsed route: position, time, the arpeggiators'
// steps stamped with the pulse's time, and the quarter note on every 24th.
void ApplyClockPulse(const RouteList& routes, double pulseLengthMs) {
    MidiThreadState& thread = TheMidiThreadState();
    const double ticksPerMs = static_cast<double>(Midi::MidiClockFrequency()) / 1000.0;
    const double pulseMs = thread.clockNextPulseMs;
    const uint64_t timestamp = Midi::ToMidiClockTimestamp(pulseMs);
    ForEachPulsedRoute(routes, [&](const Route& route, RouteRuntimeState& state) {
        state.lastPulseMs = pulseMs;
        state.ticksPerMs = ticksPerMs;
        state.pulsePosition += 4;
        if (!state.arpeggiators.empty()) MarkRouteStatusChanged();  // steps send notes
        AdvanceArpeggiators(route, state, timestamp, ClockNoteOutput);
    });
    if (++thread.clockPulseCounter >= 24) {
        ForEachPulsedRoute(routes, [&](const Route&, RouteRuntimeState& state) {
            state.lastQuarterMs = static_cast<uint64_t>(pulseMs);
            MarkRouteStatusChanged();
        });
        thread.clockPulseCounter = 0;
    }
    thread.clockNextPulseMs += pulseLengthMs;
}

}  // namespace

// ----------------------------------------------------------------------------- internal clock

double RunInternalClock(double nowMs) {
    RefreshMidiThreadSnapshots();
    // Notes of a route removed or disabled, or of a port gone, end even when no message arrives
    // after the change.
    ReleaseNotesOfChangedPaths(&SendToEndpoint);
    const RouteList& routes = MidiThreadRoutes();
    MidiThreadState& thread = TheMidiThreadState();

    const uint16_t bpm =
        std::clamp(InternalClockBpm.load(std::memory_order_relaxed), kMinInternalClockBpm, kMaxInternalClockBpm);
    if (bpm != thread.clockLastBpm) {
        // A tempo change restarts the pulse grid at once.
        thread.clockLastBpm = bpm;
        thread.clockNextPulseMs = nowMs;
        thread.clockPulseCounter = 0;
    }

    bool clockUsed = false;
    for (const Route& route : routes) {
        RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
        if (route.clockInputPortId != state.clockSourceId) ChangeClockSource(route, state);
        if (!UsesInternalClock(route)) continue;  // driven by its external clock input
        clockUsed = clockUsed || route.enabled;
        if (!route.enabled) {
            if (!state.arpeggiators.empty()) MarkRouteStatusChanged();  // their note-offs are sends
            ReleaseAllArpeggiators(route, state, 0, ClockNoteOutput);
            state.arpeggiators.clear();
            state.clockStopped = true;
            continue;
        }
        state.clockStopped = false;
        const auto beatLengthMs = static_cast<uint64_t>(std::llround(60000.0 / bpm));
        if (state.beatLengthMs != beatLengthMs) MarkRouteStatusChanged();
        state.beatLengthMs = beatLengthMs;
        SendDueGateEnds(route, state, nowMs);
    }

    if (!clockUsed) {
        // Nothing takes the pulses: the grid starts over at the next use (as on a tempo change)
        // and the thread sleeps until an event, or the idle wait, brings a route that uses it.
        thread.clockLastBpm = 0;
        thread.clockPulsesDeferred = false;
        return kIdleClockWaitMs;
    }

    const double pulseLengthMs = 60000.0 / (bpm * 24.0);
    if (thread.clockNextPulseMs <= nowMs + kClockLookAheadMs) {
        // At most a quarter note per call, so a stalled thread catches up gradually.
        for (int pulse = 0; pulse < 24; ++pulse) {
            ApplyClockPulse(routes, pulseLengthMs);
            if (thread.clockNextPulseMs > nowMs + kClockLookAheadMs) break;
        }
    }

    // Pulses matter on time only to a route that takes arpeggiator steps. Without one they move
    // positions that nothing reads before the next event, and the status shows only quarter
    // notes: the thread sleeps until the next one and applies the pulses between late.
    bool stepsTaken = false;
    ForEachPulsedRoute(routes, [&](const Route& route, RouteRuntimeState& state) {
        stepsTaken = stepsTaken || !route.processors.empty() || !state.arpeggiators.empty();
    });
    thread.clockPulsesDeferred = !stepsTaken;
    if (!stepsTaken) {
        const double quarterMs = thread.clockNextPulseMs + (23 - thread.clockPulseCounter) * pulseLengthMs;
        return std::max(quarterMs - kClockLookAheadMs - nowMs, 1.0);
    }

    double dueMs = thread.clockNextPulseMs;
    for (const Route& route : routes) {
        if (!route.enabled || !UsesInternalClock(route)) continue;
        const auto found = thread.routeRuntimes.find(route.uniqueId);
        if (found == thread.routeRuntimes.end()) continue;
        for (const ArpeggiatorRuntimeState& arpeggiator : found->second.arpeggiators) {
            if (arpeggiator.gateOpen && arpeggiator.pendingGateEndMs != 0.0)
                dueMs = std::min(dueMs, arpeggiator.pendingGateEndMs);
        }
    }
    return std::max(dueMs - kClockLookAheadMs - nowMs, 1.0);
}

void CatchUpDeferredPulses(double nowMs) {
    MidiThreadState& thread = TheMidiThreadState();
    if (!thread.clockPulsesDeferred || thread.clockLastBpm == 0) return;
    // The routes and tempo of the clock pass that deferred them: they are the past's pulses.
    const double pulseLengthMs = 60000.0 / (thread.clockLastBpm * 24.0);
    for (int pulse = 0; pulse < 24 && thread.clockNextPulseMs <= nowMs; ++pulse)
        ApplyClockPulse(MidiThreadRoutes(), pulseLengthMs);
}

// ----------------------------------------------------------------------------- the loop

void BeginMidiThreadLoop(MidiThreadLoop& loop) { loop.lastPublicationMs = Korvane::SteadyClockMs(); }

bool MidiThreadKeepsRunning() {
    return MidiThreadRunning.load(std::memory_order_seq_cst) || MidiQueueProducersInFlight.Load() != 0;
}

MidiThreadPass RunMidiThreadPass(MidiThreadLoop& loop) {
    MidiThreadPass pass;
    CatchUpDeferredPulses(Korvane::SteadyClockMs());
    for (int taken = 0; taken < kMaxEventsPerPass && ProcessNextMidiEvent(false); ++taken) pass.tookEvent = true;

    const double clockWaitMs = RunInternalClock(Korvane::SteadyClockMs());

    // A status that has not changed since the last publication is already published: the thread
    // neither rebuilds it nor wakes for it.
    const double nowMs = Korvane::SteadyClockMs();
    if (RouteStatusChangedSincePublication() && nowMs - loop.lastPublicationMs >= kStatusPublicationIntervalMs) {
        PublishRouteEntryUiStates();
        loop.lastPublicationMs = nowMs;
    }
    if (!pass.tookEvent) {
        pass.waitMs = clockWaitMs;
        if (RouteStatusChangedSincePublication()) {
            const double untilPublicationMs =
                std::max(loop.lastPublicationMs + kStatusPublicationIntervalMs - nowMs, 1.0);
            pass.waitMs = std::min(pass.waitMs, untilPublicationMs);
        }
    }
    return pass;
}

void EndMidiThreadLoop(MidiThreadLoop&) {
    while (ProcessNextMidiEvent(false)) {}
    PublishRouteEntryUiStates(true);
    ReleaseMidiThreadSnapshots();
}

void MidiThreadMain() {
    CurrentThreadNameSetter.load()("QVZ MIDI");
    PriorityRequest priority;
    RaiseCurrentThreadPriority(priority, CurrentRealtimePriorityQuery.load()());
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    while (MidiThreadKeepsRunning()) {
        FollowSuggestedPriority(priority);
        const MidiThreadPass pass = RunMidiThreadPass(loop);
        if (pass.tookEvent) continue;
        if (MidiQueueSemaphore.TakeWithin(pass.waitMs)) {
            CatchUpDeferredPulses(Korvane::SteadyClockMs());
            ProcessNextMidiEvent(true);
        }
    }
    EndMidiThreadLoop(loop);
}

bool StartMidiThread() {
    if (MidiThreadRunning.exchange(true)) return false;
    MidiThreadState& thread = TheMidiThreadState();
    thread.clockLastBpm = 0;
    thread.clockNextPulseMs = -1.0;
    thread.clockPulseCounter = 0;
    thread.clockPulsesDeferred = false;
    MidiQueueAccepting.store(true);
    try {
        MidiThread = std::thread(&MidiThreadMain);
    } catch (const std::system_error&) {
        MidiThreadRunning.store(false);
        return false;
    }
    return true;
}

void StopMidiThread() {
    MidiQueueAccepting.store(false);
    if (MidiThreadRunning.exchange(false) && MidiThread.joinable()) {
        MidiQueueSemaphore.Interrupt();
        MidiThread.join();
        MidiThread = std::thread();
    }
}

void SetRealtimePriorityQuery(RealtimePriorityQuery query) {
    CurrentRealtimePriorityQuery.store(query ? query : &NoRealtimePriority);
}

void SetThreadNameSetter(ThreadNameSetter setter) { CurrentThreadNameSetter.store(setter ? setter : &NameNothing); }
