// Stand-ins for the engine runtime tests: a virtual steady clock, a MIDI back end that records
// what the engine asks of it, and a log sink that keeps the engine's entries.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Seams.h"

// The route filter of an event meant for every route.
inline constexpr uint64_t kAll = ~0ull;

namespace fakes {

// ---- Virtual steady clock: moves only when a test moves it.

inline std::atomic<double> VirtualNowMs{0.0};
inline double VirtualClock() { return VirtualNowMs.load(); }

struct VirtualTime {
    explicit VirtualTime(double startMs) {
        VirtualNowMs.store(startMs);
        Korvane::SetSteadyClock(&VirtualClock);
    }
    ~VirtualTime() { Korvane::SetSteadyClock(nullptr); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;
    void Set(double ms) { VirtualNowMs.store(ms); }
    void Advance(double ms) { VirtualNowMs.store(VirtualNowMs.load() + ms); }
    double Now() const { return VirtualNowMs.load(); }
};

// ---- Recording back end on a virtual MIDI clock of 10 MHz that runs with the virtual clock.
// Not for several threads: the real-thread tests keep the default back end.

inline constexpr uint64_t kTicksPerSecond = 10000000;

struct StampRequest {
    double nowMs;
    double targetMs;
    uint64_t timestamp;
};

struct SentPacket {
    uint64_t outputPortId;
    uint64_t sourcePortId;
    UmpWords words;
    uint64_t wordCount;
    uint64_t timestamp;
};

inline std::vector<StampRequest> StampRequests;
inline std::vector<SentPacket> SentPackets;

// As the back end stamps: the clock's current timestamp moved on by the delay in whole
// microseconds, never back into the past.
inline uint64_t RecordStamp(double targetMs) {
    const double now = VirtualNowMs.load();
    const double delay = targetMs > now ? targetMs - now : 0.0;
    const auto timestamp =
        static_cast<uint64_t>(std::llround(now * 10000.0)) + static_cast<uint64_t>(std::llround(delay * 1000.0)) * 10;
    StampRequests.push_back({now, targetMs, timestamp});
    return timestamp;
}

inline uint64_t RecordingFrequency() { return kTicksPerSecond; }

inline void RecordSend(const Port&, RouteRuntimeState&, uint64_t sourcePortId, uint64_t outputPortId,
                       const UmpWords& words, uint64_t wordCount, uint64_t timestamp) {
    SentPackets.push_back({outputPortId, sourcePortId, words, wordCount, timestamp});
}

// Outputs the back end has no connection to yet (what is sent there is recorded all the same);
// ReachChanged tells the engine after a change.
inline std::set<uint64_t> UnreachedOutputs;
inline uint64_t ReachGeneration = 0;
inline bool RecordReaches(const Port& output) { return !UnreachedOutputs.contains(output.uniqueId); }
inline uint64_t RecordReachGeneration() { return ReachGeneration; }
inline void ReachChanged() { ++ReachGeneration; }

inline const Midi::OutputBackend RecordingBackend{&RecordSend, &RecordStamp, &RecordingFrequency, &RecordReaches,
                                                  &RecordReachGeneration};

struct RecordingOutput {
    RecordingOutput() {
        StampRequests.clear();
        SentPackets.clear();
        UnreachedOutputs.clear();
        Midi::SetOutputBackend(&RecordingBackend);
    }
    ~RecordingOutput() { Midi::SetOutputBackend(nullptr); }
    RecordingOutput(const RecordingOutput&) = delete;
    RecordingOutput& operator=(const RecordingOutput&) = delete;
};

// ---- Log sink: keeps every entry the engine posts, from any thread.

struct LoggedEntry {
    Korvane::LogLevel level;
    std::string text;
};

inline std::mutex LogMutex;
inline std::vector<LoggedEntry> LoggedEntries;

inline void KeepEntry(Korvane::LogLevel level, std::string_view text) {
    std::lock_guard lock(LogMutex);
    LoggedEntries.push_back({level, std::string(text)});
}

struct CapturedLog {
    CapturedLog() {
        Clear();
        Korvane::SetLogSink(&KeepEntry);
    }
    ~CapturedLog() { Korvane::SetLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    void Clear() {
        std::lock_guard lock(LogMutex);
        LoggedEntries.clear();
    }
    std::vector<LoggedEntry> Entries() const {
        std::lock_guard lock(LogMutex);
        return LoggedEntries;
    }
};

}  // namespace fakes
