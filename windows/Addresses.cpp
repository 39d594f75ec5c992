/*
 * Hands an address to the desktop's opener and turns both kinds of failure, one at launch and one
 * reported later through a callback, into log warnings.
 */
#include "windows/Addresses.h"

#include <cerrno>
#include <string>

#include "services/Log.h"
#include "services/Services.h"

namespace {

// On xdg-open's waiter thread (logging is for any thread).
void WarnNothingOpened(const std::string& target, int status) {
    LogWarning("Nothing could open \"" + target + "\": xdg-open ended with status " + std::to_string(status) +
               " (no program is set up for it).");
}

}  // namespace

void OpenAddress(const char* address) {
    if (OpenWithShell(address, &WarnNothingOpened)) return;
    // Copied before the strings below are built, since their allocations may change errno.
    const int error = errno;
    LogWarning("Nothing can open \"" + std::string(address) + "\": " +
               (error == ENOENT ? std::string("xdg-open is not installed (package xdg-utils).")
                                : "xdg-open could not be started: " + SystemErrorMessage(error)));
}
