/*
 * Draws the log messages that pop up at the right edge of the main viewport, and the welcome and
 * about popups. Each frame the toasts are aged and expired ones dropped, then the column is placed
 * around an open modal and filled from the last list entry backwards. The hover state found while
 * drawing is stored in the toast and decides whether the next ageing pass counts time for it, so
 * ageing has to come first. Each popup is shown as long as its visibility flag is set.
 */
#include "windows/Notifications.h"

#include <algorithm>
#include <string>

#include "engine/shaping/BuildVersion.h"
#include "formats/EditorState.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerEffects.h"
#include "ui/SelectionPopup.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/Addresses.h"
#include "windows/SteadyClock.h"

bool ShowWelcomeDialog = false;

namespace {

// A toast stays opaque for 5 s and then fades for 0.7 s, so it is removed after 5.7 s of counted
// time.
constexpr int64_t kOpaqueNs = 5'000'000'000;
constexpr int64_t kFadeNs = 700'000'000;

struct ToastLook {
    uint32_t icon;
    // An index into ThemePalette, resolved at each draw, so a changed palette also applies to
    // toasts already showing.
    ThemeColor color;
};

ToastLook LookOf(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return {0xF05A, Success};
        case LogLevel::Warning:
            return {0xF071, Warning};
        case LogLevel::Error:
            return {0xF057, Error};
        case LogLevel::Debug:
            return {0xF05A, Muted};
    }
    // Reached only by a level outside the four cases.
    return {0xF05A, Text};
}

// Draw list calls take the colour as it is, so the global style alpha has to be multiplied in
// here. Alpha 1 with factor 0.8, style alpha 1 and opacity 0.5 gives 0.4.
ImU32 Faded(ImVec4 color, float alphaFactor, float opacity) {
    color.w *= alphaFactor * ImGui::GetStyle().Alpha * opacity;
    return ImGui::ColorConvertFloat4ToU32(color);
}

}  // namespace

void AgeLogToasts(std::vector<LogToast>& toasts, int64_t nowNs) {
    for (LogToast& toast : toasts) {
        if (!toast.hovered) toast.visibleTime += nowNs - toast.lastUpdate;
        // Advances during hovering too; otherwise the whole hover time would be added at once when
        // the mouse leaves.
        toast.lastUpdate = nowNs;
    }
    std::erase_if(toasts, [](const LogToast& toast) { return toast.visibleTime >= kOpaqueNs + kFadeNs; });
}

float ToastOpacity(int64_t visibleNs) {
    if (visibleNs <= kOpaqueNs) return 1.0f;
    const float l = std::clamp(static_cast<float>(visibleNs - kOpaqueNs) / static_cast<float>(kFadeNs), 0.0f, 1.0f);
    // A smoothstep, flat at both ends: at 5.35 s l is 0.5 and the opacity 0.5, at 5.175 s l is
    // 0.25 and the opacity about 0.84.
    return 1.0f - l * l * (3.0f - 2.0f * l);
}

ToastColumn PlaceToastColumn(ImVec2 workPos, ImVec2 workSize, float width, float minWidth, float margin,
                             const ImVec4* modal) {
    ToastColumn column;
    column.right = workPos.x + workSize.x - margin;
    column.left = column.right - width;
    column.top = workPos.y + margin;
    // modal: (left, top, right, bottom)
    if (modal == nullptr || column.left >= modal->z + margin || column.right <= modal->x - margin) return column;
    // The width left between modal and right edge. With right at 982, margin 18 and a minimum of
    // 240, a modal ending at 700 leaves 264, so the column narrows to start at 718. One ending at
    // 800 leaves only 164, so the column keeps its width and moves below the modal.
    const float beside = column.right - (modal->z + margin);
    if (beside >= minWidth) {
        column.left = column.right - beside;
    } else {
        column.top = std::max(column.top, modal->w + margin);
    }
    return column;
}

