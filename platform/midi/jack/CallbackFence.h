// The fence between the published client and the process callback (CallbackFence.cpp): only the
// published client's cycles reach the process callback, and only one callback is ever inside it,
// whichever client it came from. A client taken out of sight is waited for until its callback
// has left, however long that takes, before its ports go and another client is published: a
// callback slow rather than dead must never find a second one beside it.
//
// Threads: the process callback of every client we opened (ProcessOfPublishedClient); the
// housekeeper and the UI thread, with the back end's mutex held, for the rest.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <mutex>

namespace MidiServices::Jack {

// The process callback every client of ours is given, with the client as its argument.
int ProcessOfPublishedClient(jack_nframes_t frames, void* arg);
// With the client unpublished: waits (without the lock) until no callback is inside the process
// callback, or the thread of the one inside has ended.
void WaitForCallbacks(std::unique_lock<std::mutex>& lock);

// Whether no callback is inside the process callback now (or the thread of the one inside has
// ended): one that enters later finds every slot as it is now.
bool NoCallbackInside();

// The thread of the published client's last callback (0 none since it was published), and
// whether it is inside the process callback now.
pid_t PublishedCallbackThread();
bool CallbackInside(pid_t thread);
// At a client's publication: none of its callbacks has come yet.
void ForgetPublishedCallbackThread();

}  // namespace MidiServices::Jack
