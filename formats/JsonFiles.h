// JSON files that the program and the plug-in read and write alike: atomic writing, bounded
// reading of regular files and the bounded JSON parses. Bridge files come from other processes,
// so every read is size- and depth-bounded and never throws. The bridge's paths are in
// formats/BridgePaths.h.
//
// Threads: any thread. Concurrent writers on different threads never share a temporary file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Largest file ReadJsonFile accepts, and the deepest nesting of arrays and objects it parses.
inline constexpr size_t kMaxJsonFileBytes = size_t{16} << 20;
inline constexpr size_t kMaxJsonDepth = 128;

// Writes the value as compact JSON so that a reader sees either the old or the complete new file:
// a temporary file beside the target (target + ".tmp-" + FNV-1a 64 of the thread id), flushed to
// disk, then renamed over the target. Creates missing parent folders. False on any failure (also
// for an empty or relative target); the old file then stays intact and no temporary file remains.
[[nodiscard]] bool WriteJsonFileAtomic(const std::filesystem::path& target, const nlohmann::json& value);

// The same atomic write for text already formatted (the program's state and preset files).
[[nodiscard]] bool WriteTextFileAtomic(const std::filesystem::path& target, std::string_view text);

// Whether a file name is one of those temporary names: a name, ".tmp-" and a decimal number.
bool IsAtomicWriteTemporaryName(std::string_view fileName);
// Removes, in the folder itself (not below it), every regular file with a temporary name that a
// writer killed before its rename left behind. Only for folders whose files no other process
// writes at the same time. Returns how many went.
size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder);

// How a bounded read of a regular file ended.
enum class FileReadResult : uint8_t { Missing, TooLarge, Read };

// Appends the whole file to text when it is a regular file of at most maxBytes. Missing when it
// cannot be opened or read or is not a regular file (a FIFO under the name never blocks: the open
// is non-blocking); TooLarge when it exceeds maxBytes (also when it grows past it while read).
FileReadResult ReadRegularFileText(const std::filesystem::path& path, size_t maxBytes, std::string& text);

// The file's single JSON value (strict: no comments, nothing but whitespace after it), or nothing
// when it cannot be opened, is not a regular file, exceeds maxBytes, nests deeper than
// kMaxJsonDepth or does not parse.
std::optional<nlohmann::json> ReadJsonFile(const std::filesystem::path& path, size_t maxBytes = kMaxJsonFileBytes);

// The same parse on text already in memory (what ReadJsonFile does after reading).
std::optional<nlohmann::json> ParseJsonText(std::string_view text);

// The lenient parse of the program's state and preset files: an optional UTF-8 byte-order mark,
// then the first complete JSON value; anything after it is ignored. Nothing when that value does
// not parse or the text nests deeper than kMaxJsonDepth.
std::optional<nlohmann::json> ParseFirstJsonValue(std::string_view text);
