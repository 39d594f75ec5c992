// Notification toasts of log entries, the welcome dialog and the About dialog. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "imgui.h"
#include "services/Log.h"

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

// Where the toast column goes in the work area: right-aligned at the top, `width` wide with
// `margin` to the edges. A centred modal's rectangle (when one is open) is kept clear: the column
// narrows into the room beside it while at least `minWidth` is left, else it starts below it.
struct ToastColumn {
    float left = 0.0f, right = 0.0f, top = 0.0f;
};
ToastColumn PlaceToastColumn(ImVec2 workPos, ImVec2 workSize, float width, float minWidth, float margin,
                             const ImVec4* modal);
