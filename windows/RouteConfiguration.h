// The route configuration window: one per route (or per running plug-in instance's editing
// session): route presets, enable and name, the modifier-chain switch, voice splitting, the
// triggers, the processors with their sources and the clock input, and the route's ports with the
// path view. Edits go straight into the route; the frame publishes and records them. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "ui/SelectionPopup.h"

// An empty instance id draws the route's own window; a non-empty one the instance's session.
void DrawRouteConfigurationWindow(Route& route, std::string_view vstInstanceId);
// The route's configuration window's title: its name elided before the title bar's help icon.
std::string RouteConfigurationTitle(const Route& route);

void RefreshRoutePresetList();

// A note-on of note 60, velocity 100, to every output, fired when a routes preset loads.
void AppendDefaultTrigger(std::vector<RouteTrigger>& triggers);

// Appends an item per id not yet carried by an item: the port's display name, or the missing
// text when the id is not in the list.
void AppendPortPickerItems(std::vector<FilteredPopupItem>& items, const std::vector<uint64_t>& portIds,
                           const PortList& ports, const std::string& icon, ImVec4 colour);

// "{} bpm." or "-- bpm.": the internal clock's tempo when in 20..300, else the measured beat's.
std::string ClockBpmText(uint64_t clockInputPortId, uint16_t internalBpm, bool beatMeasured, uint64_t beatLengthMs);

// The trigger output picker's items, current label and icon text.
struct TriggerOutputChoice {
    std::vector<FilteredPopupItem> items;
    std::string label;
    std::string iconText;
};
TriggerOutputChoice MakeTriggerOutputChoice(const Route& route, const PortList& ports, const RouteTrigger& trigger);

// The clock input picker's items, caption and whether the chosen port cannot be used.
struct ClockInputChoice {
    std::vector<FilteredPopupItem> items;
    std::string caption;
    bool missing = false;
};
// The items are left out unless withItems (they are needed only while the picker may show them).
ClockInputChoice MakeClockInputChoice(const Route& route, const PortList& ports, bool withItems = true);

// A change of the trigger or processor list asked for by a row; carried out after the rows.
enum class RouteItemEditKind { None, RemoveTrigger, RemoveProcessor, MoveProcessorUp, MoveProcessorDown };
struct RouteItemEdit {
    RouteItemEditKind kind = RouteItemEditKind::None;
    size_t triggerIndex = 0;
    uint64_t processorId = kNoId;
};
// Returns the id of a removed processor (whose notes the MIDI thread is then told to end).
std::optional<uint64_t> ApplyRouteItemEdit(Route& route, const RouteItemEdit& edit);
