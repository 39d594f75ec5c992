/*
 * Works out which modifiers an event meets up to a chosen point of a route and plots them as one
 * curve in a separate window. Every frame the draw function asks BuildModifierPreviewPath for a
 * fresh copy of the path, then draws the source line, the message type picker and the plot, so the
 * preview follows edits and newly played notes without changing the route. The picked message type
 * is remembered per id suffix in PreviewDisplayTypes, which outlives the closing of a window.
 */
#include "windows/ModifierPreview.h"

#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/CurveEditor.h"
#include "windows/DefaultLayout.h"
#include "windows/EventIntake.h"

std::unordered_map<std::string, int> PreviewDisplayTypes;

namespace {

// Any other mode, 1 included, takes the plain route handling below.
constexpr int kInputChain = 0;
constexpr int kOutputChain = 2;

void DrawSourceLine(const Route& route, int previewMode, uint64_t previewPortId) {
    KnobButtonLook look;
    uint32_t glyph = 0xF4D7;
    if (previewMode == kInputChain) {
        glyph = 0xF090;
        look.iconColor = ThemePalette[Success];
        look.useIconColor = true;
    } else if (previewMode == kOutputChain) {
        glyph = 0xF08B;
        look.iconColor = ThemePalette[Info];
        look.useIconColor = true;
    }
    (void)DrawKnobButton("##preview_source", IconText(glyph).c_str(), KnobSize::Inline, look);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Tr("modifier.preview_source_tooltip"));
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    std::string text = route.name;
    if (previewMode == kInputChain || previewMode == kOutputChain) {
        const Port* port = FindPort(Ports, previewPortId);
        // The port is looked up on each draw, so one that has gone shows the missing text in place
        // of a name.
        text += " / " + (port != nullptr ? PortDisplayName(*port) : std::string(Tr("ports.missing")));
    }
    ImGui::TextUnformatted(text.c_str());
}

void DrawDisplayChoice(int& display) {
    // The values must equal the positions, because display is also used as an index into this
    // list.
    const std::vector<FilteredPopupItem> items = {
        {Tr("modifier.velocity"), 0}, {Tr("modifier.cc_curve"), 1}, {Tr("modifier.aftertouch"), 2}};
    const size_t current = display >= 0 && display < 3 ? static_cast<size_t>(display) : 0;
    int32_t chosen = display;
    DrawModifierPreviewDisplayPicker(chosen, items, items[current].label);
    display = chosen;
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const std::string& label = items[current].label;
    const float width = ImGui::GetContentRegionAvail().x - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x;
    const std::string elided = ElideText(label, width);
    ImGui::TextUnformatted(elided.c_str());
    if (elided != label && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", label.c_str());
    DrawSpacedSeparator();
}

}  // namespace

// Mode 0 returns the given chain alone with note 255. The other modes join input port chain, route
// chain and, for mode 2, the given chain, in the order an event passes them.
ModifierPreviewPath BuildModifierPreviewPath(const Route& route, const std::vector<Korvane::Modifier>& chain,
                                             int previewMode, uint64_t previewPortId,
                                             const std::vector<VisualizerNoteEvent>& notes) {
    ModifierPreviewPath path;
    if (previewMode == kInputChain) {
        path.sourcePortId = previewPortId;
        path.chain = chain;
        return path;
    }
    const VisualizerNoteEvent* latest = nullptr;
    // Searches from the newest note back; mode 2 also needs the note to have left through the
    // previewed port.
    for (auto it = notes.rbegin(); it != notes.rend() && latest == nullptr; ++it) {
        if (it->routeId != route.uniqueId) continue;
        if (previewMode == kOutputChain && it->portId != previewPortId) continue;
        latest = &*it;
    }
    if (latest != nullptr) {
        path.note = latest->inputNote;
        path.sourcePortId = latest->inputPortId;
    }
    if (latest == nullptr || latest->inputPortId == kNoId)
        path.sourcePortId = route.inputs.empty() ? kNoId : route.inputs.front();

    const auto input = route.inputModifiers.find(path.sourcePortId);
    if (input != route.inputModifiers.end()) path.chain = input->second;
    for (const Korvane::Modifier& modifier : route.modifiers) {
        path.chain.push_back(modifier);
        // The route's own switch is folded into the copies: an active modifier on a route with
        // modifiersActive false is copied as inactive.
        path.chain.back().active = modifier.active && route.modifiersActive;
    }
    if (previewMode == kOutputChain) path.chain.insert(path.chain.end(), chain.begin(), chain.end());
    return path;
}

void DrawModifierPreviewWindow(const Route& route, const std::string& idSuffix,
                               const std::vector<Korvane::Modifier>& chain, bool& visible, int previewMode,
                               uint64_t previewPortId) {
    if (!visible) return;
    ModifierPreviewPath path = BuildModifierPreviewPath(route, chain, previewMode, previewPortId, VisualizerNoteEvents);

    // Previews cascade in the order they were first shown.
    static std::unordered_map<std::string, int> cascades;
    // The size is read before the insertion, so new ids get 0, 1, 2 and so on, and a known id
    // keeps its number.
    const int cascade = cascades.try_emplace(idSuffix, static_cast<int>(cascades.size())).first->second;
    int& display = PreviewDisplayTypes.try_emplace(idSuffix, 0).first->second;
    const std::string title =
        IconText(0xF201) + "  " + Tr("window.modifier_preview") + "###modifier_preview_" + idSuffix;
    SetNextWindowDefaultPlacement(LayoutPart::Side, title, cascade);
    SetNextWindowLayoutConstraints(ImVec2(320.0f, 320.0f), KeepSquareSizeCallback);
    if (!ImGui::Begin(title.c_str(), &visible)) {
        // ImGui needs End even when Begin returns false.
        ImGui::End();
        return;
    }
    DrawTitleBarHelpIcon("modifier.preview_help");
    DrawSourceLine(route, previewMode, previewPortId);
    DrawDisplayChoice(display);

    // The entry points into path, which therefore has to live until the curve is drawn.
    std::vector<CurvePlotEntry> curves = {{&path.chain, ImGui::ColorConvertFloat4ToU32(ThemePalette[Accent])}};
    // The played note matters only for velocity; the other two displays pass 255 for none.
    const uint8_t note = display == 0 ? path.note : 255;
    DrawCurveEditor(std::move(curves), route.uniqueId, note, true, 8.0f, true, display == 2, display == 1);
    ImGui::End();
}
