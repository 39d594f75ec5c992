// The item report for end-to-end tests: with KORVANE_TEST_ITEMS naming a file, a frame that
// begins while that file is absent records its ImGui items and writes them into it
// (platform/window/ItemRects.h); a test removes the file to ask for a fresh frame. Other frames
// record nothing; without the variable nothing is recorded or written. UI thread only.
#pragma once

#include <SDL.h>

// Before ImGui::NewFrame.
void BeginItemReportFrame();
// After ImGui::Render: answers a request with this frame's items.
void EndItemReportFrame(SDL_Window* window);
