// The threads jackd's libjack starts in our process, each waited for until it has begun
// (ThreadStarts.cpp): libjack gives a new thread one second to begin and, when it begins later,
// goes on as if the start had failed while the thread runs on, on what libjack then frees (its
// message thread's object at once, a client's at the close).
//
// Threads: installed by a session's open; the creator runs on whichever thread calls libjack to
// open or activate a client (the UI thread for a session's open, the housekeeper, the tests'
// own clients).
#pragma once

namespace MidiServices::Jack {

// Once, on jackd's library only (PipeWire's waits for none of its threads that way).
void WaitForLibraryThreadStarts();

}  // namespace MidiServices::Jack