void DrawLogToasts() {
    AgeLogToasts(LogToasts, SteadyClockNs());
    if (LogToasts.empty()) return;
    const float fs = ImGui::GetFontSize();
    // One unit is a pixel at font size 16, so all measures scale with the font.
    const float u = fs / 16.0f;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float fullWidth = std::min(viewport->WorkSize.x - 32.0f * u, 380.0f * u);
    if (fullWidth <= 0.0f) return;
    ImVec4 modalRect;
    const ImGuiWindow* modal = ImGui::GetTopMostAndVisiblePopupModal();
    if (modal != nullptr)
        modalRect = ImVec4(modal->Pos.x, modal->Pos.y, modal->Pos.x + modal->Size.x, modal->Pos.y + modal->Size.y);
    const ToastColumn column =
        PlaceToastColumn(viewport->WorkPos, viewport->WorkSize, fullWidth, std::min(fullWidth, 240.0f * u), 18.0f * u,
                         modal != nullptr ? &modalRect : nullptr);
    const float w = column.right - column.left;
    // The foreground list is drawn over all windows, so a modal does not cover the toasts.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    const ImVec4 textColor = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // Kept relative to the work area, so it can be subtracted from the work height to get the
    // space left.
    float y = column.top - viewport->WorkPos.y;
    for (auto it = LogToasts.rbegin(); it != LogToasts.rend(); ++it) {
        LogToast& toast = *it;
        const ToastLook look = LookOf(toast.level);
        const float available = std::min(viewport->WorkSize.y - y, 220.0f * u);
        // Toasts that no longer fit are not drawn this frame but keep ageing.
        if (available <= 0.0f) break;
        // Subtracts 16 units of padding per side; the floor of 1 matters because ImGui does not
        // wrap at all for a width of 0 or less.
        const float wrap = std::max(w - 32.0f * u, 1.0f);
        const ImVec2 message = ImGui::CalcTextSize(toast.text.c_str(), nullptr, false, wrap);
        const float right = column.right;
        const float left = column.left;
        const float top = viewport->WorkPos.y + y;
        // Padding, header line, gap and message: at font size 16 a one-line message gives 26 + 16
        // + 8 + 16 = 66, unless the space left or the 220 unit cap is smaller.
        const float height = std::min(2.0f * 13.0f * u + fs + 8.0f * u + message.y, available);
        const float bottom = top + height;
        // The last argument turns off clipping to the current window, since toasts belong to none.
        const bool hovered = ImGui::IsMouseHoveringRect(ImVec2(left, top), ImVec2(right, bottom), false);
        // Hovering a fading toast shows it opaque in this same frame; the stored time is wound
        // back below, so a full fade follows once the mouse leaves.
        const int64_t clock = hovered ? std::min(toast.visibleTime, kOpaqueNs) : toast.visibleTime;
        const float g = ToastOpacity(clock);
        const ImU32 background = Faded(ThemePalette[ToastBg], 0.97f, g);
        const ImU32 border = Faded(ThemePalette[ToastBorder], 0.8f, g);
        const ImU32 level = Faded(ThemePalette[look.color], 1.0f, g);
        const ImU32 text = Faded(textColor, 1.0f, g);
        draw->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), background, 12.0f * u);
        draw->AddRect(ImVec2(left, top), ImVec2(right, bottom), border, 12.0f * u, 0, u);
        draw->AddRectFilled(ImVec2(left + u, top + 12.0f * u), ImVec2(left + 4.0f * u, bottom - 12.0f * u), level,
                            1.5f * u);
        float x = left + 16.0f * u;
        const float lineY = top + 13.0f * u;
        const std::string icon = IconText(look.icon);
        draw->AddText(ImVec2(x, lineY), level, icon.c_str());
        x += ImGui::CalcTextSize(icon.c_str()).x + 8.0f * u;
        draw->AddText(ImVec2(x, lineY), text, "Korvane");
        x += ImGui::CalcTextSize("Korvane").x + 8.0f * u;
        const std::string_view word = LogLevelWord(toast.level);
        // A string_view need not end in a zero, so both ends are passed.
        draw->AddText(ImVec2(x, lineY), level, word.data(), word.data() + word.size());
        // Cuts off message text that runs past a capped height.
        const ImVec4 clip(left + 16.0f * u, top, right - 16.0f * u, bottom - 13.0f * u);
        draw->AddText(nullptr, 0.0f, ImVec2(left + 16.0f * u, lineY + fs + 8.0f * u), text, toast.text.c_str(), nullptr,
                      wrap, &clip);
        toast.hovered = hovered;
        if (hovered) toast.visibleTime = std::min(toast.visibleTime, kOpaqueNs);
        y += height + 10.0f * u;
    }
}

