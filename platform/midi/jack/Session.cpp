// The JACK client "Korvane": opened when the session opens or, while no server runs, by the
// housekeeper as soon as one appears; closed when the server goes away, parked (deactivated,
// kept open) when the session closes while the server runs. Also the
// delivery thread and this back end's table of operations.
#include <jack/jack.h>
#include <jack/thread.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/shaping/RealtimeScheduling.h"
#include "platform/midi/BackendOps.h"
#include "platform/midi/jack/Diagnostics.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kServerRetryInterval = std::chrono::milliseconds(250);
constexpr auto kLinkRetryInterval = std::chrono::milliseconds(50);
constexpr auto kNotificationThreadGrace = std::chrono::seconds(5);

void Silent(const char*) {}

bool ClientUsable() {
    const Backend& b = State();
    return b.client.load(std::memory_order_acquire) != nullptr && !b.clientDead.load(std::memory_order_acquire);
}

// The open libjack client: published in State().client while active, otherwise parked.
struct HeldClient {
    std::atomic<jack_client_t*> client{nullptr};
    std::string name;                    // the name asked for
    std::string server;                  // the server it was opened on
    std::vector<jack_client_t*> guards;  // port-less clients holding stale wake-up numbers
};
HeldClient heldClient;  // under mutex, except `client` read by libjack's threads

// Notification threads of the guards, known from their shutdown notices (they are never
// activated): the next open waits for them as for the client's own.
std::array<std::atomic<pid_t>, 4> guardThreads{};

// Thread init callbacks seen while a client activates: its process thread's, then its
// notification thread's (libjack runs the callback there when the server confirms activation).
std::atomic<bool> activating{false};
std::atomic<int> initCalls{0};
std::array<std::atomic<pthread_t>, 4> initThreads{};
std::array<std::atomic<pid_t>, 4> initThreadIds{};

void OnThreadInit(void*) {
    if (!activating.load(std::memory_order_acquire)) return;
    const int call = initCalls.fetch_add(1, std::memory_order_acq_rel);
    if (call >= int(initThreads.size())) return;
    initThreads[size_t(call)].store(pthread_self(), std::memory_order_release);
    initThreadIds[size_t(call)].store(pid_t(gettid()), std::memory_order_release);
}

std::string DefaultServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

// Activates the client and learns its notification thread; on failure the client is left
// inactive (libjack otherwise thinks it active and would not try again).
bool Activate(jack_client_t* client) {
    initCalls.store(0, std::memory_order_release);
    activating.store(true, std::memory_order_release);
    const bool active = jack_activate(client) == 0;
    activating.store(false, std::memory_order_release);
    if (!active) {
        jack_deactivate(client);
        return false;
    }
    const pthread_t process = jack_client_thread_id(client);
    const int calls = std::min(initCalls.load(std::memory_order_acquire), int(initThreads.size()));
    for (int i = 0; i < calls; ++i) {
        if (pthread_equal(initThreads[size_t(i)].load(std::memory_order_acquire), process)) continue;
        State().notificationThread.store(initThreadIds[size_t(i)].load(std::memory_order_acquire),
                                         std::memory_order_release);
    }
    return true;
}

// PipeWire's JACK (0.3.65) sends a shutdown notice on any error the server reports on the
// client's connection, not only when the connection breaks: a link we asked for to a port that
// went meanwhile comes back as an unknown resource when the library lets go of it. Such a client
// lives on in the graph with its ports and links, though the library refuses it everything but
// its cycles: forgotten as dead, its output ports would send their last buffer again every cycle
// (notes sounding for ever at the devices still linked to them) and stay listed under its old
// name beside our new client. A forgotten client whose cycles still run is alive, and is closed
// (a dead one is never closed: see ForgetDeadClient).
struct Forgotten {
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<jack_client_t*> running{nullptr};  // `client` once its process callback ran
};
std::array<Forgotten, 4> forgotten;  // written under mutex; `running` by the process callback

// Called with the lock held. A slot whose client never ran is free: that client is dead.
void RememberForgotten(jack_client_t* client) {
    for (Forgotten& slot : forgotten) {
        jack_client_t* known = slot.client.load(std::memory_order_acquire);
        if (known && slot.running.load(std::memory_order_acquire) == known) continue;  // to be closed
        slot.running.store(nullptr, std::memory_order_release);
        slot.client.store(client, std::memory_order_release);
        return;
    }
}

