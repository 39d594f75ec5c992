// The JACK client "Korvane": opened when the session opens or, while no server runs, by the
// housekeeper as soon as one appears; closed and forgotten when the server goes away. Also the
// delivery thread and this back end's table of operations.
#include <jack/jack.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include "platform/midi/BackendOps.h"
#include "platform/midi/jack/Diagnostics.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kHousekeepingInterval = std::chrono::milliseconds(50);
constexpr auto kServerRetryInterval = std::chrono::milliseconds(250);

void Silent(const char*) {}

bool ClientUsable() {
    const Backend& b = State();
    return b.client.load(std::memory_order_acquire) != nullptr && !b.clientDead.load(std::memory_order_acquire);
}

// With mutex held. Opens the client and brings back loopbacks and connections; false when no
// server answers.
bool TryOpenClient() {
    Backend& b = State();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(b.clientName.c_str(), JackNoStartServer, &status);
    if (!client) return false;
    jack_set_process_callback(client, &Process, &b);
    InstallNotifications(client);
    b.clientDead.store(false, std::memory_order_release);
    b.client.store(client, std::memory_order_release);
    if (jack_activate(client) != 0) {
        b.client.store(nullptr, std::memory_order_release);
        jack_client_close(client);
        return false;
    }
    for (LoopbackSlot& loopback : b.loopbacks) {
        if (loopback.state.load() == SlotState::Active) ReconcileLoopback(loopback);
    }
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load() == ConnectionState::Open) ReconcileConnection(connection);
    }
    NotifyWatcher(WatcherEvent::Added);
    return true;
}

// With mutex held. The server is gone (or the session closes): the client goes, and with it
// every port; what was queued for it is dropped and partial messages are forgotten.
void CloseClient() {
    Backend& b = State();
    jack_client_t* client = b.client.exchange(nullptr, std::memory_order_acq_rel);
    if (client) {
        if (!b.clientDead.load()) jack_deactivate(client);
        jack_client_close(client);
    }
    ForgetAllPorts();
    for (ConnectionSlot& connection : b.connections) connection.flush.store(true, std::memory_order_release);
    b.clientDead.store(false, std::memory_order_release);
}

// Ends connections that were disconnected: their ports go once the process callback has let go.
void FinishClosedConnections() {
    Backend& b = State();
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load(std::memory_order_acquire) != ConnectionState::Closing) continue;
        for (int g = 0; g < kGroups; ++g) {
            for (auto* table : {&connection.inputs, &connection.outputs}) {
                const int slot = (*table)[g].exchange(-1);
                if (slot >= 0 && connection.kind != ConnectionKind::Loopback) ReleasePort(slot);
            }
        }
        connection.deviceId.clear();
        connection.devicePeer.clear();
        connection.id.store(0, std::memory_order_release);
        connection.state.store(ConnectionState::Free, std::memory_order_release);
    }
}

