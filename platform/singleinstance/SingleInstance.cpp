/*
 * Decides by a file lock which process came first, and lets later ones signal it over a Unix
 * socket. AcquireSingleInstance takes the lock before it touches the socket file, so a start that
 * finds the lock taken leaves the holder's socket alone. Such a start can call
 * AskFirstInstanceToShow with the same folder, and the holder notices the connection at its next
 * TakeShowRequests. ReleaseSingleInstance undoes both, socket first.
 */
#include "platform/singleinstance/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace Platform {
namespace {

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, 107 characters pass and
    // 108 are refused rather than cut to a different path.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::filesystem::path DefaultRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base;
    if (runtime != nullptr && runtime[0] == '/') {
        base = runtime;
    } else {
        std::error_code error;
        base = std::filesystem::temp_directory_path(error);
        if (error) base = "/tmp";
    }
    return base / ("korvane-" + std::to_string(::getuid()));
}

InstanceResult AcquireSingleInstance(const std::filesystem::path& folder, SingleInstance& instance) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    const std::filesystem::path lockPath = folder / "korvane.lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) return InstanceResult::Failed;
    // The kernel drops the flock once its descriptor is closed, even by a crash, so a leftover
    // lock file blocks nobody. LOCK_NB makes a held lock fail at once with EWOULDBLOCK.
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Read before the close, which may overwrite errno.
        const bool busy = errno == EWOULDBLOCK;
        ::close(lockFd);
        return busy ? InstanceResult::AlreadyRunning : InstanceResult::Failed;
    }

    // Holding the lock: a socket file left by a crashed run is stale.
    const std::filesystem::path socketPath = folder / "korvane.sock";
    sockaddr_un address;
    if (!FillAddress(socketPath, address)) {
        ::close(lockFd);
        return InstanceResult::Failed;
    }
    ::unlink(socketPath.c_str());
    int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        CloseFd(listenFd);
        ::close(lockFd);
        return InstanceResult::Failed;
    }
    instance.lockFd = lockFd;
    instance.listenFd = listenFd;
    instance.socketPath = socketPath;
    return InstanceResult::First;
}

bool AskFirstInstanceToShow(const std::filesystem::path& folder) {
    sockaddr_un address;
    if (!FillAddress(folder / "korvane.sock", address)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool delivered = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request = 'S';
        // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a
        // SIGPIPE, which by default ends the process.
        delivered = ::send(fd, &request, 1, MSG_NOSIGNAL) == 1;
    }
    ::close(fd);
    return delivered;
}

bool TakeShowRequests(SingleInstance& instance) {
    if (instance.listenFd < 0) return false;
    bool requested = false;
    for (;;) {
        int client = ::accept4(instance.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        // An empty queue ends the loop, so three waiting connections are drained together and give
        // a single true.
        if (client < 0) break;
        // Any connection counts as a request; the byte itself carries nothing more.
        char buffer[16];
        (void)::recv(client, buffer, sizeof buffer, 0);
        ::close(client);
        requested = true;
    }
    return requested;
}

void ReleaseSingleInstance(SingleInstance& instance) {
    if (instance.listenFd >= 0) {
        // The socket file goes while the lock is still held; after the unlock, that path might
        // already be the next instance's socket.
        CloseFd(instance.listenFd);
        ::unlink(instance.socketPath.c_str());
    }
    CloseFd(instance.lockFd);
    instance.socketPath.clear();
}

}  // namespace Platform