// Process callback of a forgotten client: one atomic store and a kick, once.
void NoteForgottenRuns(jack_client_t* client) {
    for (Forgotten& slot : forgotten) {
        if (slot.client.load(std::memory_order_acquire) != client) continue;
        if (slot.running.exchange(client, std::memory_order_acq_rel) != client) KickHousekeeper();
        return;
    }
}

// Called with the lock held; returns with it held.
void CloseRunningForgotten(std::unique_lock<std::mutex>& lock) {
    for (Forgotten& slot : forgotten) {
        jack_client_t* client = slot.client.load(std::memory_order_acquire);
        if (!client || slot.running.load(std::memory_order_acquire) != client) continue;
        slot.client.store(nullptr, std::memory_order_release);
        slot.running.store(nullptr, std::memory_order_release);
        lock.unlock();
        jack_client_close(client);
        lock.lock();
    }
}

// PipeWire's JACK keeps a client the server shut down (forgotten, never closed) and its threads:
// only the published client's cycles reach the process callback, which shares one set of slots.
int ProcessOfPublishedClient(jack_nframes_t frames, void* client) {
    Backend& b = State();
    if (b.client.load(std::memory_order_acquire) != client) {
        NoteForgottenRuns(static_cast<jack_client_t*>(client));
        return 0;
    }
    return Process(frames, &b);
}

// The real-time priority the process thread runs at, 0 at normal scheduling: read from the
// thread itself, since PipeWire's JACK may state one (jack_client_real_time_priority) for a thread
// that did not get it, and our helpers must never run above it.
int ProcessThreadPriority(jack_client_t* client) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(jack_client_thread_id(client), &policy, &param) != 0) return 0;
    return policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : 0;
}

bool ThreadAlive(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0; }

// jackd's libjack: jack_client_close cancels the client's notification thread asynchronously;
// cancelled inside a notice (another client coming or going), it dies holding libjack's synchro
// mutex, which the same close then waits for forever. A client the server shut down is therefore
// never closed: libjack closes and frees every such client itself at the next client open in this
// process (ours or anyone's), so it is forgotten at once, and our next open waits first for its
// notification thread to end by itself, which it does once the server has closed our socket
// (bounded, should the server linger). PipeWire's library frees no such client, and its close of
// one frees the client's shared memory twice: there it is forgotten as it is (its threads idle
// with no server; a few pages and threads a restart) and the next open waits for nothing, unless
// its cycles go on (it was never dead: see Forgotten).
// Called with the lock held.
void ForgetDeadClient() {
    Backend& b = State();
    if (PipeWireLibrary()) RememberForgotten(heldClient.client.load());
    heldClient.client.store(nullptr);
    heldClient.guards.clear();
    b.clientDead.store(false, std::memory_order_release);
    if (PipeWireLibrary()) b.notificationThread.store(0, std::memory_order_release);
}

// Called with the lock held; returns with it held.
void WaitForDeadClientThread(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    std::vector<pid_t> threads{b.notificationThread.exchange(0, std::memory_order_acq_rel)};
    for (auto& guard : guardThreads) threads.push_back(guard.exchange(0, std::memory_order_acq_rel));
    std::erase_if(threads, [](pid_t tid) { return tid <= 0 || !ThreadAlive(tid); });
    if (threads.empty()) return;
    lock.unlock();
    const auto deadline = std::chrono::steady_clock::now() + kNotificationThreadGrace;
    while (std::any_of(threads.begin(), threads.end(), ThreadAlive) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lock.lock();
}

// libjack keeps one table per process of every client's wake-up futex, which a client uses to
// wake those after it in the graph. A client that leaves while ours is being opened stays in it
// (libjack ignores that notice until the open has finished), so the next client the server gives
// the same number is woken through a futex the server no longer uses: when it follows us in the
// graph it never runs again, until a restart. Such entries show as deleted mappings of the
// server's futex files. Each is made harmless by a port-less, inactive client of ours that takes
// its number and keeps it while the server runs; a guard that gets a fresh number instead fills
// a lower free one, so the next guard comes closer.
std::string FutexFilePrefix(const std::string& server) {
    if (std::getenv("JACK_PROMISCUOUS_SERVER")) return "/dev/shm/jack_sem." + server + "_";
    return "/dev/shm/jack_sem." + std::to_string(getuid()) + "_" + server + "_";
}

// Mappings of this process whose file begins with the prefix: those whose file is gone, and
// whether the named client's own is among them (gone or not).
struct FutexMappings {
    int gone = 0;
    bool named = false;
};

FutexMappings ReadFutexMappings(const std::string& prefix, const std::string& client) {
    FutexMappings found;
    std::ifstream maps("/proc/self/maps");
    const std::string deleted = " (deleted)";
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        std::string file = line.substr(at);
        const bool gone = file.ends_with(deleted);
        if (gone) {
            file.resize(file.size() - deleted.size());
            ++found.gone;
        }
        if (!client.empty() && file == prefix + client) found.named = true;
    }
    return found;
}

