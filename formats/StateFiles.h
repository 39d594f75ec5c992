// The shared machinery of the desktop program's state and preset files: one text format and an
// atomic write, and a read that keeps a file it cannot use instead of letting the next save
// overwrite it.
//
// Format: two-space indentation, object members in ascending byte order of their keys, raw
// UTF-8 (invalid UTF-8 in a text is replaced by U+FFFD), line feeds only, no final line break.
//
// Threads: the UI thread (which owns every state and preset file). No state of their own.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The value's text in the state-file format; empty only if formatting fails.
std::string FormatStateFileText(const nlohmann::json& value);

// Writes the value in the state-file format through a temporary file beside the target, then a
// rename over it (WriteTextFileAtomic). False on any failure (empty or relative path, folder not
// creatable, write or rename failed); the old file then stays intact.
[[nodiscard]] bool WriteStateFile(const std::filesystem::path& path, const nlohmann::json& value);

// Removes the temporary files of atomic writes (RemoveStaleTemporaryFiles) that a run killed mid-write
// left in the folders only the program writes: the application data folder, its presets folder and
// the bridge's commands folder under bridgeRoot (empty: none). At start, before the first write (one
// program runs at a time). Returns how many went.
size_t RemoveStaleProgramTemporaryFiles(const std::filesystem::path& appDataFolder,
                                        const std::filesystem::path& bridgeRoot);

// The file's first JSON value (a leading byte-order mark and anything after the value ignored),
// or nothing when the file is missing, cannot be opened or is not a regular file (the file is
// left alone), or when it cannot be used: too large or not JSON. Such a file is moved aside
// (SetStateFileAside) so that the next save cannot overwrite the user's data. `what` names the
// file's kind in the log line ("settings", "port configuration").
// `found`, when given, receives whether a regular file was there to read (false: missing or not
// openable, nothing changed; true with nothing returned: unusable, set aside).
std::optional<nlohmann::json> ReadStateFile(const std::filesystem::path& path, std::string_view what,
                                            bool* found = nullptr);

// path + ".corrupt": where a file that cannot be used is kept. When that name is taken, copy n
// (1..kMaxCorruptStateFileCopies) goes to path + ".corrupt." + n.
std::filesystem::path CorruptStateFilePath(const std::filesystem::path& path);
std::filesystem::path CorruptStateFilePath(const std::filesystem::path& path, unsigned copy);
inline constexpr unsigned kMaxCorruptStateFileCopies = 999;

// Renames the file to the first free CorruptStateFilePath (a file set aside before is never
// replaced) and logs a warning naming both files. For callers that find a parsed document
// unusable (wrong types). False when no free name could be taken (also logged; the file stays).
bool SetStateFileAside(const std::filesystem::path& path, std::string_view what);

// A JSON number (or, when acceptBoolean, a boolean as 0 or 1) narrowed to T: integers wrap to
// T's width, fractions are truncated toward zero and values beyond T's range saturate (never
// undefined behaviour). Raises the JSON library's type error for any other JSON type.
template <class T>
T ReadStateNumber(const nlohmann::json& value, bool acceptBoolean) {
    static_assert(std::is_arithmetic_v<T>);
    if (value.is_boolean()) {
        if (!acceptBoolean)
            throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &value);
        return static_cast<T>(value.get<bool>() ? 1 : 0);
    }
    if (!value.is_number())
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                                 &value);
    if (value.is_number_unsigned()) return static_cast<T>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<T>(value.get<int64_t>());
    const double number = value.get<double>();
    if constexpr (std::is_floating_point_v<T>) {
        constexpr double highest = static_cast<double>(std::numeric_limits<T>::max());
        if (!(number <= highest)) return std::numeric_limits<T>::max();
        if (!(number >= -highest)) return std::numeric_limits<T>::lowest();
        return static_cast<T>(number);
    } else {
        const double truncated = std::trunc(number);
        // 2^63 and -2^63 are exact doubles; outside them saturate, inside convert through 64 bits.
        if constexpr (std::is_signed_v<T>) {
            if (truncated >= 9223372036854775808.0) return std::numeric_limits<T>::max();
            if (truncated < -9223372036854775808.0) return std::numeric_limits<T>::min();
            const int64_t whole = static_cast<int64_t>(truncated);
            if (whole > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            if (whole < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
            return static_cast<T>(whole);
        } else {
            if (truncated >= 18446744073709551616.0) return std::numeric_limits<T>::max();
            if (truncated <= 0.0) return 0;
            const uint64_t whole = static_cast<uint64_t>(truncated);
            if (whole > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
            return static_cast<T>(whole);
        }
    }
}

// The object's member `key` read into `field` when present (ReadStateNumber's rules); raises on a
// member of another type.
template <class T>
void ReadStateNumberMember(const nlohmann::json& object, const char* key, T& field, bool acceptBoolean = true) {
    const auto found = object.find(key);
    if (found != object.end()) field = ReadStateNumber<T>(*found, acceptBoolean);
}

// The object's member `key` read into `field` when present; raises unless a JSON boolean.
inline void ReadStateBoolMember(const nlohmann::json& object, const char* key, bool& field) {
    const auto found = object.find(key);
    if (found != object.end()) field = found->get<bool>();
}
