// Opening a file, folder or URL with the user's preferred program: the stand-in for ShellExecuteW
// "open".
//
// Offers: OpenWithDesktop, which starts `xdg-open` with the target as its single argument through
// posix_spawnp (never a shell), with the environment as the user gave it (OwnVariables.h), returns
// at once, and reaps the child on a short-lived waiter thread
// (no zombie is left); when xdg-open ends unsuccessfully (nothing handles the target) the waiter
// reports it through the given callback.
// Does not offer: other verbs.
#pragma once

#include <string>

namespace Platform {

// Called on the waiter thread with the target and xdg-open's exit status (or 128 + signal).
using OpenFailureReport = void (*)(const std::string& target, int status);

// Any thread. False for an empty target, one starting with '-' (xdg-open would read it as an
// option) or when xdg-open could not be started (errno then tells why: ENOENT when no xdg-open
// is on PATH).
bool OpenWithDesktop(const std::string& target, OpenFailureReport onFailure = nullptr);

}  // namespace Platform
