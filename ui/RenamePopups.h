// The rename popups of a MIDI port and of a route: a name field and a Save button. The owner fills
// the popup's text and opens it by its id; Save writes the name. Renaming a port of one of the
// program's loopbacks renames the loopback's every port and re-creates its endpoints under the new
// name. Names are edited whole, however long. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"

// The popups' texts; the owners fill them before opening.
extern std::string RenamePortPopupText;
extern std::string RenameRoutePopupText;

// One of the program's own loopback ports: by loopback index, or by the "Korvane " name prefix.
bool IsInternalLoopback(const Port& port);

// The port's new custom name, also given to every port of ports on the same loopback; the text is
// taken as typed (empty = none). True when the port is an internal loopback, whose endpoints then
// need synchronising.
bool ApplyPortRename(std::vector<Port>& ports, Port& port, const std::string& name);
// The Save step: rename in Ports, synchronise the loopbacks when needed, save the port
// configuration.
void SavePortRename(Port& port, const std::string& name);

// Both are drawn every frame after the owner's opener, at the owner's id-stack level. tooltipKey
// may be empty.
void DrawRenamePortPopup(const char* popupId, Port& port, std::string_view tooltipKey);
void DrawRenameRoutePopup(const char* popupId, Route& route, std::string_view tooltipKey);
