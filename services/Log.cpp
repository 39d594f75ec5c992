/*
 * Carries log entries from the code that posts them to the places where they are read. Posting
 * only stamps an entry with the time and pushes it into one queue; DrainLogQueue later takes the
 * entries out and gives each to WriteLogEntry, which passes it to the debug output, LogHistory,
 * the log file and, depending on the entry, LogToasts and a message box. LogHistory and LogToasts
 * are changed without a lock here, so draining must stay on the thread that uses them.
 */
#include "services/Log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/debugoutput/DebugOutput.h"
#include "services/Services.h"

std::vector<LogHistoryEntry> LogHistory;
std::vector<LogToast> LogToasts;

namespace {

// Built on first use, so that posts from constructors of other files find it ready.
LogQueue& ApplicationLogQueue() {
    static LogQueue queue;
    return queue;
}

constexpr int64_t TicksPerSecond = 10'000'000;

void ShowNoMessageBox(std::string_view, std::string_view) {}

// Never null: it starts with the function that does nothing, and SetMessageBoxHandler puts that
// one back when given null, so WriteLogEntry can call it unchecked.
std::atomic<MessageBoxHandler> CurrentMessageBox{&ShowNoMessageBox};

int64_t MonotonicNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PostEngineLogEntry(LogLevel level, std::string_view text) { PostLogEntry(level, std::string(text)); }

void AppendToLogFile(const std::string& line) {
    const std::filesystem::path folder = GetAppDataFolder();
    const std::filesystem::path path =
        folder.empty() ? std::filesystem::path("application.log") : folder / "application.log";
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

}  // namespace

int64_t LogTimeNow() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, TicksPerSecond>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void PostLogEntry(LogLevel level, std::string text, std::string detail, bool showMessageBox) {
    LogEntry entry;
    entry.level = level;
    entry.text = std::move(text);
    entry.time = LogTimeNow();
    entry.detail = std::move(detail);
    entry.showMessageBox = showMessageBox;
    ApplicationLogQueue().Push(std::move(entry));
}

void LogError(std::string text) {
    // Copied before text is moved away below; WriteLogEntry shows the detail in the box, not the
    // text.
    std::string detail = text;
    PostLogEntry(LogLevel::Error, std::move(text), std::move(detail), true);
}

void LogSystemError(std::string text, int systemError) {
    const std::string error = SystemErrorMessage(systemError);
    std::string detail = error.empty() ? text : text + "\n\n" + error;
    PostLogEntry(LogLevel::Error, std::move(text), std::move(detail), true);
}

void LogWarning(std::string text) { PostLogEntry(LogLevel::Warning, std::move(text)); }

void InstallEngineLogSink() { Korvane::SetLogSink(&PostEngineLogEntry); }

void SetMessageBoxHandler(MessageBoxHandler handler) {
    CurrentMessageBox.store(handler != nullptr ? handler : &ShowNoMessageBox);
}

std::string_view LogLevelWord(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Debug:
            return "DEBUG";
    }
    return {};
}

std::string FormatLogLine(const LogEntry& entry) {
    // Whole seconds, rounded down also before 1970, printed as UTC (fmt's time_point formatter
    // would print local time).
    int64_t seconds = entry.time / TicksPerSecond;
    // Division truncates towards zero, so one tick before 1970 gives 0 with remainder -1, and the
    // decrement makes it second -1, which prints as 23:59:59 of the day before.
    if (entry.time % TicksPerSecond < 0) --seconds;
    const time_t time = static_cast<time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&time, &utc) == nullptr) utc = std::tm{};
    return fmt::format("{:%F %T} [{}] {}", utc, LogLevelWord(entry.level), entry.text);
}

void WriteLogEntry(const LogEntry& entry) {
    const std::string line = FormatLogLine(entry);
    Platform::OutputDebugText(line);
    Platform::OutputDebugText("\n");
    // Trims in a batch, so that a full list does not shift all its elements for every new entry.
    // With a limit of 1600, a list of 1600 loses 0 + 100 + 1 = 101 entries from the front and
    // holds 1500 after the push.
    if (LogHistory.size() >= LogHistoryLimit)
        LogHistory.erase(LogHistory.begin(),
                         LogHistory.begin() + static_cast<std::ptrdiff_t>(LogHistory.size() - LogHistoryLimit +
                                                                          LogHistoryLimit / 16 + 1));
    LogHistory.push_back({entry.level, entry.text, entry.time});
    if (entry.level != LogLevel::Debug) {
        LogToasts.push_back({entry.level, entry.text, MonotonicNanoseconds(), 0, false});
    }
    // Comes ahead of the box, so the line is already handed to the file while the box waits for
    // the user.
    AppendToLogFile(line);
    if (entry.showMessageBox) {
        constexpr std::string_view caption = "Korvane";
        // An empty or invalid detail converts to nothing and suppresses the box.
        if (!Utf8ToWide(caption).empty() && !Utf8ToWide(entry.detail).empty()) {
            // The box holds the UI: the toasts' time stands still meanwhile.
            const int64_t boxShown = MonotonicNanoseconds();
            CurrentMessageBox.load()(caption, entry.detail);
            // If the box stays open for 30 seconds, a toast last updated 2 seconds before it
            // opened still counts as 2 seconds old afterwards.
            const int64_t held = MonotonicNanoseconds() - boxShown;
            for (LogToast& toast : LogToasts) toast.lastUpdate += held;
        }
    }
}

void DrainLogQueue() {
    while (std::optional<LogEntry> entry = ApplicationLogQueue().Take()) WriteLogEntry(*entry);
    const uint64_t dropped = ApplicationLogQueue().TakeDroppedCount();
    if (dropped == 0) return;
    LogEntry warning;
    warning.level = LogLevel::Warning;
    warning.text = fmt::format("{} log entries were dropped because the queue was full.", dropped);
    warning.time = LogTimeNow();
    // Written directly and not posted, so the notice needs no room in the queue.
    WriteLogEntry(warning);
}
