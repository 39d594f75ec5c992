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
#include "platform/midi/jack/State.h"
#include "platform/midi/jack/WakeUpGuards.h"

namespace MidiServices::Jack {
namespace {

constexpr auto kNotificationThreadGrace = std::chrono::seconds(5);
constexpr auto kCallbackFenceLimit = std::chrono::seconds(1);
constexpr auto kWatchInterval = std::chrono::milliseconds(200);
constexpr auto kStallLimit = std::chrono::milliseconds(800);
// What a client of PipeWire's library opens (its thread loop, sockets, memory of its ports and
// links) stays well below this; its open crashes when it cannot make them.
constexpr long kDescriptorsForAnOpen = 32;

// The open libjack client: published in State().client while active, otherwise parked.
struct HeldClient {
    std::atomic<jack_client_t*> client{nullptr};
    std::string name;                    // the name asked for
    std::string server;                  // the server it was opened on
    std::vector<jack_client_t*> guards;  // port-less clients holding stale wake-up numbers
    jack_client_t* linker = nullptr;     // PipeWire: the port-less client that makes our links
    bool linkerSpoiled = false;          // its library took an error of its server for its end
};
HeldClient heldClient;  // under mutex, except `client` read by libjack's threads

// A client let go, released by the housekeeper without the lock.
struct LetGo {
    jack_client_t* client = nullptr;
    std::vector<jack_client_t*> guards;
    std::vector<jack_port_t*> ports;  // jackd, a live client: its ports, unregistered after it is deactivated
};
std::vector<LetGo> letGo;       // under mutex
size_t releasing = 0;           // under mutex: clients taken from letGo, being closed without it
bool replacing = false;         // under mutex: the held client is let go for its stopped cycles (it lives)
bool descriptorsShort = false;  // under mutex: said once, until a client opens again

// Process callbacks under way, per client: a client taken out of sight is waited for until none
// of its callbacks is inside (bounded: libjack may have ended its thread inside one) before its
// ports go and another client's cycles begin. A client without a fence runs no callback of ours.
struct CallbackFence {
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<uint32_t> inside{0};
};
std::array<CallbackFence, 8> fences;  // `client` written under mutex

CallbackFence* FenceOf(jack_client_t* client) {
    for (CallbackFence& fence : fences) {
        if (fence.client.load(std::memory_order_acquire) == client) return &fence;
    }
    return nullptr;
}

// Called with the lock held, before the client is published. A fence whose client never left its
// callback (its thread ended inside) is taken last.
void GiveFence(jack_client_t* client) {
    if (FenceOf(client)) return;
    CallbackFence* free = &fences[0];
    for (CallbackFence& fence : fences) {
        if (!fence.client.load(std::memory_order_acquire)) {
            free = &fence;
            break;
        }
    }
    free->inside.store(0, std::memory_order_release);
    free->client.store(client, std::memory_order_release);
}

// Only the published client's cycles reach the process callback: clients let go may run theirs
// until they are released, and share its slots.
int ProcessOfPublishedClient(jack_nframes_t frames, void* arg) {
    auto* client = static_cast<jack_client_t*>(arg);
    Backend& b = State();
    CallbackFence* fence = FenceOf(client);
    if (!fence) return 0;
    fence->inside.fetch_add(1, std::memory_order_seq_cst);
    if (b.client.load(std::memory_order_seq_cst) == client) Process(frames, &b);
    fence->inside.fetch_sub(1, std::memory_order_release);
    return 0;
}

// Called with the lock held and the client unpublished; returns with it held.
void WaitForCallbacks(std::unique_lock<std::mutex>& lock, jack_client_t* client) {
    CallbackFence* fence = FenceOf(client);
    if (!fence) return;
    if (fence->inside.load(std::memory_order_seq_cst) != 0) {
        lock.unlock();
        const auto deadline = std::chrono::steady_clock::now() + kCallbackFenceLimit;
        while (fence->inside.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lock.lock();
    }
    if (fence->inside.load(std::memory_order_acquire) == 0) fence->client.store(nullptr, std::memory_order_release);
}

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

// The real-time priority the process thread runs at, 0 at normal scheduling: read from the
// thread itself, since PipeWire's JACK may state one (jack_client_real_time_priority) for a thread
// that did not get it, and our helpers must never run above it. PipeWire's threads carry
// SCHED_RESET_ON_FORK in their policy.
int ProcessThreadPriority(jack_client_t* client) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(jack_client_thread_id(client), &policy, &param) != 0) return 0;
    policy &= ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR ? param.sched_priority : 0;
}

void FollowProcessThread(jack_client_t* client) {
    const int priority = ProcessThreadPriority(client);
    State().helperPriority.store(priority > 1 ? priority - 1 : 0, std::memory_order_release);
}

bool ThreadAlive(pid_t tid) { return syscall(SYS_tgkill, getpid(), tid, 0) == 0; }

// Descriptors this process may still open.
long DescriptorsLeft(long& limit) {
    rlimit nofile{};
    if (getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur == RLIM_INFINITY) return limit = -1;
    limit = long(nofile.rlim_cur);
    long open = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) open += entry->d_name[0] != '.';
        closedir(fds);
    }
    return limit - open;
}

