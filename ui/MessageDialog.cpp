/*
 * Shows one modal message box driven by a single global record. The openers fill that record and
 * mark it open; DrawMessageDialog then submits the popup on each frame until a button is pressed,
 * clears the record and returns the action for the caller to carry out. Opening draws nothing by
 * itself, so the box appears with the next draw call.
 */
#include "ui/MessageDialog.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Theme.h"

MessageDialogState MessageDialog;

void OpenMessageDialog(std::string title, std::string message, std::string confirmLabel, int action, int kind) {
    MessageDialog = {std::move(title), std::move(message), std::move(confirmLabel), action, kind, true};
}

void OpenUnsavedChangesDialog() {
    // The lookup can give null, in which case the confirm button falls back to the generic OK
    // text.
    const std::string* quit = FindText("app.quit");
    OpenMessageDialog(Tr("app.quit"), Tr("quit.unsaved_changes"),
                      quit != nullptr ? *quit : std::string(Tr("common.ok")), kMessageActionQuit, kMessageWarning);
}

MessageDialogResult DrawMessageDialog() {
    if (!MessageDialog.open) return {};
    const ImGuiStyle& style = ImGui::GetStyle();
    const float f = ImGui::GetFontSize();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The width scales with the font, 460 px at size 16 and 575 px at size 20, but leaves a margin
    // in a narrow viewport.
    const float width = std::min(viewport->Size.x - 4.0f * style.WindowPadding.x, 460.0f * f / 16.0f);
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
    // Equal minimum and maximum widths pin the width, which the wrapped text needs, while
    // auto-resize still picks the height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    const std::string title = MessageDialog.title;  // the record may be reset while drawing
    ImGui::OpenPopup(title.c_str());
    // EndPopup may be called only after a successful begin, so this path returns without it; the
    // record stays open for the next frame.
    if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return {};

    const char* glyph = MessageDialog.kind == kMessageWarning   ? kIconTriangleExclamation
                        : MessageDialog.kind == kMessageSuccess ? kIconFaceSmile
                                                                : kIconCircleInfo;
    const ThemeColor slot = MessageDialog.kind == kMessageWarning   ? Warning
                            : MessageDialog.kind == kMessageSuccess ? Success
                                                                    : Info;
    // Text added straight to the draw list ignores the style's alpha, so it is multiplied in here.
    ImVec4 color = ThemePalette[slot];
    color.w *= style.Alpha;
    ImGui::GetWindowDrawList()->AddText(nullptr, 2.0f * f, ImGui::GetCursorScreenPos(),
                                        ImGui::ColorConvertFloat4ToU32(color), glyph);
    // AddText does not move the cursor; the dummy reserves the icon's square so that the message
    // starts beside it.
    ImGui::Dummy(ImVec2(2.0f * f, 2.0f * f));
    ImGui::SameLine();
    ImGui::TextWrapped("%s", MessageDialog.message.c_str());
    ImGui::Spacing();

    const char* cancel = Tr("common.cancel");
    // The button row is measured before it is drawn so that it can be right-aligned: with 400 px
    // available and 150 needed, the cursor moves 250. Cancel counts only when there is an action
    // to refuse.
    const float confirmWidth = std::ceil(ImGui::CalcTextSize(MessageDialog.confirmLabel.c_str()).x);
    float needed = 2.0f * style.FramePadding.x + confirmWidth;
    if (MessageDialog.action != kMessageActionNone)
        needed += 2.0f * style.FramePadding.x + std::ceil(ImGui::CalcTextSize(cancel).x) + style.ItemSpacing.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - needed));

    MessageDialogResult result;
    bool closed = false;
    if (MessageDialog.action != kMessageActionNone) {
        if (ImGui::Button(cancel)) {
            result.cancelled = MessageDialog.action;
            closed = true;
        } else {
            ImGui::SameLine();
        }
    }
    if (!closed && ImGui::Button(MessageDialog.confirmLabel.c_str())) {
        result.confirmed = MessageDialog.action;
        closed = true;
    }
    if (closed) {
        // Clearing the record also clears its open flag, otherwise the next frame would open the
        // popup again.
        MessageDialog = {};
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
    return result;
}
