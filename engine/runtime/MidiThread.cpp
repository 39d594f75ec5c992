#include "engine/runtime/MidiThread.h"

#include "engine/runtime/OutputDispatch.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/EngineWords.h"
#include "engine/runtime/ExternalClock.h"
#include "engine/shaping/LuaModifier.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/UiRings.h"

std::atomic<bool> MidiThreadRunning{false};

uint16_t InternalClockLastBpm = 0;
double InternalClockNextPulseMs = -1.0;
uint8_t InternalClockPulseCounter = 0;
std::unordered_map<uint64_t, RouteRuntimeState> RouteRuntimes;

namespace {

std::optional<SnapshotReader<RouteList>> RoutesReader;
std::optional<SnapshotReader<PortList>> PortsReader;

std::thread MidiThread;

void NameNothing(std::string_view) {}
std::atomic<ThreadNameSetter> CurrentThreadNameSetter{&NameNothing};

// The nearest this system has to a raised thread priority: a lower nice value for this thread,
// which needs the right to raise priorities; without it the thread runs at normal priority.
void RaiseCurrentThreadPriority() {
    const auto thread = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, std::max(nice - 5, -20));
}

bool UsesInternalClock(const Route& route) { return route.clockInputPortId == kNoId; }

// Every arpeggiator of the state ends its notes at once. By index: the notes pass through the
// output stage, which may look the route's arpeggiators up.
void ReleaseAllArpeggiators(const Route& route, RouteRuntimeState& state) {
    for (size_t i = 0; i < state.arpeggiators.size(); ++i)
        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[i], 0, &SendToEndpoint);
}

// A route's clock starts over when its clock source changes.
void ChangeClockSource(const Route& route, RouteRuntimeState& state) {
    MarkRouteStatusChanged();
    ReleaseAllArpeggiators(route, state);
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
            EmitArpeggiatorNote(route, state, state.arpeggiators[i], note, false, timestamp, &SendToEndpoint);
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
        const auto found = RouteRuntimes.find(route.uniqueId);
        if (found == RouteRuntimes.end() || found->second.clockStopped) continue;
        visit(route, found->second);
    }
}

}  // namespace

RouteRuntimeState& FindOrCreateRouteRuntime(uint64_t routeId) {
    const auto [entry, created] = RouteRuntimes.try_emplace(routeId);
    if (created) MarkRouteStatusChanged();
    return entry->second;
}

// ----------------------------------------------------------------------------- snapshots

namespace {

bool ChainHas(const std::vector<Korvane::Modifier>& chain, uint64_t modifierId) {
    for (const Korvane::Modifier& modifier : chain)
        if (modifier.uniqueId == modifierId) return true;
    return false;
}

// Whether any chain of the routes (a RouteList) holds the modifier.
bool ModifierInRoutes(uint64_t modifierId, const void* routes) {
    for (const Route& route : *static_cast<const RouteList*>(routes)) {
        if (ChainHas(route.modifiers, modifierId)) return true;
        for (const auto& [port, chain] : route.inputModifiers)
            if (ChainHas(chain, modifierId)) return true;
        for (const auto& [port, chain] : route.outputModifiers)
            if (ChainHas(chain, modifierId)) return true;
    }
    return false;
}

}  // namespace

void RefreshMidiThreadSnapshots() {
    // The list held now stays alive through the refresh, so a new list never shares its address.
    const RouteList* before = RoutesReader ? &RoutesReader->Current() : nullptr;
    if (RoutesReader) RoutesReader->Refresh();
    else RoutesReader.emplace(RoutesSnapshot);
    if (PortsReader) PortsReader->Refresh();
    else PortsReader.emplace(PortsSnapshot);
    // Scripts of modifiers no longer in any route must not keep their Lua states: loading presets
    // again and again would otherwise grow the thread's cache until its limit.
    if (&RoutesReader->Current() != before) Korvane::PruneLuaScriptCache(&ModifierInRoutes, &RoutesReader->Current());
}

const RouteList& MidiThreadRoutes() {
    if (!RoutesReader) RoutesReader.emplace(RoutesSnapshot);
    return RoutesReader->Current();
}

const PortList& MidiThreadPorts() {
    if (!PortsReader) PortsReader.emplace(PortsSnapshot);
    return PortsReader->Current();
}

void ReleaseMidiThreadSnapshots() {
    RoutesReader.reset();
    PortsReader.reset();
}

// ----------------------------------------------------------------------------- internal clock

