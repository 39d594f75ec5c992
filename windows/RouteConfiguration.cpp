/*
 * Draws the configuration window of one route and writes most edits straight into the Route while
 * its widgets are drawn. Removing or moving a row is different: the row only fills a
 * RouteItemEdit, and ApplyRouteItemEdit carries it out after the table is closed, because rows
 * hold references into the vectors it changes. A removed processor is also reported to the MIDI
 * queue so that its notes are released. What is open or closed lives in the RouteEditorState found
 * by the route's id, not in the route. With a plug-in instance id the window leaves out the
 * toolbar, triggers, clock and route-only settings.
 */
#include "windows/RouteConfiguration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/UiRings.h"
#include "formats/EditorState.h"
#include "services/Services.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/NoteNames.h"
#include "ui/Pickers.h"
#include "ui/RenamePopups.h"
#include "ui/SavePresetPopup.h"
#include "ui/SectionHeader.h"
#include "ui/Tables.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"
#include "windows/PresetFiles.h"
#include "windows/RoutePorts.h"
#include "windows/RoutingWindow.h"

namespace {

struct RouteGlyphSet {
    std::string routing = IconText(0xF4D7);
    std::string folder = IconText(0xF07B);
    std::string save = IconText(0xF0C7);
    std::string initialize = IconText(0xF0E2);
    std::string settings = IconText(0xF013);
    std::string rename = IconText(0xF304);
    std::string modifiers = IconText(0xF1DE);
    std::string bolt = IconText(0xF0E7);
    std::string add = IconText(0xF055);
    std::string remove = IconText(0xF056);
    std::string processors = IconText(0xF2DB);
    std::string clock = IconText(0xF2F2);
    std::string music = IconText(0xF001);
    std::string input = IconText(0xF090);
    std::string output = IconText(0xF08B);
    std::string up = IconText(0xF0AA);
    std::string down = IconText(0xF0AB);
    std::string ports = IconText(0xF1E6);
};

// The icon strings are built on the first call and then live until the program ends, so the
// c_str() pointers handed to the widgets stay valid.
const RouteGlyphSet& RouteGlyphs() {
    static const RouteGlyphSet glyphs;
    return glyphs;
}

void DrawRouteToolbar(Route& route, RouteEditorState& state, const std::string& idText) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The folder is read again only after something has set the stale flag, not on every frame;
    // RefreshRoutePresetList clears it.
    if (RoutePresetListStale) RefreshRoutePresetList();
    const PickerChoice chosen = DrawRoutePresetPicker(
        RoutePresetList.items, [] { RefreshPresetPickerList(PresetKind::Route, RoutePresetList); });
    if (chosen.chosen) (void)LoadChosenRoutePreset(chosen.label, route);
    ImGui::SameLine(0, style.ItemSpacing.x);

    // OpenPopup and the popup's own draw call must use the same id. The route's id is part of it,
    // so each route window has its own popup.
    const std::string popupId = MakeWindowTitle("popup.save_preset", "save_route_preset_" + idText);
    if (DrawKnobButton(Captioned("routing.save_preset_label", "save_route_preset").c_str(), RouteGlyphs().save.c_str(),
                       KnobSize::Small)) {
        // Filled only on the click that opens the popup; doing it on every frame would overwrite
        // what the user is typing.
        CopyToNameBuffer(RoutePresetName, route.name);
        ImGui::OpenPopup(popupId.c_str());
    }
    Tooltip("routing.save_route_preset_tooltip");
    // Called on every frame and not just after the click, since an ImGui popup lasts only as long
    // as it keeps being drawn.
    const PresetSaveRequest request = DrawRouteSavePresetPopup(popupId.c_str());
    if (request.requested) (void)SaveRoutePresetAs(request.name, route);
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.open_folder_label", "open_folder").c_str(), RouteGlyphs().folder.c_str(),
                       KnobSize::Small)) {
        const std::filesystem::path folder = GetAppDataFolder() / "presets";
        std::error_code error;
        // Creates the folder on first use. The error_code overload keeps a failure from throwing
        // inside the draw code.
        std::filesystem::create_directories(folder, error);
        if (!folder.empty()) (void)OpenWithShell(folder.string());
    }
    Tooltip("routing.open_presets_folder");
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.initialize_label", "initialize_route").c_str(),
                       RouteGlyphs().initialize.c_str(), KnobSize::Small)) {
        Route fresh;
        // The id survives the reset because the editor state, the window and the place in Routes
        // are all found by it. Everything else, the name included, goes back to its default.
        fresh.uniqueId = route.uniqueId;
        route = std::move(fresh);
        // The open editors belong to modifiers and processors that the reset has just dropped, so
        // their state goes too. configurationVisible is left alone, and this window stays open.
        state.editorVisible = false;
        state.modifierPreviewVisible = false;
        state.inputModifierEditors.clear();
        state.outputModifierEditors.clear();
        state.processorEditors.clear();
    }
    Tooltip("routing.initialize_route_tooltip");
    DrawSpacedSeparator();
}

