/*
 * Turns termination signals into a count and a readable pipe, so that the main loop can both test
 * for one and be woken by it.
 */
#include "app/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>

namespace {

std::atomic<int> SignalsReceived{0};
static_assert(std::atomic<int>::is_always_lock_free);
int WakePipe[2] = {-1, -1};

void OnTerminationSignal(int signalNumber) {
    // fetch_add returns the earlier count: 0 lets the first signal go on, 1 makes a second SIGTERM
    // exit with 143 (128 + 15).
    if (SignalsReceived.fetch_add(1, std::memory_order_relaxed) > 0) _exit(128 + signalNumber);
    // write may change errno, which the interrupted code may be about to read.
    const int savedError = errno;
    if (WakePipe[1] >= 0) {
        const char byte = 1;
        (void)!write(WakePipe[1], &byte, 1);
    }
    errno = savedError;
}

}  // namespace

void InstallTerminationSignals() {
    if (WakePipe[0] < 0 && pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0) WakePipe[0] = WakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

void IgnoreFileSizeLimitSignal() { signal(SIGXFSZ, SIG_IGN); }

bool TerminationRequested() { return SignalsReceived.load(std::memory_order_relaxed) > 0; }

int TerminationWakeFd() { return WakePipe[0]; }
