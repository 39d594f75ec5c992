// Single instance: the stand-in for a named mutex per logon and for bringing the first instance's
// window forward.
//
// Offers:
//  - AcquireSingleInstance: an exclusive flock on "<folder>/korvane.lock"; the first instance keeps
//    it for its whole run and listens on the Unix socket "<folder>/korvane.sock".
//  - AskFirstInstanceToShow: a later start connects to that socket and sends one byte.
//  - TakeShowRequests: the first instance's main loop polls for such requests without blocking.
// Does not offer: instances across users (the folder is the user's runtime folder), passing
// arguments to the first instance.
#pragma once

#include <filesystem>

namespace Platform {

struct SingleInstance {
    int lockFd = -1;    // holds the flock while open
    int listenFd = -1;  // non-blocking listening socket
    std::filesystem::path socketPath;
};

enum class InstanceResult { First, AlreadyRunning, Failed };

// Any thread. $XDG_RUNTIME_DIR when it is an absolute path, else the system's temporary folder,
// joined with "korvane-<uid>" (created with mode 0700).
std::filesystem::path DefaultRuntimeFolder();

// Takes the lock in `folder` (created when missing). First: `instance` holds the lock and the
// listening socket. AlreadyRunning: another process holds the lock; nothing is kept.
InstanceResult AcquireSingleInstance(const std::filesystem::path& folder, SingleInstance& instance);

// Sends the show request to the instance holding the lock in `folder`. True when it was delivered.
bool AskFirstInstanceToShow(const std::filesystem::path& folder);

// The owning thread. True when at least one show request arrived since the last call; never blocks.
bool TakeShowRequests(SingleInstance& instance);

// Closes the socket (removing its file) and releases the lock. Nothing happens when not held.
void ReleaseSingleInstance(SingleInstance& instance);

}  // namespace Platform
