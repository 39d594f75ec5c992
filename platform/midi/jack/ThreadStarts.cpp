// libjack's thread starts (ThreadStarts.h).
#include "platform/midi/jack/ThreadStarts.h"

#include <jack/thread.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {
namespace {

struct Start {
    void* (*routine)(void*) = nullptr;
    void* arg = nullptr;
    std::atomic<pid_t> thread{0};
};

// The new thread's first code: it says who it is, then runs libjack's (the record is the
// creator's, and gone once the thread is known). Left out of the address sanitizer's stack
// checks: libjack ends its threads with pthread_exit, which unwinds this frame without clearing
// the marks the sanitizer would put round its locals, and the thread's exit would then trip on them.
__attribute__((no_sanitize("address"))) void* Begin(void* context) {
    Start* start = static_cast<Start*>(context);
    void* (*routine)(void*) = start->routine;
    void* arg = start->arg;
    start->thread.store(pid_t(gettid()), std::memory_order_release);
    return routine(arg);
}

// Whether the thread sleeps in a system call, or has ended. libjack's thread makes none between
// its start and the word that tells its starter it runs (each then waits on a lock, a socket or
// the server soon after); a thread held before it (by the scheduler, a page it faults in, a
// debugger's stop) is running or blocked outside any system call.
bool SleepsOrEnded(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(thread));
    FILE* file = std::fopen(path, "re");
    if (!file) return true;  // ended (or no /proc to ask: then libjack's own wait stands)
    long call = -1;
    const bool inCall = std::fscanf(file, "%ld", &call) == 1 && call >= 0;
    std::fclose(file);
    return inCall;
}

// libjack's thread creator: the caller goes on only once the new thread has begun libjack's code
// and gone to sleep in it, however long the machine holds it, so libjack's one-second wait that
// follows never runs out. (A thread of jack_client_create_thread that never sleeps would hold its
// starter: the program makes none.)
int CreateAndWait(pthread_t* handle, const pthread_attr_t* attributes, void* (*routine)(void*), void* arg) {
    Start start;
    start.routine = routine;
    start.arg = arg;
    const int result = pthread_create(handle, attributes, &Begin, &start);
    if (result != 0) return result;
    pid_t thread = 0;
    while ((thread = start.thread.load(std::memory_order_acquire)) == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    while (!SleepsOrEnded(thread)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 0;
}

}  // namespace

void WaitForLibraryThreadStarts() {
    static bool done = false;
    if (done || PipeWireLibrary()) return;
    done = true;
    jack_set_thread_creator(&CreateAndWait);
}

}  // namespace MidiServices::Jack
