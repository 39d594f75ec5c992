// Stand-in for the shared filter-options button until it lands; removed then.
#pragma once

#include <string_view>
#include <vector>

#include "app/locale/Localisation.h"
#include "imgui.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"

struct TemporaryFilterOption {
    std::string_view labelKey;
    // Must be non-null and stay valid through the draw call, which reads it and edits it in place.
    bool* value = nullptr;
    bool defaultValue = false;
};

inline void DrawTemporaryFilterOptions(const char* id, const std::vector<TemporaryFilterOption>& options) {
    ImGui::PushID(id);
    bool any = false;
    // Once one option differs the rest are not read; an empty list leaves the accent off.
    for (const TemporaryFilterOption& option : options) any = any || *option.value != option.defaultValue;
    KnobButtonLook look;
    look.useIconColor = any;
    look.iconColor = ThemePalette[Accent];
    const std::string glyph = IconText(0xF0B0);
    // Opened at the same ID level as the BeginPopup below, before an option's index is pushed, so
    // both calls name the same popup.
    if (DrawKnobButton(Tr("common.filter"), glyph.c_str(), KnobSize::Small, look)) ImGui::OpenPopup("##filter_options");
    ImGui::SetItemTooltip("%s", Tr("common.filter_tooltip"));
    if (ImGui::BeginPopup("##filter_options")) {
        for (size_t i = 0; i < options.size(); ++i) {
            // Gives each toggle its own ID, since they all carry the same label.
            ImGui::PushID(static_cast<int>(i));
            (void)DrawKnobToggle("##filter_option", *options[i].value, KnobSize::Inline, 0.0f, options[i].defaultValue);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(Tr(options[i].labelKey));
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}
