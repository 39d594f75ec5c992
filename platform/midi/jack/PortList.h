// The other clients' MIDI ports, as the endpoint lists read them (PortList.cpp).
//
// PipeWire's library sorts the ports it found after letting go of its lock, while its own thread
// may recycle a port that left meanwhile (a crash in its comparator, as devices leave): there the
// whole list is read on that thread, where no change is handled meanwhile, never while a port of
// ours is unregistered, and then kept by the port notices; the UI takes a copy. jackd's library
// copies the names under its own lock: there the list is read when asked.
//
// Threads: InstallPortList before the client is activated; AskForPortList and UnregisterPort by
// the thread that opens the client or lets go of a port; OtherMidiPorts by the UI thread.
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
// The housekeeper, each round while the client is published: asks again while its first read has
// not come (a successor's ask after a replacement now and then brought no read until the graph
// next changed); true when it asked.
bool AskAgainUntilRead(jack_client_t* client);
// The client's port notices (on PipeWire's library thread): a port came or is leaving (the library
// still lists it while it tells), or was renamed.
void PortNoticed(jack_client_t* client, jack_port_id_t id, bool registered);
void PortRenamed(jack_client_t* client, const char* oldName, const char* newName);
// A client left (the library tells once no client of that name is left): none of its ports stays
// listed, whether or not each port's own notice came.
void ClientLeft(jack_client_t* client, const char* name);
// The ports of other clients the client sees (empty until its first read on PipeWire's JACK).
OtherPorts OtherMidiPorts(jack_client_t* client);
// jack_port_unregister of a port of the client, never while its list is being read.
void UnregisterPort(jack_client_t* client, jack_port_t* port);

}  // namespace MidiServices::Jack
