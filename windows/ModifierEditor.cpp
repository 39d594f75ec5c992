/*
 * Draws the window that edits a chain of modifiers. In a frame the toolbar runs first and may
 * load, clear or extend the chain, then one collapsible section is drawn per modifier. Property
 * widgets write into the record directly, while buttons that move, insert, remove or replace
 * records queue edits, which are applied by id after the last section. The clipboard is shared by
 * the editors, so settings can travel between chains. Ports use the same window, with a scratch
 * chain when they have none.
 */
#include "windows/ModifierEditor.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "engine/runtime/Snapshots.h"
#include "formats/Presets.h"
#include "imgui.h"
#include "services/Services.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/KeyMaskEditor.h"
#include "ui/Knobs.h"
#include "ui/PickerEffects.h"
#include "ui/Pickers.h"
#include "ui/RangeKnob.h"
#include "ui/SavePresetPopup.h"
#include "ui/SectionHeader.h"
#include "ui/TextHelpers.h"
#include "ui/Theme.h"
#include "windows/CalibrationAssistant.h"
#include "windows/DefaultLayout.h"
#include "windows/EventIntake.h"
#include "windows/ModifierPanels.h"
#include "windows/ModifierPreview.h"
#include "windows/PresetFiles.h"

using Korvane::Modifier;
using Korvane::ModifierType;

// Needed because the clipboard record has default values from its first use and cannot itself show
// that nothing was copied. It gates both the paste button and the Paste edit.
bool ModifierClipboardValid = false;
// Rewritten while an editor window has focus and left as it is while none has. The port editors
// pass an empty id, so focusing one of them clears it.
std::string FocusedVstInstanceId;

Modifier& ModifierClipboard() {
    static Modifier clipboard;
    return clipboard;
}

namespace {

struct ModifierTypeRow {
    ModifierType type;
    const char* nameKey;
    const char* helpKey;
    uint32_t glyph;
};

// In the order the pickers list them.
constexpr std::array<ModifierTypeRow, Korvane::kModifierTypeCount> kModifierTypeTable{{
    {ModifierType::VelocityCurve, "modifier.velocity", "modifier.type_help.velocity", 0xF625},
    {ModifierType::ControlChangeCurve, "modifier.cc_curve", "modifier.type_help.cc_curve", 0xF201},
    {ModifierType::AftertouchCurve, "modifier.aftertouch", "modifier.type_help.aftertouch", 0xF256},
    {ModifierType::Transpose, "modifier.transpose_type", "modifier.type_help.transpose", 0xF07D},
    {ModifierType::Channel, "modifier.channel", "modifier.type_help.channel", 0xE4E2},
    {ModifierType::Scale, "modifier.scale", "modifier.type_help.scale", 0xF001},
    {ModifierType::LuaScript, "modifier.lua", "modifier.type_help.lua", 0xF121},
}};
// The array's size is fixed by the type count, so a forgotten row would compile: it would be
// filled with zeros and hand null keys to Tr. This check turns that, or a type listed twice, into
// a build error.
static_assert(Korvane::HoldsEachModifierTypeOnce(kModifierTypeTable,
                                                 [](const ModifierTypeRow& row) { return row.type; }),
              "each modifier type needs its row");

// The type's row; nullptr for a code outside the table.
const ModifierTypeRow* RowOf(ModifierType type) {
    for (const ModifierTypeRow& row : kModifierTypeTable)
        if (row.type == type) return &row;
    return nullptr;
}

size_t IndexOf(const std::vector<Modifier>& chain, uint64_t id) {
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i].uniqueId == id) return i;
    return SIZE_MAX;
}

// None keeps a frame without a click apart from Collapse, so the sections' open state is left
// alone unless a button was pressed.
enum class ExpandRequest { None, Expand, Collapse };

// Hands the request back to the window instead of acting on it, because the headers' state lives
// in the content child, which is begun after the toolbar.
struct ToolbarResult {
    ExpandRequest expand = ExpandRequest::None;
};

