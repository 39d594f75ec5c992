// The open libjack client between its open and its release (HeldClient.h).
#include "platform/midi/jack/HeldClient.h"

#include <dirent.h>
#include <sys/resource.h>

#include "platform/midi/jack/State.h"

namespace MidiServices::Jack {

ClientHeld& Held() {
    static ClientHeld held;
    return held;
}

jack_client_t* HeldClient() { return Held().client.load(); }
const std::string& HeldClientName() { return Held().name; }

void ReplaceStalledClient() {
    Held().replacing = true;
    // Set after `replacing`, so a thread that sees the flag with acquire also sees why; the
    // housekeeper's next check of it leads to CloseClient.
    State().clientDead.store(true, std::memory_order_release);
}

long DescriptorsLeft(long& limit) {
    rlimit nofile{};
    // A failed query is reported like no limit: -1 in both places.
    if (getrlimit(RLIMIT_NOFILE, &nofile) != 0 || nofile.rlim_cur == RLIM_INFINITY) return limit = -1;
    limit = long(nofile.rlim_cur);
    long open = 0;
    // Skips "." and ".." but counts the descriptor opendir itself holds: with 40 open before and a
    // limit of 1024, the result is 983.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) open += entry->d_name[0] != '.';
        closedir(fds);
    }
    return limit - open;
}

}  // namespace MidiServices::Jack
