// The JACK client's life: open, published, parked, let go, released (ClientLife.h).
#include "platform/midi/jack/ClientLife.h"

#include <dirent.h>
#include <jack/jack.h>
#include <jack/thread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/shaping/Seams.h"
#include "platform/midi/jack/CallbackFence.h"
#include "platform/midi/jack/ClientWatch.h"
#include "platform/midi/jack/HeldClient.h"
#include "platform/midi/jack/LinksClient.h"
#include "platform/midi/jack/OutsideLinks.h"
#include "platform/midi/jack/PollUntil.h"
#include "platform/midi/jack/PortList.h"
#include "platform/midi/jack/State.h"
#include "platform/midi/jack/WakeUpGuards.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kNotificationThreadGrace = std::chrono::seconds(5);

ClientHeld& heldClient = Held();

// A client let go, released by the housekeeper without the lock.
struct LetGo {
    jack_client_t* client = nullptr;
    std::vector<jack_client_t*> guards;
    std::vector<jack_port_t*> ports;  // jackd, a live client: its ports, unregistered after it is deactivated
    bool live = false;                // let go for its stopped cycles, not by the server
};
std::vector<LetGo> letGo;            // under mutex
size_t releasing = 0;                // under mutex: clients taken from letGo, being closed without it
bool& replacing = Held().replacing;  // under mutex
bool descriptorsShort = false;       // under mutex: said once, until a client opens again
// Under mutex: jackd's clients the server shut down, forgotten; their descriptors and memory stay
// ours until libjack frees them in the next jack_client_open of this process, even one that fails.
size_t forgottenDead = 0;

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

}  // namespace

namespace {

// Called with the lock held. False (said once) when a client could not make its descriptors: an
// open short of them may crash or hang inside PipeWire's library, so it is not tried. Asked once the
// clients let go by the server are closed, so what they held counts as free.
bool EnoughDescriptors(bool ranOut) {
    long limit = 0;
    const long left = DescriptorsLeft(limit);
    if (!ranOut && (limit < 0 || left >= kDescriptorsForAnOpen)) return true;
    if (!descriptorsShort) {
        Korvane::EngineLog(Korvane::LogLevel::Error,
                           "Korvane cannot connect to the JACK server: too many files are open (" +
                               std::to_string(limit - left) + " of at most " + std::to_string(limit) +
                               "). Korvane keeps trying.");
    }
    descriptorsShort = true;
    return false;
}

// jackd's libjack: jack_client_close cancels the client's notification thread asynchronously;
// cancelled inside a notice (another client coming or going), it dies holding libjack's synchro
// mutex, which the same close then waits for forever. A client the server shut down is therefore
// never closed: libjack closes and frees every such client itself at the next client open in this
// process (ours or anyone's), so it is forgotten at once, and our next open waits first for its
// notification thread to end by itself, which it does once the server has closed our socket
// (bounded, should the server linger); a live one whose cycles stopped is parked and taken back
// (CloseClient). PipeWire's library frees no client by itself and its
// close cancels nothing: every client let go there is closed, once unpublished and out of our
// callback (a client its library calls dead may be alive, in the graph with its ports and links).
// Called with the lock held.
void LetGoOfHeldClient() {
    Backend& b = State();
    const bool live = replacing;
    if (PipeWireLibrary() || live) {
        LetGo gone{heldClient.client.load(), std::exchange(heldClient.guards, {}), {}, live};
        if (jack_client_t* linker = TakeLinksClient()) gone.guards.push_back(linker);
        if (!PipeWireLibrary()) {
            for (PortSlot& slot : b.ports) {
                if (slot.port) gone.ports.push_back(slot.port);  // a free slot's too: not unregistered yet
            }
        }
        letGo.push_back(std::move(gone));
        b.notificationThread.store(0, std::memory_order_release);
    } else if (heldClient.client.load()) {
        ++forgottenDead;
    }
    heldClient.client.store(nullptr);
    heldClient.guards.clear();
    heldClient.shutDown.store(false, std::memory_order_release);
    b.clientDead.store(false, std::memory_order_release);
    replacing = false;
}

// Called with the lock held; returns with it held.
void WaitForDeadClientThread(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    std::vector<pid_t> threads = TakeGuardThreads();
    threads.push_back(b.notificationThread.exchange(0, std::memory_order_acq_rel));
    std::erase_if(threads, [](pid_t tid) { return tid <= 0 || !ThreadAlive(tid); });
    if (threads.empty()) return;
    lock.unlock();
    PollUntil([&] { return std::none_of(threads.begin(), threads.end(), ThreadAlive); }, kNotificationThreadGrace,
              std::chrono::milliseconds(2));
    lock.lock();
}

// A live client is never closed on jackd (that would cancel its notification thread at any
// instant): deactivated, without ports, it waits for the next session of this process, and goes
// with the process at exit. Called with the lock held and the client unpublished.
void ParkClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* client = heldClient.client.load();
    std::vector<jack_port_t*> ports;
    for (PortSlot& slot : b.ports) {
        if (slot.port) ports.push_back(slot.port);  // a free slot's too: not unregistered yet
    }
    // The housekeeper, or the session's close once it has stopped: no one else registers or
    // unregisters our ports meanwhile.
    lock.unlock();
    jack_deactivate(client);
    for (jack_port_t* port : ports) jack_port_unregister(client, port);
    lock.lock();
}

