// The application-wide modal message box. Code outside the frame (the main window's close
// handling) fills MessageDialogState and opens it; the frame draws it once per frame and acts on
// the confirmed action. UI thread only.
#pragma once

#include <string>

enum MessageDialogAction : int { kMessageActionNone = 0, kMessageActionQuit = 2 };
enum MessageDialogKind : int { kMessageInfo = 0, kMessageWarning = 1, kMessageSuccess = 2 };

// Owned copies of the texts: a language change between frames must not leave them dangling.
struct MessageDialogState {
    std::string title;  // also the modal's ImGui id
    std::string message;
    std::string confirmLabel;
    int action = kMessageActionNone;
    int kind = kMessageInfo;
    bool open = false;
};

extern MessageDialogState MessageDialog;

// Opens the dialog (a second opener overwrites the record).
void OpenMessageDialog(std::string title, std::string message, std::string confirmLabel, int action, int kind);
// The unsaved-changes question of a close: "Quit" / the unsaved-changes text, action quit, warning.
void OpenUnsavedChangesDialog();

// What the user did with the dialog in this frame: the action confirmed or cancelled, else none.
struct MessageDialogResult {
    int confirmed = kMessageActionNone;
    int cancelled = kMessageActionNone;
};

// Once per frame; the caller acts on the result (a cancelled quit question keeps the program).
MessageDialogResult DrawMessageDialog();
