// The main window: shown with the UI, hidden in the tray without it, or minimised. Its close
// handling (unsaved-changes prompt, hiding to the tray), showing and hiding, and the main loop.
// UI thread only.
#pragma once

#include "platform/window/FrameHost.h"

// The windows' requests (quit, show, hide) come through windows/ShellRequests.h.
extern Platform::FrameHost MainWindow;

// Hides (releasing the UI) when shown and not minimised; otherwise creates the UI, shows and
// raises the window.
void ToggleMainWindow();
// Creates the UI, then shows and raises the window; nothing when the UI cannot be created.
void ShowMainWindowWithUi();
// Whether hiding to the tray really hides (a tray host exists) or minimises.
bool TrayAvailable();

// The whole run of the desktop program; the process exit code.
int RunDesktopProgram();
