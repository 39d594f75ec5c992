// Start-up and shut-down of the desktop program: every subsystem brought up in one fixed order
// before the window exists, and taken down after the window is gone. UI thread only, called by
// main alone.
#pragma once

#include <filesystem>

// 0 when the program may go on; otherwise Midi::Init's non-zero result (the log then written out,
// no thread started).
int StartApplication();

// Once on every path on which StartApplication returned 0. Stops the piano and the MIDI thread,
// saves the port configuration, stops the MIDI back end, saves the editor state, settings and
// remote control, then writes out the log. Cannot fail.
void ShutdownApplication();