// Changes the chain directly, unlike the section buttons: no section holds a reference into it
// yet, so loading, clearing or adding here cannot leave one dangling.
ToolbarResult DrawModifierToolbar(std::vector<Modifier>& chain, bool& previewVisible) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ToolbarResult result;
    const PickerChoice chosen = DrawModifierPresetPicker(
        ModifierPresetList.items, [] { RefreshPresetPickerList(PresetKind::Modifiers, ModifierPresetList); });
    if (chosen.chosen) (void)LoadChosenModifiersPreset(chosen.label, chain);
    ImGui::SameLine(0, style.ItemSpacing.x);

    const std::string popupId = MakeWindowTitle("popup.save_preset", "save_modifier_preset");
    if (DrawKnobButton(Captioned("routing.save_preset_label", "save_modifier_preset").c_str(), IconText(0xF0C7).c_str(),
                       KnobSize::Small))
        ImGui::OpenPopup(popupId.c_str());
    Tooltip("modifier.save_preset_tooltip");
    const PresetSaveRequest request = DrawModifiersSavePresetPopup(popupId.c_str());
    if (request.requested) (void)SaveModifiersPresetAs(request.name, chain);
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.open_folder_label", "open_modifier_presets").c_str(),
                       IconText(0xF07B).c_str(), KnobSize::Small)) {
        const std::filesystem::path folder = GetAppDataFolder() / "presets";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        (void)OpenWithShell(folder.string());
    }
    Tooltip("modifier.open_presets_folder");
    ImGui::SameLine(0, style.ItemSpacing.x);

    if (DrawKnobButton(Captioned("routing.initialize_label", "initialize_modifiers").c_str(), IconText(0xF0E2).c_str(),
                       KnobSize::Small))
        chain.clear();
    Tooltip("modifier.initialize_tooltip");
    ImGui::SameLine(0, style.ItemSpacing.x);

    (void)DrawAddModifierPicker(chain, BuildModifierTypeItems());
    ImGui::SameLine(0, style.ItemSpacing.x);

    ImGui::BeginDisabled(chain.empty());
    const bool expand = DrawKnobButton(Captioned("modifier.expand_all_label", "expand_all").c_str(),
                                       IconText(0xF078).c_str(), KnobSize::Small);
    Tooltip("modifier.expand_all_tooltip");
    ImGui::SameLine(0, style.ItemSpacing.x);
    const bool collapse = DrawKnobButton(Captioned("modifier.collapse_all_label", "collapse_all").c_str(),
                                         IconText(0xF054).c_str(), KnobSize::Small);
    Tooltip("modifier.collapse_all_tooltip");
    ImGui::EndDisabled();
    ImGui::SameLine(0, style.ItemSpacing.x);
    if (collapse)
        result.expand = ExpandRequest::Collapse;
    else if (expand)
        result.expand = ExpandRequest::Expand;

    KnobButtonLook look;
    look.highlighted = previewVisible;
    if (DrawKnobButton(Captioned("modifier.preview_label", "modifier_preview").c_str(), IconText(0xF201).c_str(),
                       KnobSize::Small, look))
        previewVisible = !previewVisible;
    Tooltip("modifier.preview_tooltip");

    DrawSpacedSeparator();
    if (chain.empty()) DrawCallout("modifier.none_configured", false);
    return result;
}

// Draws four controls in the section's header line. position counts from 1: in a chain of three,
// position 1 disables moving up and position 3 moving down. The active flag is written at once
// since it changes no order, while moves are queued because other sections are still to be drawn.
void DrawHeaderControls(const Modifier& modifier, bool& active, const char* nameKey, size_t position, size_t count,
                        std::vector<ModifierChainEdit>& edits) {
    (void)DrawKnobButton("##modifier_number", std::to_string(modifier.number).c_str(), KnobSize::Inline);
    ImGui::SetItemTooltip("%s", TrFormat("modifier.number", modifier.number, std::string(Tr(nameKey))).c_str());
    ImGui::SameLine();
    (void)DrawKnobToggle("##active", active, KnobSize::Inline, 0.0f, true);
    Tooltip("modifier.enable");
    ImGui::SameLine();
    ImGui::BeginDisabled(position == 1);
    if (DrawKnobButton("##modifier_move_up", IconText(0xF0AA).c_str(), KnobSize::Inline))
        edits.push_back({ModifierChainEditKind::MoveUp, modifier.uniqueId});
    Tooltip("modifier.move_up");
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(position == count);
    if (DrawKnobButton("##modifier_move_down", IconText(0xF0AB).c_str(), KnobSize::Inline))
        edits.push_back({ModifierChainEditKind::MoveDown, modifier.uniqueId});
    Tooltip("modifier.move_down");
    ImGui::EndDisabled();
}

