/*
 * Lists, loads and saves preset files for the pickers and save popups, one set of globals per
 * preset kind. The Load functions pass a kind's entries, name buffer and loader to
 * LoadChosenPreset; the Save functions go through RunPresetSave and then mark the kind's list
 * stale. Nothing is re-listed here after a save: the window showing the list does that when it
 * sees the flag.
 */
#include "windows/PresetFiles.h"

#include "formats/RoutesPresets.h"
#include "services/Log.h"
#include "services/Services.h"
#include "ui/PickerEffects.h"
#include "ui/PickerItems.h"
#include "ui/SavePresetPopup.h"

PresetPickerList ArpeggiatorPresetList;
PresetPickerList ModifierPresetList;
PresetPickerList RoutePresetList;
// The flags start true so that the first window to check one lists the folder.
bool ArpeggiatorPresetListStale = true;
bool ModifierPresetListStale = true;
bool RoutePresetListStale = true;

// The items are built from the entries, so the two are always replaced together. The listing's
// result is ignored, and the picker then shows whatever names were collected.
void RefreshPresetPickerList(PresetKind kind, PresetPickerList& list) {
    std::vector<std::string> names;
    (void)ListPresetNames(GetAppDataFolder(), kind, names);
    list.entries = ListPresetEntries(GetAppDataFolder(), names, kind);
    list.items = BuildPresetItems(list.entries);
}

bool LoadChosenPreset(PresetKind kind, std::string_view name, const std::vector<PresetListEntry>& entries,
                      char (&nameBuffer)[128], const std::function<bool(std::string& error)>& load,
                      const std::function<std::string()>& savedName) {
    std::string error;
    const bool loaded = load(error);
    // savedName is asked after a successful load because it reads the freshly loaded target; after
    // a failure, or without a callback, the chosen name is used.
    const std::string saved = loaded && savedName ? savedName() : std::string(name);
    return FinishPresetLoad(loaded, name, error, nameBuffer, saved, entries, PendingPresetMetadata(kind));
}

bool RunPresetSave(std::string_view name, const std::function<bool(std::string_view name, std::string& error)>& save) {
    std::string error;
    if (save(name, error)) return true;
    // The saver may fail without giving a reason, so an empty error gets a placeholder text.
    LogError("Could not save the preset \"" + std::string(name) + "\": " + (error.empty() ? "unknown error" : error));
    return false;
}

bool LoadChosenArpeggiatorPreset(std::string_view name, Korvane::ArpeggiatorSettings& settings) {
    return LoadChosenPreset(
        PresetKind::Arpeggiator, name, ArpeggiatorPresetList.entries, ArpeggiatorPresetName,
        [&](std::string& error) { return LoadArpeggiatorPreset(GetAppDataFolder(), name, settings, &error); });
}

bool LoadChosenModifiersPreset(std::string_view name, std::vector<Korvane::Modifier>& chain) {
    return LoadChosenPreset(
        PresetKind::Modifiers, name, ModifierPresetList.entries, ModifiersPresetName,
        [&](std::string& error) { return LoadModifiersPreset(GetAppDataFolder(), name, chain, &error); });
}

// The second callback reads route.name by reference after the load has filled the route, so it
// yields the loaded name and not the one held before.
bool LoadChosenRoutePreset(std::string_view name, Route& route) {
    return LoadChosenPreset(
        PresetKind::Route, name, RoutePresetList.entries, RoutePresetName,
        [&](std::string& error) { return LoadRoutePreset(GetAppDataFolder(), name, route, &error); },
        [&route] { return route.name; });
}

bool SaveArpeggiatorPresetAs(std::string_view name, const Korvane::ArpeggiatorSettings& settings) {
    const bool saved = RunPresetSave(name, [&settings](std::string_view typed, std::string& error) {
        return SaveArpeggiatorPreset(GetAppDataFolder(), typed, settings, &error);
    });
    ArpeggiatorPresetListStale = true;
    return saved;
}

bool SaveModifiersPresetAs(std::string_view name, const std::vector<Korvane::Modifier>& chain) {
    const bool saved = RunPresetSave(name, [&chain](std::string_view typed, std::string& error) {
        return SaveModifiersPreset(GetAppDataFolder(), typed, chain, &error);
    });
    ModifierPresetListStale = true;
    return saved;
}

bool SaveRoutePresetAs(std::string_view name, const Route& route) {
    const bool saved = RunPresetSave(name, [&route](std::string_view typed, std::string& error) {
        return SaveRoutePreset(GetAppDataFolder(), typed, route, &error);
    });
    RoutePresetListStale = true;
    return saved;
}
