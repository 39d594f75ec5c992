// The update check: asks the update feed for the latest released version and compares it with
// BuildVersion. One task on its own thread per check; the UI thread starts it and polls it once per
// drawn frame, and reports through the log, UpdateState and LatestVersion.
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <string_view>

enum class UpdateState : int32_t { Idle = 0, Checking = 1, UpToDate = 2, UpdateAvailable = 3, Failed = 4 };

// UI thread state.
extern UpdateState CurrentUpdateState;
extern std::string LatestVersion;  // the feed's version while UpdateAvailable

// The feed; a constant of the program.
inline constexpr const char* UpdateFeedUrl = "https://updates.korvane.app/qvz/version.json";
// Tests only: the URL the next checks ask (empty restores UpdateFeedUrl).
void SetUpdateFeedUrlForTests(std::string url);

// UI thread. Starts a check unless one runs: clears LatestVersion, Checking, posts
// "Checking for updates...".
void StartUpdateCheck();
// UI thread, every drawn frame. Finishes a check whose result is ready; never waits.
void PollUpdateCheck();
// Tests: waits until the running check's result is ready (no effect without one).
void WaitForUpdateCheckResult();

// The task's body (any thread): the feed's version text, or empty on any failure.
std::string FetchLatestVersion();
// The version text of a feed body: "latest_version" of a JSON object when it is a string that
// IsVersionTextSafe accepts; empty otherwise.
std::string ParseUpdateFeed(std::string_view body);
// The network is not trusted: 1 to 64 characters of ASCII letters, digits, '.', '-', '+' and '_'.
bool IsVersionTextSafe(std::string_view text);
