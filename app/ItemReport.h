// The item report for end-to-end tests: with KORVANE_TEST_ITEMS naming a file, each frame's
// ImGui items are recorded, and whenever that file is absent the program writes the last frame's
// items into it (platform/window/ItemRects.h). A test removes the file to ask for a fresh frame.
// Without the variable nothing is recorded or written. UI thread only.
#pragma once

#include <SDL.h>

// Before ImGui::NewFrame.
void BeginItemReportFrame();
// After ImGui::Render: answers a pending request with this frame's items.
void EndItemReportFrame(SDL_Window* window);