// Starts a property row, draws its label and stops in the second column, where the caller draws
// the value.
void LabelCell(const char* key) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    DrawPropertyLabel(key);
    ImGui::TableNextColumn();
}

void DrawSettingsSection(Route& route, RouteEditorState& state, bool instanceMode, const std::string& idText) {
    if (!DrawSectionHeader("route_settings_section_header", RouteGlyphs().settings.c_str(), Tr("routing.route"), true))
        return;
    ImGui::BeginChild("RouteSettingsChild", ImVec2(0, 0), kSectionChildFlags);
    if (BeginPropertyTable("RouteSettings", ImGuiTableFlags_PadOuterX)) {
        if (!instanceMode) {
            LabelCell("routing.route");
            (void)DrawKnobToggle("##route_enabled", route.enabled, KnobSize::Inline, 0.0f, true);
            Tooltip("routing.enable_route");
            ImGui::SameLine();
            const std::string popupId = MakeWindowTitle("popup.rename_route", "rename_route_" + idText);
            if (DrawKnobButton("##rename_route", RouteGlyphs().rename.c_str(), KnobSize::Inline)) {
                RenameRoutePopupText = route.name;
                ImGui::OpenPopup(popupId.c_str());
            }
            Tooltip("routing.rename_route");
            DrawRenameRoutePopup(popupId.c_str(), route, {});
        }
        LabelCell("routing.modifiers");
        // Counts as zero while the modifiers are switched off, so the highlight colour appears
        // only when some modifier really takes effect.
        const uint64_t active = route.modifiersActive ? CountActiveModifiers(route.modifiers) : 0;
        const ImVec4* highlight = active > 0 ? &ThemePalette[Accent] : nullptr;
        if (!instanceMode) {
            (void)DrawKnobToggle("##modifiersActive", route.modifiersActive, KnobSize::Inline, 0.0f, true, highlight);
            Tooltip("routing.enable_modifiers");
            ImGui::SameLine();
        }
        KnobButtonLook look;
        // The button carries two signals: its highlight tells that the modifier editor is open,
        // its icon colour that modifiers are active.
        look.highlighted = state.editorVisible;
        if (highlight != nullptr) {
            look.iconColor = *highlight;
            look.useIconColor = true;
        }
        if (DrawKnobButton("##edit_modifiers", RouteGlyphs().modifiers.c_str(), KnobSize::Inline, look))
            state.editorVisible = !state.editorVisible;
        Tooltip("routing.edit_modifiers");
        if (!instanceMode) {
            LabelCell("routing.voice_splitting");
            static constexpr const char* kKeys[] = {"routing.no_voice_splitting", "routing.bottom_up",
                                                    "routing.top_down"};
            // A stored value beyond the last entry is shown as the last one, which keeps the index
            // inside kKeys; the route's own value is not changed.
            const char* current = Tr(kKeys[std::min<size_t>(static_cast<size_t>(route.voiceSplitting), 2)]);
            DrawVoiceSplittingPicker(route);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            ImGui::TextColored(ThemePalette[Text], "%s", current);
        }
        ImGui::EndTable();
        // BeginPropertyTable leaves one style variable pushed when it returns true, so the pop
        // belongs inside this block. The trigger and processor tables follow the same pattern.
        ImGui::PopStyleVar(1);
    }
    if (route.modifiers.empty()) DrawCallout("routing.no_modifiers_available", false);
    ImGui::EndChild();
}

