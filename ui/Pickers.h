// The program's selection popups: each one a DrawFilteredPopup call site with its own id, opener,
// texts, filter buffer and selection effect (ui/PickerEffects.h). The windows build the items and
// the current label where they depend on the window; the pickers own the rest. A choice that needs
// a file or an engine word is reported (PickerChoice) and the window acts on it. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/CurveProfiles.h"
#include "formats/RemoteControl.h"
#include "ui/SelectionPopup.h"

// What a reporting picker returns: whether an item was chosen this frame, and its value and label.
struct PickerChoice {
    bool chosen = false;
    uint64_t value = 0;
    std::string label;
};

// ---- application and appearance
// The settings window's language knob; sets the language even when it is the current one.
void DrawSettingsLanguagePicker();
// Dark or light; applies the theme at once.
void DrawThemePicker();

// ---- audio preview (items built by the settings window, value = index into keys or ids). Each is
// true when the choice changed the settings (the piano then needs restarting with them).
bool DrawAudioDriverPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                           const std::vector<std::string>& driverKeys);
bool DrawAudioDevicePicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                           const std::vector<std::string>& deviceIds);
// The six buffer sizes; items as the settings window labels them.
bool DrawAudioBufferSizePicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel);

// ---- presets
// Load pickers over a kind's items (built by the window; onOpen re-lists them). They report the
// chosen preset, its name as the label; the window loads it (then FinishPresetLoad).
PickerChoice DrawArpeggiatorPresetPicker(const std::vector<FilteredPopupItem>& items,
                                         const std::function<void()>& onOpen);
PickerChoice DrawModifierPresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen);
PickerChoice DrawRoutePresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen);
// The routing window's routes presets.
PickerChoice DrawRoutesPresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen);
// Preset-name pickers with a "none" item (value kNoneItemValue) that stores an empty name.
void DrawStartupRoutesPresetPicker(const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen);
void DrawRemoteRoutesPresetPicker(size_t row, RemoteControlMapping& mapping,
                                  const std::vector<FilteredPopupItem>& items, const std::function<void()>& onOpen);

// ---- ports and routes (items built by the windows, value = port id)
// currentLabel is also the caption (elided to the available width); missing colours it as a warning.
// Reports the chosen port (value = its id); the window stores it.
PickerChoice DrawRemoteInputPortPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                                       bool missing);
// True when the port changed (the assistant then clears its capture).
bool DrawCalibrationInputPortPicker(const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                                    bool missing, uint64_t& inputPortId);
void DrawClockInputPicker(Route& route, const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                          bool missing);
void DrawAddPortPicker(Route& route, bool output, const std::vector<FilteredPopupItem>& items);
void DrawProcessorSourcePicker(Korvane::Processor& processor, const std::vector<FilteredPopupItem>& items,
                               std::string_view currentLabel, const char* headerText, float columnWidth,
                               std::string_view sourceIcon, const ImVec4* sourceIconColor, bool missing);
void DrawReplacePortPicker(Route& route, bool output, uint64_t currentPortId,
                           const std::vector<FilteredPopupItem>& items, std::string_view currentLabel, float width,
                           const ImVec4* textColor);
// iconText: the output's 1-based position, the "all" text, or "?".
void DrawTriggerOutputPicker(RouteTrigger& trigger, const std::vector<FilteredPopupItem>& items,
                             std::string_view currentLabel, const std::string& iconText);
void DrawTriggerMessagePicker(RouteTrigger& trigger);
void DrawVoiceSplittingPicker(Route& route);
void DrawRouteProcessorsPicker(Route& route);

// ---- scales, modifiers and displays
// The window's working root and type, set to the choice; true when one was chosen (the window then
// applies the scale). The type picker names the type whose mask at root is engineMask (bits 0..11),
// else "custom".
bool DrawGlobalScaleRootPicker(uint8_t& root);
bool DrawGlobalScaleTypePicker(uint8_t root, uint8_t& type, uint16_t engineMask);
// prefix + "scale_source" and its siblings; value written to the edited field.
void DrawScaleSourcePicker(const std::string& prefix, bool& usesGlobal, const std::vector<FilteredPopupItem>& items,
                           std::string_view currentLabel);
void DrawScaleFieldPicker(const std::string& prefix, const char* field, uint8_t& value,
                          const std::vector<FilteredPopupItem>& items, std::string_view currentLabel);
// value -1 for none, 0 for the piano.
void DrawKeyboardPlaybackPicker(int64_t& playbackId, float knobWidth);
// Type items built by the modifier editor (value = ModifierType). Returns the new index or SIZE_MAX.
size_t DrawAddModifierPicker(std::vector<Korvane::Modifier>& chain, const std::vector<FilteredPopupItem>& typeItems);
size_t DrawModifierAddAfterPicker(std::vector<Korvane::Modifier>& chain, size_t row,
                                  const std::vector<FilteredPopupItem>& typeItems);
void DrawModifierTypePicker(Korvane::Modifier& modifier, const std::vector<FilteredPopupItem>& typeItems,
                            std::string_view currentLabel, std::string_view helpKey, const std::string& tooltip);
// The velocity profiles, or the aftertouch ones for an aftertouch curve.
void DrawModifierProfilePicker(Korvane::Modifier& modifier, float knobWidth);
// The display text of a profile's category: its translation, or the category as it is.
std::string ProfileCategoryLabel(const VelocityProfile& profile);
// The profile picker's items (grouped by translated category, in table order) and its label: the
// current profile's name, or "Select Profile" when no profile has the modifier's id.
std::vector<FilteredPopupItem> BuildProfileItems(const std::vector<VelocityProfile>& profiles);
std::string ProfilePickerLabel(const std::vector<VelocityProfile>& profiles, uint64_t profileId);
void DrawCurveTypePicker(uint8_t& curveType, const std::vector<FilteredPopupItem>& items, std::string_view currentLabel,
                         const std::string& icon, const std::string& tooltip, float knobWidth);
void DrawModifierPreviewDisplayPicker(int32_t& displayMode, const std::vector<FilteredPopupItem>& items,
                                      std::string_view currentLabel);
