/*
 * Writes text or JSON through a temporary file that replaces its target by rename, and reads files
 * back with limits on size and nesting depth. WriteJsonFileAtomic only serializes and hands the
 * text to WriteTextFileAtomic, which does the file work. ReadJsonFile chains ReadRegularFileText
 * and ParseJsonText, and both parsers run NestingWithin before the JSON library sees the text. The
 * temporary name built for a write is the pattern that IsAtomicWriteTemporaryName recognizes and
 * RemoveStaleTemporaryFiles deletes, so these must change together.
 */
#include "formats/JsonFiles.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/shaping/Fnv1a.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Four bytes that tell the calling thread apart from every other thread writing bridge files. On
// Linux the kernel thread id, which is unique across processes too.
uint32_t CurrentThreadId32() {
#if defined(__linux__)
    return static_cast<uint32_t>(::gettid());
#else
    return static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

constexpr std::string_view kTemporaryInfix = ".tmp-";

// The name depends only on the target and the calling thread, so a later write by the same thread
// to the same target reuses a leftover file instead of adding another.
fs::path TemporaryPathFor(const fs::path& target) {
    const uint32_t id = CurrentThreadId32();
    // Split by shifts, lowest byte first, so the hash input does not depend on the machine's byte
    // order: id 0x1234 gives 34 12 00 00.
    const std::array<unsigned char, 4> bytes{static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                             static_cast<unsigned char>(id >> 16),
                                             static_cast<unsigned char>(id >> 24)};
    fs::path temporary = target;
    temporary += std::string(kTemporaryInfix) + std::to_string(Fnv1a64Bytes(bytes.data(), bytes.size()));
    return temporary;
}

// write may accept fewer bytes than asked, so the loop advances by what was taken: of 100 bytes
// with 60 written, the next call starts at offset 60 with 40 left. An interrupted call is
// repeated; empty text succeeds without a call.
bool WriteAll(int fd, std::string_view text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// Writes, flushes to disk and closes; false on any failure (the descriptor is closed either way).
bool WriteAndClose(int fd, std::string_view text) {
    // The flush must come before the caller's rename, otherwise a crash could leave the target
    // name on incomplete data. A failed close also counts as a failed write.
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Counts open brackets without building anything, so text that nests too deep is refused before a
// tree exists. With maxDepth 1, "[[1]]" fails at the second bracket, while "[1],[2]" passes
// because the depth returns to 0. It does not check syntax; that is left to the parser.
bool NestingWithin(std::string_view text, size_t maxDepth) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets inside strings are not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 condition keeps a stray closing bracket from wrapping the unsigned
            // counter.
            --depth;
        }
    }
    return true;
}

}  // namespace

bool WriteJsonFileAtomic(const fs::path& target, const json& value) {
    if (target.empty() || !target.is_absolute() || !target.has_filename()) return false;

    std::string text;
    try {
        // Invalid UTF-8 in a text (a host's track name) is replaced rather than failing the write.
        text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return false;
    }
    return WriteTextFileAtomic(target, text);
}

bool WriteTextFileAtomic(const fs::path& target, std::string_view text) {
    if (target.empty() || !target.is_absolute() || !target.has_filename()) return false;

    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return false;

    const fs::path temporary = TemporaryPathFor(target);
    // O_TRUNC clears what an interrupted earlier write left under this name, and O_NOFOLLOW makes
    // the open fail if the name is a symbolic link.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // The rename runs only after a complete write and close. It replaces the target in one step
    // because both names are in the same folder, hence the same file system.
    if (!WriteAndClose(fd, text) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Text is appended chunk by chunk, so on a result other than Read it may already hold part of the
// file; use it only after Read.
FileReadResult ReadRegularFileText(const fs::path& path, size_t maxBytes, std::string& text) {
    if (path.empty()) return FileReadResult::Missing;
    // Non-blocking, so a FIFO planted under the name cannot stall the reader before the
    // regular-file check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return FileReadResult::Missing;
    FileReadResult result = FileReadResult::Read;
    struct stat status {};
    // Checks the opened descriptor rather than the path, so the file examined is the one read even
    // if the name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        result = FileReadResult::Missing;
    } else if (static_cast<uint64_t>(status.st_size) > maxBytes) {
        result = FileReadResult::TooLarge;
    } else {
        try {
            text.reserve(text.size() + static_cast<size_t>(status.st_size));
            std::array<char, 16384> chunk;
            for (;;) {
                const ssize_t got = ::read(fd, chunk.data(), chunk.size());
                if (got < 0) {
                    if (errno == EINTR) continue;
                    result = FileReadResult::Missing;
                    break;
                }
                if (got == 0) break;
                // The file may have grown since fstat.
                if (text.size() + static_cast<size_t>(got) > maxBytes) {
                    result = FileReadResult::TooLarge;
                    break;
                }
                text.append(chunk.data(), static_cast<size_t>(got));
            }
        } catch (...) {
            result = FileReadResult::Missing;
        }
    }
    ::close(fd);
    return result;
}

std::optional<json> ReadJsonFile(const fs::path& path, size_t maxBytes) {
    std::string text;
    if (ReadRegularFileText(path, maxBytes, text) != FileReadResult::Read) return std::nullopt;
    return ParseJsonText(text);
}

std::optional<json> ParseJsonText(std::string_view text) {
    if (!NestingWithin(text, kMaxJsonDepth)) return std::nullopt;
    try {
        return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<json> ParseFirstJsonValue(std::string_view text) {
    // The depth check covers the whole text, including whatever follows the first value and would
    // otherwise be ignored.
    if (!NestingWithin(text, kMaxJsonDepth)) return std::nullopt;
    try {
        // The stream form parses one value and leaves the rest unread (the byte-order mark is
        // skipped by the library's lexer).
        std::istringstream in{std::string(text)};
        json value;
        in >> value;
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

bool IsAtomicWriteTemporaryName(std::string_view fileName) {
    // The last infix counts, so a target whose own name contains it still works. In
    // "editor.json.tmp-123" it is found at 11 and the digits start at 16. Position 0 is refused
    // because no target name precedes it.
    const size_t infix = fileName.rfind(kTemporaryInfix);
    if (infix == std::string_view::npos || infix == 0) return false;
    const std::string_view number = fileName.substr(infix + kTemporaryInfix.size());
    // A 64-bit number has at most 20 digits.
    return !number.empty() && number.size() <= 20 &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

size_t RemoveStaleTemporaryFiles(const fs::path& folder) {
    size_t removed = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code ignored;
        // is_regular_file follows links, so the separate symlink test is needed to leave links to
        // regular files alone.
        if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
        if (!IsAtomicWriteTemporaryName(entry.path().filename().string())) continue;
        if (fs::remove(entry.path(), ignored)) ++removed;
    }
    return removed;
}
