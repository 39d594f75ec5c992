// The JACK back end's session: its open and close (the client's own life is ClientLife.cpp, the
// threads Housekeeper.cpp), the library it runs on, its figures and its table of operations.
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>

#include "engine/shaping/Seams.h"
#include "platform/environment/OwnVariables.h"
#include "platform/midi/BackendOps.h"
#include "platform/midi/jack/ClientLife.h"
#include "platform/midi/jack/ClientProperties.h"
#include "platform/midi/jack/Diagnostics.h"
#include "platform/midi/jack/Housekeeper.h"
#include "platform/midi/jack/State.h"
#include "platform/midi/jack/ThreadStarts.h"

namespace MidiServices::Jack {
namespace {

void Silent(const char*) {}

// How long a session's close may take before the caller goes on without it (a quit must end
// whatever a JACK thread does): a close waits for our process thread, which a debugger, a stop
// signal or a starved scheduler may hold for any time.
constexpr auto kCloseLimit = std::chrono::milliseconds(1500);

// Messages queued for our ports that no cycle has taken yet.
uint64_t MessagesNotSent() {
    uint64_t queued = 0;
    for (const ConnectionSlot& connection : State().connections) {
        if (connection.out) queued += connection.out->PushedCount() - connection.out->TakenCount();
    }
    return queued;
}

// A close that outlived its caller's wait ends before anything else of a session happens.
void FinishEarlierClose() {
    Backend& b = State();
    if (b.closer.joinable()) b.closer.join();
}

void CloseSessionNow() {
    Backend& b = State();
    {
        std::lock_guard lock(b.mutex);
        if (!b.sessionOpen.load()) return;
        b.stopThreads = true;
    }
    KickHousekeeper();
    b.housekeeper.join();
    {
        std::unique_lock lock(b.mutex);
        for (ConnectionSlot& connection : b.connections) {
            if (connection.state.load() != ConnectionState::Free) connection.state.store(ConnectionState::Closing);
        }
        for (LoopbackSlot& loopback : b.loopbacks) loopback.state.store(SlotState::Free);
        CloseClient(lock);
        ReleaseClients(lock);
        FinishClosedConnections(lock);
        UpdateSlotEnds();
        b.sessionOpen.store(false);
    }
    b.stopDelivery.store(true, std::memory_order_release);
    WakeDelivery();
    b.delivery.join();
    b.inbound.Reset();
}

// PipeWire's library runs a client's notification callbacks holding the lock of its process
// callback (its "jack.locked-process", on unless told otherwise), so while our client hears of a
// port coming or going its cycles are skipped: the input of those cycles is lost, and the sinks
// read our last output again. Our callbacks are made for jackd, which runs them beside the
// process callback. The library reads PIPEWIRE_PROPS at each open; the user's own setting of the
// key comes after ours and wins. Set once, from the first session's open, which the program makes
// at start-up before its window and MIDI thread exist; the programs it starts get the user's value.
void UnlockPipeWireCallbacks() {
    static bool done = false;
    if (done || !PipeWireLibrary()) return;
    done = true;
    const char* current = std::getenv("PIPEWIRE_PROPS");
    Platform::SetOwnVariable("PIPEWIRE_PROPS", WithCallbacksBesideProcess(current ? current : ""));
}

}  // namespace

// PipeWire's JACK library, which says so in its version text.
bool PipeWireLibrary() {
    static const bool pipewire = [] {
        const char* text = jack_get_version_string();
        return text && std::strstr(text, "PipeWire") != nullptr;
    }();
    return pipewire;
}

bool IsUsable(Error*) { return true; }  // libjack is linked; a missing server is waited for

std::string Version() {
    const char* text = jack_get_version_string();
    return text ? std::string("JACK ") + text : std::string();
}

bool OpenSession(std::string_view name, Error* error) {
    Backend& b = State();
    FinishEarlierClose();
    std::unique_lock lock(b.mutex);
    if (b.sessionOpen.load()) {
        if (error) *error = Error{1, "A MIDI session is already open."};
        return false;
    }
    UnlockPipeWireCallbacks();
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    WaitForLibraryThreadStarts();
    b.clientName = std::string(name);
    b.stopThreads = false;
    b.stopDelivery.store(false);
    b.inbound.Reset();
    b.sessionOpen.store(true);
    TryOpenClient(lock);
    ReleaseClients(lock);
    b.delivery = std::thread(&DeliveryMain);
    b.housekeeper = std::thread(&HousekeeperMain);
    return true;
}

// The close runs on a thread of its own, waited for at most kCloseLimit: past it the caller goes
// on (a quit ends), the close finishes whenever the thread it waits for runs again, and the next
// session's open waits for it.
void CloseSession() {
    Backend& b = State();
    FinishEarlierClose();
    if (!b.sessionOpen.load()) return;
    const uint64_t queued = MessagesNotSent();
    std::promise<void> closed;
    std::future<void> done = closed.get_future();
    b.closer = std::thread([&b, closed = std::move(closed)]() mutable {
        CloseSessionNow();
        closed.set_value();
    });
    if (done.wait_for(kCloseLimit) == std::future_status::ready) {
        b.closer.join();
        return;
    }
    const uint64_t unsent = std::min(queued, MessagesNotSent());
    std::string text = "Korvane's JACK client did not close within " + std::to_string(kCloseLimit.count()) +
                       " ms: its process thread does not run. Korvane goes on without it.";
    if (unsent > 0) {
        text += " " + std::to_string(unsent) +
                " MIDI messages queued for JACK ports were not sent: notes may be left sounding.";
    }
    Korvane::EngineLog(Korvane::LogLevel::Warning, text);
}

bool SessionOpen() { return State().sessionOpen.load(std::memory_order_acquire); }
bool ServerRunning() { return SessionOpen() && LiveClient() != nullptr; }

Backend& State() {
    static Backend* backend = new Backend();  // outlives JACK's threads at exit
    return *backend;
}

Diagnostics ReadDiagnostics() {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    Diagnostics d;
    d.cycles = b.cycles.load();
    d.inboundDropped = b.inboundDropped.load();
    d.outboundDropped = b.outboundDropped.load();
    d.messagesRead = b.messagesRead.load();
    d.eventsWritten = b.eventsWritten.load();
    d.sysExCut = b.sysExCut.load();
    d.skippedCycles = b.skippedCycles.load();
    d.lateCycles = b.lateCycles.load();
    d.inputsRewritten = b.inputsRewritten.load();
    const uint64_t ranges = b.disturbedCount.load(std::memory_order_acquire);
    for (uint64_t i = ranges > kDisturbedRanges ? ranges - kDisturbedRanges : 0; i < ranges; ++i) {
        const uint64_t range = b.disturbed[i % kDisturbedRanges].load(std::memory_order_relaxed);
        d.disturbedFrames.push_back({uint32_t(range >> 32), uint32_t(range)});
    }
    d.clientsLetGo = uint32_t(ClientsLetGo());
    if (b.delivery.joinable()) d.deliveryThread = b.delivery.native_handle();
    if (jack_client_t* client = b.client.load(); client && !b.clientDead.load()) {
        d.running = true;
        d.processThread = jack_client_thread_id(client);
        d.periodFrames = jack_get_buffer_size(client);
    }
    return d;
}

int HelperRealtimePriority() { return State().helperPriority.load(std::memory_order_acquire); }

void SetCycleProbe(void (*probe)()) { State().cycleProbe.store(probe, std::memory_order_release); }

}  // namespace MidiServices::Jack

namespace MidiServices {

const BackendOps& JackBackendOps() {
    static const BackendOps ops = KORVANE_MIDI_BACKEND_OPS(Jack);
    return ops;
}

}  // namespace MidiServices
