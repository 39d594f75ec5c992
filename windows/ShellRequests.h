// What the windows ask of the program around them: to quit, to show or hide the main window.
// The windows only raise requests here; the main loop (app/MainWindow) takes them once a pass
// and acts on them in its own order. UI thread only.
#pragma once

struct ShellRequests {
    // The user asked to quit: a close then quits instead of hiding to the tray.
    bool quit = false;
    // The unsaved-changes prompt was confirmed: the next close ends without asking.
    bool forceClose = false;
    // A close is to be handled on the next pass, as the window's close button would.
    bool closePending = false;
    // Show the main window (hidden or minimised) / hide it to the tray.
    bool show = false;
    bool hide = false;
};

ShellRequests& TheShellRequests();

// Quit: close on the next pass, asking about unsaved changes as a close does.
void RequestQuit();
// Quit without asking (the unsaved-changes question was answered).
void RequestForcedQuit();
// The quit question was cancelled: the program stays.
void CancelQuitRequest();
void RequestShowMainWindow();
void RequestHideMainWindow();
