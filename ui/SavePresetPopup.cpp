#include "ui/SavePresetPopup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/Log.h"
#include "app/Services.h"
#include "app/locale/Localisation.h"
#include "formats/RoutesPresets.h"
#include "imgui.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerItems.h"
#include "ui/PresetIcons.h"
#include "ui/SelectionPopup.h"

char ArpeggiatorPresetName[128] = {};
char ModifiersPresetName[128] = {};
char RoutePresetName[128] = {};
char RoutesPresetName[128] = {};
bool ArpeggiatorPresetListStale = true;
bool ModifierPresetListStale = true;
bool RoutePresetListStale = true;

std::string SanitizePresetGroup(std::string_view group) {
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!group.empty() && space(group.front())) group.remove_prefix(1);
    while (!group.empty() && space(group.back())) group.remove_suffix(1);
    const bool control = std::any_of(group.begin(), group.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (group.empty() || control) return "Default";
    return std::string(group);
}

void RunPresetSave(const SavePresetInstance& instance) {
    const std::string name = instance.nameBuffer != nullptr ? std::string(instance.nameBuffer) : std::string();
    std::string error;
    if (instance.save && !instance.save(name, error))
        LogError("Could not save the preset \"" + name + "\": " + (error.empty() ? "unknown error" : error));
    if (instance.afterSave) instance.afterSave();
}

void DrawSavePresetPopup(const char* popupId, SavePresetPopupState& state, const SavePresetInstance& instance,
                         std::string_view saveTooltipKey) {
    const bool open = instance.modalOpen != nullptr ? ImGui::BeginPopupModal(popupId, instance.modalOpen)
                                                    : ImGui::BeginPopup(popupId);
    if (!open) return;
    PresetMetadata& metadata = PendingPresetMetadata(instance.kind);
    const bool appearing = ImGui::IsWindowAppearing();
    if (appearing) {
        ImGui::SetKeyboardFocusHere();
        const std::string group = SanitizePresetGroup(metadata.group);
        CopyToNameBuffer(state.groupEdit, group);
    }
    if (instance.nameBuffer != nullptr) ImGui::InputText(instance.nameFieldId, instance.nameBuffer, 128);

    ImGui::PushID("preset_group_picker");
    const std::string groupCaption = SanitizePresetGroup(state.groupEdit);
    if (DrawKnobButton((groupCaption + "##preset_group").c_str(), IconText(0xF07B).c_str(), KnobSize::Small))
        ImGui::OpenPopup("##preset_group_popup");
    ImGui::SetItemTooltip("%s", Tr("preset.group_tooltip"));
    if (ImGui::BeginPopup("##preset_group_popup")) {
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(240.0f * ImGui::GetFontSize() / 16.0f);
        ImGui::InputText("##preset_group_name", state.groupEdit, sizeof state.groupEdit);
        ImGui::SameLine();
        if (DrawKnobButton("##preset_group_done", IconText(0xF00C).c_str(), KnobSize::Inline))
            ImGui::CloseCurrentPopup();
        ImGui::SetItemTooltip("%s", Tr("preset.group_done_tooltip"));
        ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::SameLine();

    const std::vector<FilteredPopupItem> icons = BuildPresetIconItems();
    const size_t iconIndex = PresetIconIndex(metadata.icon);
    const std::string glyph = IconText(PresetIconTable[iconIndex].codePoint);
    const std::string caption = Tr("preset.icon_label");
    FilteredPopupArgs args;
    args.id = "preset_icon_picker";
    args.iconGlyph = glyph.c_str();
    args.iconOverride = glyph;
    args.labelKey = "preset.icon_tooltip";
    args.caption = caption;
    args.currentLabel = icons[iconIndex].label;
    args.emptyKey = "common.no_matches";
    args.filterBuffer = state.iconFilter;
    args.filterBufferSize = sizeof state.iconFilter;
    args.knobSize = KnobSize::Small;
    DrawFilteredPopup(args, icons, {}, [&metadata](const FilteredPopupItem& item) {
        if (item.value < PresetIconTable.size()) metadata.icon = PresetIconTable[item.value].name;
    });
    ImGui::SameLine();

    ImGui::PushID("preset_color_picker");
    KnobButtonLook look;
    look.iconColor = ImVec4(metadata.color[0], metadata.color[1], metadata.color[2], 1.0f);
    look.useIconColor = true;
    if (DrawKnobButton((std::string(Tr("preset.color_label")) + "##preset_color").c_str(), IconText(0xF53F).c_str(),
                       KnobSize::Small, look))
        ImGui::OpenPopup("##preset_color_picker_popup");
    ImGui::SetItemTooltip("%s", Tr("preset.color_tooltip"));
    if (ImGui::BeginPopup("##preset_color_picker_popup")) {
        float color[4] = {metadata.color[0], metadata.color[1], metadata.color[2], 1.0f};
        if (ImGui::ColorPicker4("##preset_color", color,
                                ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSmallPreview |
                                    ImGuiColorEditFlags_NoSidePreview))
            metadata.color = {color[0], color[1], color[2]};
        ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::SameLine();

    metadata.group = SanitizePresetGroup(state.groupEdit);

    if (DrawKnobButton((std::string(Tr("common.save")) + "##preset_save").c_str(), IconText(0xF0C7).c_str(),
                       KnobSize::Small)) {
        RunPresetSave(instance);
        ImGui::CloseCurrentPopup();
    }
    if (!saveTooltipKey.empty()) ImGui::SetItemTooltip("%s", Tr(saveTooltipKey));
    ImGui::EndPopup();
}

void DrawArpeggiatorSavePresetPopup(const char* popupId, const Korvane::ArpeggiatorSettings& settings) {
    static SavePresetPopupState state;
    SavePresetInstance instance;
    instance.kind = PresetKind::Arpeggiator;
    instance.nameFieldId = "###new_arpeggiator_preset_name";
    instance.nameBuffer = ArpeggiatorPresetName;
    instance.save = [&settings](std::string_view name, std::string& error) {
        return SaveArpeggiatorPreset(GetAppDataFolder(), name, settings, &error);
    };
    instance.afterSave = [] { ArpeggiatorPresetListStale = true; };
    DrawSavePresetPopup(popupId, state, instance, "processor.save_preset_tooltip");
}

void DrawModifiersSavePresetPopup(const char* popupId, const std::vector<Korvane::Modifier>& chain) {
    static SavePresetPopupState state;
    SavePresetInstance instance;
    instance.kind = PresetKind::Modifiers;
    instance.nameFieldId = "###new_modifiers_preset_name";
    instance.nameBuffer = ModifiersPresetName;
    instance.save = [&chain](std::string_view name, std::string& error) {
        return SaveModifiersPreset(GetAppDataFolder(), name, chain, &error);
    };
    instance.afterSave = [] { ModifierPresetListStale = true; };
    DrawSavePresetPopup(popupId, state, instance, "common.save_tooltip");
}

void DrawRouteSavePresetPopup(const char* popupId, const Route& route) {
    static SavePresetPopupState state;
    SavePresetInstance instance;
    instance.kind = PresetKind::Route;
    instance.nameFieldId = "###new_route_preset_name";
    instance.nameBuffer = RoutePresetName;
    instance.save = [&route](std::string_view name, std::string& error) {
        return SaveRoutePreset(GetAppDataFolder(), name, route, &error);
    };
    instance.afterSave = [] { RoutePresetListStale = true; };
    DrawSavePresetPopup(popupId, state, instance, "common.save_tooltip");
}
