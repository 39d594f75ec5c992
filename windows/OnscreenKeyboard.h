// The on-screen keyboard window: plays notes into the routing through the built-in keyboard
// input with a velocity, random range, channel and transposition, lights and names the notes
// sounding on one route, and chooses whether the piano preview plays them. No note it plays
// outlives the window being hidden, collapsed or reset, or latch being switched off. UI thread.
#pragma once

#include <cstdint>
#include <string>

// Once per frame, shown or hidden; configHash = the frame's configuration hash.
void DrawOnscreenKeyboardWindow(uint64_t configHash);

// The chord (isChord) or the note list the held notes of the route (all bits set: every route)
// form; empty when none is held.
std::string DescribeHeldNotes(uint64_t routeFilter, bool& isChord);

// The window's reset: releases every note, then the settings' defaults.
void ResetOnscreenKeyboard();
// Switching latch on releases the mouse-held note; switching it off releases the latched ones.
void SetOnscreenKeyboardLatch(bool latch);
