// Notification toasts of log entries, the welcome dialog and the About dialog. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/Log.h"

void DrawLogToasts();
// The welcome dialog opens (set at start-up from hideWelcomeOnStartup; the dialog clears it).
extern bool ShowWelcomeDialog;
void DrawWelcomeDialog();
void DrawAboutWindow();
// True when the language was changed this frame.
bool DrawWelcomeLanguagePicker();

// Ageing at steady-clock time nowNs: unhovered toasts add the time since their last update; toasts
// visible for 5.7 s or longer are removed.
void AgeLogToasts(std::vector<LogToast>& toasts, int64_t nowNs);
// Opacity of a toast whose fade clock reads visibleNs: 1 up to 5 s, then a 0.7 s smooth fade.
float ToastOpacity(int64_t visibleNs);
