// The in-process watcher: every change a test makes to the registry is reported.
#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {

bool StartWatcher(WatcherHandler handler, Error*) {
    std::lock_guard lock(State().mutex);
    State().watcher = handler;
    return true;
}

void StopWatcher() {
    std::lock_guard lock(State().mutex);
    State().watcher = nullptr;
}

void Notify(WatcherEvent event) {
    WatcherHandler handler = nullptr;
    {
        std::lock_guard lock(State().mutex);
        handler = State().watcher;
    }
    if (handler) handler(event);
}

}  // namespace MidiServices::InProcess
