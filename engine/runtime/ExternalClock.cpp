#include "engine/runtime/ExternalClock.h"

#include <algorithm>

#include "engine/runtime/ArpeggiatorRuntime.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiThreadState.h"
#include "engine/runtime/OutputDispatch.h"

namespace {

constexpr uint8_t kPulsesPerQuarter = 24;
constexpr uint64_t kPositionPerPulse = 4;  // 1/96 quarter note

uint64_t NowMs() { return static_cast<uint64_t>(std::max(Korvane::SteadyClockMs(), 0.0)); }

// (d + 3a) / 4 without the wrap-around a stray huge interval would cause in 64 bits.
uint64_t SmoothedPulseTicks(uint64_t interval, uint64_t average) {
    const unsigned __int128 sum =
        static_cast<unsigned __int128>(interval) + 3 * static_cast<unsigned __int128>(average);
    return static_cast<uint64_t>(sum / 4);
}

void MeasureTimingClock(RouteRuntimeState& state, uint64_t timestamp) {
    const uint64_t now = NowMs();
    if (timestamp != 0) {
        if (state.lastClockTimestamp != 0 && timestamp > state.lastClockTimestamp) {
            const uint64_t interval = timestamp - state.lastClockTimestamp;
            state.averagePulseTicks =
                state.averagePulseTicks == 0 ? interval : SmoothedPulseTicks(interval, state.averagePulseTicks);
            if (now > state.lastClockMs) {
                const double rate = static_cast<double>(interval) / static_cast<double>(now - state.lastClockMs);
                state.ticksPerMs = state.ticksPerMs > 0.0 ? 0.75 * state.ticksPerMs + 0.25 * rate : rate;
            }
        }
        state.lastClockTimestamp = timestamp;
        state.lastClockMs = now;
        if (state.pulseCount == 0) {
            state.quarterStartTimestamp = timestamp;
            state.quarterStartMs = now;
        }
    }
    if (++state.pulseCount < kPulsesPerQuarter) return;
    const uint64_t quarterEndMs = NowMs();
    if (state.lastQuarterMs != 0 && quarterEndMs > state.lastQuarterMs) {
        state.beatLengthMs = quarterEndMs - state.lastQuarterMs;
        state.beatLengthMeasured = true;
    }
    if (timestamp > state.quarterStartTimestamp && quarterEndMs > state.quarterStartMs)
        state.ticksPerMs = static_cast<double>(timestamp - state.quarterStartTimestamp) /
                           static_cast<double>(quarterEndMs - state.quarterStartMs);
    state.lastQuarterMs = quarterEndMs;
    state.pulseCount = 0;
    state.quarterStartTimestamp = timestamp;
    state.quarterStartMs = quarterEndMs;
}

// Muted outputs get no clock: clock messages are not releases.
void ForwardClockMessage(const Route& route, RouteRuntimeState& state, const PortList& ports, const UmpWords& words,
                         uint64_t wordCount, uint64_t timestamp, OutputSink sink) {
    for (const uint64_t outputId : route.outputs) {
        if (std::find(route.mutedOutputs.begin(), route.mutedOutputs.end(), outputId) != route.mutedOutputs.end())
            continue;
        const Port* port = FindPort(ports, outputId);
        if (port == nullptr || !port->CanSend()) continue;
        UmpWords packet = words;
        port->StampGroup(packet);
        sink(*port, route, state, route.clockInputPortId, outputId, packet, wordCount, timestamp);
    }
}

}  // namespace

void ResetExternalClockMeasurement(RouteRuntimeState& state) {
    state.pulsePosition = 0;
    state.lastQuarterMs = 0;
    state.pulseCount = 0;
    state.ticksPerMs = 0.0;
    state.lastClockTimestamp = 0;
    state.lastClockMs = 0;
    state.averagePulseTicks = 0;
    state.quarterStartTimestamp = 0;
    state.quarterStartMs = 0;
    state.beatLengthMeasured = false;
    // A new source starts running: a stop of the old source must not hold the new one.
    state.clockStopped = false;
    for (ArpeggiatorRuntimeState& arpeggiator : state.arpeggiators) arpeggiator.ClearStepTiming();
}

void HandleExternalClockMessage(uint64_t sourceEndpointHash, const UmpWords& words, uint64_t wordCount,
                                uint64_t timestamp, uint64_t routeFilterId, OutputSink sink) {
    if (wordCount != 1 || sink == nullptr || !IsClockMessage(words)) return;
    const uint8_t status = UmpSystemStatus(words);
    const uint8_t group = UmpGroup(words);
    const NoteOutput output = RoutedNoteOutput(sink);
    const PortList& ports = MidiThreadPorts();
    const RouteList& routes = MidiThreadRoutes();

    for (const Route& route : routes) {
        if (routeFilterId != kNoId && routeFilterId != route.uniqueId) continue;
        if (route.clockInputPortId == kNoId) continue;  // internal clock
        const Port* clockInput = FindPort(ports, route.clockInputPortId);
        if (clockInput == nullptr || !clockInput->Receives(sourceEndpointHash, group)) continue;
        RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);

        if (!route.enabled) {
            ReleaseAllArpeggiators(route, state, timestamp, output);
            state.arpeggiators.clear();
            continue;
        }

        if (route.clockInputPortId != state.clockSourceId) {
            ReleaseAllArpeggiators(route, state, timestamp, output);
            state.clockSourceId = route.clockInputPortId;
            ResetExternalClockMeasurement(state);
        }

        if (status == kClockStartStatus)
            state.pulsePosition = 0;
        else if (status == kTimingClockStatus)
            state.pulsePosition += kPositionPerPulse;

        switch (status) {
            case kClockStartStatus:
            case kClockContinueStatus:
                state.clockStopped = false;
                state.lastQuarterMs = NowMs();
                state.pulseCount = 0;
                state.quarterStartTimestamp = 0;
                state.quarterStartMs = 0;
                if (status == kClockStartStatus) {
                    state.lastClockTimestamp = 0;
                    state.lastClockMs = 0;
                    // The pattern begins again at its first step.
                    for (size_t i = 0; i < state.arpeggiators.size(); ++i) {
                        ReleaseArpeggiatorNotes(route, state, state.arpeggiators[i], timestamp, output);
                        ResetArpeggiatorStepPosition(state.arpeggiators[i]);
                        state.arpeggiators[i].ClearStepTiming();
                    }
                }
                break;
            case kClockStopStatus:
                ReleaseAllArpeggiators(route, state, timestamp, output);  // held notes stay held
                state.clockStopped = true;
                state.lastQuarterMs = 0;
                state.pulseCount = 0;
                break;
            default:  // timing clock
                MeasureTimingClock(state, timestamp);
                if (!state.clockStopped) AdvanceArpeggiators(route, state, timestamp, output);
                break;
        }

        ForwardClockMessage(route, state, ports, words, wordCount, timestamp, sink);
    }
}
