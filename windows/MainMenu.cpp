/*
 * Builds the menu model from callbacks that read and change the program's state when they are
 * called, so the model can be kept while ticks and greyed entries stay current. In a frame,
 * DrawMainMenuBar first goes through the model for pressed shortcuts, then goes through it again
 * to draw the menus that are open. Both passes test an entry's visible and enabled callbacks
 * before running its action. Undo and redo go to the active plug-in instance session if there is
 * one, and otherwise to the routes' history.
 */
#include "windows/MainMenu.h"

#include <cstring>

#include "engine/runtime/RoutesHistory.h"
#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Records.h"
#include "formats/EditorState.h"
#include "formats/RoutesPresets.h"
#include "formats/Settings.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "ui/Icons.h"
#include "windows/Addresses.h"
#include "windows/Notifications.h"
#include "windows/RoutesDialogs.h"
#include "windows/ShellRequests.h"
#include "windows/VstInstances.h"

namespace Korvane {

// Leaves checked empty, so the entry never draws a tick. An empty enabled or visible callback is
// kept as it is, and the drawing and shortcut code take it as yes.
MenuItem MenuItem::Plain(std::string label, std::string icon, std::function<void()> action, std::string shortcut,
                         std::function<bool()> enabled, std::function<bool()> visible) {
    MenuItem item;
    item.label = std::move(label);
    item.icon = std::move(icon);
    item.shortcut = std::move(shortcut);
    item.kind = 0;
    item.action = std::move(action);
    item.enabled = std::move(enabled);
    item.visible = std::move(visible);
    return item;
}

// Sets neither enabled nor visible, so a check entry is shown and can be pressed at any time.
MenuItem MenuItem::Check(std::string label, std::string icon, std::function<void()> action,
                         std::function<bool()> checked, std::string shortcut) {
    MenuItem item;
    item.label = std::move(label);
    item.icon = std::move(icon);
    item.shortcut = std::move(shortcut);
    item.kind = 1;
    item.action = std::move(action);
    item.checked = std::move(checked);
    return item;
}

// The empty shortcut makes the shortcut pass skip a separator, and DrawMenuItem returns on kind 2
// before it reads any other field.
MenuItem MenuItem::Separator() {
    MenuItem item;
    item.kind = 2;
    return item;
}

}  // namespace Korvane

namespace {

using Korvane::MenuItem;

std::string Glyph(uint32_t codePoint) { return IconText(codePoint); }

// Captures a pointer to member rather than the flag's value, so both callbacks look the flag up in
// CurrentEditorState when they run. The tick therefore also follows a window closed by its own
// title bar button.
MenuItem Toggle(const char* label, uint32_t icon, bool EditorState::*flag, const char* shortcut) {
    return MenuItem::Check(
        label, Glyph(icon), [flag] { CurrentEditorState.*flag = !(CurrentEditorState.*flag); },
        [flag] { return CurrentEditorState.*flag; }, shortcut);
}

}  // namespace

// RoutesHistoryPosition counts from one, so the current entry is at position - 1: position 3
// compares with RoutesHistory[2]. Position 0 has no current entry and must return before the
// subtraction.
bool CanRedoRoutesNow() {
    if (!CanRedoRoutes() || RoutesHistoryPosition == 0) return false;
    return ComputeConfigurationHash(false) == RoutesHistory[RoutesHistoryPosition - 1].configHash;
}

// An active session answers alone: when it has nothing to undo the result is false, even if the
// routes' history has steps.
bool CanUndoNow() {
    if (const VstInstanceSession* session = GetActiveVstInstanceSession()) return session->CanUndo();
    if (CanUndoRoutes()) return true;
    // The first edit, still settling into a step of its own: undo records it first, then undoes it.
    return RoutesHistoryPosition == 1 && ComputeConfigurationHash(false) != RoutesHistory[0].configHash;
}

bool CanRedoNow() {
    if (const VstInstanceSession* session = GetActiveVstInstanceSession()) return session->CanRedo();
    return CanRedoRoutesNow();
}

// Does not ask CanUndoNow itself; the menu entry and its shortcut do so through the enabled
// callback. Another caller should ask first.
void UndoNow() {
    if (VstInstanceSession* session = GetActiveVstInstanceSession())
        session->Undo();
    else
        UndoRoutesNow(CurrentSettings.internalClockBpmLocked);
}

void RedoNow() {
    if (VstInstanceSession* session = GetActiveVstInstanceSession())
        session->Redo();
    else
        RedoRoutes(CurrentSettings.internalClockBpmLocked);
}

std::string WithUpdateIcon(const std::string& text) { return Glyph(0xF35B) + "  " + text; }

// The digits rely on ImGui numbering its digit keys in sequence: '3' - '1' is 2, which gives
// ImGuiKey_3. Letters match in upper case only, so "q" gives ImGuiKey_None, as do "0" and "9".
ImGuiKey ShortcutKeyFromName(const std::string& name) {
    if (name.size() != 1) return ImGuiKey_None;
    const char c = name[0];
    if (c == 'Q') return ImGuiKey_Q;
    if (c == 'Z') return ImGuiKey_Z;
    if (c == 'Y') return ImGuiKey_Y;
    if (c == ',') return ImGuiKey_Comma;
    if (c >= '1' && c <= '8') return static_cast<ImGuiKey>(ImGuiKey_1 + (c - '1'));
    return ImGuiKey_None;
}

