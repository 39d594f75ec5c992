// The save-preset popup every preset kind saves through: a name field and a row of four knob
// buttons (group, icon, colour, Save). Group, icon and colour edit the kind's pending metadata
// (PendingPresetMetadata), which the kind's save writes into the file. A Save click is reported
// with the typed name; the owning window writes the file. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "formats/Presets.h"

// The name field of each kind (at most 127 bytes and a NUL). Loading a preset of the kind fills it
// with the loaded name, so a later save proposes it.
extern char ArpeggiatorPresetName[128];
extern char ModifiersPresetName[128];
extern char RoutePresetName[128];
extern char RoutesPresetName[128];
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
};

// What the popup reports: in the frame Save was clicked, requested and the name as typed (the
// popup then closes). The owner saves under that name.
struct PresetSaveRequest {
    bool requested = false;
    std::string name;
};

// Draws the popup popupId (opened by its owner with OpenPopup on the same id).
PresetSaveRequest DrawSavePresetPopup(const char* popupId, SavePresetPopupState& state,
                                      const SavePresetInstance& instance, std::string_view saveTooltipKey);

// The popups of the editors that own a preset kind, each with its own name field and popup state.
PresetSaveRequest DrawArpeggiatorSavePresetPopup(const char* popupId);
PresetSaveRequest DrawModifiersSavePresetPopup(const char* popupId);
PresetSaveRequest DrawRouteSavePresetPopup(const char* popupId);
