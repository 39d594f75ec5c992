// The UI context: the GL context, the ImGui context and their back ends created and released
// together with the window being shown, with fonts and the base style loaded at each creation
// (the scale on top of it is ui/UiScale). UI thread only.
#pragma once

#include "platform/window/FrameHost.h"

// True when the GL context, the ImGui context and the back ends exist afterwards.
bool EnsureUiCreated(Platform::FrameHost& window);
// Releases all of them (ImGui writes its layout file then); nothing happens when they do not exist.
void ReleaseUi(Platform::FrameHost& window);
bool UiExists();
