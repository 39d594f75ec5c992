// Links of our ports noted before the ports go and made again on their successors (OutsideLinks.h).
#include "platform/midi/jack/OutsideLinks.h"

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
std::vector<NotedLink> noted;  // under mutex
std::string notedClient;       // our client's name when they were noted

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

void RemakeNotedLinks(jack_client_t* client) {
    if (noted.empty()) return;
    // A client of PipeWire's JACK that saw two clients of one name shows the later one as
    // "<name>-<id>" for good: the links client opened beside the old client gives way to one
    // that sees ours alone.
    if (jack_client_t* linker = TakeLinksClient()) jack_client_close(linker);
    const std::string name = jack_get_client_name(client), oldPrefix = notedClient + ":";
    for (const NotedLink& link : std::exchange(noted, {})) {
        jack_port_t* port = OwnPort(link.ours);
        if (!port) continue;
        const std::string mine = jack_port_name(port);
        const std::string peer =
            link.peer.starts_with(oldPrefix) ? name + ":" + link.peer.substr(oldPrefix.size()) : link.peer;
        if (jack_port_connected_to(port, peer.c_str())) continue;
        (void)(link.output ? ConnectPorts(client, mine.c_str(), peer.c_str())
                           : ConnectPorts(client, peer.c_str(), mine.c_str()));
    }
}

}  // namespace MidiServices::Jack
