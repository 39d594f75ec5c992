#include "app/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> SignalsReceived{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnTerminationSignal(int signalNumber) {
    if (SignalsReceived.fetch_add(1, std::memory_order_relaxed) > 0) _exit(128 + signalNumber);
}

}  // namespace

void InstallTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

bool TerminationRequested() { return SignalsReceived.load(std::memory_order_relaxed) > 0; }
