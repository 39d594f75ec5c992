// The per-frame user interface: DrawUi draws every window once per frame and runs the frame's
// housekeeping (update check, remote-control programs, running plug-in instances, route snapshot,
// routes undo history). UI thread only, while the main window is shown and not minimised.
#pragma once

// One drawn frame.
void DrawUi();
