// The save-preset popup every preset kind saves through: a name field and a row of four knob
// buttons (group, icon, colour, Save). Group, icon and colour edit the kind's pending metadata
// (PendingPresetMetadata), which the kind's save writes into the file. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/Presets.h"

// The name field of each kind (at most 127 bytes and a NUL). Loading a preset of the kind fills it
// with the loaded name, so a later save proposes it.
extern char ArpeggiatorPresetName[128];
extern char ModifiersPresetName[128];
extern char RoutePresetName[128];
extern char RoutesPresetName[128];
// Set after a save of the kind; the windows listing that kind re-list it.
extern bool ArpeggiatorPresetListStale;
extern bool ModifierPresetListStale;
extern bool RoutePresetListStale;

// The group text with surrounding white space removed; "Default" when that leaves nothing or the
// rest holds a control byte (below 0x20, or 0x7F). Bytes from 0x80 pass unchanged.
std::string SanitizePresetGroup(std::string_view group);

// One place a preset kind is saved from. Each place keeps its own group edit and icon filter.
struct SavePresetPopupState {
    char groupEdit[128] = "Default";
    char iconFilter[128] = {};
};

struct SavePresetInstance {
    PresetKind kind = PresetKind::AllRoutes;
    const char* nameFieldId = "";
    char* nameBuffer = nullptr;  // 128 bytes
    // Non-null: a modal whose title-bar close button clears this flag; null: an ordinary popup.
    bool* modalOpen = nullptr;
    // Saves under the typed name (as typed); false with the reason when nothing was written.
    std::function<bool(std::string_view name, std::string& error)> save;
    // Runs after every Save click, whether or not the save succeeded (the list flags).
    std::function<void()> afterSave;
};

// Draws the popup popupId (opened by its owner with OpenPopup on the same id). A failed save is
// logged as an error, so it shows as a notification.
void DrawSavePresetPopup(const char* popupId, SavePresetPopupState& state, const SavePresetInstance& instance,
                         std::string_view saveTooltipKey);

// The Save click of an instance: save, log a failure, then the after-save step.
void RunPresetSave(const SavePresetInstance& instance);

// The instances of the editors that own a preset kind; each keeps its own popup state.
void DrawArpeggiatorSavePresetPopup(const char* popupId, const Korvane::ArpeggiatorSettings& settings);
void DrawModifiersSavePresetPopup(const char* popupId, const std::vector<Korvane::Modifier>& chain);
void DrawRouteSavePresetPopup(const char* popupId, const Route& route);
