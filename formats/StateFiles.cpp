#include "formats/StateFiles.h"

#include <array>
#include <cerrno>
#include <cstdint>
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
