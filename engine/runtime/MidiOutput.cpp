/*
 * Routes packet sends and clock reads through replaceable function pointers held in two atomics.
 * Each Midi call fetches the installed record, picks one entry and uses a built-in function or
 * value when that entry is null, so a partly filled record works. The built-in MIDI timestamps are
 * computed from the steady clock, so they follow a replaced clock source too.
 */
#include "engine/runtime/MidiOutput.h"

#include <atomic>
#include <chrono>
#include <cmath>

namespace Korvane {
namespace {

double RealSteadyClockMs() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // Dividing as double keeps the fraction: 1500000 ns gives 1.5 ms.
    return static_cast<double>(ns.count()) / 1000000.0;
}

std::atomic<SteadyClockSource> CurrentSteadyClock{&RealSteadyClockMs};

}  // namespace

void SetSteadyClock(SteadyClockSource source) { CurrentSteadyClock.store(source ? source : &RealSteadyClockMs); }
double SteadyClockMs() { return CurrentSteadyClock.load(std::memory_order_relaxed)(); }

}  // namespace Korvane

namespace Midi {
namespace {

void SendNothing(const Port&, RouteRuntimeState&, uint64_t, uint64_t, const UmpWords&, uint64_t, uint64_t) {}

uint64_t Microseconds(double ms) { return static_cast<uint64_t>(std::llround(ms * 1000.0)); }

// The steady clock read as a MIDI clock of 1 MHz, stamped the way the back end stamps: the
// current timestamp moved on by the delay, never back.
uint64_t SteadyTimestamp(double targetMs) {
    // Read once, so the comparison and the sum use the same instant. With now at 10.0, a target of
    // 12.5 gives 10000 + 2500 = 12500, and a target of 8.0 gives 10000.
    const double now = Korvane::SteadyClockMs();
    const double delay = targetMs > now ? targetMs - now : 0.0;
    return Microseconds(now) + Microseconds(delay);
}

uint64_t MicrosecondFrequency() { return 1000000; }

// The two reach entries stay null; Reaches and ReachGeneration supply their own fallback values.
const OutputBackend DefaultBackend{&SendNothing, &SteadyTimestamp, &MicrosecondFrequency};

std::atomic<const OutputBackend*> CurrentBackend{&DefaultBackend};

// Acquire pairs with the release store in SetOutputBackend, so a thread that sees a new record
// also sees the entries written before it was installed.
const OutputBackend& Backend() { return *CurrentBackend.load(std::memory_order_acquire); }

}  // namespace

void SetOutputBackend(const OutputBackend* backend) {
    CurrentBackend.store(backend ? backend : &DefaultBackend, std::memory_order_release);
}

void SendUmp(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
             const UmpWords& words, uint64_t wordCount, uint64_t timestamp) {
    const auto send = Backend().sendUmp;
    (send ? send : &SendNothing)(output, state, sourcePortId, outputPortId, words, wordCount, timestamp);
}

uint64_t ToMidiClockTimestamp(double targetMs) {
    const auto stamp = Backend().toMidiClockTimestamp;
    return (stamp ? stamp : &SteadyTimestamp)(targetMs);
}

uint64_t MidiClockFrequency() {
    const auto frequency = Backend().clockFrequency;
    return (frequency ? frequency : &MicrosecondFrequency)();
}

bool Reaches(const Port& output) {
    const auto reaches = Backend().reaches;
    return !reaches || reaches(output);
}

uint64_t ReachGeneration() {
    const auto generation = Backend().reachGeneration;
    return generation ? generation() : 0;
}

}  // namespace Midi

void SendToEndpoint(const Port& output, const Route&, RouteRuntimeState& state, uint64_t sourceId,
                    uint64_t outputPortId, const UmpWords& words, uint64_t wordCount, uint64_t timestamp) {
    Midi::SendUmp(output, state, sourceId, outputPortId, words, wordCount, timestamp);
}
