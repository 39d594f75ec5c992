/*
 * Draws the arpeggiator editor window of one processor: a preset toolbar above a scrolling area
 * with filter, controls, scale mode and steps sections. The widgets edit the processor's settings
 * directly, mostly through int copies that are written back when a knob reports a change. Whatever
 * replaces the settings or changes the step count calls ResizeSteps afterwards, and this happens
 * before the step editor is drawn. The clipboard and the preset list are globals shared by all
 * open editors.
 */
#include "windows/ProcessorEditor.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "engine/shaping/ArpeggiatorSteps.h"
#include "imgui.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/KeyMaskEditor.h"
#include "ui/Knobs.h"
#include "ui/Pickers.h"
#include "ui/RangeKnob.h"
#include "ui/SavePresetPopup.h"
#include "ui/ScaleSettings.h"
#include "ui/SectionHeader.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "windows/DefaultLayout.h"
#include "windows/EventIntake.h"
#include "windows/PresetFiles.h"
#include "windows/StepEditor.h"

using Korvane::ArpeggiatorSettings;

// Holds a whole copy of the settings, so later edits of the source do not reach it, and it can be
// pasted into another processor's editor.
Korvane::ArpeggiatorSettings ProcessorClipboard;
bool ProcessorClipboardFilled = false;

namespace {

// Builds the label array once, on first use. Its order is that of ArpeggiatorStepRates, so a combo
// index is directly a stepRateIndex.
const std::array<const char*, Korvane::ArpeggiatorStepRates.size()>& StepRateNames() {
    static const auto names = [] {
        std::array<const char*, Korvane::ArpeggiatorStepRates.size()> out{};
        for (size_t i = 0; i < out.size(); ++i) out[i] = Korvane::ArpeggiatorStepRates[i].label;
        return out;
    }();
    return names;
}

// The range knobs show what the runtime uses: ends kept in the knob's range and ordered.
std::pair<int, int> ShownRange(int lower, int upper, int lo, int hi) {
    // Both ends are clamped before they are ordered: 40 and -200 in -127..127 become 40 and -127,
    // then -127 and 40. The caller's stored values are not changed.
    lower = std::clamp(lower, lo, hi);
    upper = std::clamp(upper, lo, hi);
    if (lower > upper) std::swap(lower, upper);
    return {lower, upper};
}

void DrawScaleModeSection(ArpeggiatorSettings& settings, bool allowGlobalScale) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string glyph = IconText(0xF001);
    const bool open = DrawSectionHeader(
        "arpeggiator_scale_mode_header", glyph.c_str(), Tr("processor.scale_mode"), true,
        [&settings] {
            (void)DrawKnobToggle("##processor_scale_mode", settings.scaleMode, KnobSize::Inline, 0.0f, false);
            Tooltip("processor.scale_mode_tooltip");
        },
        ImGui::GetFrameHeight() + style.ItemSpacing.x);
    if (!open) return;
    ImGui::BeginChild("ArpeggiatorScaleModeChild", ImVec2(0, 0), kSectionChildFlags);
    if (BeginPropertyTable("ArpeggiatorScaleProperties", 0)) {
        // With scale mode off the scale settings stay visible and keep their values, but cannot be
        // edited.
        ImGui::BeginDisabled(!settings.scaleMode);
        // DrawScaleSettings edits a uint8_t, so the enum goes through a copy and is cast back when
        // it changed.
        auto snapping = static_cast<uint8_t>(settings.scaleSnappingMode);
        DrawScaleSettings(&settings.scaleUsesGlobal, &settings.scaleRoot, &settings.scaleType, &snapping,
                          allowGlobalScale, "processor_");
        if (snapping != static_cast<uint8_t>(settings.scaleSnappingMode))
            settings.scaleSnappingMode = static_cast<ScaleSnappingMode>(snapping);
        ImGui::EndDisabled();
        ImGui::EndTable();
        // Balances a style variable left pushed by BeginPropertyTable, so like EndTable it belongs
        // inside the branch where the table was opened.
        ImGui::PopStyleVar(1);
    }
    ImGui::EndChild();
}

}  // namespace

// Clears the flag after listing, so a save made later marks the list stale again.
void RefreshArpeggiatorPresetList() {
    RefreshPresetPickerList(PresetKind::Arpeggiator, ArpeggiatorPresetList);
    ArpeggiatorPresetListStale = false;
}

