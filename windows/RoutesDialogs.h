// The routes preset dialogs of the File menu: save, open and open recent. The menu only raises a
// request; DrawRoutesDialogs opens and draws the modals once per frame. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "formats/Presets.h"
#include "ui/SavePresetPopup.h"
#include "ui/SelectionPopup.h"

extern std::vector<std::string> RoutesPresetNames;
extern std::vector<PresetListEntry> RoutesPresetEntries;
extern std::vector<PresetListEntry> RecentRoutesPresetEntries;
extern bool RoutesPresetListStale;
extern bool SaveRoutesDialogRequested;
extern bool LoadRoutesDialogRequested;
extern bool PreviousRoutesDialogRequested;
extern char LoadRoutesFilterText[128];
extern char RecentRoutesFilterText[128];
// The routing window's preset picker items and its own stale flag.
extern std::vector<FilteredPopupItem> RoutesPresetItems;
extern bool RoutingPresetListStale;

// Writes the editor state file to the app data folder, its result dropped: the shape the preset
// loads and the recent list's pruning take as their save callback.
void SaveEditorStateNow();

// File menu actions.
void RequestSaveRoutesDialog();    // an empty name becomes the default preset name
void RequestLoadRoutesDialog();    // clears the filter, marks the list stale
void RequestRecentRoutesDialog();  // prunes the recent list (saving it); nothing when it is empty

void RefreshRoutesPresetList();
std::vector<PresetListEntry> ListRecentRoutesPresets();

// Once per frame, right after the routing window.
void DrawRoutesDialogs();

// True when the filter is empty or a substring of the name or the group, ASCII case-insensitive.
bool PresetMatchesFilter(const PresetListEntry& entry, const char* filter);

// The routing window's save popup (opened by its owner on popupId) and its routes preset picker;
// the picker returns true when a preset was chosen.
void DrawRoutingSaveRoutesPopup(const char* popupId);
bool DrawRoutingRoutesPresetPicker();
