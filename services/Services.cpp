/*
 * Wraps the platform layer and turns its optional values, error codes and paths into plain
 * results, with an empty text, an empty path or false standing for failure. SystemErrorMessage
 * does the wording for LastErrorMessage, and SetCurrentThreadName, which
 * InstallEngineThreadNameSetter hands to the engine, uses Utf8ToWide as its validity test. The
 * only state kept here is the certificate bundle name that HttpGet reads on every call.
 */
#include "services/Services.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/runtime/ThreadNameSeam.h"
#include "formats/Settings.h"
#include "platform/appdata/KnownFolders.h"
#include "platform/autostart/Autostart.h"
#include "platform/errors/SystemErrors.h"
#include "platform/http/HttpGet.h"
#include "platform/localtime/LocalTime.h"
#include "platform/module/ModuleFileName.h"
#include "platform/shell/OpenWithShell.h"
#include "platform/threads/ThreadNames.h"
#include "platform/unicode/CodePages.h"

namespace {

constexpr size_t MaxConvertibleLength = static_cast<size_t>(std::numeric_limits<int32_t>::max());

}  // namespace

std::filesystem::path GetAppDataFolder() {
    const std::filesystem::path base = Platform::LocalAppDataFolder();
    // Without this test an empty base would give the relative path "Korvane", created in the
    // working directory.
    if (base.empty()) return {};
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
    // strftime returns 0 when the text and its terminating null exceed the buffer, so at most 127
    // bytes come back and an overflow gives an empty string.
    const size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

std::string LastErrorMessage() { return SystemErrorMessage(Platform::LastSystemError()); }

std::string SystemErrorMessage(int code) {
    if (code == 0) return {};
    // If no text is found for code 9999, the result is "Error 9999: Unknown error."
    std::string text = Platform::SystemErrorText(code).value_or("Unknown error.");
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return "Error " + std::to_string(code) + ": " + text;
}

void SetCurrentThreadName(std::string_view name) {
    // The converted text is thrown away; only its emptiness matters, which marks an empty or
    // invalid name.
    if (Utf8ToWide(name).empty()) return;
    Platform::SetThreadDescription(name);
}

void InstallEngineThreadNameSetter() { SetThreadNameSetter(&SetCurrentThreadName); }

// ---- Desktop services

namespace {

// Built on first use. It has no lock, so it must not be changed while another thread is inside
// HttpGet.
std::string& HttpGetCaBundle() {
    static std::string file;
    return file;
}

}  // namespace

bool OpenWithShell(const std::string& pathOrUrl, void (*onFailure)(const std::string& target, int status)) {
    return Platform::OpenWithDesktop(pathOrUrl, onFailure);
}

bool HttpGet(const std::string& url, std::string& body) {
    Platform::HttpsGetOptions options;
    options.userAgent = "Korvane/1.0";
    options.timeoutMs = 5000;
    options.maxBodyBytes = 65536;
    options.caBundleFile = HttpGetCaBundle();
    return Platform::HttpsGet(url, options, body);
}

void SetHttpGetCaBundleForTests(std::string caBundleFile) { HttpGetCaBundle() = std::move(caBundleFile); }

std::string DefaultLanguageFromSystem() { return ReadSystemPreferences().language; }

bool SystemUsesLightTheme() {
    const char* theme = std::getenv("GTK_THEME");
    if (theme == nullptr || theme[0] == '\0') return false;
    const std::string_view name(theme);
    // Only these two spellings mark a dark variant: "Adwaita:dark" gives false, "Adwaita" gives
    // true.
    return name.find("dark") == std::string_view::npos && name.find("Dark") == std::string_view::npos;
}

bool SetStartAtLogin(std::string_view valueName, bool enable) {
    // The executable is looked up only for enabling, so an entry can still be removed when that
    // path cannot be found.
    const std::filesystem::path program = enable ? Platform::ExecutableFileName() : std::filesystem::path();
    if (enable && program.empty()) return false;
    return Platform::SetAutostartEntry(Platform::AutostartFolder(), valueName, enable, program);
}

bool IsStartAtLoginEnabled(std::string_view valueName) {
    return Platform::AutostartEntryExists(Platform::AutostartFolder(), valueName);
}
