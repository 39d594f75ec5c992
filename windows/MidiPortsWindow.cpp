/*
 * Draws the port list as a filtered table and carries out the changes made in its rows. The
 * toolbar and name field set the filters, PortRowVisible picks the matching indices from Ports,
 * and a list clipper has DrawPortRow draw the rows in view. A rename is applied while its row is
 * drawn, since it leaves the list's size alone, whereas a removal is noted and carried out after
 * the table has ended. Toggles, renames and removals then go through the connection or loopback
 * update and the saving of the port configuration.
 */
#include "windows/MidiPortsWindow.h"

#include <optional>
#include <vector>

#include "formats/PortConfig.h"
#include "imgui.h"
#include "midibackend/Connections.h"
#include "midibackend/Loopbacks.h"
#include "midibackend/Ports.h"
#include "services/Log.h"
#include "services/Services.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/FilterOptions.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/RenamePopups.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"

// Holds at most 127 bytes of text plus the closing zero, which the string_view built from it in
// DrawMidiPortsWindow relies on.
char PortNameFilter[128] = {};

namespace {

// Bytes outside 'A' to 'Z' pass through unchanged, so the bytes of a multi-byte UTF-8 character
// are never altered.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A port whose direction is none of the three has no filter of its own and is shown whatever the
// flags say.
bool DirectionShown(PortDirection direction, const EditorState& state) {
    switch (direction) {
        case PortDirection::Bidirectional:
            return state.showBidirectionalPorts;
        case PortDirection::Input:
            return state.showInputPorts;
        case PortDirection::Output:
            return state.showOutputPorts;
        default:
            return true;
    }
}

// Marks both the loopback type line and the bidirectional direction icon.
constexpr ImVec4 kLoopbackColor(193.0f / 255.0f, 85.0f / 255.0f, 1.0f, 1.0f);

void SavePorts() { (void)SavePortConfig(GetAppDataFolder()); }

// The port whose rename popup is open: its row is drawn even out of view, so the popup stays.
std::optional<uint64_t> RenamingPort;

struct DirectionMark {
    uint32_t glyph;
    ImVec4 color;
    const char* tooltipKey;
};

// The colours are read from ThemePalette at each call, so a changed palette shows at the next
// draw. The tooltip is a localisation key, translated by the caller.
DirectionMark MarkOf(PortDirection direction) {
    switch (direction) {
        case PortDirection::Input:
            return {0xF090, ThemePalette[Success], "ports.direction_input"};
        case PortDirection::Output:
            return {0xF08B, ThemePalette[Info], "ports.direction_output"};
        case PortDirection::Bidirectional:
            return {0xF07E, kLoopbackColor, "ports.direction_bidirectional"};
        default:
            return {0xF059, ThemePalette[Error], "ports.direction_unknown"};
    }
}

// One row; a remove press leaves its id in removeRequest.
void DrawPortRow(Port& port, std::optional<uint64_t>& removeRequest) {
    // Puts the port's id on the ImGui id stack, so fixed labels such as "##port_rename" stay
    // distinct from row to row. PopID at the end must match it.
    ImGui::PushID(static_cast<int>(port.uniqueId));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const bool internal = IsInternalLoopback(port);
    // Internal loopbacks and the on-screen keyboard cannot be switched here; their toggle is drawn
    // disabled.
    const bool fixed = internal || port.uniqueId == kOnScreenKeyboardPortId;

    const std::string toggleId = "##checkbox_ " + std::to_string(port.uniqueId);
    ImGui::BeginDisabled(fixed);
    const bool toggled = DrawKnobToggle(toggleId.c_str(), port.enabled, KnobSize::Inline, 0.0f, false);
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("ports.enable"));
    if (toggled && !fixed) {
        Midi::UpdateConnections();
        SavePorts();
    }

