// The housekeeper and the delivery thread (Housekeeper.h).
#include "platform/midi/jack/Housekeeper.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "engine/shaping/HandOffStamps.h"
#include "engine/shaping/RealtimeScheduling.h"
#include "engine/shaping/Seams.h"
#include "platform/midi/jack/ClientLife.h"
#include "platform/midi/jack/ClientWatch.h"
#include "platform/midi/jack/OutsideLinks.h"
#include "platform/midi/jack/PortList.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kServerRetryInterval = std::chrono::milliseconds(250);
constexpr auto kLinkRetryInterval = std::chrono::milliseconds(50);

bool ClientUsable() {
    const Backend& b = State();
    return b.client.load(std::memory_order_acquire) != nullptr && !b.clientDead.load(std::memory_order_acquire);
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr, 0);
}

// Moves the word on, so a wait that loaded it before returns at once, and wakes every waiter.
void WakeAll(std::atomic<uint32_t>& word) {
    word.fetch_add(1, std::memory_order_seq_cst);
    Futex(&word, FUTEX_WAKE, INT_MAX, nullptr);
}

}  // namespace

void FinishClosedConnections(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load(std::memory_order_acquire) != ConnectionState::Closing) continue;
        for (int g = 0; g < kGroups; ++g) {
            for (auto* table : {&connection.inputs, &connection.outputs}) {
                const int slot = (*table)[g].exchange(-1);
                if (slot >= 0 && connection.kind != ConnectionKind::Loopback) ReleasePort(lock, slot);
            }
        }
        connection.deviceId.clear();
        connection.devicePeer.clear();
        connection.id.store(0, std::memory_order_release);
        connection.state.store(ConnectionState::Free, std::memory_order_release);
    }
}

// Rounds run when kicked: by JACK's notifications (clients, ports, connections, shutdown) and
// by requests that leave work behind. It also wakes on its own while no client is open, to try
// for a server, while a device's port is there but not linked yet, and while a client is
// published, to watch its cycles.
void HousekeeperMain() {
    Backend& b = State();
    auto nextServerTry = std::chrono::steady_clock::now();
    int portListAsks = 0;  // rounds in a row that found the published client's port list unread
    std::unique_lock lock(b.mutex);
    while (!b.stopThreads) {
        // A kick after this load makes the wait below return at once.
        const uint32_t seen = b.housekeeperSignal.load(std::memory_order_seq_cst);
        if (b.clientDead.load(std::memory_order_acquire)) {
            CloseClient(lock);
            NotifyWatcher(WatcherEvent::Removed);
        }
        // What a client let go holds (descriptors, threads, memory) is given back before another
        // opens. One whose cycles stopped (PipeWire's JACK) too: its successor would otherwise show
        // as "<name>-<id>" for good to every client that saw both.
        ReleaseClients(lock);
        if (!b.client.load() && std::chrono::steady_clock::now() >= nextServerTry) {
            if (!TryOpenClient(lock)) nextServerTry = std::chrono::steady_clock::now() + kServerRetryInterval;
        }
        ReleaseClients(lock);
        UnregisterLeftPorts(lock);
        FinishClosedConnections(lock);
        ReconcileLoopbacks(lock);
        UpdateSlotEnds();
        bool linksMissing = false;
        if (ClientUsable()) {
            for (ConnectionSlot& connection : b.connections) {
                if (connection.state.load() != ConnectionState::Open) continue;
                // Closed meanwhile (the lock is let go while ports are made): their ports go first,
                // so their names are free.
                FinishClosedConnections(lock);
                if (!ReconcileConnection(lock, connection)) linksMissing = true;
            }
        }
        if (ClientUsable() && AskAgainUntilRead(b.client.load())) {
            if (++portListAsks == 5)  // a second of watching
                Korvane::EngineLog(Korvane::LogLevel::Debug, "The JACK port list is asked for again.");
        } else {
            portListAsks = 0;
        }
        // After the ports are made: other programs' links to a connection's ports come back too.
        if (ClientUsable() && ClientsLetGo() == 0) RemakeNotedLinks(lock, b.client.load());
        const auto watchAgain = WatchClient();
        if (b.clientDead.load(std::memory_order_acquire)) continue;  // stalled: replaced at once
        const bool serverAwaited = !b.client.load();
        std::chrono::steady_clock::duration untilNext =
            std::max(nextServerTry - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0));
        if (!serverAwaited) untilNext = watchAgain;
        if (linksMissing) untilNext = std::min<std::chrono::steady_clock::duration>(untilNext, kLinkRetryInterval);
        lock.unlock();
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(untilNext).count();
        const timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        Futex(&b.housekeeperSignal, FUTEX_WAIT, seen, &timeout);
        lock.lock();
    }
}

void KickHousekeeper() { WakeAll(State().housekeeperSignal); }

// Between the process callback and the real-time MIDI thread nothing runs at normal priority:
// the thread takes the priority of the MIDI thread while a server has given us a client, and
// normal scheduling again while none has (it wakes at least every 100 ms to see).
void DeliveryMain() {
    Backend& b = State();
    InItem item;
    int priority = 0;
    while (!b.stopDelivery.load(std::memory_order_acquire)) {
        if (const int wanted = b.helperPriority.load(std::memory_order_acquire); wanted != priority) {
            priority = wanted;
            if (wanted > 0) {
                RaiseCurrentThreadToRealtime(wanted);
            } else {
                const sched_param normal{};
                pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
            }
        }
        const uint32_t seen = b.inboundSignal.load(std::memory_order_acquire);
        bool any = false;
        while (b.inbound.TryTake(item)) {
            any = true;
            if (item.handler) {
                Korvane::StampHandOff(Korvane::HandOff::TakenByDelivery, item.words[0]);
                item.handler(item.tag, item.words, item.size, item.timestamp);
            } else if (item.legacyHandler) {
                Korvane::StampHandOff(Korvane::HandOff::TakenByDelivery, item.raw, item.size);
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

void WakeDelivery() { WakeAll(State().inboundSignal); }

// Process callback side of the delivery: a futex wake only when the delivery thread sleeps.
void SignalDelivery() {
    Backend& b = State();
    b.inboundSignal.fetch_add(1, std::memory_order_seq_cst);
    if (b.deliveryAsleep.load(std::memory_order_seq_cst)) Futex(&b.inboundSignal, FUTEX_WAKE, 1, nullptr);
}

}  // namespace MidiServices::Jack
