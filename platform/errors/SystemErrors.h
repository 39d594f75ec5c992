// System errors: the stand-in for GetLastError and FormatMessageA (system message table).
//
// Offers:
//  - LastSystemError: the calling thread's last error code (errno).
//  - SystemErrorText: the system's message text for an error code.
// Does not offer: SetLastError (assign errno), message inserts, other languages than the
// C library's.
#pragma once

#include <optional>
#include <string>

namespace Platform {

// The calling thread only. 0 when no error is recorded.
int LastSystemError();

// Any thread. The C library's text for `code` (strerror_r), nothing when it has none. Leaves the
// calling thread's last error as it was.
std::optional<std::string> SystemErrorText(int code);

}  // namespace Platform
