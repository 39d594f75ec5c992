// The program's UI thread, known once start-up names it, so functions reserved to that thread
// can check their caller in debug builds (as the headers' "UI thread only" says).
// Until a thread is named, every thread counts as the UI thread: tests and tools that never start
// the program call UI-thread functions from whichever thread they run on.
#pragma once

// Start-up, on the thread that will run the main loop. Naming another thread later replaces it.
void MarkUiThread();

// Forgets the named thread (tests, and shut-down).
void ForgetUiThread();

// Any thread: true on the named UI thread, or while none is named.
bool IsUiThread();

// Debug builds stop with the function's name when a UI-thread function runs on another thread;
// release builds check nothing.
#ifdef NDEBUG
#define KORVANE_ASSERT_UI_THREAD() ((void)0)
#else
#define KORVANE_ASSERT_UI_THREAD() AssertUiThread(__func__)
#endif

// The check behind KORVANE_ASSERT_UI_THREAD: prints the caller's name and aborts off the UI thread.
void AssertUiThread(const char* function);