void HousekeeperMain() {
    Backend& b = State();
    auto nextServerTry = std::chrono::steady_clock::now();
    std::unique_lock lock(b.mutex);
    while (!b.stopThreads) {
        if (b.clientDead.load(std::memory_order_acquire)) {
            CloseClient();
            NotifyWatcher(WatcherEvent::Removed);
        }
        if (!b.client.load() && std::chrono::steady_clock::now() >= nextServerTry) {
            if (!TryOpenClient()) nextServerTry = std::chrono::steady_clock::now() + kServerRetryInterval;
        }
        FinishClosedConnections();
        if (ClientUsable()) {
            for (ConnectionSlot& connection : b.connections) {
                if (connection.state.load() == ConnectionState::Open) ReconcileConnection(connection);
            }
        }
        b.kick.wait_for(lock, kHousekeepingInterval);
    }
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

void DeliveryMain() {
    Backend& b = State();
    InItem item;
    while (!b.stopDelivery.load(std::memory_order_acquire)) {
        const uint32_t seen = b.inboundSignal.load(std::memory_order_acquire);
        bool any = false;
        while (b.inbound.TryTake(item)) {
            any = true;
            if (item.handler) {
                item.handler(item.tag, item.words, item.size, item.timestamp);
            } else if (item.legacyHandler) {
                item.legacyHandler(item.tag, item.raw, item.size);
            }
        }
        if (any) continue;
        b.deliveryAsleep.store(true, std::memory_order_seq_cst);
        if (b.inboundSignal.load(std::memory_order_seq_cst) == seen) {
            const timespec timeout{0, 100 * 1000 * 1000};
            Futex(&b.inboundSignal, FUTEX_WAIT, seen, &timeout);
        }
        b.deliveryAsleep.store(false, std::memory_order_relaxed);
    }
}

bool IsUsable(Error*) { return true; }  // libjack is linked; a missing server is waited for

std::string Version() {
    const char* text = jack_get_version_string();
    return text ? std::string("JACK ") + text : std::string();
}

bool OpenSession(std::string_view name, Error* error) {
    Backend& b = State();
    std::unique_lock lock(b.mutex);
    if (b.sessionOpen.load()) {
        if (error) *error = Error{1, "A MIDI session is already open."};
        return false;
    }
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    b.clientName = std::string(name);
    b.stopThreads = false;
    b.stopDelivery.store(false);
    b.inbound.Reset();
    b.sessionOpen.store(true);
    TryOpenClient();
    b.delivery = std::thread(&DeliveryMain);
    b.housekeeper = std::thread(&HousekeeperMain);
    return true;
}

void CloseSession() {
    Backend& b = State();
    {
        std::lock_guard lock(b.mutex);
        if (!b.sessionOpen.load()) return;
        b.stopThreads = true;
    }
    b.kick.notify_all();
    b.housekeeper.join();
    {
        std::lock_guard lock(b.mutex);
        for (ConnectionSlot& connection : b.connections) {
            if (connection.state.load() != ConnectionState::Free) connection.state.store(ConnectionState::Closing);
        }
        for (LoopbackSlot& loopback : b.loopbacks) loopback.state.store(SlotState::Free);
        CloseClient();
        FinishClosedConnections();
        b.sessionOpen.store(false);
    }
    b.stopDelivery.store(true, std::memory_order_release);
    b.inboundSignal.fetch_add(1, std::memory_order_seq_cst);
    Futex(&b.inboundSignal, FUTEX_WAKE, INT_MAX, nullptr);
    b.delivery.join();
    b.inbound.Reset();
}

bool SessionOpen() { return State().sessionOpen.load(std::memory_order_acquire); }
bool ServerRunning() { return SessionOpen() && ClientUsable(); }

}  // namespace

Backend& State() {
    static Backend* backend = new Backend();  // outlives JACK's threads at exit
    return *backend;
}

void KickHousekeeper() { State().kick.notify_all(); }

Diagnostics ReadDiagnostics() {
    Backend& b = State();
    std::lock_guard lock(b.mutex);
    Diagnostics d;
    d.cycles = b.cycles.load();
    d.inboundDropped = b.inboundDropped.load();
    d.outboundDropped = b.outboundDropped.load();
    if (jack_client_t* client = b.client.load(); client && !b.clientDead.load()) {
        d.running = true;
        d.processThread = jack_client_thread_id(client);
        d.periodFrames = jack_get_buffer_size(client);
    }
    return d;
}

// Process callback side of the delivery: a futex wake only when the delivery thread sleeps.
void SignalDelivery() {
    Backend& b = State();
    b.inboundSignal.fetch_add(1, std::memory_order_seq_cst);
    if (b.deliveryAsleep.load(std::memory_order_seq_cst)) Futex(&b.inboundSignal, FUTEX_WAKE, 1, nullptr);
}

// Defined in the other files of this folder.
bool StartWatcher(WatcherHandler handler, Error* error);
void StopWatcher();
std::vector<EndpointInfo> ListEndpoints(Error* error);
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error* error);
ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag);
bool OpenConnection(ConnectionId connection, Error* error);
std::string ConnectionDeviceId(ConnectionId connection);
void Disconnect(ConnectionId connection);
bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);
ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler,
                            uint64_t tag, Error* error);
bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size);
void CloseLegacyPort(ConnectionId port);
bool LoopbackTransportAvailable();
bool LoopbackExists(std::string_view uniqueId);
LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId);
std::vector<LoopbackEntry> ListLoopbacks(Error* error);
void RemoveLoopback(std::string_view uniqueId);

}  // namespace MidiServices::Jack

namespace MidiServices {

const BackendOps& JackBackendOps() {
    static const BackendOps ops{&Jack::IsUsable,           &Jack::Version,           &Jack::OpenSession,
                                &Jack::CloseSession,       &Jack::SessionOpen,       &Jack::ServerRunning,
                                &Jack::StartWatcher,       &Jack::StopWatcher,       &Jack::ListEndpoints,
                                &Jack::CreateConnection,   &Jack::OpenConnection,    &Jack::ConnectionDeviceId,
                                &Jack::Disconnect,         &Jack::SendPacket,        &Jack::ListLegacyPorts,
                                &Jack::OpenLegacyPort,     &Jack::SendLegacyBytes,   &Jack::CloseLegacyPort,
                                &Jack::LoopbackTransportAvailable, &Jack::LoopbackExists, &Jack::CreateLoopback,
                                &Jack::ListLoopbacks,      &Jack::RemoveLoopback};
    return ops;
}

}  // namespace MidiServices
