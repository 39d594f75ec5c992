/*
 * Both popups run one shared body, which edits a global string in place and closes itself on Save.
 * The port popup only reports the press and leaves the text for its caller to read, while the
 * route popup copies its text into the route.
 */
#include "ui/RenamePopups.h"

#include "imgui.h"
#include "imgui_stdlib.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"

std::string RenamePortPopupText;
std::string RenameRoutePopupText;

namespace {

// The popup's field and Save button; true when Save was pressed (the popup is then closing).
bool DrawRenameBody(const char* fieldId, std::string& text, std::string_view tooltipKey) {
    // Focus is asked for in the first frame only; repeating it each frame would keep pulling it
    // back to the field.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText(fieldId, &text);
    const std::string save = std::string(Tr("common.save")) + "##rename_save";
    const bool pressed = DrawKnobButton(save.c_str(), IconText(0xF0C7).c_str(), KnobSize::Small);
    if (!tooltipKey.empty()) ImGui::SetItemTooltip("%s", Tr(tooltipKey));
    if (pressed) ImGui::CloseCurrentPopup();
    return pressed;
}

}  // namespace

bool DrawRenamePortPopup(const char* popupId, std::string_view tooltipKey) {
    if (!ImGui::BeginPopup(popupId)) return false;
    const bool saved = DrawRenameBody("##new_port_name", RenamePortPopupText, tooltipKey);
    ImGui::EndPopup();
    return saved;
}

void DrawRenameRoutePopup(const char* popupId, Route& route, std::string_view tooltipKey) {
    if (!ImGui::BeginPopup(popupId)) return;
    // Closing the popup any other way leaves route.name as it was.
    if (DrawRenameBody("##new_route_name", RenameRoutePopupText, tooltipKey)) route.name = RenameRoutePopupText;
    ImGui::EndPopup();
}