void GuardShutDown(jack_status_t, const char*, void*) {
    for (auto& slot : guardThreads) {
        pid_t none = 0;
        if (slot.compare_exchange_strong(none, pid_t(gettid()))) return;
    }
}

// Called without the lock, with the client just opened; returns the guards it opened.
std::vector<jack_client_t*> GuardStaleWakeUps(const std::string& name, const std::string& server) {
    constexpr size_t kMaxGuards = 4;
    std::vector<jack_client_t*> guards;
    const std::string prefix = FutexFilePrefix(server);
    int covered = 0;
    while (guards.size() < kMaxGuards && ReadFutexMappings(prefix, {}).gone > covered) {
        jack_client_t* guard = jack_client_open((name + " guard").c_str(), JackNoStartServer, nullptr);
        if (!guard) break;
        jack_on_info_shutdown(guard, &GuardShutDown, nullptr);
        guards.push_back(guard);
        // Its own futex was not mapped afresh: it holds a stale number.
        std::string own = jack_get_client_name(guard);
        std::replace_if(
            own.begin(), own.end(), [](char c) { return c == '/' || c == '\\'; }, '_');
        if (!ReadFutexMappings(prefix, own).named) ++covered;
    }
    return guards;
}

// A live client is never closed (that would cancel its notification thread at any instant):
// deactivated, without ports, it waits for the next session of this process, and goes with the
// process at exit. Called with the lock held and the client unpublished.
void ParkClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* client = heldClient.client.load();
    lock.unlock();
    jack_deactivate(client);
    lock.lock();
    for (PortSlot& slot : b.ports) {
        if (slot.state.load() != SlotState::Free && slot.port) jack_port_unregister(client, slot.port);
    }
}

// Called with the lock held; returns with it held. libjack's open and activate run without our
// mutex (they wait for the server), so the UI thread never waits behind them. Brings back
// loopbacks and connections; false when no server answers.
bool TryOpenClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    const std::string name = b.clientName, server = DefaultServerName();
    if (heldClient.client.load() && b.clientDead.load(std::memory_order_acquire)) ForgetDeadClient();
    if (jack_client_t* parked = heldClient.client.load();
        parked && (heldClient.name != name || heldClient.server != server)) {
        // libjack serves one server per process: the parked client goes before another opens.
        // Only a process that changes its server (the tests) meets this close of a live client.
        const std::vector<jack_client_t*> guards = std::exchange(heldClient.guards, {});
        lock.unlock();
        for (jack_client_t* guard : guards) jack_client_close(guard);
        jack_client_close(parked);
        lock.lock();
        heldClient.client.store(nullptr);
        b.notificationThread.store(0, std::memory_order_release);
        b.clientDead.store(false, std::memory_order_release);
    }
    jack_client_t* client = heldClient.client.load();
    if (!client) WaitForDeadClientThread(lock);
    lock.unlock();
    std::vector<jack_client_t*> guards;
    if (!client) {
        jack_status_t status{};
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (client) {
            guards = GuardStaleWakeUps(name, server);
            jack_set_process_callback(client, &ProcessOfPublishedClient, client);
            jack_set_thread_init_callback(client, &OnThreadInit, nullptr);
            InstallNotifications(client);
        }
    }
    // Refused mostly by a server on its way out: the client stays parked, tried again next round
    // or forgotten once the server has shut it down.
    const bool active = client && Activate(client);
    lock.lock();
    if (client && client != heldClient.client.load()) {
        heldClient.client.store(client);
        heldClient.name = name;
        heldClient.server = server;
        heldClient.guards = std::move(guards);
    }
    if (!active) {
        // PipeWire's JACK sends no shutdown notice to a client that is not active: one whose
        // server went away would be tried again for ever. There it is forgotten; a new one opens.
        if (client && PipeWireLibrary()) ForgetDeadClient();
        return false;
    }
    // Until now the process callback saw no client and did nothing.
    b.client.store(client, std::memory_order_release);
    const int priority = ProcessThreadPriority(client);
    b.helperPriority.store(priority > 1 ? priority - 1 : 0, std::memory_order_release);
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
// the client is out of everyone's sight, then forgotten when dead or parked when live; every
// port goes, what was queued is dropped and partial messages are forgotten.
void CloseClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    b.client.store(nullptr, std::memory_order_release);
    b.helperPriority.store(0, std::memory_order_release);
    if (heldClient.client.load()) {
        if (b.clientDead.load(std::memory_order_acquire)) {
            ForgetDeadClient();
        } else {
            ParkClient(lock);
        }
    }
    ForgetAllPorts();
    for (ConnectionSlot& connection : b.connections) connection.flush.store(true, std::memory_order_release);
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

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