// The action row; false when this modifier is being removed (the rest of its section is skipped).
bool DrawActionRow(Modifier& modifier, const ModifierTypeRow* row, const std::vector<FilteredPopupItem>& typeItems,
                   std::vector<ModifierChainEdit>& edits) {
    // The picker adds to a scratch list; the real insert waits until the sections are drawn.
    std::vector<Modifier> picked;
    // Only the picked type travels in the edit. The scratch record is dropped at the end of the
    // function, and ApplyModifierChainEdit has the real one added.
    if (DrawModifierAddAfterPicker(picked, SIZE_MAX, typeItems) != SIZE_MAX && !picked.empty())
        edits.push_back({ModifierChainEditKind::AddAfter, modifier.uniqueId, picked.back().type});
    ImGui::SameLine();
    if (DrawKnobButton("##modifier_remove", IconText(0xF056).c_str(), KnobSize::Inline)) {
        // The record is still in the chain here; the early return spares the rest of the row and
        // the section, which would draw settings that are about to go.
        edits.push_back({ModifierChainEditKind::Remove, modifier.uniqueId});
        return false;
    }
    Tooltip("modifier.remove");
    ImGui::SameLine();
    if (DrawKnobButton("##modifier_duplicate", IconText(0xF0C5).c_str(), KnobSize::Inline))
        edits.push_back({ModifierChainEditKind::Duplicate, modifier.uniqueId});
    Tooltip("modifier.duplicate");
    ImGui::SameLine();
    if (DrawKnobButton("##modifier_copy_settings", IconText(0xF328).c_str(), KnobSize::Inline)) {
        // The whole record is copied, id and number included; Paste puts the target's own back, so
        // the copy does not need stripping.
        ModifierClipboard() = modifier;
        ModifierClipboardValid = true;
    }
    Tooltip("modifier.copy_settings");
    ImGui::SameLine();
    ImGui::BeginDisabled(!ModifierClipboardValid);
    if (DrawKnobButton("##modifier_paste_settings", IconText(0xF0EA).c_str(), KnobSize::Inline))
        edits.push_back({ModifierChainEditKind::Paste, modifier.uniqueId});
    Tooltip("modifier.paste_settings");
    ImGui::EndDisabled();
    ImGui::SameLine();
    if (DrawKnobButton("##modifier_reset", IconText(0xF0E2).c_str(), KnobSize::Inline))
        edits.push_back({ModifierChainEditKind::Reset, modifier.uniqueId});
    Tooltip("modifier.reset");
    ImGui::SameLine();

    const ModifierTypeRow& shown = row != nullptr ? *row : kModifierTypeTable[0];
    // The index into the table also fits typeItems, because BuildModifierTypeItems adds its items
    // in table order. Sorting or filtering that list would make the picker show another type's
    // label.
    const size_t current = static_cast<size_t>(&shown - kModifierTypeTable.data());
    const std::string tooltip =
        std::string(Tr("modifier.select_type_tooltip")) + "\n\n" + Tr(shown.nameKey) + ": " + Tr(shown.helpKey);
    DrawModifierTypePicker(modifier, typeItems, typeItems[current].label, "modifier.select_type_tooltip", tooltip);
    return true;
}

