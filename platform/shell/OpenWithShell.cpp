#include "platform/shell/OpenWithShell.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace Platform {

bool OpenWithDesktop(const std::string& target) {
    if (target.empty() || target[0] == '-') return false;
    // The child is never waited for: ignoring SIGCHLD would change the whole process, so a
    // detached grandchild would be cleaner, but xdg-open itself returns at once.
    char program[] = "xdg-open";
    std::string argument = target;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    return posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, environ) == 0;
}

}  // namespace Platform
