// The first-use places of the windows. Windows do not dock in this build, so each window starts in
// the part of the main area that the default layout gives it: the main part (top left, 60 % wide and
// 60 % high), the side part (top right, the other 40 % of the width) or the bottom part (the lower
// 40 %). Per-object windows cascade a little so that several do not hide each other. UI thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "imgui.h"

enum class LayoutPart { Main, Side, Bottom };

struct LayoutRect {
    ImVec2 pos;
    ImVec2 size;
};

// The part's rectangle in an area at areaPos of areaSize (the main area above the status bar).
LayoutRect DefaultLayoutRect(LayoutPart part, ImVec2 areaPos, ImVec2 areaSize);

// The rectangle moved by offset down and right and shrunk by as much, so a cascaded window stays
// inside its part and does not cover the next part's title bar.
LayoutRect CascadeLayoutRect(LayoutRect rect, float offset);

// The next window's position and size on first use: the part of the current main area, moved by
// cascade steps of one title bar height down and right (wrapping after eight).
void SetNextWindowDefaultPlacement(LayoutPart part, int cascade = 0);

// A window of the main part, drawn while visible (its close button clears the flag): the icon and
// the title key's text in its title bar, id as its identity whatever the language, and contents
// while it is not collapsed.
void DrawMainPartWindow(bool& visible, uint32_t icon, std::string_view titleKey, std::string_view id,
                        void (*contents)());
