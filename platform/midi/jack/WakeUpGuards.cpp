// libjack keeps one table per process of every client's wake-up futex, which a client uses to
// wake those after it in the graph. A client that leaves while ours is being opened stays in it
// (libjack ignores that notice until the open has finished), so the next client the server gives
// the same number is woken through a futex the server no longer uses: when it follows us in the
// graph it never runs again, until a restart. Such entries show as deleted mappings of the
// server's futex files. Each is made harmless by a port-less, inactive client of ours that takes
// its number and keeps it while the server runs; a guard that gets a fresh number instead fills
// a lower free one, so the next guard comes closer.
#include "platform/midi/jack/WakeUpGuards.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>

namespace MidiServices::Jack {
namespace {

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

// Notification threads of the guards, known from their shutdown notices (they are never
// activated).
std::array<std::atomic<pid_t>, 4> guardThreads{};

void GuardShutDown(jack_status_t, const char*, void*) {
    for (auto& slot : guardThreads) {
        pid_t none = 0;
        if (slot.compare_exchange_strong(none, pid_t(gettid()))) return;
    }
}

}  // namespace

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

std::vector<pid_t> TakeGuardThreads() {
    std::vector<pid_t> threads;
    for (auto& guard : guardThreads) {
        if (const pid_t tid = guard.exchange(0, std::memory_order_acq_rel); tid > 0) threads.push_back(tid);
    }
    return threads;
}

}  // namespace MidiServices::Jack
