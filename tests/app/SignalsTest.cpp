// Termination signals: the first one only asks for the orderly shut-down (the process goes on and
// sees the request); a second one, whenever it comes, ends the process at once with 128 + its
// number. Each case runs in a child process (a death test), since the handlers are process-wide.
#include "app/Signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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
