// The application log. Any thread posts an entry into the log queue and never blocks; the UI
// thread drains the queue once per pass of the main loop (and after a failed start and at the
// end of shut-down) and writes each entry to the debugger output (standard error), the log
// history, the notification toasts and "application.log" in the application data folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/LogQueue.h"

// ---- Posting: any thread

// Posts one entry stamped with the current system time. When the queue is full the entry is
// lost and counted. Allocates only the entry's strings.
void PostLogEntry(LogLevel level, std::string text, std::string detail = {}, bool showMessageBox = false);

// An Error entry with a message box whose detail is the text. No system error is appended: the
// thread's last error is whatever an earlier call left there.
void LogError(std::string text);

// The same for a system call that just failed with `systemError` (its errno): the detail is the
// text, two line feeds and "Error <code>: <system text>" (the text alone for 0).
void LogSystemError(std::string text, int systemError);

// A Warning entry with no detail and no message box.
void LogWarning(std::string text);

// Makes the engine's EngineLog post here (level and text; no detail, no message box).
void InstallEngineLogSink();

// ---- Writing: UI thread only

struct LogHistoryEntry {
    LogLevel level = LogLevel::Info;
    std::string text;
    int64_t time = 0;  // as LogEntry::time
};

struct LogToast {
    LogLevel level = LogLevel::Info;
    std::string text;
    int64_t lastUpdate = 0;   // monotonic clock, nanoseconds
    int64_t visibleTime = 0;  // nanoseconds
    bool hovered = false;
};

// The newest written entries in order (application.log keeps every one); the log window shows it
// and may empty it.
extern std::vector<LogHistoryEntry> LogHistory;
// The most entries LogHistory holds; past it the oldest go, a sixteenth of it at a time, so a
// flood of entries costs neither memory nor a shift of the whole list per entry.
constexpr size_t LogHistoryLimit = 10'000;
// Written entries except Debug ones; the toasts age, draw and remove them.
extern std::vector<LogToast> LogToasts;

// Writes out every queued entry, then, when entries were dropped since the last drain, one
// Warning "<n> log entries were dropped because the queue was full." (written, not queued).
void DrainLogQueue();

// The outputs of one entry: its line and a line feed to standard error, LogHistory, LogToasts
// (unless Debug), the line with a line feed appended to "application.log" (skipped silently when the
// file cannot be opened), and the message box when asked for with a valid, non-empty detail.
// The time the box held the UI does not count towards any toast's visible time.
void WriteLogEntry(const LogEntry& entry);

// The shell's system message box: caption and text, both valid non-empty UTF-8; returns when the
// user dismisses it. Until one is set (and with nullptr) no box is shown.
using MessageBoxHandler = void (*)(std::string_view caption, std::string_view text);
void SetMessageBoxHandler(MessageBoxHandler handler);

// ---- Helpers

// "INFO", "WARNING", "ERROR", "DEBUG"; empty for any other value.
std::string_view LogLevelWord(LogLevel level);

// "{:%F %T} [{}] {}": the entry's time in whole seconds as UTC, the level word and the text.
std::string FormatLogLine(const LogEntry& entry);

// The system time now, in 100-ns ticks since 1970-01-01 00:00:00 UTC.
int64_t LogTimeNow();