// PipeWire's library keeps a client's ports of each direction in a table that its process thread
// walks at the end of every cycle, and it counts a new entry in before writing it: a port that
// takes a never-used entry while that thread runs may be read there as garbage (a crash). Entries
// are only added when more ports of one direction are held at once than ever before on that
// client, so each client, before it is activated, makes room for the ports it will hold (its
// loopbacks', one loopback's during a rename, a port for each connection): that many ports of
// each direction registered and let go again. A port's memory serves either direction, and the
// library takes it eight ports at a time, so room for eight costs nothing the ports would not.
// Called with the lock held.
int PortRoomNeeded() {
    const Backend& b = State();
    int ports = 2;  // a loopback's second pair while it is renamed
    for (const LoopbackSlot& loopback : b.loopbacks) ports += loopback.state.load() == SlotState::Active ? 2 : 0;
    for (const ConnectionSlot& connection : b.connections) ports += connection.state.load() != ConnectionState::Free;
    return std::max(8, (ports + 7) / 8 * 8);
}

void MakePortRoom(jack_client_t* client, int perDirection) {
    std::vector<jack_port_t*> ports;
    for (const unsigned long flags : {JackPortIsInput, JackPortIsOutput}) {
        for (int i = 0; i < perDirection; ++i) {
            const std::string name = "room " + std::to_string(i);
            if (jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0))
                ports.push_back(port);
        }
        for (jack_port_t* port : ports) jack_port_unregister(client, port);
        ports.clear();
    }
}

bool SocketAnswers(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

}  // namespace

bool TryOpenClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    const std::string name = b.clientName, server = DefaultServerName();
    if (heldClient.client.load() && b.clientDead.load(std::memory_order_acquire)) LetGoOfHeldClient();
    if (jack_client_t* parked = heldClient.client.load();
        parked && (heldClient.name != name || heldClient.server != server)) {
        // libjack serves one server per process: the parked client goes before another opens.
        // Only a process that changes its server (the tests) meets this close of a live client.
        std::vector<jack_client_t*> guards = std::exchange(heldClient.guards, {});
        if (jack_client_t* linker = TakeLinksClient()) guards.push_back(linker);
        lock.unlock();
        for (jack_client_t* guard : guards) jack_client_close(guard);
        jack_client_close(parked);
        lock.lock();
        heldClient.client.store(nullptr);
        heldClient.shutDown.store(false, std::memory_order_release);
        b.notificationThread.store(0, std::memory_order_release);
        b.clientDead.store(false, std::memory_order_release);
    }
    jack_client_t* client = heldClient.client.load();
    if (!client) {
        WaitForDeadClientThread(lock);
        if (!EnoughDescriptors(false)) return false;
    }
    const int portRoom = PipeWireLibrary() ? PortRoomNeeded() : 0;
    lock.unlock();
    std::vector<jack_client_t*> guards;
    bool ranOut = false;
    const bool opened = !client;
    if (!client) {
        jack_status_t status{};
        errno = 0;
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        ranOut = !client && (errno == EMFILE || errno == ENFILE);
        if (client) {
            guards = GuardStaleWakeUps(name, server);
            jack_set_process_callback(client, &ProcessOfPublishedClient, client);
            jack_set_thread_init_callback(client, &OnThreadInit, nullptr);
            InstallNotifications(client);
            MakePortRoom(client, portRoom);
        }
    }
    // Refused mostly by a server on its way out: the client stays parked, tried again next round
    // or let go once the server has shut it down.
    const bool active = client && Activate(client);
    lock.lock();
    if (opened) forgottenDead = 0;
    if (ranOut) EnoughDescriptors(true);
    if (client && client != heldClient.client.load()) {
        heldClient.client.store(client);
        heldClient.name = name;
        heldClient.server = server;
        heldClient.guards = std::move(guards);
    }
    if (!active) {
        // PipeWire's JACK sends no shutdown notice to a client that is not active: one whose
        // server went away would be tried again for ever. There it is let go; a new one opens.
        if (client && PipeWireLibrary()) LetGoOfHeldClient();
        return false;
    }
    descriptorsShort = false;
    // Until now the process callback saw no client and did nothing; no callback of an earlier
    // client is inside (CloseClient waited for it).
    ForgetPublishedCallbackThread();
    b.client.store(client, std::memory_order_seq_cst);
    FollowProcessThread(client);
    AskForPortList(client);
    KickHousekeeper();  // it brings back the loopbacks' and connections' ports
    NotifyWatcher(WatcherEvent::Added);
    return true;
}

void CloseClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* published = b.client.exchange(nullptr, std::memory_order_seq_cst);
    b.helperPriority.store(0, std::memory_order_release);
    if (published) WaitForCallbacks(lock);
    if (heldClient.client.load()) {
        // The server shut down a client being replaced (its notice may come while the replacement
        // waits for a callback): it is dead, not parked, or it would be activated again for ever.
        if (heldClient.shutDown.load(std::memory_order_acquire)) {
            replacing = false;
            b.clientDead.store(true, std::memory_order_release);
        }
        // A client replaced for its stopped cycles lives, and so do the links other programs made
        // to its ports: they are made again on its successor's.
        if (replacing) {
            NoteLinksOfPorts(heldClient.client.load());
        } else {
            ForgetNotedLinks();
        }
        if (replacing && !PipeWireLibrary()) {
            // jackd ends its process thread when it deactivates it: the same client is taken back
            // at once, under its own name, and leaves nothing open behind.
            replacing = false;
            b.clientDead.store(false, std::memory_order_seq_cst);
            // A notice that came since is kept: the next round lets go of the client.
            if (heldClient.shutDown.load(std::memory_order_seq_cst)) b.clientDead.store(true);
            ParkClient(lock);
        } else if (b.clientDead.load(std::memory_order_acquire) || PipeWireLibrary()) {
            // PipeWire's library: a client deactivated and activated again for the next session
            // now and then sends nothing from the output ports registered on it then, though the
            // graph shows their links. Each session has a client of its own there (its close
            // cancels nothing).
            LetGoOfHeldClient();
        } else {
            ParkClient(lock);
        }
    }
    ForgetAllPorts();
    for (ConnectionSlot& connection : b.connections) connection.flush.store(true, std::memory_order_release);
}

void ReleaseClients(std::unique_lock<std::mutex>& lock) {
    std::vector<LetGo> taken = std::exchange(letGo, {});
    if (taken.empty()) return;
    releasing += taken.size();
    lock.unlock();
    for (const LetGo& gone : taken) {
        if (PipeWireLibrary()) {
            for (jack_client_t* guard : gone.guards) jack_client_close(guard);
            jack_client_close(gone.client);
        } else {
            jack_deactivate(gone.client);
            for (jack_port_t* port : gone.ports) jack_port_unregister(gone.client, port);
        }
    }
    lock.lock();
    releasing -= taken.size();
}

size_t ClientsLetGo() {
    const bool deadHeld = heldClient.client.load() && State().clientDead.load(std::memory_order_acquire);
    return letGo.size() + releasing + forgottenDead + (deadHeld ? 1 : 0);
}

// PipeWire's library names its server by PIPEWIRE_REMOTE (or the JACK server name when one is
// given) in its runtime folder; jackd by its server socket in /dev/shm.
bool ServerAnswers() {
    const std::string server = DefaultServerName();
    if (PipeWireLibrary()) {
        const char* remote = std::getenv("PIPEWIRE_REMOTE");
        std::string socket = remote && *remote ? remote : server == "default" ? "pipewire-0" : server;
        if (!socket.starts_with('/')) {
            const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
            if (!folder || !*folder) folder = std::getenv("XDG_RUNTIME_DIR");
            if (!folder || !*folder) return false;
            socket = std::string(folder) + "/" + socket;
        }
        return SocketAnswers(socket);
    }
    return SocketAnswers("/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0") ||
           SocketAnswers("/dev/shm/jack_" + server + "_0");
}

void ClientShutDown(jack_client_t* client) {
    Backend& b = State();
    if (client != heldClient.client.load()) return;
    if (!pthread_equal(pthread_self(), jack_client_thread_id(client))) {
        b.notificationThread.store(pid_t(gettid()), std::memory_order_release);
    }
    // This thread must stay clear of locks (libjack may cancel it at any instant once the server
    // is gone): the kick is one atomic add and one futex wake.
    heldClient.shutDown.store(true, std::memory_order_release);
    b.clientDead.store(true, std::memory_order_release);
    KickHousekeeper();
}

}  // namespace MidiServices::Jack