// Draws one trigger as a table row and edits it in place. The knobs after the message picker
// depend on trigger.message: 0 has note and velocity, 1 has controller and value, 2 has the
// program. The fields of the other kinds keep their values, so switching back brings them up
// again.
void DrawTriggerRow(Route& route, RouteTrigger& trigger, size_t index, RouteItemEdit& edit) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    (void)DrawElidedText(MakeIconLabel(RouteGlyphs().bolt.c_str(), "trigger.label"));
    ImGui::TableNextColumn();
    ImGui::PushID(static_cast<int>(index));

    static const char* const kWhen[] = {"L"};
    // kWhen has a single entry, so the index must be 0 whatever number is stored. The trigger is
    // written only when the user makes a choice.
    int when = std::min<int>(trigger.when, 0);
    const std::string whenTooltip = TrFormat("common.knob_combo_tooltip", std::string(Tr("trigger.when"))) + "\n" +
                                    Tr("trigger.when.preset_load") + "\n" + Tr("trigger.when.help");
    if (DrawKnobCombo((std::string(Tr("trigger.when")) + "##trigger_when").c_str(), when, kWhen, 1, KnobSize::Inline,
                      0.0f, 0, {}, whenTooltip))
        trigger.when = static_cast<uint8_t>(when);
    ImGui::SameLine();

    // Unlike the limits on `when` and `note`, this one changes the trigger itself: a stored 7
    // becomes 2 and is then edited as a program message.
    trigger.message = std::min<uint8_t>(trigger.message, 2);
    DrawTriggerMessagePicker(trigger);
    ImGui::SameLine();

    // The knob edits an int while the field is a uint8_t, hence the copy and the clamp before the
    // cast back. It ends with SameLine, so whatever follows continues the row.
    auto knobInt = [](const char* key, const char* id, uint8_t& field, int fallback) {
        int value = field;
        if (DrawKnobInt((std::string(Tr(key)) + id).c_str(), value, 0, 127, "%d", KnobSize::Inline, 0.0f, fallback))
            field = static_cast<uint8_t>(std::clamp(value, 0, 127));
        ImGui::SameLine();
    };
    if (trigger.message == 0) {
        // Limits the index into the note names; a larger stored note stays as it is until the user
        // picks one.
        int note = std::min<int>(trigger.note, kNoteNameCount - 1);
        if (DrawKnobCombo((std::string(Tr("trigger.note")) + "##trigger_note").c_str(), note, GetNoteNames(),
                          kNoteNameCount, KnobSize::Inline, 0.0f, 60))
            trigger.note = static_cast<uint8_t>(note);
        ImGui::SameLine();
        knobInt("trigger.velocity", "##trigger_velocity", trigger.velocity, 100);
    } else if (trigger.message == 1) {
        knobInt("trigger.controller", "##trigger_controller", trigger.controller, 1);
        knobInt("trigger.value", "##trigger_value", trigger.value, 127);
    } else {
        knobInt("trigger.program", "##trigger_program", trigger.program, 0);
    }

    const TriggerOutputChoice output = MakeTriggerOutputChoice(route, Ports, trigger);
    DrawTriggerOutputPicker(trigger, output.items, output.label, output.iconText);
    ImGui::SameLine();

    // Only records the wish. Erasing here would leave `trigger` dangling while the caller is still
    // looping over the vector.
    if (DrawKnobButton((std::string(Tr("trigger.remove.short")) + "##remove_trigger").c_str(),
                       RouteGlyphs().remove.c_str(), KnobSize::Inline))
        edit = {RouteItemEditKind::RemoveTrigger, index, kNoId};
    Tooltip("trigger.remove");
    ImGui::PopID();
}

