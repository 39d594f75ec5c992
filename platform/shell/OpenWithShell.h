// Opening a file, folder or URL with the user's preferred program: the stand-in for ShellExecuteW
// "open".
//
// Offers: OpenWithDesktop, which starts `xdg-open` with the target as its single argument through
// posix_spawnp (never a shell) and does not wait for it.
// Does not offer: other verbs, learning whether a program was found for the target.
#pragma once

#include <string>

namespace Platform {

// Any thread. False for an empty target, one starting with '-' (xdg-open would read it as an
// option) or when xdg-open could not be started.
bool OpenWithDesktop(const std::string& target);

}  // namespace Platform
