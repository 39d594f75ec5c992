// The status bar along the bottom of the main window: log alert, update notice, the internal
// clock's tempo lock and tempo. UI thread only.
#pragma once

void DrawStatusBar();
// A link showing the update icon and the text that opens the product homepage; width 0 fits the text.
void DrawUpdateLink(const char* id, const char* text, float width);
// The status bar's height: one frame height.
float StatusBarHeight();