void DrawTriggersSection(Route& route) {
    if (!DrawSectionHeader("triggers_section_header", RouteGlyphs().bolt.c_str(), Tr("trigger.section"), false)) return;
    ImGui::BeginChild("TriggersTableChild", ImVec2(0, 0), kSectionChildFlags);
    // Adding happens before the loop below takes references to the triggers, as push_back may move
    // them all. The new trigger gets its row in the same frame.
    if (DrawKnobButton("##add_trigger", RouteGlyphs().add.c_str(), KnobSize::Inline))
        AppendDefaultTrigger(route.triggers);
    Tooltip("trigger.add");
    ImGui::SameLine();
    if (DrawKnobButton("##fire_triggers", RouteGlyphs().bolt.c_str(), KnobSize::Inline)) route.FireTriggers();
    Tooltip("trigger.fire");
    DrawSpacedSeparator();
    if (route.triggers.empty()) DrawCallout("trigger.none_configured", false);
    // Filled by at most one row, as the loop stops at the first edit, and applied once the table
    // is closed. If no row sets it, nothing changes.
    RouteItemEdit edit;
    if (BeginPropertyTable("RouteTriggers", ImGuiTableFlags_PadOuterX)) {
        for (size_t i = 0; i < route.triggers.size(); ++i) {
            DrawTriggerRow(route, route.triggers[i], i, edit);
            if (edit.kind != RouteItemEditKind::None) break;  // no row after a removal
        }
        ImGui::EndTable();
        ImGui::PopStyleVar(1);
    }
    (void)ApplyRouteItemEdit(route, edit);
    ImGui::EndChild();
}

// Draws the clock button, whose icon colour follows the beat, then the picker for the clock input
// and its caption. The tempo appears as the button's tooltip.
void DrawClock(Route& route) {
    uint64_t lastQuarter = 0;
    // Stands in until the engine has published a state for this route: 500 ms is one beat at 120
    // bpm. `measured` stays false then, so an external clock shows no number.
    uint64_t beatLength = 500;
    bool measured = false;
    // Holding the shared pointer keeps this snapshot of the states alive during the lookup. It may
    // be null, in which case the values above stand.
    if (const std::shared_ptr<const RouteEntryUiStateMap> states = GetRouteEntryUiStates()) {
        const auto found = states->find(route.uniqueId);
        if (found != states->end()) {
            lastQuarter = found->second.lastQuarterMs;
            beatLength = found->second.beatLengthMs;
            measured = found->second.beatLengthMeasured;
        }
    }
    const std::string bpm = ClockBpmText(route.clockInputPortId, InternalClockBpm.load(), measured, beatLength);
    KnobButtonLook look;
    look.iconColor = ActivityFadeColor(lastQuarter, beatLength);
    look.useIconColor = true;
    (void)DrawKnobButton("##clock_bpm", RouteGlyphs().clock.c_str(), KnobSize::Inline, look);
    ImGui::SetItemTooltip("%s", bpm.c_str());
    ImGui::SameLine();
    // The list of ports is built only when the popup may be on screen; the caption and the missing
    // flag are needed on every frame and do not depend on it.
    const ClockInputChoice choice = MakeClockInputChoice(route, Ports, FilteredPopupMayShow("clock_input"));
    DrawClockInputPicker(route, choice.items, choice.caption, choice.missing);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(choice.missing ? ThemePalette[Warning] : ThemePalette[Text], "%s", choice.caption.c_str());
}

