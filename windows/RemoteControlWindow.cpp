/*
 * Draws the remote control window and edits CurrentRemoteControl in place as the user turns knobs,
 * picks presets or removes rows. The preset names are read from the folder when the window appears
 * and again before a mapping is added, while the port items are built anew from Ports on each
 * draw. New and changed program numbers go through LowestFreeProgram, so an edit made here does
 * not give two mappings the same number. The chosen port is written twice, to the saved settings
 * and to the engine's atomic.
 */
#include "windows/RemoteControlWindow.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <string>

#include "engine/runtime/EngineWords.h"
#include "formats/EditorState.h"
#include "formats/Presets.h"
#include "imgui.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerEffects.h"
#include "ui/Pickers.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"

std::vector<std::string> RemotePresetNames;
std::vector<FilteredPopupItem> RemotePresetItems;
std::vector<FilteredPopupItem> RemoteInputPortItems;

namespace {

// One mapping for each program number 0..127; a longer list could not have distinct numbers.
constexpr size_t kMaxMappings = 128;

// Uses the same test as the filter in BuildRemoteInputPortItems. Change both together, or the "no
// inputs" notice and the picker will disagree.
bool OffersInputs(const PortList& ports) {
    return std::any_of(ports.begin(), ports.end(),
                       [](const Port& port) { return port.available && port.enabled && port.IsInput(); });
}

void DrawInputPicker() {
    RemoteInputPortItems = BuildRemoteInputPortItems(Ports);
    const uint64_t current = CurrentRemoteControl.inputPortId;
    // The search goes by id, not by label. An id equal to kNoneItemValue finds the "None" item;
    // the id of a disabled or vanished port finds nothing, is shown as missing, and stays stored
    // until another choice is made.
    const auto found = std::find_if(RemoteInputPortItems.begin(), RemoteInputPortItems.end(),
                                    [current](const FilteredPopupItem& item) { return item.value == current; });
    const bool missing = found == RemoteInputPortItems.end();
    const std::string label = missing ? std::string(Tr("ports.missing")) : found->label;
    const PickerChoice chosen = DrawRemoteInputPortPicker(RemoteInputPortItems, label, missing);
    if (chosen.chosen) SetRemoteControlInputPort(chosen.value);
}

void DrawAddButton() {
    std::vector<RemoteControlMapping>& mappings = CurrentRemoteControl.mappings;
    ImGui::BeginDisabled(mappings.size() >= kMaxMappings);
    const std::string label = std::string(Tr("remote.add_mapping_label")) + "##add_remote_mapping";
    if (DrawKnobButton(label.c_str(), IconText(0xF055).c_str(), KnobSize::Small)) {
        // Lists the folder again first, because AddRemoteMapping takes the first name and that
        // preset may have come or gone since the window opened.
        RefreshRemotePresetItems();
        if (mappings.size() < kMaxMappings) (void)AddRemoteMapping(mappings, RemotePresetNames);
    }
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("remote.add_mapping_tooltip"));
}

void DrawMappings() {
    std::vector<RemoteControlMapping>& mappings = CurrentRemoteControl.mappings;
    // When the table opens, a style colour stays pushed until the PopStyleColor after EndTable;
    // the early return must not pop it.
    if (!BeginStyledTable("RemoteControlMappings", 2, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX))
        return;
    ImGui::TableSetupColumn(Tr("remote.program_index"), ImGuiTableColumnFlags_WidthFixed,
                            130.0f * ImGui::GetFontSize() / 16.0f);
    ImGui::TableSetupColumn(Tr("remote.route_preset"), ImGuiTableColumnFlags_WidthStretch);
    DrawTableHeaderRow();
    for (size_t i = 0; i < mappings.size();) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        // The knob works on a copy. Writing its value straight into the mapping would bypass the
        // check for duplicates in SetRemoteMappingProgram.
        double program = mappings[i].programIndex;
        KnobParams params;
        params.minimum = 0.0;
        params.maximum = 127.0;
        params.integer = true;
        params.format = "%d";
        params.diameter = ImGui::GetFrameHeight();
        params.defaultValue = 0.0;
        // The number itself: the mapping table is read by it, and a bare arc does not tell 0 from 1.
        params.valueText = true;
        if (DrawKnob("##program_index", program, params)) SetRemoteMappingProgram(mappings, i, program);

        ImGui::TableNextColumn();
        // Only remembered here: mappings[i] is still needed by the picker and the preset text
        // below, so the erase waits until the row is finished.
        const bool remove = DrawKnobButton("##remove_mapping", IconText(0xF1F8).c_str(), KnobSize::Inline);
        ImGui::SetItemTooltip("%s", Tr("remote.remove_mapping"));
        ImGui::SameLine();
        DrawRemoteRoutesPresetPicker(i, mappings[i], RemotePresetItems, &RefreshRemotePresetItems);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        const std::string current =
            mappings[i].presetName.empty() ? std::string(Tr("common.none")) : mappings[i].presetName;
        DrawElidedText(current);
        ImGui::PopID();
        // The next mapping moves up into this row and is drawn in the same frame.
        if (remove)
            mappings.erase(mappings.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    ImGui::EndTable();
    ImGui::PopStyleColor();
}

void DrawRemoteControlContents() {
    if (ImGui::IsWindowAppearing()) RefreshRemotePresetItems();
    DrawTitleBarHelpIcon("window.remote_control_help");
    DrawInputPicker();
    ImGui::SameLine();
    DrawAddButton();
    DrawSpacedSeparator();
    if (ImGui::BeginChild("RemoteControlContent", ImVec2(0, 0), 0, ImGuiWindowFlags_NoBackground)) {
        if (!OffersInputs(Ports)) ImGui::TextDisabled("%s", Tr("routing.no_inputs_available"));
        // Existing mappings stay listed even when no preset is found, so they can still be
        // renumbered or removed.
        const bool listed = !RemotePresetNames.empty() || !CurrentRemoteControl.mappings.empty();
        if (RemotePresetNames.empty()) ImGui::TextWrapped("%s", Tr("routing.no_presets_available"));
        if (listed) DrawMappings();
    }
    // ImGui wants EndChild after every BeginChild, even one that returned false, so it stands
    // outside the block.
    ImGui::EndChild();
}

}  // namespace

