/*
 * Finds the user's data folder by trying sources in a fixed order, each asked only when those
 * before it gave nothing usable. An empty path means that none did.
 */
#include "platform/appdata/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Platform {
namespace {

// getenv, treating an empty value as unset.
const char* NonEmptyEnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

std::filesystem::path HomeFolder() {
    if (const char* home = NonEmptyEnvironmentValue("HOME")) return home;
    // sysconf gives -1 when it knows no limit, and 16384 bytes are used then. A record that needs
    // more makes getpwuid_r fail, and the result is empty.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd record{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return {};
    }
    // pw_dir points into buffer, so the returned path must copy the text before buffer is
    // destroyed.
    return found->pw_dir;
}

}  // namespace

std::filesystem::path LocalAppDataFolder() {
    if (const char* localAppData = NonEmptyEnvironmentValue("LOCALAPPDATA")) return localAppData;
    // The XDG rules ignore a relative XDG_DATA_HOME.
    if (const char* dataHome = NonEmptyEnvironmentValue("XDG_DATA_HOME")) {
        std::filesystem::path path(dataHome);
        if (path.is_absolute()) return path;
    }
    std::filesystem::path home = HomeFolder();
    if (home.empty()) return {};
    return home / ".local" / "share";
}

}  // namespace Platform