// Draws one processor as a table row: the active switch, the source, then the four buttons to move
// up, move down, edit and remove. In instance mode the source is a fixed text instead of a picker.
// Moving and removing only fill `edit`, because `processor` refers into the vector that would
// change.
void DrawProcessorRow(Route& route, RouteEditorState& state, Korvane::Processor& processor, size_t k,
                      const std::vector<FilteredPopupItem>& sources, bool instanceMode, RouteItemEdit& edit) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    (void)DrawElidedText(RouteGlyphs().music + "  " + Tr("processor.arpeggiator"));
    ImGui::TableNextColumn();
    // The id follows the processor, not the row number, so ImGui keeps a widget's state with its
    // processor when rows are reordered.
    ImGui::PushID(static_cast<int>(processor.uniqueId));
    (void)DrawKnobToggle("##processor_active", processor.active, KnobSize::Inline, 0.0f, true);
    Tooltip("processor.enable");
    ImGui::SameLine();
    if (instanceMode) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(ThemePalette[Success], "%s", RouteGlyphs().input.c_str());
        Tooltip("routing.vst_input_tooltip");
        ImGui::SameLine();
        ImGui::TextUnformatted("VST Input");
    } else {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float frame = ImGui::GetFrameHeight();
        // Leaves space for the four buttons to the right, at most 180 pixels at a 16-pixel font
        // and at least 1. With 400 pixels available, a frame height of 24 and a spacing of 8, 272
        // would remain, so 180 is used.
        const float w = std::max(1.0f, std::min(ImGui::GetContentRegionAvail().x - 4.0f * (frame + style.ItemSpacing.x),
                                                180.0f * ImGui::GetFontSize() / 16.0f));
        const auto item = std::find_if(sources.begin(), sources.end(), [&](const FilteredPopupItem& source) {
            return source.value == processor.sourcePortId;
        });
        std::string caption;
        bool missing = false;
        // A source that is still in the list shows its label. An id that is set but not listed is
        // shown as missing and left in the processor, so the setting is not lost.
        if (item != sources.end())
            caption = item->label;
        else if (processor.sourcePortId == kNoId)
            caption = Tr("common.none");
        else {
            caption = Tr("ports.missing");
            missing = true;
        }
        // The caption has to fit beside the icon and inside the padding. With a width of 180,
        // padding of 4, an icon of 14 and inner spacing of 4, the text gets 180 - 8 - 18 = 154
        // pixels.
        float room = w - 2.0f * style.FramePadding.x;
        if (item != sources.end() && !item->icon.empty())
            room -= std::ceil(ImGui::CalcTextSize(item->icon.c_str()).x) + style.ItemInnerSpacing.x;
        const std::string header = ElideText(caption, std::max(0.0f, room));
        const bool hasItem = item != sources.end();
        DrawProcessorSourcePicker(processor, sources, caption, header.c_str(), w,
                                  hasItem ? std::string_view(item->icon) : std::string_view(),
                                  hasItem && item->iconColored ? &item->iconColor : nullptr, missing);
    }
    ImGui::SameLine();
    // The first draw of a processor creates its entry here, keyed by the processor's id, so an
    // open editor stays with it after a move.
    EditorPanelUiState& panel = state.processorEditors[processor.uniqueId];
    const bool last = k + 1 >= route.processors.size();
    // `k + 1` avoids subtracting from an unsigned size.
    ImGui::BeginDisabled(k == 0);
    if (DrawKnobButton("##move_processor_up", RouteGlyphs().up.c_str(), KnobSize::Inline))
        edit = {RouteItemEditKind::MoveProcessorUp, 0, processor.uniqueId};
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("processor.move_up"));
    ImGui::SameLine();
    ImGui::BeginDisabled(last);
    if (DrawKnobButton("##move_processor_down", RouteGlyphs().down.c_str(), KnobSize::Inline))
        edit = {RouteItemEditKind::MoveProcessorDown, 0, processor.uniqueId};
    ImGui::EndDisabled();
    ImGui::SetItemTooltip("%s", Tr("processor.move_down"));
    ImGui::SameLine();
    KnobButtonLook look;
    look.highlighted = panel.editorVisible;
    if (DrawKnobButton("##edit_processor", RouteGlyphs().processors.c_str(), KnobSize::Inline, look))
        panel.editorVisible = !panel.editorVisible;
    Tooltip("processor.edit");
    ImGui::SameLine();
    if (DrawKnobButton("##remove_processor", RouteGlyphs().remove.c_str(), KnobSize::Inline))
        edit = {RouteItemEditKind::RemoveProcessor, 0, processor.uniqueId};
    Tooltip("processor.remove");
    ImGui::PopID();
}

