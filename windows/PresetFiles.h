// The preset files behind the toolkit's preset pickers and save popups: the windows list, load and
// save here what those report (a chosen name, a typed name). UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/Presets.h"
#include "ui/SelectionPopup.h"

// A preset kind's list as its load picker shows it; re-listed when the picker opens.
struct PresetPickerList {
    std::vector<PresetListEntry> entries;
    std::vector<FilteredPopupItem> items;
};
extern PresetPickerList ArpeggiatorPresetList;
extern PresetPickerList ModifierPresetList;
extern PresetPickerList RoutePresetList;
// Set after a save of the kind; the windows listing that kind re-list it.
extern bool ArpeggiatorPresetListStale;
extern bool ModifierPresetListStale;
extern bool RoutePresetListStale;

// The kind's presets in the presets folder, each with its file's metadata, as list.
void RefreshPresetPickerList(PresetKind kind, PresetPickerList& list);

// A load picker's choice: load (which fills error when it fails), then FinishPresetLoad into
// nameBuffer and the kind's pending metadata. savedName, asked after a load, is the name the save
// field proposes; the preset's own when empty. Returns loaded.
bool LoadChosenPreset(PresetKind kind, std::string_view name, const std::vector<PresetListEntry>& entries,
                      char (&nameBuffer)[128], const std::function<bool(std::string& error)>& load,
                      const std::function<std::string()>& savedName = {});

// A save popup's request: saves under the name as typed; a failure is logged as an error with the
// name and the reason, so it shows as a notification. True when saved.
bool RunPresetSave(std::string_view name, const std::function<bool(std::string_view name, std::string& error)>& save);

// The editors' kinds in the app data folder: a chosen preset loaded into the target (a route's save
// field proposes the loaded route's own name), and a requested save, after which the kind's list is
// stale whether or not it was written.
bool LoadChosenArpeggiatorPreset(std::string_view name, Korvane::ArpeggiatorSettings& settings);
bool LoadChosenModifiersPreset(std::string_view name, std::vector<Korvane::Modifier>& chain);
bool LoadChosenRoutePreset(std::string_view name, Route& route);
bool SaveArpeggiatorPresetAs(std::string_view name, const Korvane::ArpeggiatorSettings& settings);
bool SaveModifiersPresetAs(std::string_view name, const std::vector<Korvane::Modifier>& chain);
bool SaveRoutePresetAs(std::string_view name, const Route& route);
