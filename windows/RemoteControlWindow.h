// The remote control window: the input port whose Program Changes switch routes presets, and the
// mappings from program numbers (0..127) to routes presets. It edits CurrentRemoteControl (saved at
// shut-down) and the engine's RemoteControlInputPortId; DrawUi loads a mapping's preset when its
// program arrives. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "formats/RemoteControl.h"
#include "ui/SelectionPopup.h"

// The routes presets offered to the mappings and their picker items ("None" first).
extern std::vector<std::string> RemotePresetNames;
extern std::vector<FilteredPopupItem> RemotePresetItems;
// The input picker's items, rebuilt every frame.
extern std::vector<FilteredPopupItem> RemoteInputPortItems;

void DrawRemoteControlWindow();
void RefreshRemotePresetItems();
// The input picker's choice: the remote control's port and the engine's RemoteControlInputPortId.
void SetRemoteControlInputPort(uint64_t portId);

// "None" (value all bits set), then every available, enabled port that receives, in list order:
// its custom name, else the on-screen keyboard's text, else its name.
std::vector<FilteredPopupItem> BuildRemoteInputPortItems(const PortList& ports);

// The lowest program number 0..127 that no mapping uses, leaving out the mapping at index `skip`;
// -1 when every number is used.
int LowestFreeProgram(const std::vector<RemoteControlMapping>& mappings, size_t skip = static_cast<size_t>(-1));

// Appends {lowest free number, first preset name}; false (nothing added) when every number is used
// or there is no preset.
bool AddRemoteMapping(std::vector<RemoteControlMapping>& mappings, const std::vector<std::string>& presetNames);

// The program knob's edit of mapping `index`: the value truncated into 0..127; a number another
// mapping uses moves to the lowest number no other mapping uses (and stays unchanged when there is
// none).
void SetRemoteMappingProgram(std::vector<RemoteControlMapping>& mappings, size_t index, double value);