void DrawProcessorsSection(Route& route, RouteEditorState& state, bool instanceMode) {
    if (!DrawSectionHeader("processors_section_header", RouteGlyphs().processors.c_str(), Tr("processor.section"),
                           false))
        return;
    ImGui::BeginChild("ProcessorsTableChild", ImVec2(0, 0), kSectionChildFlags);
    // Runs before the rows take references into route.processors, so a change it makes to the list
    // cannot leave one dangling.
    DrawRouteProcessorsPicker(route);
    if (!instanceMode) {
        ImGui::SameLine();
        DrawClock(route);
    }
    DrawSpacedSeparator();
    if (route.processors.empty()) DrawCallout("routing.no_processors_available", false);
    // One list serves every row: "None" first, then the inputs, then the outputs. A port that is
    // both an input and an output of the route appears once, with the input icon, because the
    // second call skips ids already listed.
    std::vector<FilteredPopupItem> sources(1);
    sources[0].label = Tr("common.none");
    sources[0].value = kNoId;
    AppendPortPickerItems(sources, route.inputs, Ports, RouteGlyphs().input, ThemePalette[Success]);
    AppendPortPickerItems(sources, route.outputs, Ports, RouteGlyphs().output, ThemePalette[Info]);
    RouteItemEdit edit;
    if (BeginPropertyTable("RouteProcessors", ImGuiTableFlags_PadOuterX)) {
        // The loop goes on after an edit, unlike the one for triggers: a processor edit names its
        // target by id and is applied later, so the remaining rows are still valid.
        for (size_t k = 0; k < route.processors.size(); ++k)
            DrawProcessorRow(route, state, route.processors[k], k, sources, instanceMode, edit);
        ImGui::EndTable();
        ImGui::PopStyleVar(1);
    }
    // Only a removal yields an id; a move returns nothing and posts no event.
    if (const std::optional<uint64_t> removed = ApplyRouteItemEdit(route, edit)) {
        MidiEvent event;
        event.kind = MidiEventKind::ReleaseProcessorNotes;
        event.routeFilterId = kNoId;
        event.reportInput = true;
        event.sink = nullptr;
        // The route is handed over after the erase and no longer lists the processor, which is why
        // its id travels separately in processorId.
        event.route = route;
        event.targetPortId = kNoId;
        event.processorId = *removed;
        (void)PostMidiEvent(std::move(event));
    }
    ImGui::EndChild();
}

}  // namespace

void RefreshRoutePresetList() {
    RefreshPresetPickerList(PresetKind::Route, RoutePresetList);
    RoutePresetListStale = false;
}

// Appends a note trigger that goes to all outputs. The fields for controller and program messages
// are filled as well, with the same numbers the knobs in DrawTriggerRow use as defaults, so
// changing the message kind starts from usable values.
void AppendDefaultTrigger(std::vector<RouteTrigger>& triggers) {
    RouteTrigger trigger;
    trigger.when = 0;
    trigger.message = 0;
    trigger.outputPortId = kNoId;
    trigger.note = 60;
    trigger.velocity = 100;
    trigger.controller = 1;
    trigger.value = 127;
    trigger.program = 0;
    triggers.push_back(trigger);
}

// Appends an item for each id not yet in `items`, counting those from earlier calls and from this
// loop. The order of the calls therefore decides which icon and colour a repeated port gets.
void AppendPortPickerItems(std::vector<FilteredPopupItem>& items, const std::vector<uint64_t>& portIds,
                           const PortList& ports, const std::string& icon, ImVec4 colour) {
    for (const uint64_t id : portIds) {
        const bool present =
            std::any_of(items.begin(), items.end(), [id](const FilteredPopupItem& item) { return item.value == id; });
        if (present) continue;
        FilteredPopupItem item;
        const Port* port = FindPort(ports, id);
        // A port that cannot be found is still listed under the missing text, so its id remains
        // selectable and a processor using it finds its item.
        item.label = port != nullptr ? PortDisplayName(*port) : std::string(Tr("ports.missing"));
        item.value = id;
        item.icon = icon;
        item.iconColor = colour;
        item.iconColored = true;
        items.push_back(std::move(item));
    }
}

