// The main menu bar: a model of four menus (File, Edit, Views, Help) built once, drawn every frame,
// with the entries' Ctrl shortcuts served whichever window has focus. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"

namespace Korvane {

struct MenuItem {
    std::string label;     // localisation key; empty for a separator
    std::string icon;      // UTF-8 glyph of the icon font
    std::string shortcut;  // one character used with Ctrl; empty: none
    uint8_t kind = 0;      // 0 plain, 1 check, 2 separator
    std::function<void()> action;
    std::function<bool()> checked;
    std::function<bool()> enabled;  // empty: always enabled
    std::function<bool()> visible;  // empty: always shown

    static MenuItem Plain(std::string label, std::string icon, std::function<void()> action, std::string shortcut = {},
                          std::function<bool()> enabled = {}, std::function<bool()> visible = {});
    static MenuItem Check(std::string label, std::string icon, std::function<void()> action,
                          std::function<bool()> checked, std::string shortcut = {});
    static MenuItem Separator();
};

struct Menu {
    std::string label;  // localisation key of the title
    std::string icon;
    std::vector<MenuItem> items;
};

}  // namespace Korvane

std::vector<Korvane::Menu> BuildMainMenuModel();
// The model built on first use and kept until exit.
const std::vector<Korvane::Menu>& MainMenuModel();

void DrawMainMenuBar();
void DrawMenuItem(const Korvane::MenuItem& item);

// "Q", "Z", "Y", ",", "1".."8" to their keys; ImGuiKey_None for anything else.
ImGuiKey ShortcutKeyFromName(const std::string& name);

// U+F35B, two spaces, then the text.
std::string WithUpdateIcon(const std::string& text);

// Redo is offered only while the routes are the current history entry's: a pending edit not yet
// recorded would otherwise be replaced without a trace.
bool CanRedoRoutesNow();

// The Edit menu's entries: the focused plug-in instance session's history when there is one
// (GetActiveVstInstanceSession), otherwise the routes' history.
bool CanUndoNow();
bool CanRedoNow();
void UndoNow();
void RedoNow();
