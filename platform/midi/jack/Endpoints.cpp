// Endpoints as the program sees JACK: every MIDI port of another client is an endpoint of its
// own, identified by the port's full JACK name (so other ports coming and going, and restarts,
// leave it alone) and named after its device (PortNames.h): a port the device sends on is an
// Input block, one it receives on an Output block, both group 0. Our loopbacks are endpoints
// too. MIDI 1.0 ports are the JACK ports one by one.
#include <jack/jack.h>

#include <algorithm>
#include <cstring>

#include "platform/midi/jack/PortList.h"
#include "platform/midi/jack/PortNames.h"
#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

namespace {

// A full port name: a client's name, a colon and the port's.
bool NamesItsClient(const std::string& portName) {
    const size_t colon = portName.find(':');
    return colon != std::string::npos && colon > 0;
}

}  // namespace

int DevicePortDirection(jack_client_t* client, const std::string& fullName) {
    jack_port_t* port = jack_port_by_name(client, fullName.c_str());
    if (!port || jack_port_is_mine(client, port)) return -1;
    const char* type = jack_port_type(port);
    if (!type || std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) != 0) return -1;
    const int flags = jack_port_flags(port);
    if (flags & JackPortIsOutput) return 1;
    return (flags & JackPortIsInput) ? 0 : -1;
}

std::vector<EndpointInfo> ListEndpoints(Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<EndpointInfo> endpoints;
    jack_client_t* client = LiveClient();
    if (!client) return endpoints;  // no server: nothing to see yet
    const OtherPorts ports = OtherMidiPorts(client);
    for (const bool deviceSends : {true, false}) {
        for (const std::string& port : deviceSends ? ports.sending : ports.receiving) {
            if (!NamesItsClient(port)) continue;
            PortLabel label = LabelOfPort(port);
            endpoints.push_back(EndpointInfo{
                std::string(kEndpointIdPrefix) + port,
                std::move(label.device),
                {GroupTerminalBlock{std::move(label.name), deviceSends ? Direction::Input : Direction::Output, 0, 1}}});
        }
    }
    for (const LoopbackSlot& loopback : State().loopbacks) {
        if (loopback.state.load() != SlotState::Active) continue;
        endpoints.push_back(EndpointInfo{std::string(kLoopbackIdPrefix) + loopback.uniqueId,
                                         loopback.name,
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
    const OtherPorts others = OtherMidiPorts(client);
    for (const std::string& port : direction == Direction::Input ? others.sending : others.receiving)
        ports.push_back(LegacyPortInfo{std::string(kLegacyIdPrefix) + port, port, direction});
    std::stable_sort(ports.begin(), ports.end(), [](const auto& a, const auto& c) { return a.name < c.name; });
    return ports;
}

}  // namespace MidiServices::Jack
