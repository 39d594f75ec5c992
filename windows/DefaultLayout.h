// First-use places of the windows: without docking, the default layout's three areas of the main
// window (above the status bar) become positions and sizes given once, the first time a window
// is ever shown. Main: top left, 60% wide and 60% high; side: top right, 40% wide; bottom: the
// full width below them, 40% high. UI thread only, before the window's Begin.
#pragma once

#include "imgui.h"

enum class LayoutArea { Main, Side, Bottom };

struct LayoutRect {
    ImVec2 pos;
    ImVec2 size;
};

// The area inside a work rectangle of the given origin and size (the status bar's strip already
// taken off).
LayoutRect DefaultLayoutRect(LayoutArea area, ImVec2 workPos, ImVec2 workSize);

// SetNextWindowPos and SetNextWindowSize with ImGuiCond_FirstUseEver for the area.
void SetNextWindowDefaultPlacement(LayoutArea area);
