/*
 * Runs one version query in the background and turns its answer into a state for the UI thread.
 * StartUpdateCheck hands FetchLatestVersion to a new thread, the future carries the text back, and
 * PollUpdateCheck collects it and sets the state. The task touches neither CurrentUpdateState nor
 * LatestVersion, so those need no lock; the feed override is read by the task and has a mutex.
 */
#include "services/UpdateCheck.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/shaping/BuildVersion.h"
#include "services/Log.h"
#include "services/Services.h"

UpdateState CurrentUpdateState = UpdateState::Idle;
std::string LatestVersion;

namespace {

std::future<std::string> UpdateCheckTask;

std::mutex FeedOverrideMutex;
std::string FeedOverride;

std::string FeedUrl() {
    std::lock_guard<std::mutex> lock(FeedOverrideMutex);
    // Returns a copy made under the lock, so the task's thread never reads the text while it is
    // being replaced.
    return FeedOverride.empty() ? std::string(UpdateFeedUrl) : FeedOverride;
}

}  // namespace

void SetUpdateFeedUrlForTests(std::string url) {
    std::lock_guard<std::mutex> lock(FeedOverrideMutex);
    FeedOverride = std::move(url);
}

bool IsVersionTextSafe(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (char c : text) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '-' || c == '+' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string ParseUpdateFeed(std::string_view body) {
    // The false argument turns exceptions off: malformed JSON comes back as a discarded value.
    const nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) return {};
    const auto found = feed.find("latest_version");
    if (found == feed.end() || !found->is_string()) return {};
    std::string version = found->get<std::string>();
    return IsVersionTextSafe(version) ? version : std::string();
}

std::string FetchLatestVersion() {
    std::string body;
    if (!HttpGet(FeedUrl(), body)) return {};
    return ParseUpdateFeed(body);
}

void StartUpdateCheck() {
    // Also keeps the assignment below from replacing an unfinished std::async future, whose
    // release would block the UI thread.
    if (CurrentUpdateState == UpdateState::Checking) return;
    LatestVersion.clear();
    CurrentUpdateState = UpdateState::Checking;
    // A deferred task would never report ready to the zero-length wait in PollUpdateCheck, so the
    // async policy is required.
    UpdateCheckTask = std::async(std::launch::async, &FetchLatestVersion);
    PostLogEntry(LogLevel::Info, "Checking for updates...");
}

void PollUpdateCheck() {
    if (CurrentUpdateState != UpdateState::Checking || !UpdateCheckTask.valid()) return;
    if (UpdateCheckTask.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    std::string result = UpdateCheckTask.get();
    if (result.empty()) {
        CurrentUpdateState = UpdateState::Failed;
    } else if (result == BuildVersion) {
        CurrentUpdateState = UpdateState::UpToDate;
        PostLogEntry(LogLevel::Info, "You're up to date.");
    } else {
        // Only equality with BuildVersion was tested, so any other accepted text arrives here.
        LatestVersion = result;
        CurrentUpdateState = UpdateState::UpdateAvailable;
        PostLogEntry(LogLevel::Info, fmt::format("Update available: {}", result));
    }
}

void WaitForUpdateCheckResult() {
    if (UpdateCheckTask.valid()) UpdateCheckTask.wait();
}
