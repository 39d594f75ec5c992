/*
 * Checks the colours built for the light and dark themes, the second accent derived from the
 * first, and the ImGui style that results. The palette and accent functions work on plain values
 * and are tested without an ImGui frame. ApplyTheme takes its input from the global
 * CurrentSettings and changes the current ImGui style and the global ThemePalette, so its test
 * creates a frame first.
 */
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/ImGuiFrame.h"
#include "formats/Settings.h"

namespace {

constexpr std::array<float, 3> kDefaultAccent = {193 / 255.0f, 85 / 255.0f, 1.0f};

// The tolerance absorbs float rounding in the mixed colours and is far below one 8-bit colour
// step, about 0.004.
void ExpectColor(const ImVec4& actual, const ImVec4& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
    EXPECT_NEAR(actual.w, expected.w, 1e-5f);
}

TEST(ThemePalette, LightThemeDerivesControlsFromTheAccentAndDarkKeepsItsBase) {
    const std::array<float, 3> accent = {0.2f, 0.6f, 0.4f};
    const Palette light = BuildThemePalette(1, accent);
    ExpectColor(light[Accent], ImVec4(0.2f, 0.6f, 0.4f, 1.0f));
    ExpectColor(light[Grab], light[Accent]);
    // A tenth of the way from the light base to the accent: red is 0.89 - 0.069 = 0.821.
    ExpectColor(light[ControlBgHovered], ImVec4(0.89f + (0.2f - 0.89f) * 0.1f, 0.89f + (0.6f - 0.89f) * 0.1f,
                                                0.93f + (0.4f - 0.93f) * 0.1f, 1.0f));
    const Palette dark = BuildThemePalette(0, accent);
    // These dark values are fixed numbers, so a green accent must leave no tint in them.
    ExpectColor(dark[Grab], ImVec4(0.38f, 0.41f, 0.48f, 1.0f));
    ExpectColor(dark[ControlBgHovered], ImVec4(0.24f, 0.26f, 0.3f, 1.0f));
    ExpectColor(dark[ControlBgActive], ImVec4(0.205f, 0.22f, 0.255f, 1.0f));
    ExpectColor(dark[GrabActive], ImVec4(0.45f, 0.48f, 0.56f, 1.0f));
    // Both: the highlighted keys lean to the accent; any theme value other than 1 is dark.
    ExpectColor(dark[KeyWhiteHighlight],
                ImVec4(1.0f + (0.2f - 1.0f) * 0.4f, 1.0f + (0.6f - 1.0f) * 0.4f, 1.0f + (0.4f - 1.0f) * 0.4f, 1.0f));
    ExpectColor(BuildThemePalette(7, accent)[Text], dark[Text]);
}

TEST(ThemePalette, SecondaryAccentKeepsTheAccentsLuminance) {
    // The last accent is half transparent, to show that alpha is carried over and not reset to 1.
    for (const ImVec4& accent : {ImVec4(193 / 255.0f, 85 / 255.0f, 1, 1), ImVec4(0.5f, 0.5f, 0.5f, 1),
                                 ImVec4(0.95f, 0.95f, 0.7f, 1), ImVec4(0.1f, 0.3f, 0.9f, 0.5f)}) {
        const ImVec4 second = DeriveSecondaryAccent(accent);
        EXPECT_NEAR(RelativeLuminance(second), RelativeLuminance(accent), 0.002f);
        EXPECT_EQ(second.w, accent.w);
    }
    // A grey stays grey.
    const ImVec4 grey = DeriveSecondaryAccent(ImVec4(0.5f, 0.5f, 0.5f, 1));
    EXPECT_NEAR(grey.x, grey.y, 1e-4f);
    EXPECT_NEAR(grey.y, grey.z, 1e-4f);
}

TEST(ApplyTheme, SwitchingBackToDarkRestoresTheStyle) {
    ImGuiFrame frame;
    CurrentSettings.accentColor = kDefaultAccent;
    CurrentSettings.uiTheme = UiTheme::Light;
    ApplyTheme();
    ExpectColor(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], ImVec4(0.94f, 0.95f, 0.97f, 1));
    // The style still holds the light colours here, so the second ApplyTheme must overwrite them
    // all over again for the checks below to pass.
    CurrentSettings.uiTheme = UiTheme::Dark;
    ApplyTheme();
    ExpectColor(ImGui::GetStyle().Colors[ImGuiCol_WindowBg], ImVec4(0.09f, 0.095f, 0.11f, 1));
    ExpectColor(ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg], ImVec4(0.13f, 0.136f, 0.153f, 1));
    ExpectColor(ThemePalette[ControlBgHovered], ImVec4(0.24f, 0.26f, 0.3f, 1.0f));
    // Frames are 36 px tall at the base scale.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FramePadding.y * 2.0f + std::floor(ImGui::GetFontSize() + 0.5f), 36.0f);
}

}  // namespace