// Draws the row of preset and clipboard buttons. Each action changes settings at once, so the
// sections drawn after the toolbar show a loaded, pasted or initialized state in the same frame.
void DrawArpeggiatorPresetToolbar(ArpeggiatorSettings& settings, std::string_view idText) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Picks up a save made by any editor before the picker shows its items. A save further down
    // this toolbar sets the flag again, so the new preset is listed on the next draw.
    if (ArpeggiatorPresetListStale) RefreshArpeggiatorPresetList();
    const PickerChoice chosen = DrawArpeggiatorPresetPicker(
        ArpeggiatorPresetList.items, [] { RefreshPresetPickerList(PresetKind::Arpeggiator, ArpeggiatorPresetList); });
    if (chosen.chosen) (void)LoadChosenArpeggiatorPreset(chosen.label, settings);
    ImGui::SameLine(0, spacing);

    // The id text keeps the popups of several open editors apart. The same string has to be used
    // for opening and drawing the popup.
    const std::string popupId = MakeWindowTitle("popup.save_preset", "save_arpeggiator_preset_" + std::string(idText));
    const std::string save = IconText(0xF0C7);
    if (DrawKnobButton(Captioned("routing.save_preset_label", "save_arpeggiator_preset").c_str(), save.c_str(),
                       KnobSize::Small))
        ImGui::OpenPopup(popupId.c_str());
    Tooltip("processor.save_preset_tooltip");
    // Called on each frame and not just after the click, because an ImGui popup stays open only
    // while it keeps being submitted.
    const PresetSaveRequest request = DrawArpeggiatorSavePresetPopup(popupId.c_str());
    if (request.requested) (void)SaveArpeggiatorPresetAs(request.name, settings);
    ImGui::SameLine(0, spacing);

    const std::string folder = IconText(0xF07B);
    if (DrawKnobButton(Captioned("routing.open_folder_label", "open_arpeggiator_folder").c_str(), folder.c_str(),
                       KnobSize::Small)) {
        const std::filesystem::path presets = GetAppDataFolder() / "presets";
        std::error_code error;
        // The error_code overload reports failure without throwing, and an existing folder is no
        // error. The result is not checked, so opening the folder is attempted either way.
        std::filesystem::create_directories(presets, error);
        if (!presets.empty()) (void)OpenWithShell(presets.string());
    }
    Tooltip("processor.open_presets_folder");
    ImGui::SameLine(0, spacing);

    const std::string copy = IconText(0xF328);
    if (DrawKnobButton(Captioned("processor.copy_label", "copy_arpeggiator").c_str(), copy.c_str(), KnobSize::Small)) {
        ProcessorClipboard = settings;
        ProcessorClipboardFilled = true;
    }
    Tooltip("modifier.copy_settings");
    ImGui::SameLine(0, spacing);

    const std::string paste = IconText(0xF0EA);
    // Until something has been copied the clipboard holds just default settings, and pasting those
    // would overwrite the processor's own.
    ImGui::BeginDisabled(!ProcessorClipboardFilled);
    if (DrawKnobButton(Captioned("processor.paste_label", "paste_arpeggiator").c_str(), paste.c_str(),
                       KnobSize::Small)) {
        settings = ProcessorClipboard;
        // The pasted settings bring their own step count, so the steps are resized to it, as after
        // the other step count changes here.
        settings.ResizeSteps();
    }
    ImGui::EndDisabled();
    Tooltip("modifier.paste_settings");
    ImGui::SameLine(0, spacing);

    const std::string initialize = IconText(0xF0E2);
    if (DrawKnobButton(Captioned("routing.initialize_label", "initialize_arpeggiator").c_str(), initialize.c_str(),
                       KnobSize::Small)) {
        settings = ArpeggiatorSettings();
        settings.ResizeSteps();
    }
    Tooltip("processor.initialize_tooltip");
}

