/*
 * Writes text straight to the standard error descriptor, resuming after short writes and signals,
 * and leaves errno as the caller had it.
 */
#include "platform/debugoutput/DebugOutput.h"

#include <unistd.h>

#include <cerrno>

namespace Platform {

void OutputDebugText(std::string_view text) {
    const int savedError = errno;
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // Stopping on zero too keeps the loop from spinning.
        if (written <= 0) break;
        text.remove_prefix(static_cast<size_t>(written));
    }
    errno = savedError;
}

}  // namespace Platform
