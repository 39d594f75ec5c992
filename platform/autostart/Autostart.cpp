/*
 * Keeps one desktop entry file per name in the folder the caller passes. The new text goes to a
 * temporary file that is then renamed over the entry, so that a reader does not meet a
 * half-written one. Writer and query both check the name first, because it becomes part of a file
 * name.
 */
#include "platform/autostart/Autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace Platform {
namespace {

// Without dots, slashes or line breaks a name can neither point outside the folder nor add a line
// to the entry, where it is written unescaped.
bool IsEntryNameSafe(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path AutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".config" / "autostart";
    return {};
}

std::string QuoteDesktopExec(std::string_view program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        // The path /opt/50%/run becomes "/opt/50%%/run", quotes included; a single % would be read
        // as the start of a field code.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

bool SetAutostartEntry(const std::filesystem::path& folder, std::string_view name, bool enable,
                       const std::filesystem::path& program) {
    if (folder.empty() || !IsEntryNameSafe(name)) return false;
    const std::filesystem::path entry = folder / (std::string(name) + ".desktop");
    std::error_code error;
    if (!enable) {
        std::filesystem::remove(entry, error);
        // remove returns false for a missing file without setting error, so error decides here and
        // not the return value.
        return !error;
    }
    if (program.empty()) return false;
    const std::string programText = program.string();
    // The desktop entry format has no way to carry a line break inside a value.
    if (programText.find_first_of("\r\n") != std::string::npos) return false;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    const std::filesystem::path temporary = folder / (std::string(name) + ".desktop.tmp");
    {
        // The enclosing block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << QuoteDesktopExec(programText)
            << "\nX-GNOME-Autostart-enabled=true\n";
        // Flushing brings out a write error, such as a full disk, while the old entry is still in
        // place.
        out.flush();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, entry, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

bool AutostartEntryExists(const std::filesystem::path& folder, std::string_view name) {
    if (folder.empty() || !IsEntryNameSafe(name)) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(folder / (std::string(name) + ".desktop"), error);
}

}  // namespace Platform
