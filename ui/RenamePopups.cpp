#include "ui/RenamePopups.h"

#include "app/Services.h"
#include "app/locale/Localisation.h"
#include "formats/PortConfig.h"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "midi/Loopbacks.h"
#include "midi/Ports.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"

std::string RenamePortPopupText;
std::string RenameRoutePopupText;

bool IsInternalLoopback(const Port& port) {
    return port.loopbackIndex >= 0 || port.endpointName.starts_with(Midi::kLoopbackNamePrefix);
}

bool ApplyPortRename(std::vector<Port>& ports, Port& port, const std::string& name) {
    const int32_t loopback = port.loopbackIndex;
    const bool internal = IsInternalLoopback(port);
    if (loopback >= 0) {
        for (Port& other : ports)
            if (other.loopbackIndex == loopback) other.customName = name;
    }
    port.customName = name;
    return internal;
}

void SavePortRename(Port& port, const std::string& name) {
    if (ApplyPortRename(Ports, port, name)) Midi::SyncLoopbackEndpoints();
    (void)SavePortConfig(GetAppDataFolder());
}

namespace {

// The popup's field and Save button; true when Save was pressed (the popup is then closing).
bool DrawRenameBody(const char* fieldId, std::string& text, std::string_view tooltipKey) {
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText(fieldId, &text);
    const std::string save = std::string(Tr("common.save")) + "##rename_save";
    const bool pressed = DrawKnobButton(save.c_str(), IconText(0xF0C7).c_str(), KnobSize::Small);
    if (!tooltipKey.empty()) ImGui::SetItemTooltip("%s", Tr(tooltipKey));
    if (pressed) ImGui::CloseCurrentPopup();
    return pressed;
}

}  // namespace

void DrawRenamePortPopup(const char* popupId, Port& port, std::string_view tooltipKey) {
    if (!ImGui::BeginPopup(popupId)) return;
    if (DrawRenameBody("##new_port_name", RenamePortPopupText, tooltipKey)) {
        const std::string name = RenamePortPopupText;
        SavePortRename(port, name);
    }
    ImGui::EndPopup();
}

void DrawRenameRoutePopup(const char* popupId, Route& route, std::string_view tooltipKey) {
    if (!ImGui::BeginPopup(popupId)) return;
    if (DrawRenameBody("##new_route_name", RenameRoutePopupText, tooltipKey)) route.name = RenameRoutePopupText;
    ImGui::EndPopup();
}
