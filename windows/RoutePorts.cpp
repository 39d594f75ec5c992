/*
 * Draws the ports part of the route window with ImGui and writes the user's edits straight into
 * the route during the frame. Each row draws its controls and reports whether its port is still
 * there; surviving rows leave an anchor, a screen position for that port's node. Once the table is
 * closed, the path view joins the anchors through a central hub, taking mutes and usability from
 * the route and the port list and recent activity from a snapshot. Order matters: anchors exist
 * only after the rows are laid out, and edges are drawn before nodes so that the nodes lie on top
 * and a click on one cannot change edges already drawn. A plug-in instance gets a fixed picture
 * instead, with nothing to edit.
 */
#include "windows/RoutePorts.h"

#include <algorithm>
#include <cstdio>

#include "engine/runtime/UiRings.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/RoutingWindow.h"

namespace {

// Length of the fade after port activity in milliseconds; RoutePathGlow divides the elapsed time
// by it.
constexpr float kGlowMs = 500.0f;

bool Contains(const std::vector<uint64_t>& ids, uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Sizes are given for a 16 pixel font and scale with the current one: at 24 pixels the radius is 6
// * 24 / 16 = 9.
float NodeRadius() { return 6.0f * ImGui::GetFontSize() / 16.0f; }
float PathWidth() { return 90.0f * ImGui::GetFontSize() / 16.0f; }

// Edits the live route lists, which is why the caller must walk copies of them. Returns true only
// in the frame of the press, so the caller can skip whatever else depends on the port.
bool DrawRemovePortButton(const RoutePortRowContext& context, uint64_t portId, bool isInput) {
    static const std::string icon = IconText(0xF056);
    const bool pressed = DrawKnobButton("##remove_port", icon.c_str(), KnobSize::Inline);
    ImGui::SetItemTooltip("%s", Tr(isInput ? "routing.remove_input" : "routing.remove_output"));
    if (!pressed) return false;
    Route& route = *context.route;
    std::vector<uint64_t>& list = isInput ? route.inputs : route.outputs;
    // Erasing the end iterator is undefined, so an id that has already left the list is passed
    // over.
    const auto found = std::find(list.begin(), list.end(), portId);
    if (found != list.end()) list.erase(found);
    // The stored voice index goes with the output; if the port is added again later, it does not
    // pick up the old number.
    if (!isInput) route.outputVoiceIndices.erase(portId);
    return true;
}

void DrawEditPortModifiersButton(const RoutePortRowContext& context, uint64_t portId, bool isInput) {
    static const std::string icon = IconText(0xF1DE);
    const Route& route = *context.route;
    // Panels are kept per side and per port, so a port used both as input and as output has two
    // independent editors.
    EditorPanelUiState& panel =
        (isInput ? context.state->inputModifierEditors : context.state->outputModifierEditors)[portId];
    const PortModifierMap& map = isInput ? route.inputModifiers : route.outputModifiers;
    const auto chain = map.find(portId);
    KnobButtonLook look;
    look.highlighted = panel.editorVisible;
    // The accent colour needs at least one active modifier; a chain whose modifiers are all
    // switched off leaves the icon plain. The highlight is separate and only tells that the editor
    // is open.
    if (chain != map.end() && CountActiveModifiers(chain->second) > 0) {
        look.iconColor = ThemePalette[Accent];
        look.useIconColor = true;
    }
    if (DrawKnobButton("##edit_port_modifiers", icon.c_str(), KnobSize::Inline, look))
        panel.editorVisible = !panel.editorVisible;
    ImGui::SetItemTooltip("%s", Tr("routing.edit_port_modifiers"));
}

// Shows the index the route reports for this output and stores a value of its own only once the
// knob is changed.
void DrawOutputVoiceIndexKnob(const RoutePortRowContext& context, uint64_t portId) {
    Route& route = *context.route;
    const auto position = std::find(route.outputs.begin(), route.outputs.end(), portId);
    const int outputs = static_cast<int>(route.outputs.size());
    // The default is the output's place in the list counted from 1, so the third output defaults
    // to 3; a port not in the list gets 1.
    const int fallback = position == route.outputs.end() ? 1 : static_cast<int>(position - route.outputs.begin()) + 1;
    // Choosing a voice means something only when splitting is on and there are at least two
    // outputs to share the voices; otherwise the knob stays visible but greyed out.
    const bool enabled =
        FindPort(Ports, portId) != nullptr && route.voiceSplitting != VoiceSplitting::None && outputs >= 2;
    double value = route.OutputVoiceIndex(portId);
    // ImGui takes the widget's identity from the part after the three hashes alone. The visible
    // text changes with the value, and without the fixed part a drag would lose its widget at the
    // first change.
    const std::string label = FormatOutputVoiceIndex(static_cast<unsigned>(value)) + "###output_voice_index";
    KnobParams params;
    params.minimum = 1.0;
    // With one output or none the range collapses to 1..1, which is why an empty range is allowed
    // below.
    params.maximum = std::max(1, outputs);
    params.integer = true;
    params.format = Tr("routing.output_voice_index_format");
    params.diameter = ImGui::GetFrameHeight();
    params.defaultValue = fallback;
    params.allowEmptyRange = true;
    ImGui::BeginDisabled(!enabled);
    // The clamp comes before the narrowing to eight bits: with 300 outputs the knob can reach 300,
    // which is stored as 255 instead of wrapping to 44.
    if (DrawKnob(label.c_str(), value, params))
        route.outputVoiceIndices[portId] = static_cast<uint8_t>(std::clamp(value, 1.0, 255.0));
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("routing.output_voice_index"));
}

// Candidates for a replacement: this port, or any usable port of the side not yet in the list.
void DrawReplacePicker(const RoutePortRowContext& context, uint64_t portId, bool isInput) {
    Route& route = *context.route;
    const std::vector<uint64_t>& list = isInput ? route.inputs : route.outputs;
    const Port* port = FindPort(Ports, portId);
    std::string caption;
    const ImVec4* colour = &ThemePalette[Text];
    // A port that is missing, unavailable or disabled is shown in the warning colour, and this
    // takes precedence over the modifier colour. The success colour needs only a non-empty chain,
    // even when none of its modifiers is active.
    if (port == nullptr) {
        caption = Tr("ports.missing");
        colour = &ThemePalette[Warning];
    } else {
        caption = PortDisplayName(*port);
        if (!port->available || !port->enabled) {
            colour = &ThemePalette[Warning];
        } else {
            const PortModifierMap& map = isInput ? route.inputModifiers : route.outputModifiers;
            const auto chain = map.find(portId);
            if (chain != map.end() && !chain->second.empty()) colour = &ThemePalette[Success];
        }
    }
    std::vector<FilteredPopupItem> items;
    const auto side = isInput ? PortDirection::Input : PortDirection::Output;
    static const PortList kNoPorts;
    // Candidates are gathered only while the popup may be on screen; in other frames the loop
    // walks an empty list, which saves building a label for every port in every row.
    const bool mayShow = FilteredPopupMayShow(isInput ? "replace_input" : "replace_output");
    for (const Port& candidate : mayShow ? Ports : kNoPorts) {
        if (candidate.direction != PortDirection::Bidirectional && candidate.direction != side) continue;
        const bool self = candidate.uniqueId == portId;
        // The current port stays on offer even when it is disabled or unavailable, provided its
        // direction fits. Any other port must be usable and not yet on this side, which keeps the
        // list free of duplicates.
        if (!self && !(candidate.available && candidate.enabled && !Contains(list, candidate.uniqueId))) continue;
        FilteredPopupItem item;
        item.label = PortDisplayName(candidate);
        item.value = candidate.uniqueId;
        items.push_back(std::move(item));
    }
    DrawReplacePortPicker(route, !isInput, portId, items, caption, context.pathWidth, colour);
}

// Ports that can still be added to one side. The caller passes the live list after the rows have
// run, so a port removed in this frame can be offered again at once.
std::vector<FilteredPopupItem> AddCandidates(const std::vector<uint64_t>& present, bool input) {
    std::vector<FilteredPopupItem> items;
    if (!FilteredPopupMayShow(input ? "add_input" : "add_output")) return items;
    for (const Port& port : Ports) {
        if (!PortUsableOnSide(Ports, port.uniqueId, input) || Contains(present, port.uniqueId)) continue;
        FilteredPopupItem item;
        item.label = PortDisplayName(port);
        item.value = port.uniqueId;
        items.push_back(std::move(item));
    }
    return items;
}

// What all nodes of one frame share. The sides are worked out once, before any node handles a
// click, so a mute made on one node does not alter how the later nodes of that frame judge the
// opposite side.
struct NodeContext {
    Route* route = nullptr;
    RoutePathSides sides;
    ImDrawList* drawList = nullptr;
    float radius = 0.0f;
    ImU32 accent = 0;
    ImU32 idle = 0;
};

// Places an invisible button over the node, handles the click and then paints the circle. The
// layout cursor is saved and put back because the node lies outside the normal flow of items.
void DrawRoutePathNode(NodeContext& context, const RoutePortAnchor& anchor, bool isInput) {
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    // The click area is a fixed 20 by 20 square centred on the anchor, hence the offset of 10;
    // unlike the circle it does not grow with the font.
    ImGui::SetCursorScreenPos(ImVec2(anchor.x - 10.0f, anchor.y - 10.0f));
    // The side is part of the ImGui id because the same port may be an input and an output of one
    // route, and its two nodes would otherwise share an id.
    ImGui::PushID(isInput ? 1 : 2);
    ImGui::PushID(static_cast<int>(anchor.portId));
    ImGui::InvisibleButton("##route_path_node", ImVec2(20.0f, 20.0f));
    const bool hovered = ImGui::IsItemHovered();
    // Reacts when the mouse button goes down, not on release, so one press toggles the mute once.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        ToggleRoutePortMute(*context.route, anchor.portId, isInput);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(cursor);
    // Evaluated after the toggle, so the circle already has its new state in the frame of the
    // click.
    const bool active = RoutePathPortActive(*context.route, Ports, context.sides, anchor.portId, isInput);
    DrawPathNodeCircle(context.drawList, ImVec2(anchor.x, anchor.y), context.radius, active, hovered, context.accent,
                       context.idle);
}

// Both anchor lists must be non-empty, since the hub position divides by their sizes; the caller
// checks this.
void DrawPathView(Route& route, const std::vector<RoutePortAnchor>& inputs,
                  const std::vector<RoutePortAnchor>& outputs) {
    const float r = NodeRadius();
    ImVec2 in(0, 0);
    ImVec2 out(0, 0);
    for (const RoutePortAnchor& a : inputs) in = ImVec2(in.x + a.x, in.y + a.y);
    for (const RoutePortAnchor& a : outputs) out = ImVec2(out.x + a.x, out.y + a.y);
    const float ni = static_cast<float>(inputs.size());
    const float no = static_cast<float>(outputs.size());
    // The hub is midway between the two sides' average positions, so each side weighs the same
    // however many ports it has. Inputs at x 100 with y 10, 30 and 50 and one output at (300, 10)
    // average to (100, 30) and (300, 10), giving a hub at (200, 20).
    const ImVec2 hub((in.x / ni + out.x / no) / 2.0f, (in.y / ni + out.y / no) / 2.0f);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImU32 accent = ImGui::ColorConvertFloat4ToU32(ThemePalette[Accent]);
    const ImU32 idle = WithStyleAlpha(ThemePalette[Muted]);
    const uint64_t now = SteadyClockMs();

    static const std::unordered_map<uint64_t, uint64_t> kNoActivity;
    // The shared pointer must stay in scope while entry is used, because entry points into the map
    // it keeps alive.
    const std::shared_ptr<const RouteEntryUiStateMap> states = GetRouteEntryUiStates();
    const RouteEntryUiState* entry = nullptr;
    if (states) {
        const auto found = states->find(route.uniqueId);
        if (found != states->end()) entry = &found->second;
    }
    // The times are in the same order as the anchors, so the loops below use one index for both.
    const std::vector<uint64_t> inputTimes =
        CollectPortActivityTimes(inputs, entry != nullptr ? entry->inputActivity : kNoActivity);
    const std::vector<uint64_t> outputTimes =
        CollectPortActivityTimes(outputs, entry != nullptr ? entry->outputActivity : kNoActivity);

    // The mutes as they were when the frame began: a click shows on its node at once and on the
    // edges from the next frame.
    const RoutePathSides sides = ComputeRoutePathSides(route, Ports, inputs, outputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const bool active = RoutePathPortActive(route, Ports, sides, inputs[i].portId, true);
        // An inactive edge gets no glow, however recent the activity on its port.
        const float glow = active ? RoutePathGlow(now, inputTimes[i]) : 0.0f;
        DrawRoutePathEdge(drawList, ImVec2(inputs[i].x + r, inputs[i].y), ImVec2(hub.x - r, hub.y), active, glow,
                          accent, idle);
    }
    for (size_t j = 0; j < outputs.size(); ++j) {
        const bool active = RoutePathPortActive(route, Ports, sides, outputs[j].portId, false);
        const float glow = active ? RoutePathGlow(now, outputTimes[j]) : 0.0f;
        DrawRoutePathEdge(drawList, ImVec2(hub.x + r, hub.y), ImVec2(outputs[j].x - r, outputs[j].y), active, glow,
                          accent, idle);
    }
    // From here on the nodes are painted over the edges, and their clicks may change the route's
    // mutes.
    NodeContext context{&route, sides, drawList, r, accent, idle};
    for (const RoutePortAnchor& anchor : inputs) DrawRoutePathNode(context, anchor, true);
    for (const RoutePortAnchor& anchor : outputs) DrawRoutePathNode(context, anchor, false);
    // The hub lights only when events can both come in and go out.
    drawList->AddCircleFilled(hub, r, sides.input && sides.output ? accent : idle);
    drawList->AddCircle(hub, r, WithStyleAlpha(ImGui::GetStyle().Colors[ImGuiCol_Text]), 0, 1.5f);
}

// The fixed path of a plug-in instance: one input, a hub and one output, drawn as always active,
// without glow and without a click area.
void DrawInstancePorts() {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float r = NodeRadius();
    static const std::string inputIcon = IconText(0xF090);
    static const std::string outputIcon = IconText(0xF08B);
    // Measures the same icon and text that are drawn below plus spacing and padding; if the output
    // label changes, this sum has to change with it.
    const float outputsWidth = ImGui::CalcTextSize("VST Output").x + ImGui::CalcTextSize(outputIcon.c_str()).x +
                               style.ItemSpacing.x + 2.0f * style.FramePadding.x + 2.0f * style.CellPadding.x;
    if (!BeginRoutePortsTable(outputsWidth)) return;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(ThemePalette[Success], "%s", inputIcon.c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted("VST Input");
    const ImVec2 a(ImGui::GetItemRectMax().x + style.ItemSpacing.x + r,
                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f);
    ImGui::TableNextColumn();
    // Taken before the output label is drawn, because its node belongs to the left of the column's
    // content. The input node is placed from the finished label's right edge instead.
    const float bx = ImGui::GetCursorScreenPos().x - style.ItemSpacing.x - r;
    ImGui::TextColored(ThemePalette[Info], "%s", outputIcon.c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted("VST Output");
    const ImVec2 b(bx, (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2.0f);
    ImGui::EndTable();
    const ImVec2 hub((a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImU32 accent = ImGui::ColorConvertFloat4ToU32(ThemePalette[Accent]);
    const ImU32 idle = WithStyleAlpha(ThemePalette[Muted]);
    DrawRoutePathEdge(drawList, ImVec2(a.x + r, a.y), ImVec2(hub.x - r, hub.y), true, 0.0f, accent, idle);
    DrawRoutePathEdge(drawList, ImVec2(hub.x + r, hub.y), ImVec2(b.x - r, b.y), true, 0.0f, accent, idle);
    const ImU32 outline = WithStyleAlpha(ImGui::GetStyle().Colors[ImGuiCol_Text]);
    for (const ImVec2& centre : {a, hub, b}) {
        drawList->AddCircleFilled(centre, r, accent);
        drawList->AddCircle(centre, r, outline, 0, 1.5f);
    }
}

void DrawOrdinaryRoutePorts(Route& route, RouteEditorState& state) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float r = NodeRadius();
    const float p = PathWidth();
    const float h = ImGui::GetFrameHeight();
    ImGui::PushID(static_cast<int>(route.uniqueId));
    // The output count is the highest index the knob offers, so its label stands for the widest
    // one. The frame height is the lower limit because it is also the knob's diameter.
    const float voiceWidth =
        route.voiceSplitting == VoiceSplitting::None
            ? 0.0f
            : std::max(
                  ImGui::CalcTextSize(FormatOutputVoiceIndex(static_cast<unsigned>(route.outputs.size())).c_str()).x,
                  h);
    const float outputsWidth =
        std::max(h + 2.0f * style.CellPadding.x, ComboChromeWidth() + p + 2.0f * h + voiceWidth +
                                                     2.0f * style.ItemSpacing.x + 2.0f * style.CellPadding.x);
    // The rows walk copies, so a row may remove its own port.
    const std::vector<uint64_t> inputs = route.inputs;
    const std::vector<uint64_t> outputs = route.outputs;
    const RoutePortRowContext context = MakeRoutePortRowContext(route, state, p);
    if (BeginRoutePortsTable(outputsWidth)) {
        std::vector<RoutePortAnchor> inputAnchors;
        std::vector<RoutePortAnchor> outputAnchors;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        for (const uint64_t id : inputs) {
            // A row that removed its port leaves no anchor, so the path view draws neither node
            // nor edge for it in this frame.
            if (!DrawRoutePortRowControls(context, id, true)) continue;
            // An input row ends with its picker, so the last item's rectangle gives the right edge
            // beside which the node sits and the height at which it is centred.
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            inputAnchors.push_back({id, max.x + style.ItemSpacing.x + r, (min.y + max.y) / 2.0f});
        }
        DrawAddPortPicker(route, false, AddCandidates(route.inputs, true));
        // Tests the live list and not the copy, so removing the last input brings up the hint in
        // the same frame.
        if (route.inputs.empty()) {
            ImGui::PushID("NoInputCallout");
            DrawCallout("routing.add_input_callout", false, 260.0f);
            ImGui::PopID();
        }
        ImGui::TableNextColumn();
        for (const uint64_t id : outputs) {
            // Output nodes sit to the left of their row, so the position is read before the row
            // moves the cursor; half a frame height gives the row's middle.
            const ImVec2 c = ImGui::GetCursorScreenPos();
            if (DrawRoutePortRowControls(context, id, false))
                outputAnchors.push_back({id, c.x - style.ItemSpacing.x - r, c.y + h / 2.0f});
        }
        DrawAddPortPicker(route, true, AddCandidates(route.outputs, false));
        if (route.outputs.empty()) {
            ImGui::PushID("NoOutputCallout");
            DrawCallout("routing.add_output_callout", false, 260.0f);
            ImGui::PopID();
        }
        ImGui::EndTable();
        // Runs after the table has ended, since the edges cross both columns and a column would
        // clip them. With a side empty there is no path to show, and the averages in DrawPathView
        // would divide by zero.
        if (!inputAnchors.empty() && !outputAnchors.empty()) {
            DrawPathView(route, inputAnchors, outputAnchors);
            // The nodes moved the cursor and put it back: an empty item keeps the child's extent.
            ImGui::Dummy(ImVec2(0.0f, 0.0f));
        }
    }
    ImGui::PopID();
}

}  // namespace

// The outputs column has a fixed width and the inputs column takes the rest. Call EndTable only
// when this returns true, as ImGui requires.
bool BeginRoutePortsTable(float outputsWidth) {
    if (!ImGui::BeginTable("RoutePorts", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_PadOuterX,
                           ImVec2(0, 0)))
        return false;
    ImGui::TableSetupColumn(Tr("routing.inputs"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(Tr("routing.outputs"), ImGuiTableColumnFlags_WidthFixed, outputsWidth);
    return true;
}

// Stores the addresses only, so the route and the state must outlive the context.
RoutePortRowContext MakeRoutePortRowContext(Route& route, RouteEditorState& state, float pathWidth) {
    return RoutePortRowContext{&route, &state, pathWidth};
}

// The two sides mirror each other, with the picker next to the path and the remove button at the
// outer edge. An input row therefore learns of a removal first and skips its other controls, while
// an output row has already drawn them.
bool DrawRoutePortRowControls(const RoutePortRowContext& context, uint64_t portId, bool isInput) {
    ImGui::PushID(static_cast<int>(portId));
    bool removed = false;
    if (isInput) {
        removed = DrawRemovePortButton(context, portId, true);
        if (!removed) {
            ImGui::SameLine();
            DrawEditPortModifiersButton(context, portId, true);
            ImGui::SameLine();
            DrawReplacePicker(context, portId, true);
        }
    } else {
        DrawReplacePicker(context, portId, false);
        if (context.route->voiceSplitting != VoiceSplitting::None) {
            ImGui::SameLine();
            DrawOutputVoiceIndexKnob(context, portId);
        }
        ImGui::SameLine();
        DrawEditPortModifiersButton(context, portId, false);
        ImGui::SameLine();
        removed = DrawRemovePortButton(context, portId, false);
    }
    // Reached on both branches, removal included, so that the id stack stays balanced.
    ImGui::PopID();
    return !removed;
}

void DrawRoutePortsSection(Route& route, RouteEditorState& state, bool instanceMode) {
    ImGui::BeginChild("RoutePortsTableChild", ImVec2(0, 0),
                      ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_AutoResizeY);
    if (instanceMode)
        DrawInstancePorts();
    else
        DrawOrdinaryRoutePorts(route, state);
    // ImGui wants EndChild after every BeginChild, whatever that call returned, so its result is
    // not tested.
    ImGui::EndChild();
}

std::string FormatOutputVoiceIndex(unsigned index) {
    char text[128];
    // The translated format has to take exactly one int, and the cast matches it. A text longer
    // than 127 bytes is cut off, not written past the buffer.
    std::snprintf(text, sizeof text, Tr("routing.output_voice_index_format"), static_cast<int>(index));
    return text;
}

std::vector<uint64_t> CollectPortActivityTimes(const std::vector<RoutePortAnchor>& anchors,
                                               const std::unordered_map<uint64_t, uint64_t>& activity) {
    std::vector<uint64_t> times;
    times.reserve(anchors.size());
    for (const RoutePortAnchor& anchor : anchors) {
        const auto found = activity.find(anchor.portId);
        // The 0 stored for an unknown port is what RoutePathGlow reads as no activity.
        times.push_back(found == activity.end() ? 0 : found->second);
    }
    return times;
}

bool PortUsableOnSide(const PortList& ports, uint64_t portId, bool input) {
    const Port* port = FindPort(ports, portId);
    if (port == nullptr || !port->available || !port->enabled) return false;
    const PortDirection side = input ? PortDirection::Input : PortDirection::Output;
    return port->direction == PortDirection::Bidirectional || port->direction == side;
}

RoutePathSides ComputeRoutePathSides(const Route& route, const PortList& ports,
                                     const std::vector<RoutePortAnchor>& inputs,
                                     const std::vector<RoutePortAnchor>& outputs) {
    // Looks at the anchors, not the route's lists, so a port whose row was removed in this frame
    // no longer counts. One unmuted, usable port is enough; without anchors the side is false.
    auto side = [&](const std::vector<RoutePortAnchor>& anchors, const std::vector<uint64_t>& muted, bool input) {
        return std::any_of(anchors.begin(), anchors.end(), [&](const RoutePortAnchor& anchor) {
            return !Contains(muted, anchor.portId) && PortUsableOnSide(ports, anchor.portId, input);
        });
    };
    RoutePathSides sides;
    sides.input = route.enabled && side(inputs, route.mutedInputs, true);
    sides.output = route.enabled && side(outputs, route.mutedOutputs, false);
    return sides;
}

bool RoutePathPortActive(const Route& route, const PortList& ports, const RoutePathSides& sides, uint64_t portId,
                         bool input) {
    const std::vector<uint64_t>& muted = input ? route.mutedInputs : route.mutedOutputs;
    // Each port depends on the opposite side. With inputs A and B, B muted, and one usable output,
    // A and the output are lit and B is idle. Muting A as well leaves the input side without a
    // source, so the output goes idle although it is itself usable.
    return route.enabled && !Contains(muted, portId) && PortUsableOnSide(ports, portId, input) &&
           (input ? sides.output : sides.input);
}

float RoutePathGlow(uint64_t nowMs, uint64_t activityMs) {
    // The second test also protects the unsigned subtraction below, which would wrap to a huge age
    // if the activity were later than now.
    if (activityMs == 0 || nowMs < activityMs) return 0.0f;
    const float u = std::clamp(static_cast<float>(nowMs - activityMs) / kGlowMs, 0.0f, 1.0f);
    // An inverted smoothstep, flat at both ends: after 125 ms u is 0.25 and the glow about 0.84,
    // after 250 ms it is 0.5, and from 500 ms on the clamp holds it at 0.
    return 1.0f - (3.0f - 2.0f * u) * u * u;
}

// The mute lists hold the ids of muted ports; being absent means unmuted. Adding an id only when
// it is not found keeps it from being listed twice.
void ToggleRoutePortMute(Route& route, uint64_t portId, bool input) {
    std::vector<uint64_t>& muted = input ? route.mutedInputs : route.mutedOutputs;
    const auto found = std::find(muted.begin(), muted.end(), portId);
    if (found == muted.end())
        muted.push_back(portId);
    else
        muted.erase(found);
}

void DrawRoutePathEdge(ImDrawList* drawList, ImVec2 from, ImVec2 to, bool active, float glow, ImU32 activeColour,
                       ImU32 idleColour) {
    const float dx = to.x - from.x;
    // Each control point has the height of its own end, so the curve leaves and arrives
    // horizontally. From x 100 to x 200 they lie at 145 and 155.
    const ImVec2 c1(from.x + 0.45f * dx, from.y);
    const ImVec2 c2(to.x - 0.45f * dx, to.y);
    const ImU32 colour = active ? activeColour : idleColour;
    // A colour with zero alpha would draw nothing, so the curve is skipped.
    if ((colour & IM_COL32_A_MASK) != 0) drawList->AddBezierCubic(from, c1, c2, to, colour, 2.0f);
    if (!active || glow <= 0.0f) return;
    ImVec4 success = ThemePalette[Success];
    // The glow is a second, wider stroke over the edge. Its strength is at most three quarters of
    // the theme colour's alpha, and it fades with the window's style alpha too.
    success.w = glow * 0.75f * success.w * ImGui::GetStyle().Alpha;
    const ImU32 glowColour = ImGui::ColorConvertFloat4ToU32(success);
    if ((glowColour & IM_COL32_A_MASK) != 0) drawList->AddBezierCubic(from, c1, c2, to, glowColour, 4.0f);
}

void DrawPathNodeCircle(ImDrawList* drawList, ImVec2 centre, float radius, bool active, bool hovered,
                        ImU32 activeColour, ImU32 idleColour) {
    const float alpha = ImGui::GetStyle().Alpha;
    // The halo is painted first so that the node covers its middle and only a 4 pixel ring shows.
    // ImGui resets the mouse cursor each frame, so the hand is requested for as long as the node
    // is hovered.
    if (hovered) {
        ImVec4 halo = ThemePalette[Accent];
        halo.w = 0.18f * alpha;
        drawList->AddCircleFilled(centre, radius + 4.0f, ImGui::ColorConvertFloat4ToU32(halo));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    drawList->AddCircleFilled(centre, radius, active ? activeColour : idleColour);
    // The outline uses the text colour, which keeps an idle node visible; a segment count of 0
    // lets ImGui choose one to suit the radius.
    drawList->AddCircle(centre, radius, WithStyleAlpha(ImGui::GetStyle().Colors[ImGuiCol_Text]), 0, 1.5f);
}
