// Termination signals: the first one only asks for the orderly shut-down (the process goes on and
// sees the request); a second one, whenever it comes, ends the process at once with 128 + its
// number. A write past the file-size limit fails instead of ending the process. Each case runs in a
// child process (a death test), since the handlers and limits are process-wide.
#include "app/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/JsonFiles.h"
#include "tests/TestFiles.h"
#include "tests/services/ServicesTestSupport.h"

namespace {

// Runs in the child: the first signal must leave the process running with the request raised;
// the shut-down that follows is cut short by the second signal. Reaching the end is exit 0.
void FirstAsksSecondEnds(int first, int second) {
    InstallTerminationSignals();
    if (TerminationRequested()) _exit(2);
    raise(first);
    if (!TerminationRequested()) _exit(3);
    raise(second);  // "during the shut-down"
    _exit(0);
}

void OnlyOneSignal(int first) {
    InstallTerminationSignals();
    raise(first);
    _exit(TerminationRequested() ? 0 : 3);
}

}  // namespace

TEST(TerminationSignals, FirstAsksForShutdownSecondEndsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int first;
        int second;
    };
    const Case cases[] = {
        {"SIGTERM twice", SIGTERM, SIGTERM},       {"SIGINT twice (Ctrl+C pressed again)", SIGINT, SIGINT},
        {"SIGHUP twice", SIGHUP, SIGHUP},          {"SIGINT, then SIGTERM", SIGINT, SIGTERM},
        {"SIGTERM, then SIGHUP", SIGTERM, SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(OnlyOneSignal(c.first), testing::ExitedWithCode(0), "");
        EXPECT_EXIT(FirstAsksSecondEnds(c.first, c.second), testing::ExitedWithCode(128 + c.second), "");
    }
}

namespace {

// Runs in the child, as the program starts: a write past the file-size limit must fail (exit 0)
// instead of killing the process with SIGXFSZ. The child ran the test from its start (threadsafe
// death tests do) with a folder of its own, which it removes: _exit skips its destructor.
void WritePastTheFileSizeLimit(const std::filesystem::path& target) {
    IgnoreFileSizeLimitSignal();
    const rlimit limit{64, 64};
    const int status = setrlimit(RLIMIT_FSIZE, &limit) != 0                  ? 2
                       : WriteTextFileAtomic(target, std::string(4096, 'x')) ? 1
                                                                             : 0;
    std::error_code ignored;
    std::filesystem::remove_all(target.parent_path(), ignored);
    _exit(status);
}

}  // namespace

// A file-size limit (prlimit --fsize) below a file's new size: the write fails like any other
// failed write, the old file stays whole, no temporary file is left, and the program lives on.
TEST(FileSizeLimit, AWritePastItFailsAndKeepsTheOldFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryFolder folder;
    const std::filesystem::path target = folder.Path() / "ui.ini";
    WriteWholeFile(target, "[Window][Old]\n");
    EXPECT_EXIT(WritePastTheFileSizeLimit(target), testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadWholeFile(target), "[Window][Old]\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ui.ini"});
}
