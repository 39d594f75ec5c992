#include "windows/Notifications.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(LogToasts, AgeOnlyWhileNotHoveredAndLeaveAfterTheirFade) {
    std::vector<LogToast> toasts(3);
    for (LogToast& toast : toasts) toast.lastUpdate = 0;
    toasts[1].hovered = true;
    toasts[2].visibleTime = 5 * kSecond;
    AgeLogToasts(toasts, 600'000'000);  // 0.6 s later
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].visibleTime, 600'000'000);
    EXPECT_EQ(toasts[1].visibleTime, 0);
    EXPECT_EQ(toasts[1].lastUpdate, 600'000'000);
    AgeLogToasts(toasts, 700'000'000);  // the third reaches 5.7 s
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].visibleTime, 700'000'000);
}

TEST(LogToasts, FadeIsSmoothAfterFiveSeconds) {
    EXPECT_FLOAT_EQ(ToastOpacity(0), 1.0f);
    EXPECT_FLOAT_EQ(ToastOpacity(5 * kSecond), 1.0f);
    EXPECT_NEAR(ToastOpacity(5 * kSecond + 350'000'000), 0.5f, 1e-5f);
    EXPECT_FLOAT_EQ(ToastOpacity(5 * kSecond + 700'000'000), 0.0f);
    EXPECT_FLOAT_EQ(ToastOpacity(9 * kSecond), 0.0f);
}

}  // namespace