// Called with the lock held. False (said once) when a client could not make its descriptors.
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
// (bounded, should the server linger); a live one let go (its cycles stopped) is deactivated,
// which takes it out of the graph, and kept. PipeWire's library frees no client by itself and its
// close cancels nothing: every client let go there is closed, once unpublished and out of our
// callback (a client its library calls dead may be alive, in the graph with its ports and links).
// Called with the lock held.
void LetGoOfHeldClient() {
    Backend& b = State();
    const bool live = replacing;
    if (PipeWireLibrary() || live) {
        LetGo gone{heldClient.client.load(), std::exchange(heldClient.guards, {}), {}};
        if (jack_client_t* linker = std::exchange(heldClient.linker, nullptr)) gone.guards.push_back(linker);
        if (!PipeWireLibrary()) {
            for (PortSlot& slot : b.ports) {
                if (slot.state.load() != SlotState::Free && slot.port) gone.ports.push_back(slot.port);
            }
        }
        letGo.push_back(std::move(gone));
        b.notificationThread.store(0, std::memory_order_release);
    }
    heldClient.client.store(nullptr);
    heldClient.guards.clear();
    heldClient.linkerSpoiled = false;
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
    const auto deadline = std::chrono::steady_clock::now() + kNotificationThreadGrace;
    while (std::any_of(threads.begin(), threads.end(), ThreadAlive) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    lock.lock();
}

// A live client is never closed on jackd (that would cancel its notification thread at any
// instant): deactivated, without ports, it waits for the next session of this process, and goes
// with the process at exit. Called with the lock held and the client unpublished.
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

// The published client's cycles, as the housekeeper last saw them move.
struct CycleWatch {
    jack_client_t* client = nullptr;
    uint64_t cycles = 0;
    jack_nframes_t frame = 0;  // the server's frame time then
    std::chrono::steady_clock::time_point moved{}, looked{};
};
CycleWatch watch;  // under mutex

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
        if (jack_client_t* linker = std::exchange(heldClient.linker, nullptr)) guards.push_back(linker);
        lock.unlock();
        for (jack_client_t* guard : guards) jack_client_close(guard);
        jack_client_close(parked);
        lock.lock();
        heldClient.client.store(nullptr);
        b.notificationThread.store(0, std::memory_order_release);
        b.clientDead.store(false, std::memory_order_release);
    }
    jack_client_t* client = heldClient.client.load();
    if (!client) {
        WaitForDeadClientThread(lock);
        if (!EnoughDescriptors(false)) return false;
    }
    lock.unlock();
    std::vector<jack_client_t*> guards;
    bool ranOut = false;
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
        }
    }
    // Refused mostly by a server on its way out: the client stays parked, tried again next round
    // or let go once the server has shut it down.
    const bool active = client && Activate(client);
    lock.lock();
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
    // Until now the process callback saw no client and did nothing.
    GiveFence(client);
    b.client.store(client, std::memory_order_seq_cst);
    FollowProcessThread(client);
    for (LoopbackSlot& loopback : b.loopbacks) {
        if (loopback.state.load() == SlotState::Active) ReconcileLoopback(loopback);
    }
    for (ConnectionSlot& connection : b.connections) {
        if (connection.state.load() == ConnectionState::Open) ReconcileConnection(connection);
    }
    NotifyWatcher(WatcherEvent::Added);
    return true;
}

