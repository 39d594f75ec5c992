// Termination signals (SIGTERM, SIGINT, SIGHUP) end the program through its orderly shut-down:
// the first one only raises a flag that the main loop reads; a second one, arriving while the
// shut-down runs, ends the process at once.
#pragma once

// Main thread, once, before the MIDI thread starts (threads inherit the signal mask).
void InstallTerminationSignals();

// Main thread, once, before any thread exists: SIGXFSZ is ignored, so a write past the file-size
// limit (RLIMIT_FSIZE) fails with EFBIG like any other failed write instead of killing the program.
void IgnoreFileSizeLimitSignal();

// Any thread. A termination signal has arrived.
bool TerminationRequested();

// A descriptor that turns readable when the first termination signal arrives (for poll); -1 before
// InstallTerminationSignals or when no pipe could be made.
int TerminationWakeFd();
