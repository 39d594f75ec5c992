// PipeWire's JACK: our links are made by a port-less client of their own, "<name> links"
// (LinksClient.cpp says why). ConnectPorts (State.h) goes through it there.
//
// Threads: the housekeeper, which makes every link of ours without the back end's mutex.
#pragma once

#include <jack/jack.h>

namespace MidiServices::Jack {

// The links client, now the held client's no more (it goes with it); null when none was opened.
jack_client_t* TakeLinksClient();

}  // namespace MidiServices::Jack
