// The other clients' MIDI ports, as the endpoint lists read them (PortList.cpp).
//
// PipeWire's library sorts the ports it found after letting go of its lock, while its own thread
// may recycle a port that left meanwhile (a crash in its comparator, as devices leave): there the
// list is read on that thread, in the latency callback it runs after every change of the graph,
// where no change is handled meanwhile, and never while a port of ours is unregistered; the lists
// take a copy. jackd's library copies the names under its own lock: there the list is read when
// asked.
//
// Threads: InstallPortList before the client is activated; AskForPortList by the housekeeper;
// UnregisterPort by the housekeeper and the session's close; OtherMidiPorts by the UI thread.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace MidiServices::Jack {

struct OtherPorts {
    std::vector<std::string> sending;    // other clients' MIDI output ports, full names
    std::vector<std::string> receiving;  // their MIDI input ports
    bool operator==(const OtherPorts&) const = default;
};

// Before activation: the client reads its list where its library can be read safely.
void InstallPortList(jack_client_t* client);
// Once the client is active (and when a read was missed): its list is read afresh.
void AskForPortList(jack_client_t* client);
// A client or port came, went or was renamed: the next read is needed.
void PortListChanged();
// The ports of other clients the client sees (empty until its first read on PipeWire's JACK).
OtherPorts OtherMidiPorts(jack_client_t* client);
// jack_port_unregister of a port of the client, never while its list is being read.
void UnregisterPort(jack_client_t* client, jack_port_t* port);

}  // namespace MidiServices::Jack