double RunInternalClock(double nowMs) {
    RefreshMidiThreadSnapshots();
    // Notes of a route removed or disabled end even when no message arrives after the edit.
    ReleaseNotesOfChangedRoutes(&SendToEndpoint);
    const RouteList& routes = MidiThreadRoutes();

    const uint16_t bpm =
        std::clamp(InternalClockBpm.load(std::memory_order_relaxed), kMinInternalClockBpm, kMaxInternalClockBpm);
    if (bpm != InternalClockLastBpm) {
        // A tempo change restarts the pulse grid at once.
        InternalClockLastBpm = bpm;
        InternalClockNextPulseMs = nowMs;
        InternalClockPulseCounter = 0;
    }

    for (const Route& route : routes) {
        RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
        if (route.clockInputPortId != state.clockSourceId) ChangeClockSource(route, state);
        if (!UsesInternalClock(route)) continue;  // driven by its external clock input
        if (!route.enabled) {
            if (!state.arpeggiators.empty()) MarkRouteStatusChanged();  // their note-offs are sends
            ReleaseAllArpeggiators(route, state);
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

    if (InternalClockNextPulseMs <= nowMs + kClockLookAheadMs) {
        const double pulseLengthMs = 60000.0 / (bpm * 24.0);
        const double ticksPerMs = static_cast<double>(Midi::MidiClockFrequency()) / 1000.0;
        // At most a quarter note per call, so a stalled thread catches up gradually.
        for (int pulse = 0; pulse < 24; ++pulse) {
            const double pulseMs = InternalClockNextPulseMs;
            const uint64_t timestamp = Midi::ToMidiClockTimestamp(pulseMs);
            ForEachPulsedRoute(routes, [&](const Route& route, RouteRuntimeState& state) {
                state.lastPulseMs = pulseMs;
                state.ticksPerMs = ticksPerMs;
                state.pulsePosition += 4;
                if (!state.arpeggiators.empty()) MarkRouteStatusChanged();  // steps send notes
                AdvanceArpeggiators(route, state, timestamp, &SendToEndpoint);
            });
            if (++InternalClockPulseCounter >= 24) {
                ForEachPulsedRoute(routes, [&](const Route&, RouteRuntimeState& state) {
                    state.lastQuarterMs = static_cast<uint64_t>(pulseMs);
                    MarkRouteStatusChanged();
                });
                InternalClockPulseCounter = 0;
            }
            InternalClockNextPulseMs += pulseLengthMs;
            if (InternalClockNextPulseMs > nowMs + kClockLookAheadMs) break;
        }
    }

    double dueMs = InternalClockNextPulseMs;
    for (const Route& route : routes) {
        if (!route.enabled || !UsesInternalClock(route)) continue;
        const auto found = RouteRuntimes.find(route.uniqueId);
        if (found == RouteRuntimes.end()) continue;
        for (const ArpeggiatorRuntimeState& arpeggiator : found->second.arpeggiators) {
            if (arpeggiator.gateOpen && arpeggiator.pendingGateEndMs != 0.0)
                dueMs = std::min(dueMs, arpeggiator.pendingGateEndMs);
        }
    }
    return std::max(dueMs - kClockLookAheadMs - nowMs, 1.0);
}

// ----------------------------------------------------------------------------- the loop

void BeginMidiThreadLoop(MidiThreadLoop& loop) { loop.lastPublicationMs = Korvane::SteadyClockMs(); }

bool MidiThreadKeepsRunning() {
    return MidiThreadRunning.load(std::memory_order_seq_cst) ||
           MidiQueueProducersInFlight.Load() != 0;
}

MidiThreadPass RunMidiThreadPass(MidiThreadLoop& loop) {
    MidiThreadPass pass;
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
    while (ProcessNextMidiEvent(false)) {
    }
    PublishRouteEntryUiStates(true);
    ReleaseMidiThreadSnapshots();
}

void MidiThreadMain() {
    CurrentThreadNameSetter.load()("QVZ MIDI");
    RaiseCurrentThreadPriority();
    MidiThreadLoop loop;
    BeginMidiThreadLoop(loop);
    while (MidiThreadKeepsRunning()) {
        const MidiThreadPass pass = RunMidiThreadPass(loop);
        if (pass.tookEvent) continue;
        if (MidiQueueSemaphore.TakeWithin(pass.waitMs)) ProcessNextMidiEvent(true);
    }
    EndMidiThreadLoop(loop);
}

bool StartMidiThread() {
    if (MidiThreadRunning.exchange(true)) return false;
    InternalClockLastBpm = 0;
    InternalClockNextPulseMs = -1.0;
    InternalClockPulseCounter = 0;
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

void SetThreadNameSetter(ThreadNameSetter setter) { CurrentThreadNameSetter.store(setter ? setter : &NameNothing); }