void CloseClient(std::unique_lock<std::mutex>& lock) {
    Backend& b = State();
    jack_client_t* published = b.client.exchange(nullptr, std::memory_order_seq_cst);
    b.helperPriority.store(0, std::memory_order_release);
    if (published) WaitForCallbacks(lock, published);
    if (heldClient.client.load()) {
        if (b.clientDead.load(std::memory_order_acquire)) {
            LetGoOfHeldClient();
        } else {
            ParkClient(lock);
        }
    }
    ForgetAllPorts();
    for (ConnectionSlot& connection : b.connections) connection.flush.store(true, std::memory_order_release);
}

void ReleaseClients(std::unique_lock<std::mutex>& lock) {
    if (letGo.empty()) return;
    const std::vector<LetGo> taken = std::exchange(letGo, {});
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
    return letGo.size() + releasing + (deadHeld ? 1 : 0);
}

std::chrono::milliseconds WatchClient() {
    Backend& b = State();
    jack_client_t* client = b.client.load(std::memory_order_acquire);
    if (!client || b.clientDead.load(std::memory_order_acquire)) {
        watch = {};
        return std::chrono::milliseconds(0);
    }
    FollowProcessThread(client);  // PipeWire's JACK makes the thread real-time a moment after activation
    const auto now = std::chrono::steady_clock::now();
    const uint64_t cycles = b.cycles.load(std::memory_order_acquire);
    const jack_nframes_t frame = jack_frame_time(client);
    // Measured only while watched: a look long after the last (this thread was held up, or the
    // whole process stopped) starts over.
    if (watch.client != client || watch.cycles != cycles || now - watch.looked > 2 * kWatchInterval) {
        watch = CycleWatch{client, cycles, frame, now, now};
        return kWatchInterval;
    }
    watch.looked = now;
    const bool serverGoesOn = frame - watch.frame >= 4 * jack_get_buffer_size(client);
    if (now - watch.moved < kStallLimit || !serverGoesOn) return kWatchInterval;
    const auto stopped = std::chrono::duration_cast<std::chrono::milliseconds>(now - watch.moved);
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The JACK server has not run Korvane's client for " +
                                                       std::to_string(stopped.count()) +
                                                       " ms while its other clients ran: a new client replaces it.");
    replacing = true;
    b.clientDead.store(true, std::memory_order_release);
    watch = {};
    return std::chrono::milliseconds(0);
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

// PipeWire's library (0.3.65) takes any error its server reports as the end of the client it
// reports to, and fails that client's every later request. A link whose port goes while the library
// still holds its handle brings one (the server no longer knows the handle). Our links are made by
// a port-less client of their own, opened when first needed and replaced when it fails, so the
// client with our ports and cycles lives on. Its library learns of our new ports a moment after
// ours does: it is given that moment.
int ConnectPorts(jack_client_t* client, const char* source, const char* destination) {
    if (!PipeWireLibrary() || client != heldClient.client.load()) return jack_connect(client, source, destination);
    if (heldClient.linker && heldClient.linkerSpoiled) {
        jack_client_close(std::exchange(heldClient.linker, nullptr));
        heldClient.linkerSpoiled = false;
    }
    if (!heldClient.linker) {
        long limit = 0;
        if (DescriptorsLeft(limit) < kDescriptorsForAnOpen && limit >= 0) return ENFILE;
        const std::string name = heldClient.name + " links";
        heldClient.linker = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!heldClient.linker) return jack_connect(client, source, destination);
    }
    jack_client_t* linker = heldClient.linker;
    // Each library hears of the other's doings a moment late: given at most 100 ms.
    const auto waitFor = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitFor([&] { return jack_port_by_name(linker, source) && jack_port_by_name(linker, destination); });
    const int result = jack_connect(linker, source, destination);
    // EINVAL: a port it does not know (yet, or any more); anything else but success is its
    // server's error, which spoils every later request of it.
    if (result != 0 && result != EEXIST && result != EINVAL) heldClient.linkerSpoiled = true;
    if (result != 0) return result;
    // Our client carries the link from when its library has heard of it: until then what we write
    // to the port goes nowhere (a renamed loopback's first cycle on its new port).
    jack_port_t* mine = jack_port_by_name(client, source);
    const char* other = destination;
    if (!mine || !jack_port_is_mine(client, mine)) {
        mine = jack_port_by_name(client, destination);
        other = source;
    }
    if (mine) waitFor([&] { return jack_port_connected_to(mine, other) != 0; });
    return result;
}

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

}  // namespace MidiServices::Jack
