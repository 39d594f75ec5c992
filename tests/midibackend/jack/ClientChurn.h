// Other processes opening and closing JACK clients (jack_lsp) one after another, as long as it
// lives: client registration notices keep reaching the program's client, and clients of other
// processes open in the same moments as the program's.
//
// Threads: one of its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

extern char** environ;

namespace JackTest {

class ClientChurn {
public:
    ClientChurn() : thread_([this] { Run(); }) {}
    ~ClientChurn() {
        stop_ = true;
        thread_.join();
    }
    ClientChurn(const ClientChurn&) = delete;
    ClientChurn& operator=(const ClientChurn&) = delete;

private:
    void Run() {
        while (!stop_) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
            // A server just up can hold a client's open for good: each has a limit of its own.
            char program[] = "timeout", signal[] = "-s", kill[] = "KILL", limit[] = "10", lsp[] = "jack_lsp";
            char* argv[] = {program, signal, kill, limit, lsp, nullptr};
            pid_t pid = 0;
            const int result = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            if (result != 0) return;
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace JackTest
