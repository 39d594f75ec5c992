/*
 * Small helpers over the platform layer: the data folder, text conversion, local time, error text
 * and thread names. Input that is refused or cannot be converted gives an empty path or string, so
 * callers test for emptiness.
 */
#include "app/Services.h"

#include <cstring>
#include <limits>
#include <system_error>

#include "engine/runtime/MidiThread.h"
#include "platform/appdata/KnownFolders.h"
#include "platform/errors/SystemErrors.h"
#include "platform/localtime/LocalTime.h"
#include "platform/threads/ThreadNames.h"
#include "platform/unicode/CodePages.h"

namespace {

constexpr size_t MaxConvertibleLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

std::filesystem::path GetAppDataFolder() {
    const std::filesystem::path base = Platform::LocalAppDataFolder();
    if (base.empty()) return {};
    // A folder that already exists is no error, so this can run on each call.
    std::filesystem::path folder = base / "Korvane";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {};
    return folder;
}

std::u16string Utf8ToWide(std::string_view text) {
    if (text.empty() || text.size() > MaxConvertibleLength) return {};
    return Platform::ConvertUtf8ToUtf16(text).value_or(std::u16string());
}

std::string WideToUtf8(std::u16string_view text) {
    if (text.empty() || text.size() > MaxConvertibleLength) return {};
    return Platform::ConvertUtf16ToUtf8(text).value_or(std::string());
}

std::string FormatLocalTime(int64_t secondsSince1970, const char* format) {
    std::tm local{};
    if (format == nullptr || !Platform::ToLocalTime(secondsSince1970, local)) return {};
    char buffer[128];
    // strftime returns 0 when the text and its terminator do not fit, so 128 characters or more
    // give an empty string.
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

std::string LastErrorMessage() {
    // Read first, since later calls could replace the last error.
    const int code = Platform::LastSystemError();
    if (code == 0) return {};
    std::string text = Platform::SystemErrorText(code).value_or("Unknown error.");
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return "Error " + std::to_string(code) + ": " + text;
}

void SetCurrentThreadName(std::string_view name) {
    // The converted text is dropped: this only refuses a name that is empty, too long or not
    // convertible.
    if (Utf8ToWide(name).empty()) return;
    Platform::SetThreadDescription(name);
}

void InstallEngineThreadNameSetter() { SetThreadNameSetter(&SetCurrentThreadName); }