    ImGui::SameLine(0.0f, spacing);
    // ImGui takes the id from "###" onwards, so the popup keeps its identity when the translated
    // title changes.
    const std::string popupName = std::string(Tr("popup.rename_port")) + "###rename_port";
    if (DrawKnobButton("##port_rename", IconText(0xF304).c_str(), KnobSize::Inline)) {
        // The prefill is set once, on opening; setting it in each frame would overwrite what the
        // user types.
        ImGui::OpenPopup(popupName.c_str());
        RenamePortPopupText = PortRenamePrefill(port);
        RenamingPort = port.uniqueId;
    }
    ImGui::SetItemTooltip("%s", Tr("ports.rename"));
    // The popup belongs to this row's id scope and has to be submitted in each frame to stay open,
    // which is why the row being renamed must be drawn even when scrolled away.
    if (DrawRenamePortPopup(popupName.c_str(), {})) SavePortRename(port, RenamePortPopupText);
    // Asked after the popup was drawn, so any way of closing it, saved or not, releases the row.
    // The id comparison keeps other rows from clearing the mark.
    if (RenamingPort == port.uniqueId && !ImGui::IsPopupOpen(popupName.c_str())) RenamingPort.reset();

    ImGui::SameLine(0.0f, spacing);
    ImGui::BeginDisabled(port.available);
    // Only noted here: erasing now would leave port dangling and shift the indices the remaining
    // rows use.
    if (DrawKnobButton("##port_remove", IconText(0xF1F8).c_str(), KnobSize::Inline)) removeRequest = port.uniqueId;
    ImGui::EndDisabled();
    if (!port.available) ImGui::SetItemTooltip("%s", Tr("ports.remove_unavailable"));

    ImGui::TableNextColumn();
    const DirectionMark mark = MarkOf(port.direction);
    ImGui::TextColored(mark.color, "%s", IconText(mark.glyph).c_str());
    ImGui::SetItemTooltip("%s", Tr(mark.tooltipKey));
    ImGui::SameLine();
    // The matching pop below tests the same flag, so nothing between the two may change
    // port.available.
    if (!port.available) ImGui::PushStyleColor(ImGuiCol_Text, ThemePalette[Warning]);
    ImGui::TextUnformatted(TrFormat("ports.endpoint", port.endpointName).c_str());
    ReportDrawnArea("##endpoint", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (!port.available) ImGui::PopStyleColor();
    if (port.customName.empty())
        ImGui::TextUnformatted(TrFormat("ports.port", port.name).c_str());
    else
        ImGui::TextUnformatted(TrFormat("ports.port_custom", port.name, port.customName).c_str());
    if (internal) {
        ImGui::TextColored(kLoopbackColor, "%s",
                           TrFormat("ports.type", std::string(Tr("ports.type_internal_loopback"))).c_str());
    } else {
        ImGui::TextUnformatted(TrFormat("ports.type", std::string(Tr("ports.type_external"))).c_str());
    }
    ImGui::PopID();
}

}  // namespace

// The prefix also catches a loopback port that has no index, for which loopbackIndex is negative.
bool IsInternalLoopback(const Port& port) {
    return port.loopbackIndex >= 0 || port.endpointName.starts_with(Midi::kLoopbackNamePrefix);
}

bool ApplyPortRename(std::vector<Port>& ports, Port& port, const std::string& name) {
    const int32_t loopback = port.loopbackIndex;
    const bool internal = IsInternalLoopback(port);
    // Without this test, renaming a port with a negative index would rename every other port that
    // has the same negative index.
    if (loopback >= 0) {
        for (Port& other : ports)
            if (other.loopbackIndex == loopback) other.customName = name;
    }
    // Covers a port without a loopback index, and one that is not an element of ports.
    port.customName = name;
    return internal;
}

// The new name must be in Ports before the endpoints are synchronised. Saving comes last, after
// any refusal has been handled.
void SavePortRename(Port& port, const std::string& name) {
    if (ApplyPortRename(Ports, port, name)) ReportRefusedLoopbackRenames(Midi::SyncLoopbackEndpoints());
    SavePorts();
}

