// Session and availability of the in-process back end, and its table of operations.
#include <ctime>

#include "platform/midi/BackendOps.h"
#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {

// Owns the one registry, built on first use, and switches its session on and off. CreateLoopback
// and ListEndpoints depend on the session flag set here, and closing the session drops what
// belonged to it. The functions of the back end are gathered into one table, built once, for
// callers outside this namespace.
Registry& State() {
    static Registry registry;
    return registry;
}

// Drops the watcher without a notice. nextId is not set back, so ids go on from where they were.
void Reset() {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.usable = true;
    r.loopbackAvailable = true;
    r.nextLoopbackResult.reset();
    r.nextRenameResult.reset();
    r.sessionOpen = false;
    r.watcher = nullptr;
    r.devices.clear();
    r.legacyDevices.clear();
    r.connections.clear();
    r.legacyPorts.clear();
    r.loopbacks.clear();
    r.duringListing = nullptr;
}

void SetUsable(bool usable) {
    std::lock_guard lock(State().mutex);
    State().usable = usable;
}

namespace {}  // namespace

// error may be null, and it is written only when the answer is false.
bool IsUsable(Error* error) {
    std::lock_guard lock(State().mutex);
    if (!State().usable && error) *error = Error{1, "The in-process MIDI registry is switched off."};
    return State().usable;
}

std::string Version() { return "in-process"; }

uint64_t ClockNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    // Whole microseconds, the rest cut off: 2 s and 5,000,999 ns give 2,005,000.
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

bool OpenSession(std::string_view, Error* error) {
    std::lock_guard lock(State().mutex);
    if (State().sessionOpen) {
        if (error) *error = Error{2, "A session is already open."};
        return false;
    }
    State().sessionOpen = true;
    return true;
}

// Devices, MIDI 1.0 devices, foreign loopbacks and the watcher stay for the next session.
void CloseSession() {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.sessionOpen = false;
    r.connections.clear();
    r.legacyPorts.clear();
    std::erase_if(r.loopbacks, [](const Loopback& l) { return l.ours; });
}

bool SessionOpen() {
    std::lock_guard lock(State().mutex);
    return State().sessionOpen;
}

// There is no server apart from the session. SessionOpen takes the mutex, so neither function may
// be called with it held.
bool ServerRunning() { return SessionOpen(); }
bool ServerAnswers() { return SessionOpen(); }

}  // namespace MidiServices::InProcess

namespace MidiServices {

const BackendOps& InProcessBackendOps() {
    static const BackendOps ops = KORVANE_MIDI_BACKEND_OPS(InProcess);
    return ops;
}

}  // namespace MidiServices
