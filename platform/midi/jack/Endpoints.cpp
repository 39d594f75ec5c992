// Endpoints as the program sees JACK: every other client with MIDI ports is one endpoint named
// after the client; the ports it sends on are Input groups, those it receives on are Output
// groups, numbered per direction in JACK's port order (at most 16 each). Our loopbacks are
// endpoints too. MIDI 1.0 ports are the JACK ports one by one.
#include <jack/jack.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

std::vector<std::string> ClientMidiPorts(jack_client_t* client, std::string_view peer, bool deviceSends);

namespace {

struct JackPortList {
    const char** names = nullptr;
    ~JackPortList() { if (names) jack_free(names); }
};

std::string ClientOf(const char* portName) {
    const char* colon = std::strchr(portName, ':');
    return colon ? std::string(portName, colon) : std::string();
}

std::string ShortOf(const char* portName) {
    const char* colon = std::strchr(portName, ':');
    return colon ? std::string(colon + 1) : std::string(portName);
}

jack_client_t* LiveClient() {
    Backend& b = State();
    if (b.clientDead.load(std::memory_order_acquire)) return nullptr;
    return b.client.load(std::memory_order_acquire);
}

}  // namespace

// Full names of the MIDI ports of another client on which it sends (or receives), in JACK order.
std::vector<std::string> ClientMidiPorts(jack_client_t* client, std::string_view peer, bool deviceSends) {
    std::vector<std::string> result;
    JackPortList list{jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                     deviceSends ? JackPortIsOutput : JackPortIsInput)};
    for (size_t i = 0; list.names && list.names[i]; ++i) {
        if (ClientOf(list.names[i]) == peer) result.emplace_back(list.names[i]);
    }
    return result;
}

std::vector<EndpointInfo> ListEndpoints(Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<EndpointInfo> endpoints;
    jack_client_t* client = LiveClient();
    if (!client) return endpoints;  // no server: nothing to see yet
    const std::string self = jack_get_client_name(client);
    std::map<std::string, EndpointInfo> byClient;
    for (const bool deviceSends : {true, false}) {
        JackPortList list{jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                         deviceSends ? JackPortIsOutput : JackPortIsInput)};
        std::map<std::string, uint8_t> groups;
        for (size_t i = 0; list.names && list.names[i]; ++i) {
            const std::string peer = ClientOf(list.names[i]);
            if (peer.empty() || peer == self) continue;
            uint8_t& group = groups[peer];
            if (group >= kGroups) continue;  // groups above 15 are not carried
            EndpointInfo& endpoint = byClient[peer];
            endpoint.deviceId = std::string(kEndpointIdPrefix) + peer;
            endpoint.name = peer;
            endpoint.blocks.push_back(GroupTerminalBlock{ShortOf(list.names[i]),
                                                         deviceSends ? Direction::Input : Direction::Output, group, 1});
            ++group;
        }
    }
    for (auto& [peer, endpoint] : byClient) endpoints.push_back(std::move(endpoint));
    for (const LoopbackSlot& loopback : State().loopbacks) {
        if (loopback.state.load() != SlotState::Active) continue;
        endpoints.push_back(EndpointInfo{std::string(kLoopbackIdPrefix) + loopback.uniqueId, loopback.name,
                                         {GroupTerminalBlock{loopback.name, Direction::Both, 0, 1}}});
    }
    std::stable_sort(endpoints.begin(), endpoints.end(), [](const auto& a, const auto& c) { return a.name < c.name; });
    return endpoints;
}

std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<LegacyPortInfo> ports;
    jack_client_t* client = LiveClient();
    if (!client) return ports;
    const std::string self = jack_get_client_name(client);
    const bool deviceSends = direction == Direction::Input;
    JackPortList list{jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE,
                                     deviceSends ? JackPortIsOutput : JackPortIsInput)};
    for (size_t i = 0; list.names && list.names[i]; ++i) {
        if (ClientOf(list.names[i]) == self) continue;
        ports.push_back(LegacyPortInfo{std::string(kLegacyIdPrefix) + list.names[i], list.names[i], direction});
    }
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& c) { return a.name < c.name; });
    return ports;
}

}  // namespace MidiServices::Jack