// Rounds run when kicked: by JACK's notifications (clients, ports, connections, shutdown) and
// by requests that leave work behind. It also wakes on its own only while no client is open, to
// try for a server, and while a device's port is there but not linked yet.
void HousekeeperMain() {
    Backend& b = State();
    auto nextServerTry = std::chrono::steady_clock::now();
    std::unique_lock lock(b.mutex);
    while (!b.stopThreads) {
        // A kick after this load makes the wait below return at once.
        const uint32_t seen = b.housekeeperSignal.load(std::memory_order_seq_cst);
        if (b.clientDead.load(std::memory_order_acquire)) {
            CloseClient(lock);
            NotifyWatcher(WatcherEvent::Removed);
        }
        CloseRunningForgotten(lock);
        if (!b.client.load() && std::chrono::steady_clock::now() >= nextServerTry) {
            if (!TryOpenClient(lock)) nextServerTry = std::chrono::steady_clock::now() + kServerRetryInterval;
        }
        FinishClosedConnections();
        UpdateSlotEnds();
        bool linksMissing = false;
        if (ClientUsable()) {
            for (ConnectionSlot& connection : b.connections) {
                if (connection.state.load() == ConnectionState::Open && !ReconcileConnection(connection))
                    linksMissing = true;
            }
        }
        const bool serverAwaited = !b.client.load();
        auto untilNext =
            std::max(nextServerTry - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
        if (linksMissing) untilNext = kLinkRetryInterval;
        lock.unlock();
        if (serverAwaited || linksMissing) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(untilNext).count();
            const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
            Futex(&b.housekeeperSignal, FUTEX_WAIT, seen, &timeout);
        } else {
            Futex(&b.housekeeperSignal, FUTEX_WAIT, seen, nullptr);
        }
        lock.lock();
    }
}

// Between the process callback and the real-time MIDI thread nothing runs at normal priority:
// the thread takes the priority of the MIDI thread once a server has given us a client (it
// wakes at least every 100 ms to see).
void DeliveryMain() {
    Backend& b = State();
    InItem item;
    int priority = 0;
    while (!b.stopDelivery.load(std::memory_order_acquire)) {
        if (const int wanted = b.helperPriority.load(std::memory_order_acquire); wanted > 0 && wanted != priority) {
            priority = wanted;
            RaiseCurrentThreadToRealtime(wanted);
        }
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
    KickHousekeeper();
    b.housekeeper.join();
    {
        std::unique_lock lock(b.mutex);
        for (ConnectionSlot& connection : b.connections) {
            if (connection.state.load() != ConnectionState::Free) connection.state.store(ConnectionState::Closing);
        }
        for (LoopbackSlot& loopback : b.loopbacks) loopback.state.store(SlotState::Free);
        CloseClient(lock);
        CloseRunningForgotten(lock);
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

void ClientShutDown(jack_client_t* client) {
    Backend& b = State();
    if (client != heldClient.client.load()) return;
    if (!pthread_equal(pthread_self(), jack_client_thread_id(client))) {
        b.notificationThread.store(pid_t(gettid()), std::memory_order_release);
    }
    // This thread must stay clear of locks (libjack may cancel it at any instant once the server
    // is gone): the kick is one atomic add and one futex wake.
    b.clientDead.store(true, std::memory_order_release);
    KickHousekeeper();
}

Backend& State() {
    static Backend* backend = new Backend();  // outlives JACK's threads at exit
    return *backend;
}

void KickHousekeeper() {
    Backend& b = State();
    b.housekeeperSignal.fetch_add(1, std::memory_order_seq_cst);
    Futex(&b.housekeeperSignal, FUTEX_WAKE, INT_MAX, nullptr);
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
    if (b.delivery.joinable()) d.deliveryThread = b.delivery.native_handle();
    if (jack_client_t* client = b.client.load(); client && !b.clientDead.load()) {
        d.running = true;
        d.processThread = jack_client_thread_id(client);
        d.periodFrames = jack_get_buffer_size(client);
    }
    return d;
}

int HelperRealtimePriority() { return State().helperPriority.load(std::memory_order_acquire); }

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
