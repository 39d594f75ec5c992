/*
 * Scales the live ImGui style by starting again from an unscaled copy for every change, so
 * repeated changes do not compound. SetBaseStyle has to run before ApplyUiScale can touch the
 * style.
 */
#include "ui/UiScale.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "formats/Settings.h"

float MonitorDpiScale = 1.0f;
float DpiScale = 1.0f;
float AppliedUiScale = 1.0f;
ImFont* MonospaceFont = nullptr;

namespace {

bool BaseStyleSet = false;
ImGuiStyle BaseStyle;

}  // namespace

float UnitScale() {
    const ImGuiStyle& style = ImGui::GetStyle();
    return style.FontScaleMain * style.FontScaleDpi;
}

float ClampDpiScale(float monitorScale) {
    if (!std::isfinite(monitorScale) || !(monitorScale > 0.0f)) return 1.0f;
    return std::fmin(std::fmax(monitorScale, 0.5f), 4.0f);
}

float ClampUiScale(float uiScale) {
    if (!std::isfinite(uiScale)) return 1.0f;
    return std::fmin(std::fmax(uiScale, 0.5f), 2.0f);
}

void SetBaseStyle(const ImGuiStyle& style) {
    BaseStyle = style;
    BaseStyleSet = true;
    AppliedUiScale = 1.0f;
}

void ForgetBaseStyle() { BaseStyleSet = false; }

void ApplyUiScale(bool force) {
    const float s = ClampUiScale(CurrentSettings.uiScale);
    CurrentSettings.uiScale = s;
    if (!BaseStyleSet || ImGui::GetCurrentContext() == nullptr) return;
    if (!force && s == AppliedUiScale) return;
    ImGuiStyle& style = ImGui::GetStyle();
    // The live theme colours are carried across the reset to BaseStyle, which would otherwise
    // bring back its own.
    ImVec4 colors[ImGuiCol_COUNT];
    std::copy(std::begin(style.Colors), std::end(style.Colors), colors);
    style = BaseStyle;
    std::copy(std::begin(colors), std::end(colors), style.Colors);
    // This multiplies what is already there, hence the fresh base: DpiScale 1.5 and a user scale
    // of 1.2 give 1.8 times the base sizes.
    style.ScaleAllSizes(DpiScale * s);
    style.FontScaleDpi = DpiScale;
    style.FontScaleMain = s;
    AppliedUiScale = s;
}

void OnDisplayScaleChanged(float monitorScale) {
    MonitorDpiScale = monitorScale;
    // An unusable reading is recorded, but DpiScale and the style keep their last values.
    if (std::isfinite(monitorScale) && monitorScale > 0.0f) {
        DpiScale = ClampDpiScale(monitorScale);
        ApplyUiScale(true);
    }
}
