// The MIDI ports window: every port the program knows, connected or remembered, with its enable
// toggle, rename and remove buttons, narrowed by direction, availability, enabled state and name.
// Changes that affect connections or the saved list update the connections and save config.json
// at once. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "formats/EditorState.h"
#include "midibackend/Loopbacks.h"

// The name filter (not saved).
extern char PortNameFilter[128];

// Whether part occurs in text, ASCII letters folded; other bytes compare exactly.
bool ContainsIgnoringAsciiCase(std::string_view text, std::string_view part);
// The window's row filter: the five flags of the editor state and the name filter.
bool PortRowVisible(const Port& port, const EditorState& state, std::string_view nameFilter);
// The text the rename popup starts with: the custom name, else the on-screen keyboard's localised
// name, else the port's name. Whole, however long.
std::string PortRenamePrefill(const Port& port);

// One of the program's own loopback ports: by loopback index, or by the "Korvane " name prefix.
bool IsInternalLoopback(const Port& port);
// The port's new custom name, also given to every port of ports on the same loopback; the text is
// taken as typed (empty = none). True when the port is an internal loopback, whose endpoints then
// need synchronising.
bool ApplyPortRename(std::vector<Port>& ports, Port& port, const std::string& name);
// The rename popup's Save: rename in Ports; a loopback's every port is renamed and its endpoint
// renamed in place (a refused name is reported and the old one kept); the port configuration saved.
void SavePortRename(Port& port, const std::string& name);
// A Warning, in the user's language, for each loopback rename the MIDI system refused, saying why.
void ReportRefusedLoopbackRenames(const std::vector<Midi::LoopbackRenameRefusal>& refused);

// Erase the unavailable ports (all, or those with the id); true when the list changed.
bool EraseUnavailablePorts(std::vector<Port>& ports);
bool EraseUnavailablePort(std::vector<Port>& ports, uint64_t uniqueId);
// The toolbar's Clear Unavailable and a row's remove: erase, save when something went, update the
// connections either way.
void ClearUnavailablePorts();
void RemoveUnavailablePort(uint64_t uniqueId);

void DrawMidiPortsWindow();
