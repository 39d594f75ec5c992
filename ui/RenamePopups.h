// The rename popups of a MIDI port and of a route: a name field and a Save button. The owner fills
// the popup's text and opens it by its id; Save writes a route's name, and reports a port's new
// name to the owner, who renames the port. Names are edited whole, however long. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "engine/shaping/Records.h"

// The popups' texts; the owners fill them before opening.
extern std::string RenamePortPopupText;
extern std::string RenameRoutePopupText;

// Both are drawn every frame after the owner's opener, at the owner's id-stack level. tooltipKey
// may be empty. The port popup is true in the frame Save is pressed; RenamePortPopupText then
// holds the name, taken as typed.
bool DrawRenamePortPopup(const char* popupId, std::string_view tooltipKey);
void DrawRenameRoutePopup(const char* popupId, Route& route, std::string_view tooltipKey);