// Gives the tempo text for the clock tooltip. `bpm` stays 0 while there is nothing to show: an
// internal tempo outside its limits, or an external clock whose beat has not been measured. Zero
// turns into "--".
std::string ClockBpmText(uint64_t clockInputPortId, uint16_t internalBpm, bool beatMeasured, uint64_t beatLengthMs) {
    uint64_t bpm = 0;
    if (clockInputPortId == kNoId) {
        if (internalBpm >= kMinInternalClockBpm && internalBpm <= kMaxInternalClockBpm) bpm = internalBpm;
    } else if (beatMeasured) {
        // A length of 0 would divide by zero below.
        const uint64_t d = std::max<uint64_t>(beatLengthMs, 1);
        // Adding half the divisor rounds to the nearest whole number: 469 ms gives 60234 / 469 =
        // 128, where plain division would give 127. The clamp turns the 60000 of a 1 ms beat into
        // 999, and the 0 of a very long beat into 1.
        bpm = std::clamp<uint64_t>((d / 2 + 60000) / d, 1, 999);
    }
    return bpm >= 1 ? fmt::format("{} bpm.", bpm) : std::string("-- bpm.");
}

TriggerOutputChoice MakeTriggerOutputChoice(const Route& route, const PortList& ports, const RouteTrigger& trigger) {
    TriggerOutputChoice choice;
    FilteredPopupItem all;
    all.label = Tr("trigger.output.all");
    all.value = kNoId;
    choice.items.push_back(std::move(all));
    for (const uint64_t id : route.outputs) {
        const Port* port = FindPort(ports, id);
        // Outputs that are gone or cannot send are not offered. A trigger still set to one of them
        // matches no item below and ends up as missing, with "?" as its icon.
        if (port == nullptr || !port->CanSend()) continue;
        FilteredPopupItem item;
        item.label = PortDisplayName(*port);
        item.value = id;
        choice.items.push_back(std::move(item));
    }
    if (trigger.outputPortId == kNoId) {
        choice.label = choice.items[0].label;
        choice.iconText = choice.items[0].label;
        return choice;
    }
    for (size_t i = 1; i < choice.items.size(); ++i) {
        if (choice.items[i].value != trigger.outputPortId) continue;
        choice.label = choice.items[i].label;
        // The button shows the output's position among the offered ones, with "all" at 0. If the
        // second of three outputs cannot send, the third is shown as 2.
        choice.iconText = std::to_string(i);
        return choice;
    }
    choice.label = Tr("ports.missing");
    choice.iconText = "?";
    return choice;
}

ClockInputChoice MakeClockInputChoice(const Route& route, const PortList& ports, bool withItems) {
    ClockInputChoice choice;
    FilteredPopupItem none;
    none.label = Tr("routing.no_clock_input");
    none.value = kNoId;
    choice.items.push_back(std::move(none));
    for (const Port& port : ports) {
        // Without items the list holds just "None"; the caption is worked out below either way.
        if (!withItems) break;
        if (!port.IsInput() || !port.available || !port.enabled) continue;
        FilteredPopupItem item;
        item.label = PortDisplayName(port);
        item.value = port.uniqueId;
        choice.items.push_back(std::move(item));
    }
    const Port* port = FindPort(ports, route.clockInputPortId);
    choice.missing =
        route.clockInputPortId != kNoId && (port == nullptr || !port->available || !port->enabled || !port->IsInput());
    // A port that is known but disabled or unavailable keeps its own name as the caption, and only
    // `missing` tells the caller to warn. The general missing text is for ids that no port has.
    if (port != nullptr)
        choice.caption = PortDisplayName(*port);
    else
        choice.caption = Tr(choice.missing ? "ports.missing" : "routing.no_clock_input");
    return choice;
}

