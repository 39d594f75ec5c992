/*
 * Draws a strip pinned to the bottom of the main viewport and right-aligns its items in it. The
 * widths of the items are measured first to find the left edge, then the items are drawn left to
 * right in that order, so the measured sum and the drawn gaps must change together. Clickable
 * texts are invisible buttons with the text painted over them. The bar counts LogHistory afresh in
 * each frame and writes to CurrentSettings, CurrentEditorState and InternalClockBpm directly.
 */
#include "windows/StatusBar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "engine/runtime/EngineWords.h"
#include "formats/EditorState.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "services/Log.h"
#include "services/UpdateCheck.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "windows/Addresses.h"
#include "windows/MainMenu.h"

float StatusBarHeight() { return ImGui::GetStyle().FramePadding.y * 2.0f + ImGui::GetFontSize(); }

// A positive width wraps the text there and the item grows with the wrapped height. Otherwise the
// text stays unwrapped and the item takes its own width, rounded up to whole pixels. The item is
// at least as high as the status bar, and the text is centred in it.
void DrawUpdateLink(const char* id, const char* text, float width) {
    const float h = StatusBarHeight();
    const std::string label = WithUpdateIcon(text);
    const ImVec2 size = ImGui::CalcTextSize(label.c_str(), nullptr, false, width > 0.0f ? width : -1.0f);
    const ImVec2 item(width > 0.0f ? width : std::ceil(size.x), std::max(h, size.y));
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton(id, item);
    const ImVec4 color = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // Only the painting is skipped for an empty or fully transparent text; the button has already
    // taken its place, so the layout stays the same.
    if (text[0] != '\0' && color.w * ImGui::GetStyle().Alpha > 0.0f) {
        ImGui::GetWindowDrawList()->AddText(nullptr, 0.0f, ImVec2(pos.x, pos.y + (item.y - size.y) / 2.0f),
                                            WithStyleAlpha(color), label.c_str(), nullptr, width > 0.0f ? width : 0.0f);
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) OpenAddress(kHomepageUrl);
    }
}

void DrawStatusBar() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float h = StatusBarHeight();
    const float s = style.ItemSpacing.x;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - h));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, h));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // No vertical padding: the window is exactly h high, and so are the buttons in it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.WindowPadding.x, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_MenuBarBg]);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoNavFocus;
    const bool open = ImGui::Begin("##KorvaneStatusBar", nullptr, flags);
    // Begin has read the three style values by now. Popping them here keeps them from the tooltips
    // and items drawn inside the bar.
    ImGui::PopStyleVar(3);
    if (open) {
        size_t errors = 0, warnings = 0;
        for (const LogHistoryEntry& entry : LogHistory) {
            if (entry.level == LogLevel::Error)
                ++errors;
            else if (entry.level == LogLevel::Warning)
                ++warnings;
        }
        const bool alert = errors + warnings > 0;
        const std::string alertText = fmt::format("{} {}", kIconTriangleExclamation, errors + warnings);
        const float a = alert ? std::ceil(ImGui::CalcTextSize(alertText.c_str()).x) : 0.0f;
        // A copy: a later formatted text in this frame may replace the cache the reference points into.
        const std::string notice = LatestVersion.empty() ? std::string() : TrFormat("update.available", LatestVersion);
        const float u = notice.empty() ? 0.0f : std::ceil(ImGui::CalcTextSize(WithUpdateIcon(notice).c_str()).x);
        const std::string lock = IconText(CurrentSettings.internalClockBpmLocked ? 0xF023 : 0xF3C1);
        // The lock's width already holds the gap after it, so the tempo field follows with a
        // spacing of 0 and the whole stretch is clickable.
        const float l = std::ceil(ImGui::CalcTextSize(lock.c_str()).x) + s;
        // Measured on the highest tempo the field accepts, so the items do not shift while the
        // tempo changes.
        const float t = std::ceil(ImGui::CalcTextSize("300 bpm").x);
        // For a bar 1000 wide with padding 8, s 8, t 50 and l 24, x is 1000 - 8 - 74 = 918. An
        // alert of width 30 moves it to 918 - 38 = 880.
        const float x = ImGui::GetWindowWidth() - style.WindowPadding.x -
                        (t + l + (notice.empty() ? 0.0f : u + s) + (alert ? a + s : 0.0f));
        ImGui::SetCursorPosX(x);

        if (alert) {
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            ImGui::InvisibleButton("##log_alert", ImVec2(a, h));
            const float textHeight = ImGui::GetFontSize();
            ImGui::GetWindowDrawList()->AddText(ImVec2(pos.x, pos.y + (h - textHeight) / 2.0f),
                                                WithStyleAlpha(ThemePalette[errors > 0 ? Error : Warning]),
                                                alertText.c_str());
            if (ImGui::IsItemHovered()) {
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
                const std::string tooltip =
                    TrFormat("log.alert_tooltip", errors, Tr(errors == 1 ? "log.error_singular" : "log.error_plural"),
                             warnings, Tr(warnings == 1 ? "log.warning_singular" : "log.warning_plural"));
                ImGui::SetTooltip("%s", tooltip.c_str());
                // The click opens the log with the filters set to the levels that occur: with 0
                // errors and 3 warnings, errors are switched off and warnings on.
                if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                    CurrentEditorState.logVisible = true;
                    CurrentEditorState.showErrorLogs = errors > 0;
                    CurrentEditorState.showWarningLogs = warnings > 0;
                }
            }
            ImGui::SameLine(0.0f, s);
        }
        if (!notice.empty()) {
            DrawUpdateLink("##update_available", notice.c_str(), 0.0f);
            ImGui::SameLine(0.0f, s);
        }
        const ImVec2 lockPos = ImGui::GetCursorScreenPos();
        ImGui::InvisibleButton("##global_internal_clock_bpm_lock", ImVec2(l, h));
        const bool lockHovered = ImGui::IsItemHovered();
        ImGui::GetWindowDrawList()->AddText(
            ImVec2(lockPos.x, lockPos.y + (h - ImGui::GetFontSize()) / 2.0f),
            WithStyleAlpha(style.Colors[lockHovered ? ImGuiCol_Text : ImGuiCol_TextDisabled]), lock.c_str());
        if (lockHovered) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            ImGui::SetTooltip("%s", Tr("menu.lock_clock_bpm_tooltip"));
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
                CurrentSettings.internalClockBpmLocked = !CurrentSettings.internalClockBpmLocked;
        }
        ImGui::SameLine(0.0f, 0.0f);

        ImGui::SetNextItemWidth(t);
        ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
        int bpm = InternalClockBpm.load();
        // At 0.2 per pixel, five pixels of drag change the tempo by one. AlwaysClamp holds typed
        // values to 20..300 too, and the value is stored only when the field reports a change.
        if (ImGui::DragInt("##global_internal_clock_bpm", &bpm, 0.2f, 20, 300, "%d bpm", ImGuiSliderFlags_AlwaysClamp))
            InternalClockBpm.store(static_cast<uint16_t>(std::clamp(bpm, 20, 300)));
        ImGui::SetItemTooltip("%s", Tr("menu.clock_bpm_tooltip"));
        ImGui::PopStyleColor(3);
        ImGui::PopStyleVar();
    }
    // ImGui wants End after each Begin, even one that returned false, so it stands outside the
    // block.
    ImGui::End();
    ImGui::PopStyleColor();
}