void ReportRefusedLoopbackRenames(const std::vector<Midi::LoopbackRenameRefusal>& refused) {
    for (const Midi::LoopbackRenameRefusal& rename : refused) {
        const MidiServices::LoopbackResult& reason = rename.reason;
        // A too-long refusal that carries no limit falls through to the general message, since
        // there would be no number to put in the text.
        if (reason.errorCode == MidiServices::kLoopbackNameTooLong && reason.nameLimit > 0)
            LogWarning(TrFormat("ports.loopback_name_too_long", rename.oldName, uint64_t{reason.nameLimit}));
        else if (reason.errorCode == MidiServices::kLoopbackNameTaken)
            LogWarning(TrFormat("ports.loopback_name_taken", rename.oldName, rename.newName));
        else
            LogWarning(TrFormat("ports.loopback_rename_refused", rename.oldName, reason.errorText));
    }
}

// Tries each start at which part still fits. With "USB Midi" and "mid" those are 0 to 5, and the
// match is found at 4. An empty part matches any text.
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    if (part.size() > text.size()) return false;
    for (size_t start = 0; start + part.size() <= text.size(); ++start) {
        size_t i = 0;
        while (i < part.size() && FoldAscii(text[start + i]) == FoldAscii(part[i])) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

// The filters add up: a row must pass every one of them. The name filter is satisfied by a match
// in any one of the endpoint name, port name or custom name.
bool PortRowVisible(const Port& port, const EditorState& state, std::string_view nameFilter) {
    if (!DirectionShown(port.direction, state)) return false;
    if (state.hideUnavailablePorts && !port.available) return false;
    if (state.showEnabledPortsOnly && !port.enabled) return false;
    if (nameFilter.empty()) return true;
    return ContainsIgnoringAsciiCase(port.endpointName, nameFilter) ||
           ContainsIgnoringAsciiCase(port.name, nameFilter) || ContainsIgnoringAsciiCase(port.customName, nameFilter);
}

std::string PortRenamePrefill(const Port& port) {
    if (!port.customName.empty()) return port.customName;
    if (port.uniqueId == kOnScreenKeyboardPortId) return Tr("ports.virtual_keyboard");
    return port.name;
}

// The remaining ports keep their order but move up, so indices, references and pointers into the
// list must not be used after a true result.
bool EraseUnavailablePorts(std::vector<Port>& ports) {
    return std::erase_if(ports, [](const Port& port) { return !port.available; }) > 0;
}

// Availability is tested again along with the id, so a port that is available by now is kept even
// if its removal was requested.
bool EraseUnavailablePort(std::vector<Port>& ports, uint64_t uniqueId) {
    return std::erase_if(ports, [uniqueId](const Port& port) { return port.uniqueId == uniqueId && !port.available; }) >
           0;
}

void ClearUnavailablePorts() {
    // Saves only when something was erased, so an unchanged list does not rewrite the
    // configuration.
    if (EraseUnavailablePorts(Ports)) SavePorts();
    Midi::UpdateConnections();
}

void RemoveUnavailablePort(uint64_t uniqueId) {
    if (EraseUnavailablePort(Ports, uniqueId)) SavePorts();
    Midi::UpdateConnections();
}

void DrawMidiPortsWindow() {
    EditorState& state = CurrentEditorState;
    if (!state.portsVisible) return;
    const std::string title = FitTitleBeforeHelpIcon(IconText(0xF1E6) + "  " + Tr("window.midi_ports"), "midi_ports");
    SetNextWindowDefaultPlacement(LayoutPart::Side, title);
    // Begin returns false when the window is collapsed or out of view; End is still required then,
    // unlike with the main menu bar.
    if (!ImGui::Begin(title.c_str(), &state.portsVisible)) {
        ImGui::End();
        return;
    }
    DrawTitleBarHelpIcon("window.midi_ports_help");

    const std::string clearLabel = std::string(Tr("ports.clear_unavailable_label")) + "##clear_unavailable";
    // Before any row is drawn: nothing below holds a port across the erase.
    if (DrawKnobButton(clearLabel.c_str(), IconText(0xF1F8).c_str(), KnobSize::Small)) ClearUnavailablePorts();
    ImGui::SetItemTooltip("%s", Tr("ports.clear_unavailable"));
    ImGui::SameLine(0.0f, ImGui::GetStyle().ItemSpacing.x);
    // The options point straight at the editor state's flags, the same ones PortRowVisible reads
    // further down.
    const FilterOption options[] = {
        {"ports.filter_inputs", &state.showInputPorts, true},
        {"ports.filter_outputs", &state.showOutputPorts, true},
        {"ports.filter_bidirectional", &state.showBidirectionalPorts, true},
        {"ports.hide_unavailable", &state.hideUnavailablePorts, false},
        {"ports.show_enabled_only", &state.showEnabledPortsOnly, false},
    };
    DrawFilterOptions("ports_filter", options);

    DrawSpacedSeparator();
    ImGui::SetNextItemWidth(-1.0f);
    ImGui::InputTextWithHint("##port_filter", Tr("ports.filter"), PortNameFilter, sizeof PortNameFilter);

    // A child region of its own lets the list scroll while the toolbar and name field stay in
    // place. EndChild is called whether or not the table was begun.
    ImGui::BeginChild("PortsContent", ImVec2(0.0f, 0.0f), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
    std::optional<uint64_t> removeRequest;
    if (BeginStyledTable("MIDI Ports", 2, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        // Room for the row's three square controls, the two gaps between them and the cell padding
        // on both sides. With a frame height of 20, spacing of 8 and padding of 4 this is 60 + 16
        // + 8 = 84.
        const float enabledWidth =
            3.0f * ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.x + 2.0f * style.CellPadding.x;
        ImGui::TableSetupColumn(Tr("ports.enabled"), ImGuiTableColumnFlags_WidthFixed, enabledWidth);
        ImGui::TableSetupColumn(Tr("ports.description"), ImGuiTableColumnFlags_WidthStretch);
        DrawTableHeaderRow();
        const std::string_view nameFilter(PortNameFilter);
        // Indices of the shown rows, kept between frames so a long list allocates nothing per
        // frame; only the rows in view are drawn. By index: a row's rename may synchronise the
        // loopbacks, which never resizes the list, but nothing here relies on an iterator across a row.
        static std::vector<size_t> shown;
        // Clearing keeps the capacity, so the vector allocates again only when more rows are shown
        // than ever before.
        shown.clear();
        int renamingRow = -1;
        for (size_t i = 0; i < Ports.size(); ++i) {
            if (!PortRowVisible(Ports[i], state, nameFilter)) continue;
            // Records the position among the shown rows, not the index in Ports, because the
            // clipper counts shown rows. If Ports[5] is the third row shown, renamingRow is 2. An
            // empty RenamingPort equals no id.
            if (RenamingPort == Ports[i].uniqueId) renamingRow = static_cast<int>(shown.size());
            shown.push_back(i);
        }
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(shown.size()));
        // Must come after Begin and before the first Step, when the clipper settles its ranges.
        if (renamingRow >= 0) clipper.IncludeItemByIndex(renamingRow);
        // Step can hand out several separate ranges, such as the rows in view and the renamed row
        // far below, so the loop must run until it returns false.
        while (clipper.Step()) {
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
                DrawPortRow(Ports[shown[static_cast<size_t>(row)]], removeRequest);
        }
        ImGui::EndTable();
        ImGui::PopStyleColor(1);
        // The row loop is over, so no Port reference is in use when the list shrinks. The indices
        // in shown are stale from here on and are rebuilt before the next use.
        if (removeRequest) RemoveUnavailablePort(*removeRequest);
    }
    ImGui::EndChild();
    ImGui::End();
}
