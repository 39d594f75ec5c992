// Holds one thread of this process stopped outside any system call, as a debugger (or a starved
// scheduler) leaves it: a child process seizes it, lets it run to the end of its next system call
// (a thread waiting for its cycle wakes at the server's next one), steps one instruction further
// and keeps it there until let go. A thread cannot trace its own process, hence the child; a plain
// stop would catch the thread inside its wait, where a JACK client rightly counts as waiting.
//
// Threads: the test thread. The child uses system calls only (it was forked from many threads).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace JackTest {

class ThreadHold {
public:
    ThreadHold() = default;
    ~ThreadHold() { Release(); }
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    // True once the thread is stopped outside a system call; it stays so until Release, or at
    // most `limit` should the test end without it.
    bool Hold(pid_t thread, std::chrono::seconds limit) {
        int ready[2], release[2];
        if (pipe(ready) != 0) return false;
        if (pipe(release) != 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        child_ = fork();
        if (child_ == 0) {
            close(ready[0]);
            close(release[1]);
            const char held = HoldInChild(thread) ? 1 : 0;
            (void)!write(ready[1], &held, 1);
            pollfd wait{release[0], POLLIN, 0};
            poll(&wait, 1, int(std::chrono::milliseconds(limit).count()));
            ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char held = 0;
        pollfd answer{ready[0], POLLIN, 0};
        // The thread wakes at the server's next cycle; a stopped server would never wake it.
        const bool answered = poll(&answer, 1, 30000) == 1 && read(ready[0], &held, 1) == 1;
        close(ready[0]);
        if (child_ < 0 || !answered || held != 1) {
            Release();
            return false;
        }
        return true;
    }

    // Lets the thread go on and waits for the child to end.
    void Release() {
        if (release_ >= 0) close(release_);
        release_ = -1;
        if (child_ > 0) {
            int status = 0;
            waitpid(child_, &status, 0);
        }
        child_ = -1;
    }

private:
    static bool Wait(pid_t thread, int& status) { return waitpid(thread, &status, __WALL) == thread; }

    static bool HoldInChild(pid_t thread) {
        if (ptrace(PTRACE_SEIZE, thread, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD)) != 0) return false;
        int status = 0;
        if (ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0 || !Wait(thread, status)) return false;
        int signal = 0;
        for (int stop = 0; stop < 100000; ++stop) {
            if (ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void*>(long(signal))) != 0 ||
                !Wait(thread, status) || !WIFSTOPPED(status)) {
                return false;
            }
            signal = 0;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void*>(sizeof info), &info) <= 0)
                    return false;
                if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
                    return ptrace(PTRACE_SINGLESTEP, thread, nullptr, nullptr) == 0 && Wait(thread, status) &&
                           WIFSTOPPED(status);
                }
            } else if ((status >> 16) == 0) {
                signal = WSTOPSIG(status);  // a signal for the thread: delivered as it goes on
            }
        }
        return false;
    }

    pid_t child_ = -1;
    int release_ = -1;
};

}  // namespace JackTest
