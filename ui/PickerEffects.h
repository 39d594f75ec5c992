// What choosing an item in each selection popup does, apart from drawing: the effects the pickers
// of ui/Pickers.h run, as plain functions over the records they change, and the step after a
// window's load of a chosen preset. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/Presets.h"
#include "formats/Settings.h"

// The value of the "none" item of the preset-name pickers.
inline constexpr uint64_t kNoneItemValue = ~0ull;
// The audio buffer sizes the settings offer, in frames.
inline constexpr std::array<uint32_t, 6> kAudioBufferSizes{64, 128, 256, 512, 1024, 2048};

// Stores the row's locale code in the settings and loads the language; with onlyWhenChanged set,
// nothing happens when it is the current one. True when the language was set.
bool SelectLanguageRow(AppSettings& settings, uint64_t row, bool onlyWhenChanged);
// uiTheme 1 for value 1, else 0 (the caller then applies the theme).
void SelectUiTheme(AppSettings& settings, uint64_t value);
// Each returns true when the setting changed (the caller then stops the piano): a new driver also
// empties the device.
bool SelectAudioDriver(AppSettings& settings, std::string_view driverKey);
bool SelectAudioDevice(AppSettings& settings, std::string_view deviceId);
bool SelectAudioBufferSize(AppSettings& settings, uint64_t index);

// A loaded preset's metadata (first entry with exactly that name) becomes the kind's pending
// metadata; unchanged when the preset is not listed.
void TakeListedPresetMetadata(const std::vector<PresetListEntry>& entries, std::string_view name,
                              PresetMetadata& metadata);
// What follows the window's load of a load picker's choice. A loaded preset's save name becomes
// savedName (cut at a character boundary to fit) and its listed metadata the kind's pending
// metadata; a failed load is logged with its reason and leaves both as they were. Returns loaded.
bool FinishPresetLoad(bool loaded, std::string_view presetName, std::string_view error, char (&nameBuffer)[128],
                      std::string_view savedName, const std::vector<PresetListEntry>& entries,
                      PresetMetadata& metadata);
// Empty for the "none" item, else the item's label.
std::string PresetNameOfItem(uint64_t value, std::string_view label);

// Appends a modifier of that type numbered with the smallest free number from 1; with `after`
// inside the list it goes directly after that modifier. Returns its index.
size_t AddModifierOfType(std::vector<Korvane::Modifier>& chain, Korvane::ModifierType type, size_t after = SIZE_MAX);
void AddRouteInput(Route& route, uint64_t portId);
// Appends the output with the smallest voice index from 1 no earlier output uses.
void AddRouteOutput(Route& route, uint64_t portId);
// Replaces current by replacement in the inputs (or outputs, carrying the voice index over);
// nothing when current is not there or equals replacement.
void ReplaceRoutePort(Route& route, bool output, uint64_t current, uint64_t replacement);
// Appends an active arpeggiator fed by the first input, else the first output, else no port.
void AddRouteProcessor(Route& route);
