// Test helpers for the state-file tests: capture of the shared library's log lines and the name
// of this thread's temporary file beside a target (to make a write fail).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "engine/shaping/Seams.h"

// Collects every log line while alive.
class CapturedLog {
public:
    CapturedLog() {
        Lines().clear();
        Korvane::SetLogSink(&Collect);
    }
    ~CapturedLog() { Korvane::SetLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;
    const std::vector<std::string>& lines() const { return Lines(); }

private:
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Collect(Korvane::LogLevel level, std::string_view text) {
        Lines().push_back((level == Korvane::LogLevel::Warning ? "W " : "? ") + std::string(text));
    }
};

// target + ".tmp-" + FNV-1a 64 of the calling thread's id (four bytes, lowest first).
inline std::filesystem::path ThisThreadTemporaryPath(const std::filesystem::path& target) {
    const uint32_t tid = static_cast<uint32_t>(::gettid());
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((tid >> shift) & 0xFF)) * 0x100000001b3ull;
    std::filesystem::path temporary = target;
    temporary += ".tmp-" + std::to_string(hash);
    return temporary;
}
