// Links of our ports noted before the ports go and made again on their successors (OutsideLinks.h).
#include "platform/midi/jack/OutsideLinks.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/midi/jack/LinksClient.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

struct NotedLink {
    std::string ours;  // our port's short name
    std::string peer;  // the other port's full name
    bool output = false;
};
// A noted link waits this long for its ports: a connection's ports come back a round or more
// after the client, and one closed meanwhile never does.
constexpr auto kNotedLinksKept = std::chrono::seconds(10);

std::vector<NotedLink> noted;  // under mutex
std::string notedClient;       // our client's name when they were noted
// Under mutex: the first round that made links for the new client (none yet: the epoch).
std::chrono::steady_clock::time_point remakeBegan{};

// Our port in use of that short name; null when none.
jack_port_t* OwnPort(const std::string& shortName) {
    for (const PortSlot& slot : State().ports) {
        if (slot.state.load() == SlotState::Active && slot.port && shortName == jack_port_short_name(slot.port))
            return slot.port;
    }
    return nullptr;
}

}  // namespace

void NoteLinksOfPorts(jack_client_t* client) {
    noted.clear();
    remakeBegan = {};
    notedClient = jack_get_client_name(client);
    for (const PortSlot& slot : State().ports) {
        if (slot.state.load() != SlotState::Active || !slot.port) continue;
        const char** peers = jack_port_get_all_connections(client, slot.port);
        for (size_t k = 0; peers != nullptr && peers[k] != nullptr; ++k)
            noted.push_back(NotedLink{jack_port_short_name(slot.port), peers[k], slot.output});
        jack_free(static_cast<void*>(peers));
    }
}

void ForgetNotedLinks() { noted.clear(); }

void RemakeNotedLinks(std::unique_lock<std::mutex>& lock, jack_client_t* client) {
    if (noted.empty()) return;
    const auto now = std::chrono::steady_clock::now();
    // A client of PipeWire's JACK that saw two clients of one name shows the later one as
    // "<name>-<id>" for good: the links client opened beside the old client gives way to one
    // that sees ours alone.
    jack_client_t* oldLinker = nullptr;
    if (remakeBegan == std::chrono::steady_clock::time_point{}) {
        remakeBegan = now;
        oldLinker = TakeLinksClient();
    }
    struct Link {
        std::string source, destination;
    };
    std::vector<Link> links;
    std::vector<NotedLink> waiting;
    const std::string name = jack_get_client_name(client), oldPrefix = notedClient + ":";
    for (NotedLink& link : noted) {
        jack_port_t* port = OwnPort(link.ours);
        const std::string peer =
            link.peer.starts_with(oldPrefix) ? name + ":" + link.peer.substr(oldPrefix.size()) : link.peer;
        // Ours, on either end, may not be registered again yet.
        if (!port || (link.peer.starts_with(oldPrefix) && !OwnPort(link.peer.substr(oldPrefix.size())))) {
            waiting.push_back(std::move(link));
            continue;
        }
        if (jack_port_connected_to(port, peer.c_str())) continue;
        const std::string mine = jack_port_name(port);
        links.push_back(link.output ? Link{mine, peer} : Link{peer, mine});
    }
    noted = now - remakeBegan < kNotedLinksKept ? std::move(waiting) : std::vector<NotedLink>{};
    // Only this thread registers and unregisters our ports: those named stay while it links.
    lock.unlock();
    if (oldLinker) jack_client_close(oldLinker);
    for (const Link& link : links) (void)ConnectPorts(client, link.source.c_str(), link.destination.c_str());
    lock.lock();
}

}  // namespace MidiServices::Jack
