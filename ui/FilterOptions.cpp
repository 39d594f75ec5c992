/*
 * Draws the button and its popup under one pushed ID and edits the caller's bools through their
 * pointers. The button's colour is settled before the toggles run, so a change made in the popup
 * shows on it from the next frame.
 */
#include "ui/FilterOptions.h"

#include <string>

#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"

bool AnyFilterOptionChanged(std::span<const FilterOption> options) {
    // Options without a value pointer are passed over, and an empty list gives false.
    for (const FilterOption& option : options)
        if (option.value != nullptr && *option.value != option.defaultValue) return true;
    return false;
}

void DrawFilterOptions(const char* id, std::span<const FilterOption> options) {
    ImGui::PushID(id);
    KnobButtonLook look;
    if (AnyFilterOptionChanged(options)) {
        look.iconColor = ThemePalette[Accent];
        look.useIconColor = true;
    }
    const std::string label = std::string(Tr("common.filter")) + "##filter_button";
    if (DrawKnobButton(label.c_str(), IconText(0xF0B0).c_str(), KnobSize::Small, look))
        ImGui::OpenPopup("##filter_options");
    ImGui::SetItemTooltip("%s", Tr("common.filter_tooltip"));
    if (ImGui::BeginPopup("##filter_options")) {
        for (size_t i = 0; i < options.size(); ++i) {
            const FilterOption& option = options[i];
            if (option.value == nullptr) continue;
            // The toggles share one label, so the index keeps their IDs apart; a skipped option
            // still uses up its index.
            ImGui::PushID(static_cast<int>(i));
            DrawKnobToggle("##filter_option", *option.value, KnobSize::Inline, 0.0f, option.defaultValue);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(Tr(option.labelKey));
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}
