// Small services of the desktop program that need no window: the application data folder, text
// conversion to and from UTF-16, local time formatting, the last system error and thread names.
// Each reports failure only through its result; none throws and none writes to the log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Any thread. The user's local application data folder plus "Korvane", created with any missing
// parents; empty when it cannot be found or created. Looked up afresh on every call.
std::filesystem::path GetAppDataFolder();

// Any thread. UTF-16 text of UTF-8 text; empty for empty, invalid or over-long (more than
// 2^31 - 1 bytes) input.
std::u16string Utf8ToWide(std::string_view text);

// Any thread. UTF-8 text of UTF-16 text; empty for empty or over-long input and for unpaired
// surrogates.
std::string WideToUtf8(std::u16string_view text);

// Any thread. `secondsSince1970` (UTC) as local time formatted by strftime `format`; empty when
// the time has no local form or the result does not fit in 128 bytes.
std::string FormatLocalTime(int64_t secondsSince1970, const char* format);

// The calling thread's last system error as "Error <code>: <text>"; empty when it is 0. Call it
// right after the failing system call, on the same thread.
std::string LastErrorMessage();
// "Error <code>: <text>" for a system error code; empty for 0.
std::string SystemErrorMessage(int code);

// The calling thread only. Names the thread for debuggers; nothing happens for an empty name or
// one that is not valid UTF-8. Long names are cut to what the system keeps (15 bytes here).
void SetCurrentThreadName(std::string_view name);

// UI thread, before the MIDI thread starts. Makes the engine name its MIDI thread through
// SetCurrentThreadName.
void InstallEngineThreadNameSetter();

// ---- Desktop services (any thread unless said otherwise)

// Opens a folder, file or URL with the desktop's preferred program (xdg-open, no shell), which is
// reaped when it ends. False (errno telling why; ENOENT: no xdg-open) for an empty target or when
// it could not be started. onFailure, when given, is called on a waiter thread with the target
// and xdg-open's exit status when it ends unsuccessfully (nothing handles the target).
bool OpenWithShell(const std::string& pathOrUrl, void (*onFailure)(const std::string& target, int status) = nullptr);

// Not the UI thread: blocks for up to the time-outs. HTTPS only with the certificate checked, user
// agent "Korvane/1.0", 5000 ms time-outs, status 200 only, at most 65536 bytes. True with the body;
// false (body empty) otherwise.
bool HttpGet(const std::string& url, std::string& body);
// Tests only: certificate authorities to trust instead of the system's (empty restores them).
void SetHttpGetCaBundleForTests(std::string caBundleFile);

// "de-DE", "fr-FR", "ja-JP" or "en-US" from the user's locale (LC_ALL, else LANG).
std::string DefaultLanguageFromSystem();

// True when the desktop asks for a light theme (GTK_THEME naming a variant that is not dark);
// false (dark) when nothing can be read.
bool SystemUsesLightTheme();

// Start at sign-in through the XDG autostart entry "<valueName>.desktop" naming the running
// executable. Disabling a missing entry succeeds.
bool SetStartAtLogin(std::string_view valueName, bool enable);
bool IsStartAtLoginEnabled(std::string_view valueName);
