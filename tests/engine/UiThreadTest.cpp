/*
 * Checks that any thread passes as the UI thread until MarkUiThread is called, that just the
 * marked one does afterwards, and that ForgetUiThread undoes the mark.
 */
#include "engine/shaping/UiThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool AskedFromAnotherThread() {
    bool answer = false;
    // join() completes the write to `answer` before it is read.
    std::thread([&] { answer = IsUiThread(); }).join();
    return answer;
}

struct UiThreadNaming : ::testing::Test {
    // The mark is process-wide; left set, it would change the answers in the next test.
    void TearDown() override { ForgetUiThread(); }
};

TEST_F(UiThreadNaming, EveryThreadCountsUntilOneIsNamed) {
    ForgetUiThread();
    EXPECT_TRUE(IsUiThread());
    EXPECT_TRUE(AskedFromAnotherThread());
}

TEST_F(UiThreadNaming, OnlyTheNamedThreadCountsOnceNamed) {
    MarkUiThread();
    EXPECT_TRUE(IsUiThread());
    EXPECT_FALSE(AskedFromAnotherThread());
    ForgetUiThread();
    EXPECT_TRUE(AskedFromAnotherThread());
}

TEST_F(UiThreadNaming, TheCheckStopsACallerOnAnotherThread) {
    MarkUiThread();
    AssertUiThread("OnTheUiThread");  // passes
    EXPECT_DEATH(std::thread([] { AssertUiThread("SaveSomething"); }).join(),
                 "SaveSomething runs on a thread other than the UI thread");
}

}  // namespace
