// First-use places of the windows without docking: the main area above the status bar is split as
// the default layout does, the top 60 % into a left (60 % of the width) and a right part, the
// bottom 40 % across the whole width. Set before Begin, FirstUseEver only: a window the user moved
// or resized keeps its place. UI thread only, inside a frame.
#pragma once

#include "imgui.h"

enum class WindowPlace { Main, Side, Bottom };

struct PlacedRect {
    ImVec2 pos;
    ImVec2 size;
};

// The place in a main area at pos of the given size.
PlacedRect WindowPlaceRect(WindowPlace place, ImVec2 areaPos, ImVec2 areaSize);
void SetNextWindowPlace(WindowPlace place);
