// The UI context: the GL context, the ImGui context and their back ends created and released
// together with the window being shown, with fonts and the base style loaded at each creation
// (the scale on top of it is ui/UiScale). UI thread only.
#pragma once

#include "platform/window/FrameHost.h"

// True when the GL context, the ImGui context and the back ends exist afterwards.
bool EnsureUiCreated(Platform::FrameHost& window);
// Releases all of them (the windows' layout file is written then); nothing happens when they do
// not exist.
void ReleaseUi(Platform::FrameHost& window);
// Writes the windows' layout file (ui.ini, written aside and renamed) when ImGui has changes
// waiting a few seconds; call once a frame, after the frame is rendered.
void SaveLayoutWhenDue();
bool UiExists();
