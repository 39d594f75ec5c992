/*
 * Keeps the lists of routes presets and draws the modal dialogs and popups that save and load
 * them. A request function sets a flag; DrawRoutesDialogs, called once per frame, turns that flag
 * into an open popup, and closing the popup clears it again. The preset lists are cached in
 * globals and reread from the app data folder after a stale flag is set, so drawing alone doesn't
 * reread them. The routing window shares the name buffer, the lists and the load path through the
 * two functions at the end.
 */
#include "windows/RoutesDialogs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "formats/EditorState.h"
#include "formats/RoutesPresets.h"
#include "formats/Settings.h"
#include "imgui.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "ui/Knobs.h"
#include "ui/PickerItems.h"
#include "ui/Pickers.h"
#include "ui/PresetIcons.h"
#include "ui/SavePresetPopup.h"
#include "windows/PresetFiles.h"

std::vector<std::string> RoutesPresetNames;
std::vector<PresetListEntry> RoutesPresetEntries;
std::vector<PresetListEntry> RecentRoutesPresetEntries;
// Starts true so that the first use builds the list; saving, asking for the load dialog or
// clicking a vanished file sets it again.
bool RoutesPresetListStale = true;
bool SaveRoutesDialogRequested = false;
bool LoadRoutesDialogRequested = false;
bool PreviousRoutesDialogRequested = false;
char LoadRoutesFilterText[128] = {};
char RecentRoutesFilterText[128] = {};
std::vector<FilteredPopupItem> RoutesPresetItems;
// Asks for the same refresh on behalf of the routing window. RefreshRoutesPresetList leaves it
// set, so whoever refreshes for that window clears it.
bool RoutingPresetListStale = true;

