// Start at sign-in: the stand-in for the registry's Run key.
//
// Offers: an XDG autostart entry "<config>/autostart/<name>.desktop" whose Exec line starts the
// given program (quoted as the desktop entry format asks), written, removed and queried.
// Does not offer: arguments for the program, checking that the entry still names this program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace Platform {

// Any thread. $XDG_CONFIG_HOME when absolute, else $HOME/.config, joined with "autostart"; empty
// when neither is known.
std::filesystem::path AutostartFolder();

// The Exec value that runs `program`: the path in double quotes, with '"', '`', '$' and '\\'
// escaped by a backslash, and each '%' doubled (the format's field codes).
std::string QuoteDesktopExec(std::string_view program);

// Writes (enable) or removes (disable) the entry. Removing a missing entry succeeds. The name
// must be 1 to 64 ASCII letters, digits, '-' or '_'.
bool SetAutostartEntry(const std::filesystem::path& folder, std::string_view name, bool enable,
                       const std::filesystem::path& program);

// True when the entry exists as a regular file.
bool AutostartEntryExists(const std::filesystem::path& folder, std::string_view name);

}  // namespace Platform