// Draws one modifier under its header. It works on a reference into the vector, so nothing called
// from here may insert or erase; such changes go into edits. Both ways out have to leave ImGui's
// ID stack as it was found.
void DrawModifierSection(Route& route, std::vector<Modifier>& chain, size_t index, bool allowGlobalScale,
                         const std::vector<FilteredPopupItem>& typeItems, std::vector<ModifierChainEdit>& edits) {
    Modifier& modifier = chain[index];
    const ImGuiStyle& style = ImGui::GetStyle();
    // Widget ids come from the modifier's id and not its index, so a section keeps its open state
    // when it is moved up or down. SetAllExpanded repeats this exact cast, and the two must stay
    // alike.
    ImGui::PushID(static_cast<int>(static_cast<uint32_t>(modifier.uniqueId)));
    const ModifierTypeRow* row = RowOf(modifier.type);
    const char* nameKey = row != nullptr ? row->nameKey : "modifier.type";
    const std::string glyph = IconText(row != nullptr ? row->glyph : 0xF1DE);
    const size_t count = chain.size();
    // The last argument reserves room for the four controls of DrawHeaderControls, one frame
    // height plus spacing apiece. A fifth control would need the factor raised.
    const bool open = DrawSectionHeader(
        "modifier_header", glyph.c_str(), Tr(nameKey), true,
        [&] { DrawHeaderControls(modifier, modifier.active, nameKey, index + 1, count, edits); },
        4.0f * (ImGui::GetFrameHeight() + style.ItemSpacing.x));
    if (!open) {
        ImGui::PopID();
        return;
    }
    ImGui::BeginChild("ModifierSettingsChild", ImVec2(0, 0), kSectionChildFlags);
    if (DrawActionRow(modifier, row, typeItems, edits)) {
        DrawSpacedSeparator();
        if (DrawSectionHeader("modifier_filtering_header", IconText(0xF0B0).c_str(), Tr("processor.filtering"), true)) {
            ImGui::BeginChild("ModifierFilteringChild", ImVec2(0, 0), kSectionChildFlags);
            // Control changes carry no note, so for them the filter offers channels without the
            // key mask.
            if (modifier.type == ModifierType::ControlChangeCurve)
                DrawActiveChannelsRow(modifier.channelMask, "ModifierChannelProperties");
            else
                DrawKeyChannelFilter(modifier.channelMask, modifier.keyMask, route.uniqueId,
                                     "ModifierChannelProperties", "ModifierKeyMaskProperties", &KeyboardHeldNotes);
            ImGui::EndChild();
        }
        if (DrawSectionHeader("modifier_settings_header", IconText(0xF1DE).c_str(), Tr("modifier.section"), true)) {
            ImGui::BeginChild("ModifierPropertiesChild", ImVec2(0, 0), kSectionChildFlags);
            DrawModifierProperties(route, modifier, allowGlobalScale);
            ImGui::EndChild();
        }
    }
    ImGui::EndChild();
    ImGui::PopID();
}

// Sets the open state by writing straight into ImGui's storage. The id path must match the one the
// section header uses: modifier id, then modifier_header, then ##expanded. Storage and ids belong
// to the current window, so this has to run inside the content child and before the sections are
// drawn.
void SetAllExpanded(const std::vector<Modifier>& chain, bool expanded) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    for (const Modifier& modifier : chain) {
        ImGui::PushID(static_cast<int>(static_cast<uint32_t>(modifier.uniqueId)));
        ImGui::PushID("modifier_header");
        storage->SetInt(ImGui::GetID("##expanded"), expanded ? 1 : 0);
        ImGui::PopID();
        ImGui::PopID();
    }
}

// Gives the default window placement a step per route, starting at 2: the third route in Routes
// gets 4. A route that is not in the list gets 2, like the first one.
int CascadeOf(const Route& route) {
    const auto place = std::find_if(Routes.begin(), Routes.end(),
                                    [&](const Route& other) { return other.uniqueId == route.uniqueId; });
    return 2 + static_cast<int>(place == Routes.end() ? 0 : place - Routes.begin());
}

}  // namespace

std::vector<FilteredPopupItem> BuildModifierTypeItems() {
    std::vector<FilteredPopupItem> items;
    items.reserve(kModifierTypeTable.size());
    for (const ModifierTypeRow& row : kModifierTypeTable) {
        FilteredPopupItem item;
        item.label = Tr(row.nameKey);
        item.value = static_cast<uint64_t>(row.type);
        item.icon = IconText(row.glyph);
        items.push_back(std::move(item));
    }
    return items;
}

