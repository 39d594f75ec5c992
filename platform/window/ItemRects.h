// The screen rectangles of a frame's ImGui items, for end-to-end tests that find what they click
// by its ImGui id instead of by a fixed place. Dear ImGui reports every item it adds through its
// test-engine hooks (defined in ItemRects.cpp); they record only while a recorder is attached to
// the context, so a program that never attaches one pays a flag test per item. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

namespace Platform {

struct ItemRect {
    ImGuiID id = 0;
    ImVec2 min, max;          // the item's rectangle, in the main window's client coordinates
    ImVec2 clipMin, clipMax;  // its window's clip rectangle when it was added (the visible part)
    bool disabled = false;    // drawn disabled (BeginDisabled or ImGuiItemFlags_Disabled)
    bool hidden = false;      // in a window not shown this frame (one measuring its size first)
    bool hovered = false;     // the pointer was over it in its window (or a child of it) this frame
    std::string window;       // the ImGui window it was submitted in (a child's full name)
    std::string label;        // the label it was drawn with, where the widget reports one
    std::string text;         // a text field's text while it is being edited
    // The ids on the way to it: each window's id stack from the outermost window in (a child's
    // and a pop-up's parent first, then a pop-up's own id), the item's id last.
    std::vector<ImGuiID> path;
};

struct ItemRecorder {
    std::vector<ItemRect> items;  // in submission order, cleared by StartItemRecording
};

// Records the items of the frame about to begin on the current context into `recorder` (cleared
// first); call before ImGui::NewFrame. nullptr stops recording.
void StartItemRecording(ItemRecorder* recorder);

// The recorded items as a JSON document: {"frame": n, "origin": [x, y], "focused": bool, "items":
// [{"id", "rect": [x0, y0, x1, y1], "clip": [...], "disabled", "hidden", "hovered", "window", "label",
// "text", "path"}]}; origin is the client area's place on the screen, added to every rectangle;
// focused: the window had taken the keyboard focus.
std::string ItemRectsJson(const ItemRecorder& recorder, int frame, int originX, int originY, bool focused = false);

}  // namespace Platform
