#include "platform/errors/SystemErrors.h"

#include <cerrno>
#include <cstring>

namespace Platform {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the POSIX one fills the buffer
// and returns 0 or an error number. These overloads pick whichever the C library declares.
[[maybe_unused]] const char* ErrorTextFrom(const char* result, const char*) { return result; }
[[maybe_unused]] const char* ErrorTextFrom(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }

}  // namespace

int LastSystemError() { return errno; }

std::optional<std::string> SystemErrorText(int code) {
    const int savedError = errno;
    char buffer[512] = {};
    const char* text = ErrorTextFrom(strerror_r(code, buffer, sizeof buffer), buffer);
    std::optional<std::string> result;
    if (text != nullptr && text[0] != '\0') result.emplace(text);
    errno = savedError;
    return result;
}

}  // namespace Platform
