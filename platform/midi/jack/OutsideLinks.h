// The links other programs made to our ports, made again on the ports of a client that takes
// the place of a stalled one (OutsideLinks.cpp): the ports come back under the same short names,
// and the other programs' links would otherwise be gone with the old ones.
//
// Threads: the housekeeper, with the back end's mutex held (RemakeNotedLinks lets it go while it
// links).
#pragma once

#include <jack/jack.h>

#include <mutex>

namespace MidiServices::Jack {

// Notes every link of the client's ports in use, before they go.
void NoteLinksOfPorts(jack_client_t* client);
// Makes each noted link again whose two ports are there now (a link between two of our ports
// follows our client's name) and forgets it; one whose port of ours is not registered again yet
// waits for a later round, at most 10 s. Once no client let go is left: PipeWire's JACK lets two
// clients carry one name, and a port's name may still find the old client's.
void RemakeNotedLinks(std::unique_lock<std::mutex>& lock, jack_client_t* client);
// The client goes for another reason (the server's end, the session's): no link is made again.
void ForgetNotedLinks();

}  // namespace MidiServices::Jack