void SetRemoteControlInputPort(uint64_t portId) {
    CurrentRemoteControl.inputPortId = portId;
    // Relaxed order makes only the id itself atomic; a reader must not conclude from it that other
    // settings are already visible.
    RemoteControlInputPortId.store(portId, std::memory_order_relaxed);
}

void RefreshRemotePresetItems() {
    // A folder that cannot be listed offers no presets.
    if (!ListRoutesPresetNames(GetAppDataFolder(), RemotePresetNames)) RemotePresetNames.clear();
    // By name, as the folder listing of the system the presets come from gives them: the order of
    // this folder listing is arbitrary, and Add takes the first name.
    std::sort(RemotePresetNames.begin(), RemotePresetNames.end());
    RemotePresetItems.clear();
    RemotePresetItems.push_back({Tr("common.none"), kNoneItemValue});
    // All presets share the value 0, so a choice can be told apart by its label only.
    for (const std::string& name : RemotePresetNames) RemotePresetItems.push_back({name, 0});
}

std::vector<FilteredPopupItem> BuildRemoteInputPortItems(const PortList& ports) {
    std::vector<FilteredPopupItem> items;
    items.push_back({Tr("common.none"), kNoneItemValue});
    for (const Port& port : ports) {
        if (!port.available || !port.enabled || !port.IsInput()) continue;
        const std::string label = !port.customName.empty()                   ? port.customName
                                  : port.uniqueId == kOnScreenKeyboardPortId ? std::string(Tr("ports.virtual_keyboard"))
                                                                             : port.name;
        items.push_back({label, port.uniqueId});
    }
    return items;
}

// Numbers outside 0..127 are passed over, since bitset::set would throw for them. With programs 0,
// 1 and 3 the result is 2; with `skip` = 1 it is 1. The default `skip` matches no index.
int LowestFreeProgram(const std::vector<RemoteControlMapping>& mappings, size_t skip) {
    std::bitset<128> used;
    for (size_t i = 0; i < mappings.size(); ++i) {
        const int32_t program = mappings[i].programIndex;
        if (i != skip && program >= 0 && program < 128) used.set(static_cast<size_t>(program));
    }
    for (int p = 0; p < 128; ++p)
        if (!used.test(static_cast<size_t>(p))) return p;
    return -1;
}

bool AddRemoteMapping(std::vector<RemoteControlMapping>& mappings, const std::vector<std::string>& presetNames) {
    const int program = LowestFreeProgram(mappings);
    // The empty test also guards the front() call below.
    if (program < 0 || presetNames.empty()) return false;
    mappings.push_back({program, presetNames.front()});
    return true;
}

void SetRemoteMappingProgram(std::vector<RemoteControlMapping>& mappings, size_t index, double value) {
    if (index >= mappings.size()) return;
    // NaN is caught first because clamp would let it through and its conversion to an integer is
    // undefined. 3.9 becomes 3, -2 becomes 0 and 200 becomes 127.
    const double truncated = std::isnan(value) ? 0.0 : std::trunc(value);
    const auto program = static_cast<int32_t>(std::clamp(truncated, 0.0, 127.0));
    bool taken = false;
    for (size_t i = 0; i < mappings.size(); ++i)
        if (i != index && mappings[i].programIndex == program) taken = true;
    if (!taken) {
        mappings[index].programIndex = program;
        return;
    }
    // Leaving out the edited mapping frees its own number too. With programs 0, 1 and 5, turning
    // the third to 1 gives 2; with 0, 1 and 2 the same edit leaves it at 2.
    const int free = LowestFreeProgram(mappings, index);
    if (free >= 0) mappings[index].programIndex = free;
}

void DrawRemoteControlWindow() {
    DrawMainPartWindow(CurrentEditorState.remoteControlVisible, 0xF11B, "menu.remote_control", "remote_control",
                       &DrawRemoteControlContents);
}
