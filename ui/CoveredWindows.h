// Windows hidden behind another: their drawing is left out of the frame. ImGui draws every window
// back to front, so a table behind a window in front is laid out, rasterised and then painted
// over; on a software GL renderer that fill is most of a frame's cost, and a change in it (a
// route's activity fading) would present frames that look the same. UI thread.
#pragma once

#include "imgui.h"

// Removes from drawData the draw lists of windows (and child windows) that an opaque window in
// front hides entirely: every clip rectangle of the list lies inside the front window, clear of
// its rounded corners and anti-aliased edge. Pop-ups, tooltips and lists drawn beyond their window
// (a modal's dimming) always stay. Call after ImGui::Render().
void DropCoveredWindowDrawLists(ImDrawData& drawData);