// Labels are localisation keys, translated at each draw, so the kept model needs no rebuild for
// another language. A new shortcut must differ from the others and be known to
// ShortcutKeyFromName; an unknown one would still be shown beside its entry but would never fire.
std::vector<Korvane::Menu> BuildMainMenuModel() {
    std::vector<Korvane::Menu> menus;
    menus.push_back({"menu.file",
                     Glyph(0xF15B),
                     {
                         MenuItem::Plain("menu.new_routes", Glyph(0xE494), [] { Routes.clear(); }),
                         MenuItem::Separator(),
                         MenuItem::Plain("menu.open_routes", Glyph(0xF07C), [] { RequestLoadRoutesDialog(); }),
                         MenuItem::Plain(
                             "menu.open_recent", Glyph(0xF1DA), [] { RequestRecentRoutesDialog(); }, {},
                             [] { return !CurrentEditorState.recentRoutePresets.empty(); }),
                         MenuItem::Separator(),
                         MenuItem::Plain("menu.save_routes", Glyph(0xF0C7), [] { RequestSaveRoutesDialog(); }),
                         MenuItem::Separator(),
                         Toggle("menu.settings", 0xF013, &EditorState::settingsVisible, ","),
                         MenuItem::Separator(),
                         MenuItem::Plain(
                             "menu.quit", Glyph(0xF52B), [] { RequestQuit(); }, "Q"),
                     }});
    // While a plug-in instance's chain editor has focus, its session's own history; else the routes'.
    menus.push_back({"menu.edit",
                     Glyph(0xF305),
                     {
                         MenuItem::Plain(
                             "menu.undo", Glyph(0xF0A8), [] { UndoNow(); }, "Z", [] { return CanUndoNow(); }),
                         MenuItem::Plain(
                             "menu.redo", Glyph(0xF061), [] { RedoNow(); }, "Y", [] { return CanRedoNow(); }),
                     }});
    menus.push_back({"menu.views",
                     Glyph(0xF2D0),
                     {
                         Toggle("menu.midi_ports", 0xF1E6, &EditorState::portsVisible, "1"),
                         Toggle("menu.routing", 0xF4D7, &EditorState::routingVisible, "2"),
                         MenuItem::Separator(),
                         Toggle("menu.keyboard", 0xF001, &EditorState::keyboardVisible, "3"),
                         Toggle("menu.global_scale", 0xF001, &EditorState::globalScaleVisible, "4"),
                         Toggle("menu.visualizer", 0xF83E, &EditorState::visualizerVisible, "5"),
                         MenuItem::Separator(),
                         Toggle("menu.vst_plugins", 0xF1E6, &EditorState::vstVisible, "6"),
                         Toggle("menu.remote_control", 0xF11B, &EditorState::remoteControlVisible, "7"),
                     }});
    menus.push_back(
        {"menu.help",
         Glyph(0xF05A),
         {
             MenuItem::Plain("menu.about", Glyph(0xF05A), [] { CurrentEditorState.aboutVisible = true; }),
             MenuItem::Plain("menu.welcome", Glyph(0xF135), [] { ShowWelcomeDialog = true; }),
             MenuItem::Separator(),
             MenuItem::Plain("about.homepage", Glyph(0xF015), [] { OpenAddress(kHomepageUrl); }),
             MenuItem::Plain("welcome.documentation", Glyph(0xF518), [] { OpenAddress(kDocumentationUrl); }),
             MenuItem::Separator(),
             Toggle("menu.log", 0xF120, &EditorState::logVisible, "8"),
         }});
    return menus;
}

// The local static is filled on the first call, and the returned reference stays valid until exit.
// A change that must show later has to come through the callbacks, because the entries themselves
// are not built again.
const std::vector<Korvane::Menu>& MainMenuModel() {
    static const std::vector<Korvane::Menu> model = BuildMainMenuModel();
    return model;
}

void DrawMenuItem(const MenuItem& item) {
    if (item.kind == 2) {
        ImGui::Separator();
        return;
    }
    if (item.visible && !item.visible()) return;
    const std::string text = item.icon + "  " + Tr(item.label);
    // This text is for display: ImGui::MenuItem does not listen for the keys, which
    // DrawMainMenuBar handles.
    const std::string shortcut = item.shortcut.empty() ? std::string() : "Ctrl+" + item.shortcut;
    const bool enabled = !item.enabled || item.enabled();
    const bool selected = item.kind == 1 && item.checked && item.checked();
    if (ImGui::MenuItem(text.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), selected, enabled)) {
        if (item.action) item.action();
    }
}

void DrawMainMenuBar() {
    // EndMainMenuBar may be called only when BeginMainMenuBar returned true, hence the early
    // return.
    if (!ImGui::BeginMainMenuBar()) return;
    for (const Korvane::Menu& menu : MainMenuModel()) {
        // Runs outside BeginMenu, so shortcuts work while the menus are closed.
        for (const MenuItem& item : menu.items) {
            if (item.shortcut.empty()) continue;
            if (item.visible && !item.visible()) continue;
            // With nothing to undo, Ctrl+Z stops here, just as the greyed entry ignores a click.
            if (item.enabled && !item.enabled()) continue;
            const ImGuiKey key = ShortcutKeyFromName(item.shortcut);
            if (key == ImGuiKey_None) continue;
            // The global route makes the key work whichever window has focus, but gives way to a
            // focused window or active item that claims the same keys, such as a text field being
            // edited.
            if (ImGui::Shortcut(ImGuiMod_Ctrl | key, ImGuiInputFlags_RouteGlobal) && item.action) item.action();
        }
    }
    for (const Korvane::Menu& menu : MainMenuModel()) {
        const std::string title = menu.icon + "  " + Tr(menu.label);
        // The entries are translated and their callbacks asked only while the menu is open;
        // EndMenu pairs with a true BeginMenu.
        if (ImGui::BeginMenu(title.c_str())) {
            for (const MenuItem& item : menu.items) DrawMenuItem(item);
            ImGui::EndMenu();
        }
    }
    ImGui::EndMainMenuBar();
}
