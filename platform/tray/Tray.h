// The tray icon: a StatusNotifierItem (libayatana-appindicator3) with a small menu, shown by the
// desktop's tray host. Offers: creating the icon, telling whether a tray host shows it, setting
// the menu, pumping GTK's main context from the program's own loop, taking the chosen commands.
// Does not offer: a left click or double-click on the icon itself (StatusNotifierItem hosts open
// the menu on those; a middle click acts as the menu's first item), balloon messages, or a second
// UI thread. UI thread only (the thread that runs
// the main loop); nothing here blocks except the one D-Bus query in CreateTray.
#pragma once

#include <poll.h>

#include <memory>
#include <string>
#include <vector>

namespace Platform {

// What hiding to the tray does: hide when a tray host can show the icon again, else minimise,
// so the window can always be reached.
enum class HideAction { Hide, Minimise };
HideAction HideActionFor(bool trayAvailable);
// Whether the window starts hidden: only when asked and a tray host exists.
bool StartsHidden(bool hideOnStartup, bool trayAvailable);

// The tray menu: the show/hide item, a separator, the quit item.
inline constexpr int kTrayToggleCommand = 1001;
inline constexpr int kTrayQuitCommand = 1002;
struct TrayMenuItem {
    int command = 0;  // 0: a separator
    std::string text;
};
// toggleText is the hide text while the window is shown and not minimised, else the open text.
std::vector<TrayMenuItem> BuildTrayMenu(bool windowShown, const std::string& hideText, const std::string& openText,
                                        const std::string& quitText);

struct TrayState;
struct Tray {
    std::shared_ptr<TrayState> state;  // null: no tray (no display, no session bus)
};

// Creates the icon with the title as its tooltip and iconName from the icon theme. False (and no
// tray) when GTK cannot start or there is no session bus; the program then runs without one.
bool CreateTray(Tray& tray, const std::string& title, const std::string& iconName);
// A tray host (StatusNotifierWatcher with a host) is on the session bus. Updated by PumpTray.
bool TrayHostPresent(const Tray& tray);
// Replaces the menu; nothing when the items are the ones shown.
void SetTrayMenu(Tray& tray, const std::vector<TrayMenuItem>& items);
// Runs GTK's pending work without waiting; call once per pass of the main loop.
void PumpTray(Tray& tray);
// For a main loop that waits: adds the descriptors GTK's main context waits on and lowers the
// timeout (ms, -1: none) to its next timer; PumpTray after the wait runs what became ready.
void AddTrayPollFds(Tray& tray, std::vector<pollfd>& fds, int& timeoutMs);
// The commands chosen from the menu since the last call, in order.
std::vector<int> TakeTrayCommands(Tray& tray);
void DestroyTray(Tray& tray);

}  // namespace Platform
