// Child processes of the tests that end when the test process dies, however it dies: a time
// limit's SIGKILL runs no destructor, and a server left running keeps a port or one of JACK's few
// server slots.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <iterator>
#include <string>
#include <vector>

namespace TestProcess {

// posix_spawnp of args (args[0] found on PATH) with the kernel set to send the child `signal`
// ("TERM", "KILL") once this process dies. setpriv sets it, then sh checks that this process is
// still the parent (one that died before then sent nothing) and runs the command in its place, as
// scripts/die-with-parent does. The kernel watches the calling thread, not the process: call it
// from one that lives as long as the process (the test's own).
inline int SpawnTied(pid_t* pid, std::vector<std::string> args, const posix_spawn_file_actions_t* actions,
                     char* const envp[], const char* signal = "TERM") {
    std::vector<std::string> tied{"setpriv", "--pdeathsig", signal, "--", "sh", "-c",
                                  R"([ "$PPID" = "$0" ] || exit 125; exec "$@")", std::to_string(getpid())};
    tied.insert(tied.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    std::vector<char*> argv;
    for (std::string& arg : tied) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawnp(pid, argv[0], actions, nullptr, argv.data(), envp);
}

}  // namespace TestProcess
