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
#include <poll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/FramePacing.h"
#include "platform/window/PresentGate.h"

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
    // Hidden by the program (created hidden, or HideMainWindow) rather than minimised by the user
    // or the window manager: X11 reports a minimised window as hidden too.
    bool hiddenByProgram = true;
    // Where PlaceMainWindow put the drawing area, until the window manager's frame is known and
    // the window sits there (a window manager places the frame, not the drawing area, at first).
    bool placementPending = false;
    int placedX = 0, placedY = 0;
    int64_t placementShownNs = 0;  // the first event seen shown while pending
    // Frame pacing: on when the swap interval could not be set or swaps turn out unpaced.
    bool selfPaced = false;
    FramePacer pacer;
    int swapIntervals = 0, fastSwapIntervals = 0;
    int64_t lastSwapNs = 0;
    // Frames whose draw data equals the last presented one's are neither rendered nor swapped.
    PresentGate presentGate;
    bool lastFramePresented = false;
    // Left presses queued for ImGui with the time SDL took them, so a double click is told by
    // when the user pressed, not by how long the frames that took the presses ran.
    struct Press {
        uint32_t eventId = 0;
        uint32_t atMs = 0;
    };
    std::array<Press, 8> leftPresses{};
    size_t nextLeftPress = 0;
    uint32_t lastLeftPressMs = 0;
    float lastLeftPressX = 0.0f, lastLeftPressY = 0.0f;
    uint16_t leftClickCount = 0;
};

// Keeps freed heap memory in the process instead of handing it back to the system after each
// frame: a software GL driver (Mesa's llvmpipe) frees and reallocates its large buffers every
// frame and would otherwise fault every page of them in again. Call once at start, before any
// thread exists.
void KeepFreedHeapForFrames();

// Starts SDL's video and event parts; false (with SDL_GetError) when no display can be opened.
bool InitVideo();
void QuitVideo();

// The first display's scale as the desktop states it (DisplayScale.h); 1.0 when unknown.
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

// Takes the events waiting for this frame, in order, handing each to `handle`; a modifier key
// pressed or released after another key was pressed waits, queued, for the next frame. ImGui
// applies all of a frame's input before its shortcuts are checked, so a Ctrl+Y whose Ctrl was let
// go before the frame took the Y would otherwise be a plain Y (a loaded machine's slow frame).
void PollFrameEvents(const std::function<void(const SDL_Event&)>& handle);

// Back ends' new-frame steps; call NewHostFrame after it.
void BeginHostFrame(FrameHost& host);
// ImGui's new frame from the queued input, then CountHostClicks. A mouse button press queued after
// pointer motion waits, with what came after it, for the next frame: ImGui's tabs take a press only
// where the pointer hovered them on the frame before, and a loaded machine's slow frame can take
// the motion onto a tab and the press together.
void NewHostFrame(FrameHost& host);
// Ties the left press just queued for ImGui to the time the user made it (milliseconds, SDL's clock).
void NoteLeftPress(FrameHost& host, uint32_t atMs);
// After ImGui::NewFrame: counts the frame's left press as a single, double or triple click by the
// times the presses were made.
void CountHostClicks(FrameHost& host);
// Clears to the colour (straight RGBA 0..1), renders ImGui's draw data and presents, unless the
// draw data equals the last presented frame's (PresentGate.h): then nothing is drawn and it
// returns false, and the caller waits with WaitForNextFrame. Without the display's vertical sync
// a presented frame is followed by a wait for the next refresh period (FramePacing.h).
bool EndHostFrame(FrameHost& host, float red, float green, float blue, float alpha);

// After a frame that was not presented: waits until an event arrives (as WaitForHostEvents) or
// the next refresh period starts, so an unchanged window neither spins nor answers input late.
void WaitForNextFrame(FrameHost& host, std::vector<pollfd> extra, int timeoutMs);

// Waits until an event is queued for SDL, one of the extra descriptors is ready (poll(2) entries),
// or timeoutMs passes (-1: no limit). On X11 it sleeps in poll on the display connection itself.
void WaitForHostEvents(FrameHost& host, std::vector<pollfd> extra, int timeoutMs);

void ShowMainWindow(FrameHost& host);
void HideMainWindow(FrameHost& host);
void MinimiseMainWindow(FrameHost& host);
void RaiseMainWindow(FrameHost& host);
bool IsMainWindowVisible(const FrameHost& host);
bool IsMainWindowMinimised(const FrameHost& host);
WindowShow CurrentWindowShow(const FrameHost& host);
// Moves and sizes the window so that its drawing area takes the rectangle (no show state change);
// once the window is shown and framed, it is moved back there should the frame have shifted it.
void PlaceMainWindow(FrameHost& host, const WindowRect& rect);

// A simple modal error box without owner; returns when dismissed. False when none could be shown.
bool ShowErrorBox(const std::string& caption, const std::string& text);

}  // namespace Platform
