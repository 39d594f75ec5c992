// The JACK client "Korvane": opened when the session opens or, while no server runs, by the
// housekeeper as soon as one appears; closed and forgotten when the server goes away. Also the
// delivery thread and this back end's table of operations.
#include <jack/jack.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi/BackendOps.h"
#include "platform/midi/jack/Diagnostics.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kHousekeepingInterval = std::chrono::milliseconds(50);
constexpr auto kServerRetryInterval = std::chrono::milliseconds(250);
constexpr auto kNotificationThreadGrace = std::chrono::seconds(5);

void Silent(const char*) {}

bool ClientUsable() {
    const Backend& b = State();
    return b.client.load(std::memory_order_acquire) != nullptr && !b.clientDead.load(std::memory_order_acquire);
}

using ThreadIds = std::vector<pid_t>;

ThreadIds OurThreads() {
    ThreadIds ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        ids.push_back(pid_t(std::atoi(entry.path().filename().c_str())));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The thread jack_client_open started last: libjack's notification thread of the new client
// (the library's message thread, when it also comes, starts before it). 0 when none is seen.
pid_t NewestThreadSince(const ThreadIds& before) {
    pid_t newest = 0;
    unsigned long long newestStart = 0;
    for (const pid_t id : OurThreads()) {
        if (std::binary_search(before.begin(), before.end(), id)) continue;
        std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t paren = text.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream fields(text.substr(paren + 2));
        std::string field;
        for (int i = 0; i < 19 && fields >> field; ++i) {
        }
        unsigned long long start = 0;
        fields >> start;  // field 22: start time
        if (newest == 0 || start > newestStart || (start == newestStart && id > newest)) {
            newest = id;
            newestStart = start;
        }
    }
    return newest;
}

// jack_client_close cancels the client's notification thread asynchronously; cancelled inside a
// client registration notice, it dies holding libjack's synchro mutex, which the same close then
// waits for forever. A dead client (or one the server refused to activate) is on its way out
// with the server, which then closes our socket and the thread ends by itself: closed only
// after that (bounded, should the server linger).
void WaitForNotificationThreadEnd() {
    const pid_t tid = State().notificationThread.load(std::memory_order_acquire);
    if (tid <= 0) return;
    const auto deadline = std::chrono::steady_clock::now() + kNotificationThreadGrace;
    while (syscall(SYS_tgkill, getpid(), tid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Called with the lock held; returns with it held. libjack's open and activate run without our
// mutex (they wait for the server), so the UI thread never waits behind them. Brings back
// loopbacks and connections; false when no server answers.
bool TryOpenClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    const std::string name = b.clientName;
    lock.unlock();
    const ThreadIds before = OurThreads();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    bool active = false;
    if (client) {
        b.notificationThread.store(NewestThreadSince(before), std::memory_order_release);
        jack_set_process_callback(client, &Process, &b);
        InstallNotifications(client);
        active = jack_activate(client) == 0;
        if (!active) {
            // Refused mostly by a server on its way out: its notices may still be arriving.
            WaitForNotificationThreadEnd();
            jack_client_close(client);
        }
    }
    lock.lock();
    if (!active) {
        b.clientDead.store(false, std::memory_order_release);
        return false;
    }
    // Until now the process callback saw no client and did nothing.
    b.client.store(client, std::memory_order_release);
    for (LoopbackSlot& loopback : b.loopbacks) {
        if (loopback.state.load() == SlotState::Active) ReconcileLoopback(loopback);
    }
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load() == ConnectionState::Open) ReconcileConnection(connection);
    }
    NotifyWatcher(WatcherEvent::Added);
    return true;
}

// Called with the lock held; returns with it held. The server is gone (or the session closes):
// the client goes, and with it every port; what was queued for it is dropped and partial
// messages are forgotten. The client is out of everyone's sight before the lock is let go, and
// libjack's close runs without it.
void CloseClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* client = b.client.exchange(nullptr, std::memory_order_acq_rel);
    if (client) {
        const bool dead = b.clientDead.load();
        lock.unlock();
        if (dead) {
            WaitForNotificationThreadEnd();
        } else {
            jack_deactivate(client);
        }
        jack_client_close(client);
        lock.lock();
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
            CloseClient(lock);
            NotifyWatcher(WatcherEvent::Removed);
        }
        if (!b.client.load() && std::chrono::steady_clock::now() >= nextServerTry) {
            if (!TryOpenClient(lock)) nextServerTry = std::chrono::steady_clock::now() + kServerRetryInterval;
        }
        FinishClosedConnections();
        UpdateSlotEnds();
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

}  // namespace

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
    TryOpenClient(lock);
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
        std::unique_lock lock(b.mutex);
        for (ConnectionSlot& connection : b.connections) {
            if (connection.state.load() != ConnectionState::Free) connection.state.store(ConnectionState::Closing);
        }
        for (LoopbackSlot& loopback : b.loopbacks) loopback.state.store(SlotState::Free);
        CloseClient(lock);
        FinishClosedConnections();
        UpdateSlotEnds();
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
    d.messagesRead = b.messagesRead.load();
    d.eventsWritten = b.eventsWritten.load();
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

}  // namespace MidiServices::Jack

namespace MidiServices {

const BackendOps& JackBackendOps() {
    static const BackendOps ops = KORVANE_MIDI_BACKEND_OPS(Jack);
    return ops;
}

}  // namespace MidiServices