// Numbers 1, 2 and 4 give 3, which fills the gap; an empty chain gives 1.
uint32_t FreeModifierNumber(const std::vector<Modifier>& chain) {
    std::set<uint32_t> used;
    for (const Modifier& modifier : chain) used.insert(modifier.number);
    uint32_t number = 1;
    while (used.count(number) != 0) ++number;
    return number;
}

// Runs one queued edit. The position is looked up on each call because an earlier edit of the same
// frame may have shifted it, and an edit whose modifier is gone is dropped.
void ApplyModifierChainEdit(std::vector<Modifier>& chain, const ModifierChainEdit& edit) {
    const size_t i = IndexOf(chain, edit.modifierId);
    if (i == SIZE_MAX) return;
    const auto at = [&](size_t k) { return chain.begin() + static_cast<std::ptrdiff_t>(k); };
    switch (edit.kind) {
        case ModifierChainEditKind::Remove:
            chain.erase(at(i));
            break;
        case ModifierChainEditKind::MoveUp:
            if (i > 0) std::swap(chain[i], chain[i - 1]);
            break;
        case ModifierChainEditKind::MoveDown:
            if (i + 1 < chain.size()) std::swap(chain[i], chain[i + 1]);
            break;
        case ModifierChainEditKind::Duplicate: {
            // Copied out first, since inserting may move the vector's storage. The new id keeps
            // lookups and widget state apart from the source, and the number is taken before the
            // insert: duplicating 2 in 1, 2, 3 yields number 4 placed right after 2.
            Modifier copy = chain[i];
            copy.uniqueId = NextUniqueIdUnlocked();
            copy.number = FreeModifierNumber(chain);
            chain.insert(at(i + 1), std::move(copy));
            break;
        }
        case ModifierChainEditKind::AddAfter:
            (void)AddModifierOfType(chain, edit.type, i);
            break;
        case ModifierChainEditKind::Paste:
            if (ModifierClipboardValid) {
                // Everything is taken over, type included, except identity: the target keeps its
                // id and number, so later edits and its section still find it.
                Modifier pasted = ModifierClipboard();
                pasted.uniqueId = chain[i].uniqueId;
                pasted.number = chain[i].number;
                chain[i] = std::move(pasted);
            }
            break;
        case ModifierChainEditKind::Reset: {
            Modifier fresh;
            fresh.type = chain[i].type;
            fresh.curveType = chain[i].curveType;
            fresh.number = chain[i].number;
            // A profile curve starts from the first profile, as when the type is chosen.
            if (fresh.curveType == Korvane::CurveType::Profile) ChangeCurveType(fresh, Korvane::CurveType::Profile);
            chain[i] = std::move(fresh);
            break;
        }
    }
}