// Carries out the edit a row recorded. It returns an id only when a processor was removed, which
// tells the caller whose notes to release. An index or id that no longer exists changes nothing.
std::optional<uint64_t> ApplyRouteItemEdit(Route& route, const RouteItemEdit& edit) {
    if (edit.kind == RouteItemEditKind::RemoveTrigger) {
        if (edit.triggerIndex < route.triggers.size())
            route.triggers.erase(route.triggers.begin() + static_cast<std::ptrdiff_t>(edit.triggerIndex));
        return std::nullopt;
    }
    if (edit.kind == RouteItemEditKind::None) return std::nullopt;
    auto& list = route.processors;
    const auto found = std::find_if(list.begin(), list.end(), [&](const Korvane::Processor& processor) {
        return processor.uniqueId == edit.processorId;
    });
    if (found == list.end()) return std::nullopt;
    // The index is needed for the neighbour in a swap. Moving C up in A, B, C gives A, C, B; the
    // first cannot go further up, nor the last further down.
    const size_t k = static_cast<size_t>(found - list.begin());
    switch (edit.kind) {
        case RouteItemEditKind::RemoveProcessor:
            list.erase(found);
            return edit.processorId;
        case RouteItemEditKind::MoveProcessorUp:
            if (k > 0) std::swap(list[k], list[k - 1]);
            break;
        case RouteItemEditKind::MoveProcessorDown:
            if (k + 1 < list.size()) std::swap(list[k], list[k + 1]);
            break;
        default:
            break;
    }
    return std::nullopt;
}

// The id goes in as a separate argument, so two routes with the same name still differ in it.
std::string RouteConfigurationTitle(const Route& route) {
    return FitTitleBeforeHelpIcon(
        MakeIconLabel(RouteGlyphs().routing.c_str(), "routing.route") + " (" + route.name + ")",
        "route_config_" + std::to_string(route.uniqueId));
}

// Draws the whole window for one route. A non-empty vstInstanceId means that the route belongs to
// a plug-in instance and selects the reduced layout.
void DrawRouteConfigurationWindow(Route& route, std::string_view vstInstanceId) {
    const bool instanceMode = !vstInstanceId.empty();
    const std::string idText = std::to_string(route.uniqueId);
    const std::string title = RouteConfigurationTitle(route);
    RouteEditorState& state = GetRouteEditorState(route.uniqueId);
    // A small cascade by the route's place keeps several route windows from hiding each other.
    const auto place = std::find_if(Routes.begin(), Routes.end(),
                                    [&](const Route& other) { return other.uniqueId == route.uniqueId; });
    // The first route gets place 1, the third gets 3. A route that is not in Routes gets 1 as
    // well.
    SetNextWindowDefaultPlacement(LayoutPart::Main, title,
                                  1 + static_cast<int>(place == Routes.end() ? 0 : place - Routes.begin()));
    SetNextWindowLayoutConstraints(ImVec2(480, 460));
    // ImGui's close button clears configurationVisible through this pointer.
    if (ImGui::Begin(title.c_str(), &state.configurationVisible)) {
        DrawTitleBarHelpIcon("window.route_configuration_help");
        // Drawn outside the child window, so the toolbar stays put while the sections scroll. A
        // preset loaded or a reset made here already shows in the sections of the same frame.
        if (!instanceMode) DrawRouteToolbar(route, state, idText);
        ImGui::BeginChild("RouteConfigurationContent", ImVec2(0, 0), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoBackground);
        DrawSettingsSection(route, state, instanceMode, idText);
        if (!instanceMode) DrawTriggersSection(route);
        DrawProcessorsSection(route, state, instanceMode);
        if (DrawSectionHeader("ports_section_header", RouteGlyphs().ports.c_str(), Tr("routing.inputs_outputs"), true))
            DrawRoutePortsSection(route, state, instanceMode);
        ImGui::EndChild();
    }
    // ImGui requires End even when Begin returned false for a collapsed window.
    ImGui::End();
}