// Draws eight knobs in four groups of two; SetKnobCursor takes the group, then the knob's place in
// it. Most values are shown through an int local and stored only when the knob reports a change.
void DrawArpeggiatorControls(ArpeggiatorSettings& settings) {
    // Repairs a step count outside the permitted range before the knob shows it: 0 becomes 1. The
    // test keeps ResizeSteps from running on each frame.
    if (settings.stepCount == 0 || settings.stepCount > Korvane::kMaxArpeggiatorSteps) {
        settings.stepCount = std::clamp<uint32_t>(settings.stepCount, 1, Korvane::kMaxArpeggiatorSteps);
        settings.ResizeSteps();
    }
    // The captions' order is the group order: group 0 is the pattern, group 3 the humanize knobs.
    const std::vector<const char*> captions = {Tr("processor.pattern"), Tr("processor.playback"),
                                               Tr("processor.timing"), Tr("processor.humanize")};
    const KnobGridLayout grid = ComputeKnobGridLayout(4, 2, captions, {2, 2, 2, 2});
    for (int g = 0; g < 4; ++g) grid.DrawGroupLabel(g, captions[static_cast<size_t>(g)]);
    const float width = grid.slotWidth;
    constexpr KnobSize size = KnobSize::Regular;

    grid.SetKnobCursor(0, 0);
    int steps = static_cast<int>(settings.stepCount);
    if (DrawKnobInt(Labelled("processor.steps", "arp_steps").c_str(), steps, 1, 128, "%d", size, width, 4)) {
        settings.stepCount = static_cast<uint32_t>(std::clamp(steps, 1, 128));
        settings.ResizeSteps();
    }
    grid.SetKnobCursor(0, 1);
    const auto& rates = StepRateNames();
    // A stored index past the table is shown as the last rate, which keeps the combo inside the
    // names; the setting itself changes only when a rate is picked.
    int rate = std::min<int>(settings.stepRateIndex, static_cast<int>(rates.size()) - 1);
    if (DrawKnobCombo(Labelled("processor.rate", "arp_rate").c_str(), rate, rates.data(),
                      static_cast<int>(rates.size()), size, width, 4))
        settings.stepRateIndex = static_cast<uint8_t>(rate);

    grid.SetKnobCursor(1, 0);
    // The labels must stay in the order of the mode enum's values 0 to 2, since the picked index
    // is cast straight back to it.
    const char* const modes[] = {Tr("processor.mode.up"), Tr("processor.mode.down"), Tr("processor.mode.chord")};
    int mode = static_cast<int>(settings.mode);
    if (DrawKnobCombo(Labelled("processor.mode", "arp_mode").c_str(), mode, modes, 3, size, width, 0))
        settings.mode = static_cast<Korvane::ArpeggiatorMode>(std::clamp(mode, 0, 2));
    grid.SetKnobCursor(1, 1);
    int octaves = settings.octaveRepeats;
    if (DrawKnobInt(Labelled("processor.octave_repeats", "arp_octaves").c_str(), octaves, -4, 4, "%+d", size, width, 0,
                    false, "processor.octave_repeats_tooltip"))
        settings.octaveRepeats = static_cast<int8_t>(std::clamp(octaves, -4, 4));

    grid.SetKnobCursor(2, 0);
    int swing = std::min<int>(settings.swingPercent, 100);
    if (DrawKnobInt(Labelled("processor.swing", "arp_swing").c_str(), swing, 0, 100, "%d%%", size, width, 0, false,
                    "processor.swing_tooltip"))
        settings.swingPercent = static_cast<uint8_t>(std::clamp(swing, 0, 100));
    grid.SetKnobCursor(2, 1);
    int delay = settings.globalDelayMs;
    if (DrawKnobInt(Labelled("processor.global_delay", "arp_delay").c_str(), delay, -500, 500, "%+d ms", size, width, 0,
                    false, "processor.global_delay_tooltip"))
        settings.globalDelayMs = static_cast<int16_t>(std::clamp(delay, -500, 500));

    const std::string minimum = Tr("processor.humanize.minimum_label");
    const std::string maximum = Tr("processor.humanize.maximum_label");
    grid.SetKnobCursor(3, 0);
    // The knob edits these two locals. When it reports a change both ends are stored, so moving
    // one end also saves the clamped and ordered form of the other. The range -127..127 fits the
    // int8_t fields.
    auto [velocityLow, velocityHigh] =
        ShownRange(settings.velocityHumanizeMinOffset, settings.velocityHumanizeMaxOffset, -127, 127);
    if (DrawBipolarKnob(Labelled("processor.humanize.velocity", "arp_humanize_velocity").c_str(), &velocityLow,
                        &velocityHigh, -127, 127, "%+d..%+d", "processor.humanize.velocity_tooltip", minimum, maximum,
                        size, width)) {
        settings.velocityHumanizeMinOffset = static_cast<int8_t>(velocityLow);
        settings.velocityHumanizeMaxOffset = static_cast<int8_t>(velocityHigh);
    }
    grid.SetKnobCursor(3, 1);
    // Works like the velocity range with limits of 30 ms: stored ends of -50 and 10 are shown as
    // -30 and 10.
    auto [timingLow, timingHigh] = ShownRange(settings.timingHumanizeMinMs, settings.timingHumanizeMaxMs, -30, 30);
    if (DrawBipolarKnob(Labelled("processor.humanize.timing", "arp_humanize_timing").c_str(), &timingLow, &timingHigh,
                        -30, 30, "%+d..%+d ms", "processor.humanize.timing_tooltip", minimum, maximum, size, width)) {
        settings.timingHumanizeMinMs = static_cast<int8_t>(timingLow);
        settings.timingHumanizeMaxMs = static_cast<int8_t>(timingHigh);
    }
    grid.End();
}

