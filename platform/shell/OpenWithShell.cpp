#include "platform/shell/OpenWithShell.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment/OwnVariables.h"

namespace Platform {

bool OpenWithDesktop(const std::string& target, OpenFailureReport onFailure) {
    if (target.empty() || target[0] == '-') {
        errno = EINVAL;
        return false;
    }
    char program[] = "xdg-open";
    std::string argument = target;
    char* argv[] = {program, argument.data(), nullptr};
    // The environment as the user gave it: what the program set for itself stays its own.
    std::vector<std::string> environment = EnvironmentForChildren();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "xdg-open", nullptr, nullptr, argv, envp.data());
    if (spawned != 0) {
        errno = spawned;
        return false;
    }
    // xdg-open returns once the handler is started (or found missing); its waiter ends with it.
    std::thread([child, target, onFailure] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
        if (code != 0 && onFailure != nullptr) onFailure(target, code);
    }).detach();
    return true;
}

}  // namespace Platform
