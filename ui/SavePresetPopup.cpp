/*
 * Draws a preset-saving popup whose icon and colour controls write straight into the pending
 * metadata of one preset kind, and returns a request that is filled in the frame Save is clicked.
 * The group takes a detour: it is typed into a buffer of the popup state, loaded from the metadata
 * when the popup appears and written back sanitized while it is open. The editor functions wrap
 * the same drawing code, each with its own static state and global name buffer.
 */
#include "ui/SavePresetPopup.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerItems.h"
#include "ui/PresetIcons.h"
#include "ui/SelectionPopup.h"

char ArpeggiatorPresetName[128] = {};
char ModifiersPresetName[128] = {};
char RoutePresetName[128] = {};
char RoutesPresetName[128] = {};

std::string SanitizePresetGroup(std::string_view group) {
    // The cast is needed because std::isspace is undefined for negative values, which bytes from
    // 0x80 become where char is signed.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!group.empty() && space(group.front())) group.remove_prefix(1);
    while (!group.empty() && space(group.back())) group.remove_suffix(1);
    // Checked after trimming, so "\tLeads\n" still gives "Leads", while a tab inside, as in
    // "Lead\tPads", gives "Default".
    const bool control = std::any_of(group.begin(), group.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    if (group.empty() || control) return "Default";
    return std::string(group);
}

PresetSaveRequest DrawSavePresetPopup(const char* popupId, SavePresetPopupState& state,
                                      const SavePresetInstance& instance, std::string_view saveTooltipKey) {
    PresetSaveRequest request;
    const bool open = instance.modalOpen != nullptr ? ImGui::BeginPopupModal(popupId, instance.modalOpen)
                                                    : ImGui::BeginPopup(popupId);
    if (!open) return request;
    // A reference, so icon and colour choices land in the pending metadata at once; closing the
    // popup without Save does not undo them here.
    PresetMetadata& metadata = PendingPresetMetadata(instance.kind);
    const bool appearing = ImGui::IsWindowAppearing();
    if (appearing) {
        ImGui::SetKeyboardFocusHere();
        const std::string group = SanitizePresetGroup(metadata.group);
        // Has to come before the write-back further down, which would otherwise replace the
        // metadata's group with text left from an earlier opening.
        CopyToNameBuffer(state.groupEdit, group);
    }
    if (instance.nameBuffer != nullptr) ImGui::InputText(instance.nameFieldId, instance.nameBuffer, 128);

    // The opener and the nested popup must share this id scope, since OpenPopup and BeginPopup
    // match on the id computed from the stack.
    ImGui::PushID("preset_group_picker");
    // The button shows the group as it would be saved: a blank field reads "Default" here while
    // the field itself stays blank.
    const std::string groupCaption = SanitizePresetGroup(state.groupEdit);
    if (DrawKnobButton((groupCaption + "##preset_group").c_str(), IconText(0xF07B).c_str(), KnobSize::Small))
        ImGui::OpenPopup("##preset_group_popup");
    ImGui::SetItemTooltip("%s", Tr("preset.group_tooltip"));
    if (ImGui::BeginPopup("##preset_group_popup")) {
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        // Scales with the font: 240 pixels at size 16, 300 at size 20.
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
    // The same index is used for PresetIconTable and for the picker items, so both must keep the
    // same order.
    const size_t iconIndex = PresetIconIndex(metadata.icon);
    const std::string glyph = IconText(PresetIconTable[iconIndex].codePoint);
    const std::string caption = Tr("preset.icon_label");
    FilteredPopupArgs args =
        KnobOpenerArgs("preset_icon_picker", glyph, "preset.icon_tooltip", KnobSize::Small, true, state.iconFilter);
    args.iconOverride = glyph;
    args.caption = caption;
    args.currentLabel = icons[iconIndex].label;
    DrawFilteredPopup(args, icons, {}, [&metadata](const FilteredPopupItem& item) {
        // The choice is stored as the icon's name, not its position; a value beyond the table is
        // ignored.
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
        // The picker works on four floats, so alpha is fixed at 1 and dropped when the colour is
        // copied back.
        float color[4] = {metadata.color[0], metadata.color[1], metadata.color[2], 1.0f};
        if (ImGui::ColorPicker4(
                "##preset_color", color,
                ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoSidePreview))
            metadata.color = {color[0], color[1], color[2]};
        ImGui::EndPopup();
    }
    ImGui::PopID();
    ImGui::SameLine();

    // Runs before the Save button, so the metadata already holds the current group when the
    // request is returned: "  Bass " is stored as "Bass".
    metadata.group = SanitizePresetGroup(state.groupEdit);

    if (DrawKnobButton((std::string(Tr("common.save")) + "##preset_save").c_str(), IconText(0xF0C7).c_str(),
                       KnobSize::Small)) {
        request.requested = true;
        // Copies the text, so the request does not depend on the buffer afterwards. Without a name
        // buffer the request still goes out, with an empty name.
        request.name = instance.nameBuffer != nullptr ? std::string(instance.nameBuffer) : std::string();
        ImGui::CloseCurrentPopup();
    }
    if (!saveTooltipKey.empty()) ImGui::SetItemTooltip("%s", Tr(saveTooltipKey));
    ImGui::EndPopup();
    return request;
}

namespace {

// The popups of the editors that own a kind: plain popups.
PresetSaveRequest DrawEditorSavePresetPopup(const char* popupId, SavePresetPopupState& state, PresetKind kind,
                                            const char* nameFieldId, char* nameBuffer,
                                            std::string_view saveTooltipKey) {
    // modalOpen keeps its null default, which selects the ordinary popup.
    SavePresetInstance instance;
    instance.kind = kind;
    instance.nameFieldId = nameFieldId;
    instance.nameBuffer = nameBuffer;
    return DrawSavePresetPopup(popupId, state, instance, saveTooltipKey);
}

}  // namespace

PresetSaveRequest DrawArpeggiatorSavePresetPopup(const char* popupId) {
    // Static, because the typed group and the icon filter must outlive the frame.
    static SavePresetPopupState state;
    return DrawEditorSavePresetPopup(popupId, state, PresetKind::Arpeggiator, "###new_arpeggiator_preset_name",
                                     ArpeggiatorPresetName, "processor.save_preset_tooltip");
}

PresetSaveRequest DrawModifiersSavePresetPopup(const char* popupId) {
    static SavePresetPopupState state;
    return DrawEditorSavePresetPopup(popupId, state, PresetKind::Modifiers, "###new_modifiers_preset_name",
                                     ModifiersPresetName, "common.save_tooltip");
}

PresetSaveRequest DrawRouteSavePresetPopup(const char* popupId) {
    static SavePresetPopupState state;
    return DrawEditorSavePresetPopup(popupId, state, PresetKind::Route, "###new_route_preset_name", RoutePresetName,
                                     "common.save_tooltip");
}
