#include "windows/Addresses.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "services/Log.h"
#include "tests/services/ServicesTestSupport.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

namespace {

// Whether a child of this process has ended and was never waited for. Asks the kernel without
// reaping it, rather than scanning /proc, whose entries may vanish while they are read.
bool ChildLeftUnwaited() {
    siginfo_t info{};
    return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// A fake xdg-open in its own folder on PATH that notes its argument and exits with `status`.
std::string FakeXdgOpen(const std::filesystem::path& folder, int status) {
    const std::filesystem::path script = folder / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (folder / "opened").string() << "\"\nexit "
                          << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return folder.string();
}

bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> LoggedWarnings() {
    DrainLogQueue();
    std::vector<std::string> warnings;
    for (const LogHistoryEntry& entry : LogHistory)
        if (entry.level == LogLevel::Warning) warnings.push_back(entry.text);
    LogHistory.clear();
    LogToasts.clear();
    return warnings;
}

TEST(OpenAddress, ReapsXdgOpenAndWarnsWhenNothingOpensTheAddress) {
    struct Case {
        const char* name;
        int status;           // of the fake xdg-open; -1: none on PATH
        bool started;         // xdg-open ran
        const char* warning;  // the start of the one warning, or nullptr for none
    };
    const Case cases[] = {
        {"opened", 0, true, nullptr},
        {"no handler", 3, true, "Nothing could open \"https://example.invalid/docs\": xdg-open ended with status 3"},
        {"no xdg-open", -1, false, "Nothing can open \"https://example.invalid/docs\": xdg-open is not installed"},
    };
    ScopedEnvironment environment({"PATH", "LOCALAPPDATA"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        ScopedEnvironment::Set("LOCALAPPDATA", folder.Path().c_str());
        (void)LoggedWarnings();
        ScopedEnvironment::Set("PATH",
                               c.status < 0 ? folder.Path().c_str() : FakeXdgOpen(folder.Path(), c.status).c_str());
        OpenAddress("https://example.invalid/docs");
        if (c.started) {
            EXPECT_TRUE(WaitFor([&] { return ReadAll(folder.Path() / "opened") == "https://example.invalid/docs"; }));
            EXPECT_TRUE(WaitFor([] { return !ChildLeftUnwaited(); })) << "xdg-open was never waited for";
        }
        std::vector<std::string> warnings;
        if (c.warning != nullptr) {
            EXPECT_TRUE(WaitFor([&] {
                for (std::string& w : LoggedWarnings()) warnings.push_back(std::move(w));
                return !warnings.empty();
            }));
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
        } else {
            EXPECT_TRUE(LoggedWarnings().empty());
        }
    }
}

}  // namespace