// Draws one chain's editor and, independently of it, its preview. The two null defaults are
// separate choices: a chain passed without panel flags would open and close together with the
// route's own editor.
void DrawModifierEditorWindow(Route& route, std::string_view idSuffix, std::vector<Modifier>* chain,
                              EditorPanelUiState* panelFlags, std::string_view nameSuffix,
                              std::string_view vstInstanceId, bool allowGlobalScale, int previewMode,
                              uint64_t previewPortId) {
    std::vector<Modifier>& modifiers = chain != nullptr ? *chain : route.modifiers;
    const std::string suffix = idSuffix.empty() ? std::to_string(route.uniqueId) : std::string(idSuffix);
    const std::string name = nameSuffix.empty() ? route.name : route.name + " - " + std::string(nameSuffix);
    const std::string title = FitTitleBeforeHelpIcon(
        IconText(0xF1DE) + "  " + Tr("window.modifier_editor") + " (" + name + ")", "modifier_editor_" + suffix);

    // Runs even while the window is hidden, so a scale that arrives from a preset or a paste is
    // switched to its own settings on the next call at the latest.
    if (!allowGlobalScale)
        for (Modifier& modifier : modifiers)
            if (modifier.type == ModifierType::Scale) modifier.scaleUsesGlobal = false;

    // Pointers rather than copies, so the window's close button clears the flag where it is
    // stored.
    bool* editorVisible = nullptr;
    bool* previewVisible = nullptr;
    if (panelFlags != nullptr) {
        editorVisible = &panelFlags->editorVisible;
        previewVisible = &panelFlags->modifierPreviewVisible;
    } else {
        RouteEditorState& state = GetRouteEditorState(route.uniqueId);
        editorVisible = &state.editorVisible;
        previewVisible = &state.modifierPreviewVisible;
    }

    if (*editorVisible) {
        SetNextWindowDefaultPlacement(LayoutPart::Main, title, CascadeOf(route));
        if (ImGui::Begin(title.c_str(), editorVisible)) {
            if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows))
                FocusedVstInstanceId = std::string(vstInstanceId);
            DrawTitleBarHelpIcon("window.modifier_editor_help");
            // The list is shared by the editors, so the first one drawn after it went stale
            // reloads it for the others too.
            if (ModifierPresetListStale) {
                RefreshPresetPickerList(PresetKind::Modifiers, ModifierPresetList);
                ModifierPresetListStale = false;
            }
            const ToolbarResult toolbar = DrawModifierToolbar(modifiers, *previewVisible);
            ImGui::BeginChild("ModifierContent", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
            if (toolbar.expand != ExpandRequest::None)
                SetAllExpanded(modifiers, toolbar.expand == ExpandRequest::Expand);
            const std::vector<FilteredPopupItem> typeItems = BuildModifierTypeItems();
            std::vector<ModifierChainEdit> edits;
            for (size_t i = 0; i < modifiers.size(); ++i)
                DrawModifierSection(route, modifiers, i, allowGlobalScale, typeItems, edits);
            ImGui::EndChild();
            // Applied outside the child, in the order queued. The assistant and the preview below
            // then work on the changed chain.
            for (const ModifierChainEdit& edit : edits) ApplyModifierChainEdit(modifiers, edit);
            DrawCalibrationAssistant(route, modifiers);
        }
        ImGui::End();
    }
    DrawModifierPreviewWindow(route, suffix, modifiers, *previewVisible, previewMode, previewPortId);
}

void DrawPortModifierEditors(Route& route, const std::vector<uint64_t>& portIds, PortModifierMap& chains,
                             std::unordered_map<uint64_t, EditorPanelUiState>& panels, int previewMode,
                             const char* directionKey, std::string_view idPrefix) {
    for (uint64_t portId : portIds) {
        const auto panel = panels.find(portId);
        if (panel == panels.end() || (!panel->second.editorVisible && !panel->second.modifierPreviewVisible)) continue;
        const Port* port = FindPort(Ports, portId);
        const std::string portName = port != nullptr ? PortDisplayName(*port) : std::string(Tr("ports.missing"));
        // The direction word may come with a sentence ending, which is cut before the colon is
        // added, so "Inputs." becomes "Inputs: name". The second form takes three bytes, hence the
        // size test before the compare.
        std::string word = Tr(directionKey);
        if (!word.empty() && word.back() == '.')
            word.pop_back();
        else if (word.size() >= 3 && word.compare(word.size() - 3, 3, "\xE3\x80\x82") == 0)
            word.resize(word.size() - 3);
        const std::string nameSuffix = word + ": " + portName;
        // The prefix separates a port's input chain from its output chain on the same route:
        // prefix in, route 7 and port 42 give in_7_42.
        const std::string idSuffix =
            std::string(idPrefix) + "_" + std::to_string(route.uniqueId) + "_" + std::to_string(portId);
        // A port without a chain gets one only when a modifier is added: opening the editor changes
        // nothing the route's unsaved mark compares.
        const auto found = chains.find(portId);
        // Lives for one pass of the loop. Whatever the editor put into it moves into the map
        // below, and the next frame finds that chain there.
        std::vector<Korvane::Modifier> added;
        DrawModifierEditorWindow(route, idSuffix, found != chains.end() ? &found->second : &added, &panel->second,
                                 nameSuffix, {}, true, previewMode, portId);
        if (found == chains.end() && !added.empty()) chains[portId] = std::move(added);
    }
}
