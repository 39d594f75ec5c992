#include "formats/StateFiles.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Seams.h"
#include "formats/JsonFiles.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

enum class ReadOutcome { Missing, TooLarge, Read };

// Non-blocking open so that a FIFO under the file's name cannot stall the UI thread; only
// regular files are read.
ReadOutcome ReadRegularFile(const fs::path& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return ReadOutcome::Missing;
    struct stat status {};
    ReadOutcome outcome = ReadOutcome::Read;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        outcome = ReadOutcome::Missing;
    } else if (static_cast<uint64_t>(status.st_size) > kMaxJsonFileBytes) {
        outcome = ReadOutcome::TooLarge;
    } else {
        try {
            std::array<char, 16384> chunk;
            for (;;) {
                const ssize_t got = ::read(fd, chunk.data(), chunk.size());
                if (got < 0) {
                    if (errno == EINTR) continue;
                    outcome = ReadOutcome::Missing;
                    break;
                }
                if (got == 0) break;
                if (text.size() + static_cast<size_t>(got) > kMaxJsonFileBytes) {
                    outcome = ReadOutcome::TooLarge;
                    break;
                }
                text.append(chunk.data(), static_cast<size_t>(got));
            }
        } catch (...) {
            outcome = ReadOutcome::Missing;
        }
    }
    ::close(fd);
    return outcome;
}

}  // namespace

std::string FormatStateFileText(const json& value) {
    try {
        return value.dump(2, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
}

bool WriteStateFile(const fs::path& path, const json& value) {
    const std::string text = FormatStateFileText(value);
    if (text.empty()) return false;
    return WriteTextFileAtomic(path, text);
}

fs::path CorruptStateFilePath(const fs::path& path) {
    fs::path aside = path;
    aside += ".corrupt";
    return aside;
}

bool SetStateFileAside(const fs::path& path, std::string_view what) {
    const fs::path aside = CorruptStateFilePath(path);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        Korvane::EngineLog(Korvane::LogLevel::Warning,
                           "The " + std::string(what) + " file \"" + path.string() +
                               "\" cannot be read and could not be moved to \"" + aside.string() +
                               "\"; defaults are used.");
        return false;
    }
    Korvane::EngineLog(Korvane::LogLevel::Warning, "The " + std::string(what) + " file \"" + path.string() +
                                                       "\" cannot be read; it was moved to \"" + aside.string() +
                                                       "\" and defaults are used.");
    return true;
}

std::optional<json> ReadStateFile(const fs::path& path, std::string_view what, bool* found) {
    if (found != nullptr) *found = false;
    if (path.empty()) return std::nullopt;
    std::string text;
    const ReadOutcome outcome = ReadRegularFile(path, text);
    if (outcome == ReadOutcome::Missing) return std::nullopt;
    if (found != nullptr) *found = true;
    if (outcome == ReadOutcome::Read) {
        std::optional<json> value = ParseFirstJsonValue(text);
        if (value) return value;
    }
    SetStateFileAside(path, what);
    return std::nullopt;
}