namespace {

// Both routes save popups edit the same name and metadata and save alike; only the window and
// what follows a save differ. True when Save was clicked (whether or not the file was written).
bool DrawRoutesSavePopup(const char* popupId, SavePresetPopupState& state, bool* modalOpen) {
    // modalOpen is null for the routing window's popup, which its owner opens directly, and points
    // at the request flag for the File menu's dialog.
    SavePresetInstance instance;
    instance.kind = PresetKind::AllRoutes;
    instance.nameFieldId = "###new_route_preset_name";
    instance.nameBuffer = RoutesPresetName;
    instance.modalOpen = modalOpen;
    const PresetSaveRequest request = DrawSavePresetPopup(popupId, state, instance, "common.save_tooltip");
    if (!request.requested) return false;
    (void)RunPresetSave(request.name, [](std::string_view name, std::string& error) {
        return SaveRoutesPreset(GetAppDataFolder(), name, &error);
    });
    RoutesPresetListStale = true;
    return true;
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for most negative values, so a byte above 127 has to pass through
    // unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

RoutesPresetLoadOptions LoadOptions() {
    RoutesPresetLoadOptions options;
    options.internalClockBpmLocked = CurrentSettings.internalClockBpmLocked;
    options.globalScaleLocked = CurrentEditorState.globalScaleLocked;
    options.recentRoutePresets = &CurrentEditorState.recentRoutePresets;
    options.saveEditorState = &SaveEditorStateNow;
    return options;
}

// A chosen routes preset loaded (the routing set-up replaced as the options allow).
bool LoadChosenRoutesPreset(std::string_view name, const std::vector<PresetListEntry>& entries) {
    // The lambda holds name as a view, so the caller's string must outlive the load;
    // DrawPresetList passes the name of its own copy of the entry, which a rebuilt list can't
    // invalidate.
    return LoadChosenPreset(PresetKind::AllRoutes, name, entries, RoutesPresetName, [name](std::string& error) {
        return LoadRoutesPreset(GetAppDataFolder(), name, LoadOptions(), &error);
    });
}

bool DrawDialogCancelButton() {
    const char* cancel = Tr("common.cancel");
    const float width = ImGui::CalcTextSize(cancel).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // Pushes the button to the right edge: with 400 pixels available and a width of 80 the cursor
    // moves by 320. The maximum with 0 keeps it from moving left when the space is too small.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
    return ImGui::Button(cancel);
}

// The list body of the open and open-recent dialogs; `recent` selects what a vanished file does.
void DrawPresetList(std::vector<PresetListEntry>& entries, char (&filter)[128], bool& request, bool recent) {
    const float f = ImGui::GetFontSize();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##route_preset_filter", Tr("common.filter"), filter, sizeof filter);
    // The height follows the font size: 280 pixels at size 16, 420 at size 24.
    ImGui::BeginChild("##route_preset_list", ImVec2(0, 280.0f * f / 16.0f), ImGuiChildFlags_Borders);
    std::string lastGroup;
    bool shown = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PresetListEntry entry = entries[i];  // a click may rebuild the list
        if (!PresetMatchesFilter(entry, filter)) continue;
        shown = true;
        const std::string group = entry.group.empty() ? "Default" : entry.group;
        // A header appears where the group differs from that of the previous shown entry, so one
        // header per group needs entries of a group to be adjacent. Groups A, B, A give three
        // headers.
        if (group != lastGroup) {
            ImGui::SeparatorText(group.c_str());
            lastGroup = group;
        }
        ImGui::PushID(static_cast<int>(i));
        // The selectable has an empty label and serves as the click area; icon and name are
        // painted over it so that they can differ in colour.
        const bool clicked =
            ImGui::Selectable("##route_preset", false, ImGuiSelectableFlags_None, ImVec2(0, f + style.ItemSpacing.y));
        const ImVec2 min = ImGui::GetItemRectMin();
        const float height = ImGui::GetItemRectMax().y - min.y;
        const char* glyph = PresetIconGlyph(entry.icon);
        const float y = min.y + (height - f) / 2.0f;
        ImDrawList* draw = ImGui::GetWindowDrawList();
        if (style.Alpha != 0.0f && glyph[0] != '\0') {
            draw->AddText(
                ImVec2(min.x + style.FramePadding.x, y),
                ImGui::ColorConvertFloat4ToU32(ImVec4(entry.color[0], entry.color[1], entry.color[2], style.Alpha)),
                glyph);
        }
        const float iconWidth = std::ceil(ImGui::CalcTextSize(glyph).x);
        ImVec4 text = style.Colors[ImGuiCol_Text];
        // Text added to the draw list bypasses the style's alpha, so it is multiplied in by hand.
        text.w *= style.Alpha;
        draw->AddText(ImVec2(min.x + style.FramePadding.x + iconWidth + style.ItemInnerSpacing.x, y),
                      ImGui::ColorConvertFloat4ToU32(text), entry.name.c_str());
        if (clicked) {
            if (RoutesPresetExists(GetAppDataFolder(), entry.name)) {
                (void)LoadChosenRoutesPreset(entry.name, entries);
                request = false;
                ImGui::CloseCurrentPopup();
            } else if (recent) {
                (void)PruneRecentRoutePresets(GetAppDataFolder(), CurrentEditorState.recentRoutePresets, true,
                                              &SaveEditorStateNow);
                RecentRoutesPresetEntries = ListRecentRoutesPresets();
            } else {
                RoutesPresetListStale = true;
            }
        }
        ImGui::PopID();
        // Leaves after PopID, so the ID stack stays balanced, and before the next index, because
        // the click may have replaced the list being walked.
        if (clicked) break;
    }
    if (!shown) {
        ImGui::BeginDisabled(true);
        ImGui::Selectable(entries.empty() ? Tr("routing.no_presets_available") : Tr("common.no_matches"));
        ImGui::EndDisabled();
    }
    ImGui::EndChild();
}

void DrawSaveDialog() {
    static SavePresetPopupState state;
    // The part from ### on alone forms the popup's ID, so a change of language alters the title
    // and not the popup.
    const std::string id = std::string(Tr("menu.save_routes")) + "###save_routes_dialog";
    if (SaveRoutesDialogRequested && !ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    if (DrawRoutesSavePopup(id.c_str(), state, &SaveRoutesDialogRequested)) SaveRoutesDialogRequested = false;
}

void DrawListDialog(const char* titleKey, const char* idSuffix, std::vector<PresetListEntry>& entries,
                    char (&filter)[128], bool& request, bool recent) {
    const std::string id = std::string(Tr(titleKey)) + "###" + idSuffix;
    if (request && !ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
    const float width = 460.0f * ImGui::GetFontSize() / 16.0f;
    ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(FLT_MAX, FLT_MAX));
    // The title bar's close button clears request through the pointer; a request already cleared
    // elsewhere closes the popup here.
    if (!ImGui::BeginPopupModal(id.c_str(), &request)) return;
    DrawPresetList(entries, filter, request, recent);
    if (DrawDialogCancelButton()) {
        request = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

void SaveEditorStateNow() { (void)SaveEditorState(GetAppDataFolder()); }

bool PresetMatchesFilter(const PresetListEntry& entry, const char* filter) {
    // A null filter counts as empty. Filter "ba" matches the name "Bass" and also an entry in a
    // group called "Tuba".
    if (filter == nullptr || filter[0] == '\0') return true;
    const std::string needle = Lower(filter);
    return Lower(entry.name).find(needle) != std::string::npos || Lower(entry.group).find(needle) != std::string::npos;
}

void RequestSaveRoutesDialog() {
    if (RoutesPresetName[0] == '\0') CopyToNameBuffer(RoutesPresetName, Tr("routing.default_preset_name"));
    SaveRoutesDialogRequested = true;
}

void RequestLoadRoutesDialog() {
    LoadRoutesFilterText[0] = '\0';
    RoutesPresetListStale = true;
    LoadRoutesDialogRequested = true;
}

void RequestRecentRoutesDialog() {
    (void)PruneRecentRoutePresets(GetAppDataFolder(), CurrentEditorState.recentRoutePresets, true, &SaveEditorStateNow);
    // Tested after the pruning, which may have removed the last name.
    if (CurrentEditorState.recentRoutePresets.empty()) return;
    RecentRoutesPresetEntries = ListRecentRoutesPresets();
    RecentRoutesFilterText[0] = '\0';
    PreviousRoutesDialogRequested = true;
}

void RefreshRoutesPresetList() {
    (void)ListRoutesPresetNames(GetAppDataFolder(), RoutesPresetNames);
    RoutesPresetEntries = ListPresetEntries(GetAppDataFolder(), RoutesPresetNames, PresetKind::AllRoutes);
    RoutesPresetItems = BuildPresetItems(RoutesPresetEntries);
    RoutesPresetListStale = false;
}

std::vector<PresetListEntry> ListRecentRoutesPresets() {
    std::vector<PresetListEntry> entries;
    for (const std::string& name : CurrentEditorState.recentRoutePresets) {
        const std::filesystem::path file = PresetFilePath(GetAppDataFolder(), name, PresetKind::AllRoutes);
        // A name without a usable path keeps default metadata and still gets its row, so the
        // result has one entry per recent name, in the same order.
        const PresetMetadata metadata = file.empty() ? PresetMetadata() : ReadPresetMetadata(file);
        entries.push_back({name, metadata.group, metadata.icon, metadata.color});
    }
    return entries;
}

void DrawRoutesDialogs() {
    DrawSaveDialog();
    if (LoadRoutesDialogRequested && RoutesPresetListStale) RefreshRoutesPresetList();
    DrawListDialog("menu.load_routes", "load_routes_dialog", RoutesPresetEntries, LoadRoutesFilterText,
                   LoadRoutesDialogRequested, false);
    // Pruning after a click can empty the list while the dialog is up; dropping the request makes
    // DrawListDialog close it.
    if (PreviousRoutesDialogRequested && RecentRoutesPresetEntries.empty()) PreviousRoutesDialogRequested = false;
    DrawListDialog("menu.previous_routes", "previous_routes_dialog", RecentRoutesPresetEntries, RecentRoutesFilterText,
                   PreviousRoutesDialogRequested, true);
}

void DrawRoutingSaveRoutesPopup(const char* popupId) {
    static SavePresetPopupState state;
    if (DrawRoutesSavePopup(popupId, state, nullptr)) RoutingPresetListStale = true;
}

bool DrawRoutingRoutesPresetPicker() {
    const PickerChoice chosen = DrawRoutesPresetPicker(RoutesPresetItems, [] {
        RefreshRoutesPresetList();
        RoutingPresetListStale = false;
    });
    // The result is dropped, so the caller gets true for a choice even when its load failed.
    if (chosen.chosen) (void)LoadChosenRoutesPreset(chosen.label, RoutesPresetEntries);
    return chosen.chosen;
}