// Draws one processor's editor. The route supplies the title, the window's default place and the
// id for the key filter, while edits go to processor. The idText tells the windows apart, so it
// must differ between editors open together.
void DrawProcessorEditorWindow(const Route& route, Korvane::Processor& processor, std::string_view idText, bool* open,
                               bool allowGlobalScale) {
    ArpeggiatorSettings& settings = processor.settings;
    // A plug-in instance has no global scale to follow.
    if (!allowGlobalScale) settings.scaleUsesGlobal = false;
    const std::string title =
        FitTitleBeforeHelpIcon(IconText(0xF2DB) + "  " + Tr("processor.arpeggiator") + " (" + route.name + ")",
                               "processor_editor_" + std::string(idText));
    // A small cascade by the processor's place keeps several editors of one route apart.
    const auto place =
        std::find_if(route.processors.begin(), route.processors.end(),
                     [&](const Korvane::Processor& other) { return other.uniqueId == processor.uniqueId; });
    // The offset is 2 plus the processor's index in the route: the third processor gets 4. A
    // processor that is not found in the route gets 2, like the first one.
    SetNextWindowDefaultPlacement(
        LayoutPart::Main, title,
        2 + static_cast<int>(place == route.processors.end() ? 0 : place - route.processors.begin()));
    if (ImGui::Begin(title.c_str(), open)) {
        DrawTitleBarHelpIcon("processor.editor_help");
        DrawArpeggiatorPresetToolbar(settings, idText);
        DrawSpacedSeparator();
        // The sections sit in a child of their own that fills the rest of the window, so they
        // scroll while the preset toolbar stays in view.
        ImGui::BeginChild("ArpeggiatorContent", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
        const std::string filter = IconText(0xF0B0);
        if (DrawSectionHeader("arpeggiator_filtering_header", filter.c_str(), Tr("processor.filtering"), true)) {
            ImGui::BeginChild("ArpeggiatorFilteringChild", ImVec2(0, 0), kSectionChildFlags);
            DrawKeyChannelFilter(settings.channelMask, settings.keyMask, route.uniqueId, "ArpeggiatorChannelProperties",
                                 "ArpeggiatorKeyMaskProperties", &KeyboardHeldNotes);
            ImGui::EndChild();
        }
        const std::string controls = IconText(0xF1DE);
        if (DrawSectionHeader("arpeggiator_controls_header", controls.c_str(), Tr("common.controls"), true)) {
            ImGui::BeginChild("ArpeggiatorControlsChild", ImVec2(0, 0), kSectionChildFlags);
            DrawArpeggiatorControls(settings);
            ImGui::EndChild();
        }
        DrawScaleModeSection(settings, allowGlobalScale);
        const std::string steps = IconText(0xF001);
        if (DrawSectionHeader("arpeggiator_steps_header", steps.c_str(), Tr("processor.steps"), true)) {
            ImGui::BeginChild("ArpeggiatorStepsChild", ImVec2(0, 0), kSectionChildFlags);
            // Comes after the toolbar and the controls, so a step count changed there has already
            // been resized when the steps are drawn.
            DrawArpeggiatorStepEditor(settings);
            ImGui::EndChild();
        }
        ImGui::EndChild();
    }
    // ImGui needs End even when Begin returned false for a collapsed window, so it stands outside
    // the branch.
    ImGui::End();
}
