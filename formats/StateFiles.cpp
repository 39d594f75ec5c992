#include "formats/StateFiles.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shaping/Seams.h"
#include "formats/JsonFiles.h"

namespace fs = std::filesystem;
using nlohmann::json;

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

size_t RemoveStaleProgramTemporaryFiles(const fs::path& appDataFolder, const fs::path& bridgeRoot) {
    if (appDataFolder.empty()) return 0;
    size_t removed = RemoveStaleTemporaryFiles(appDataFolder) + RemoveStaleTemporaryFiles(appDataFolder / "presets");
    // Only the program writes commands; each plug-in instance writes its own instance file.
    if (!bridgeRoot.empty()) removed += RemoveStaleTemporaryFiles(bridgeRoot / "commands");
    return removed;
}

fs::path CorruptStateFilePath(const fs::path& path) {
    fs::path aside = path;
    aside += ".corrupt";
    return aside;
}

fs::path CorruptStateFilePath(const fs::path& path, unsigned copy) {
    fs::path aside = CorruptStateFilePath(path);
    if (copy != 0) {
        // Appended apart: GCC 12 takes "." + std::string for an overlapping copy (-Wrestrict).
        aside += ".";
        aside += std::to_string(copy);
    }
    return aside;
}

namespace {

// Renames without ever replacing the target: false with errno EEXIST when the name is taken.
bool RenameWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails on a taken name too.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The name the file was moved to; empty when every name was taken or the move failed.
fs::path MoveToFreeCorruptName(const fs::path& path) {
    for (unsigned copy = 0; copy <= kMaxCorruptStateFileCopies; ++copy) {
        const fs::path aside = CorruptStateFilePath(path, copy);
        if (RenameWithoutReplacing(path, aside)) return aside;
        if (errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR) return {};
    }
    return {};
}

}  // namespace

bool SetStateFileAside(const fs::path& path, std::string_view what) {
    fs::path aside = MoveToFreeCorruptName(path);
    if (aside.empty()) {
        aside = CorruptStateFilePath(path);
        Korvane::EngineLog(Korvane::LogLevel::Warning, "The " + std::string(what) + " file \"" + path.string() +
                                                           "\" cannot be read and could not be moved to \"" +
                                                           aside.string() + "\"; defaults are used.");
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
    const FileReadResult outcome = ReadRegularFileText(path, kMaxJsonFileBytes, text);
    if (outcome == FileReadResult::Missing) return std::nullopt;
    if (found != nullptr) *found = true;
    if (outcome == FileReadResult::Read) {
        std::optional<json> value = ParseFirstJsonValue(text);
        if (value) return value;
    }
    SetStateFileAside(path, what);
    return std::nullopt;
}
