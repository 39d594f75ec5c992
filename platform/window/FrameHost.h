// Window and frame host: the stand-in for the Win32 main window and the Direct3D 9 device.
//
// Offers: one SDL2 window, an OpenGL 3 context created and released on demand together with
// Dear ImGui's SDL2 and OpenGL3 back ends (the caller owns the ImGui context), event intake,
// frame start and present with vertical sync, show/hide/minimise/raise, the display's DPI scale,
// and the window's normal rectangle and state for the placement file.
// Does not offer: several windows, extra viewports, docking, DWM attributes (no equivalent).
// Threads: the process's main thread only, as SDL requires.
#pragma once

#include <SDL.h>

#include <string>

namespace Platform {

struct WindowRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

enum class WindowShow { Hidden, Normal, Minimised, Maximised };

struct FrameHost {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    bool backendsReady = false;
    WindowRect normalRect;  // the last rectangle while neither minimised nor maximised
};

// Starts SDL's video and event parts; false (with SDL_GetError) when no display can be opened.
bool InitVideo();
void QuitVideo();

// Vertical DPI of the first display / 96; 1.0 when unknown.
float PrimaryDisplayScale();

// Creates the window hidden, resizable and ready for OpenGL; false on failure.
bool CreateMainWindow(FrameHost& host, const std::string& title, int x, int y, int width, int height);
void DestroyMainWindow(FrameHost& host);

// GL context plus ImGui's back ends for the current ImGui context. False (nothing kept) on failure.
bool CreateFrameBackends(FrameHost& host);
// Shuts the back ends down (the ImGui context must still exist) and deletes the GL context.
void ReleaseFrameBackends(FrameHost& host);

// Passes one event to ImGui's SDL2 back end (when ready) and tracks the normal rectangle.
void ProcessHostEvent(FrameHost& host, const SDL_Event& event);

// Back ends' new-frame steps; call ImGui::NewFrame after it.
void BeginHostFrame(FrameHost& host);
// Clears to the colour (straight RGBA 0..1), renders ImGui's draw data and presents.
void EndHostFrame(FrameHost& host, float red, float green, float blue, float alpha);

void ShowMainWindow(FrameHost& host);
void HideMainWindow(FrameHost& host);
void MinimiseMainWindow(FrameHost& host);
void RaiseMainWindow(FrameHost& host);
bool IsMainWindowVisible(const FrameHost& host);
bool IsMainWindowMinimised(const FrameHost& host);
WindowShow CurrentWindowShow(const FrameHost& host);
// Moves and sizes the window to the rectangle (no show state change).
void PlaceMainWindow(FrameHost& host, const WindowRect& rect);

// A simple modal error box without owner; returns when dismissed. False when none could be shown.
bool ShowErrorBox(const std::string& caption, const std::string& text);

}  // namespace Platform
