/*
 * Table-driven checks of two pure functions: one turns the scale hints a desktop gives into a
 * single factor, the other pulls the Xft.dpi value out of X resource text. Inputs are passed in
 * directly, so no display or environment variable is touched, and the cases are independent of
 * each other.
 */
#include "platform/window/DisplayScale.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayScale, FollowsWhatTheDesktopStates) {
    struct Case {
        const char* name;
        std::optional<float> xftDpi;
        const char* gdkScale;
        const char* gdkDpiScale;
        std::optional<float> sdlDpi;
        float expected;
    };
    // A DPI counts relative to 96, so 144 gives 1.5. A whole GDK_SCALE replaces the DPI result,
    // while GDK_DPI_SCALE multiplies whatever came before: 2 * 0.5 = 1, and 192 / 96 * 1.25 = 2.5.
    const Case cases[] = {
        {"nothing known", std::nullopt, nullptr, nullptr, std::nullopt, 1.0f},
        {"Xft.dpi 192 where SDL has no answer", 192.0f, nullptr, nullptr, std::nullopt, 2.0f},
        {"Xft.dpi wins over SDL's physical guess", 144.0f, nullptr, nullptr, 96.0f, 1.5f},
        {"SDL where nothing else answers", std::nullopt, nullptr, nullptr, 120.0f, 1.25f},
        {"GDK_SCALE states the whole scale", 96.0f, "2", nullptr, std::nullopt, 2.0f},
        {"GDK_DPI_SCALE scales on top", 96.0f, "2", "0.5", std::nullopt, 1.0f},
        {"GDK_DPI_SCALE alone", 192.0f, nullptr, "1.25", std::nullopt, 2.5f},
        {"a fractional GDK_SCALE is not GDK's", 144.0f, "1.5", nullptr, std::nullopt, 1.5f},
        {"unreadable variables are ignored", 120.0f, "x", "-1", std::nullopt, 1.25f},
        {"empty variables are ignored", std::nullopt, "", "", std::nullopt, 1.0f},
    };
    for (const Case& c : cases) {
        Platform::DisplayScaleSources sources;
        sources.xftDpi = c.xftDpi;
        sources.gdkScale = c.gdkScale;
        sources.gdkDpiScale = c.gdkDpiScale;
        sources.sdlDpi = c.sdlDpi;
        EXPECT_FLOAT_EQ(Platform::ScaleFromSources(sources), c.expected) << c.name;
    }
}

TEST(DisplayScale, ReadsXftDpiFromTheResourceDatabase) {
    struct Case {
        const char* resources;
        std::optional<float> expected;
    };
    // The key has to match exactly, so neither a wildcard nor a longer name counts. Zero or
    // non-numeric values yield no DPI.
    const Case cases[] = {
        {"Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 192.0f},
        {"Xft.dpi: 144", 144.0f},
        {"Xft.dpi:\t120.5\n", 120.5f},
        {"Xft.antialias:\t1\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"*dpi:\t192\nXft.dpix:\t192\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Platform::XftDpiFromResources(c.resources), c.expected) << c.resources;
}

}  // namespace
