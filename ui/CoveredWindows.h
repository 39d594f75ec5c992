// Drawing hidden behind another window is left out of the frame. ImGui draws every window back to
// front, so a table behind a window in front is laid out, rasterised and then painted over; on a
// software GL renderer that fill is most of a frame's cost, and a change in it (a route's activity
// fading) would present frames that look the same. UI thread.
#pragma once

#include "imgui.h"

// Removes from drawData what opaque windows in front of a window (or child window) hide, and what
// a large opaque fill drawn later hides (a child window's background over its parent's and over
// windows behind; found in the draw data, whichever colour the child was begun with): triangles
// whose bounding box, cut to their clip rectangle, lies inside one such window or fill, clear of
// rounded corners and anti-aliased edges; and, where clip rectangles lie on whole pixels, the part
// of a command's clip rectangle the one hiding most of it covers (large fills beneath are then not
// rasterised). What is left of a list is packed (its vertices too, so hidden changes leave the
// draw data as it was) and a list left with nothing is removed. Pop-ups, tooltips and lists with
// callbacks stay as they are (no fill counts in a frame with callbacks). Steady state allocates
// nothing. Call after ImGui::Render(); ImGui builds the lists anew next frame.
void DropCoveredDrawing(ImDrawData& drawData);