bool DrawWelcomeLanguagePicker() {
    static char filter[128] = {};
    std::vector<FilteredPopupItem> items;
    // Stays 0 when no code matches the setting, which captions the picker with the first language.
    // The list must not be empty, as items[current] is read below.
    size_t current = 0;
    for (size_t i = 0; i < SupportedLanguages.size(); ++i) {
        FilteredPopupItem item;
        item.label = Tr(SupportedLanguages[i].labelKey);
        // The row index, which SelectLanguageRow receives when the item is chosen.
        item.value = i;
        items.push_back(std::move(item));
        if (CurrentSettings.language == SupportedLanguages[i].code) current = i;
    }
    const std::string caption = items[current].label;
    const std::string icon = IconText(0xF0AC);
    FilteredPopupArgs args;
    args.id = "##welcome_language";
    args.iconGlyph = icon.c_str();
    args.labelKey = "settings.language";
    args.filterBuffer = filter;
    args.filterBufferSize = sizeof filter;
    args.emptyKey = "common.no_matches";
    args.currentLabel = caption;
    args.tooltipValue = caption;
    args.caption = caption;
    args.knobSize = KnobSize::Small;
    bool changed = false;
    DrawFilteredPopup(args, items, {}, [&](const FilteredPopupItem& item) {
        changed = SelectLanguageRow(CurrentSettings, item.value, true);
    });
    return changed;
}

void DrawWelcomeDialog() {
    if (!ShowWelcomeDialog) return;
    const float u = ImGui::GetFontSize() / 16.0f;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(460.0f * u, 0.0f), ImGuiCond_Appearing);
    // Equal minimum and maximum widths fix the width, while the height follows the content.
    ImGui::SetNextWindowSizeConstraints(ImVec2(460.0f * u, 0.0f), ImVec2(460.0f * u, FLT_MAX));
    // ImGui takes the id from the part after ###, so the popup stays the same one when the
    // language picker inside it changes the translated title.
    const std::string title = IconText(0xF135) + "  " + Tr("welcome.title") + "###welcome";
    ImGui::OpenPopup(title.c_str());
    // Unlike Begin and End, EndPopup may only be called when this returned true.
    if (!ImGui::BeginPopupModal(title.c_str(), &ShowWelcomeDialog)) return;
    ImGui::TextWrapped("%s", Tr("welcome.message"));
    ImGui::Spacing();
    DrawKnobToggle("##welcome_hide_on_startup", CurrentSettings.hideWelcomeOnStartup, KnobSize::Inline);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("welcome.hide_on_startup"));
    DrawSpacedSeparator();
    const float gap = 2.0f * ImGui::GetStyle().ItemSpacing.x;
    KnobButtonLook started;
    started.iconColor = ThemePalette[Accent];
    started.useIconColor = true;
    if (DrawKnobButton(Tr("welcome.get_started"), IconText(0xF135).c_str(), KnobSize::Small, started)) {
        // Both steps are needed: with the flag still set, OpenPopup would open the dialog again on
        // the next frame.
        ShowWelcomeDialog = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine(0.0f, gap);
    (void)DrawWelcomeLanguagePicker();
    ImGui::SameLine(0.0f, gap);
    if (DrawKnobButton(Tr("about.homepage"), IconText(0xF015).c_str(), KnobSize::Small)) OpenAddress(kHomepageUrl);
    ImGui::SameLine();
    if (DrawKnobButton(Tr("welcome.documentation"), IconText(0xF518).c_str(), KnobSize::Small))
        OpenAddress(kDocumentationUrl);
    ImGui::EndPopup();
}

void DrawAboutWindow() {
    if (!CurrentEditorState.aboutVisible) return;
    const float u = ImGui::GetFontSize() / 16.0f;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(430.0f * u, 0.0f), ImGuiCond_Appearing);
    const std::string title = IconText(0xF05A) + "  " + Tr("window.about") + "###about";
    ImGui::OpenPopup(title.c_str());
    // The close button clears the flag in the editor state through this pointer.
    if (!ImGui::BeginPopupModal(title.c_str(), &CurrentEditorState.aboutVisible)) return;
    const std::string version = IconText(0xF02B) + "  " + TrFormat("about.version", BuildVersion);
    ImGui::TextUnformatted(version.c_str());
    DrawSpacedSeparator();
    // No language document has a copyright text and their keys are fixed: one line for every language.
    ImGui::TextUnformatted("\xc2\xa9 Korvane");
    DrawSpacedSeparator();
    if (DrawKnobButton(Tr("about.homepage"), IconText(0xF0AC).c_str(), KnobSize::Small)) OpenAddress(kHomepageUrl);
    ImGui::SameLine();
    if (DrawKnobButton(Tr("welcome.documentation"), IconText(0xF518).c_str(), KnobSize::Small))
        OpenAddress(kDocumentationUrl);
    ImGui::EndPopup();
}
