// Start-up and shut-down of the desktop program: every subsystem brought up in one fixed order
// before the window exists, and taken down after the window is gone. UI thread only, called by
// main alone.
#pragma once

#include <filesystem>

// 0 when the program may go on; otherwise Midi::Init's non-zero result (the log then written out,
// no thread started).
int StartApplication();

// What the shut-down left running.
struct ShutdownOutcome {
    // A start of the piano still blocked in the audio library on its own thread: the process must
    // end without its static destructors (see RunDesktopProgram).
    bool pianoStartLeftRunning = false;
};

// Once on every path on which StartApplication returned 0. Stops the piano (a start of it that
// hangs is waited for only briefly) and the MIDI thread, saves the port configuration, stops the
// MIDI back end, saves the editor state, settings and remote control, then writes out the log.
// Cannot fail.
ShutdownOutcome ShutdownApplication();
