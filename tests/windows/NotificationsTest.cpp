/*
 * Tests the timing and placement of log notifications with fixed clock values and rectangles, so
 * no window is drawn. Ageing adds the time since a toast's last update to its visible time,
 * opacity follows from that visible time, and the column for the toasts is placed around an open
 * modal.
 */
#include "windows/Notifications.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1'000'000'000;

TEST(LogToasts, AgeOnlyWhileNotHoveredAndLeaveAfterTheirFade) {
    std::vector<LogToast> toasts(3);
    for (LogToast& toast : toasts) toast.lastUpdate = 0;
    toasts[1].hovered = true;
    // 5.0 s becomes 5.6 s on the first call, still inside the fade, and exactly 5.7 s on the
    // second, which already removes it.
    toasts[2].visibleTime = 5 * kSecond;
    AgeLogToasts(toasts, 600'000'000);  // 0.6 s later
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_EQ(toasts[0].visibleTime, 600'000'000);
    EXPECT_EQ(toasts[1].visibleTime, 0);
    // A hovered toast still takes the new time; otherwise the whole hover would be added at once
    // when it ends.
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

namespace {

bool Overlaps(const ToastColumn& c, const ImVec4& modal) {
    return c.left < modal.z && c.right > modal.x && c.top < modal.w;  // the column runs down from its top
}

TEST(ToastColumn, KeepsClearOfACentredModal) {
    const ImVec2 pos(0, 20), size(1280, 780);
    struct Case {
        const char* name;
        bool modal;
        ImVec4 rect;
        float left, right, top;
    };
    // The last free column width is 360. Beside the modal ending at 840 there is 1262 - 858 = 404,
    // enough to narrow; beside 1140 only 1262 - 1158 = 104, so the column keeps its 570 and starts
    // below.
    const Case cases[] = {
        {"no modal: top right", false, {}, 1280 - 18 - 570, 1280 - 18, 38},
        {"narrow modal: unchanged", true, {500, 300, 660, 500}, 1280 - 18 - 570, 1280 - 18, 38},
        {"wide modal: narrows beside it", true, {340, 150, 840, 650}, 840 + 18, 1280 - 18, 38},
        {"modal too wide to pass: below it", true, {140, 100, 1140, 600}, 1280 - 18 - 570, 1280 - 18, 600 + 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToastColumn column = PlaceToastColumn(pos, size, 570, 360, 18, c.modal ? &c.rect : nullptr);
        EXPECT_FLOAT_EQ(column.left, c.left);
        EXPECT_FLOAT_EQ(column.right, c.right);
        EXPECT_FLOAT_EQ(column.top, c.top);
        if (c.modal) {
            EXPECT_FALSE(Overlaps(column, c.rect));
        }
    }
}

}  // namespace
