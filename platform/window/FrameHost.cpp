#include "platform/window/FrameHost.h"

#include <SDL_opengl.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <chrono>

#include "platform/window/DisplayScale.h"

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"
#include "imgui_internal.h"

namespace Platform {
namespace {

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int RefreshRateOf(SDL_Window* window) {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) return mode.refresh_rate;
    return 0;
}

// The first swaps tell whether the display paces them; after that, a self-paced host waits out
// the rest of each refresh period.
constexpr int kSwapsObserved = 30;

void PaceAfterSwap(FrameHost& host) {
    const int64_t now = MonotonicNs();
    if (!host.selfPaced && host.swapIntervals < kSwapsObserved) {
        // Only swaps of consecutive frames tell the display's pace: an unchanged frame between
        // them was not swapped.
        if (host.lastSwapNs != 0 && host.lastFramePresented) {
            ++host.swapIntervals;
            if (now - host.lastSwapNs < host.pacer.periodNs / 2) ++host.fastSwapIntervals;
            if (host.swapIntervals == kSwapsObserved)
                host.selfPaced = !SwapsArePaced(host.fastSwapIntervals, host.swapIntervals);
        }
        host.lastSwapNs = now;
    }
    if (!host.selfPaced) {
        host.pacer.nextNs = now;  // the display's swap set this frame's start
        return;
    }
    const int64_t wait = FramePacerWait(host.pacer, now);
    if (wait <= 0) return;
    timespec until{};
    until.tv_sec = static_cast<time_t>(host.pacer.nextNs / 1'000'000'000);
    until.tv_nsec = static_cast<long>(host.pacer.nextNs % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

Display* X11DisplayOf(SDL_Window* window) {
    if (window == nullptr) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

// Once the window manager has framed the shown window, a drawing area placed off its stored
// position (the frame put where the drawing area should be) is moved back, once.
void SettlePlacement(FrameHost& host) {
    if (!host.placementPending || host.window == nullptr) return;
    if ((SDL_GetWindowFlags(host.window) & SDL_WINDOW_SHOWN) == 0) return;
    // A window manager that states no frame within the first seconds after the map is left alone,
    // so a later move of the user's is never undone.
    const int64_t now = MonotonicNs();
    if (host.placementShownNs == 0) host.placementShownNs = now;
    if (now - host.placementShownNs > 10'000'000'000LL) {
        host.placementPending = false;
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(host.window, &top, &left, &bottom, &right) != 0 || (top == 0 && left == 0)) return;
    host.placementPending = false;
    int x = 0, y = 0;
    SDL_GetWindowPosition(host.window, &x, &y);
    if (x != host.placedX || y != host.placedY) SDL_SetWindowPosition(host.window, host.placedX, host.placedY);
}

void TrackNormalRect(FrameHost& host) {
    if (host.window == nullptr) return;
    const Uint32 flags = SDL_GetWindowFlags(host.window);
    if ((flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN)) != 0) return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(host.window, &x, &y);
    SDL_GetWindowSize(host.window, &w, &h);
    host.normalRect = {x, y, x + w, y + h};
}

}  // namespace

void KeepFreedHeapForFrames() {
    // Setting either threshold turns off glibc's own raising of the mmap threshold, so both are
    // set: blocks up to 32 MiB (glibc's ceiling) come from the heap, and the heap's top is
    // trimmed only once 256 MiB lie free there.
    (void)mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    (void)mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
}

bool InitVideo() {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
}

void QuitVideo() { SDL_Quit(); }

float PrimaryDisplayScale() { return DesktopDisplayScale(0); }

bool CreateMainWindow(FrameHost& host, const std::string& title, int x, int y, int width, int height) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    host.window =
        SDL_CreateWindow(title.c_str(), x, y, width, height,
                         SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (host.window == nullptr) return false;
    host.normalRect = {x, y, x + width, y + height};
    return true;
}

void DestroyMainWindow(FrameHost& host) {
    if (host.window != nullptr) SDL_DestroyWindow(host.window);
    host.window = nullptr;
}

bool CreateFrameBackends(FrameHost& host) {
    if (host.backendsReady) return true;
    if (host.window == nullptr) return false;
    host.gl = SDL_GL_CreateContext(host.window);
    if (host.gl == nullptr) return false;
    SDL_GL_MakeCurrent(host.window, host.gl);
    // Where the display cannot sync (or claims to and does not), the host paces the frames.
    host.selfPaced = SDL_GL_SetSwapInterval(1) != 0 || SDL_GL_GetSwapInterval() == 0;
    host.pacer = FramePacer{RefreshPeriodNs(RefreshRateOf(host.window)), 0};
    host.swapIntervals = host.fastSwapIntervals = 0;
    host.lastSwapNs = 0;
    host.lastFramePresented = false;
    InvalidatePresentGate(host.presentGate);
    if (!ImGui_ImplSDL2_InitForOpenGL(host.window, host.gl)) {
        SDL_GL_DeleteContext(host.gl);
        host.gl = nullptr;
        return false;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 150")) {
        ImGui_ImplSDL2_Shutdown();
        SDL_GL_DeleteContext(host.gl);
        host.gl = nullptr;
        return false;
    }
    host.backendsReady = true;
    return true;
}

void ReleaseFrameBackends(FrameHost& host) {
    if (host.backendsReady) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        host.backendsReady = false;
    }
    if (host.gl != nullptr) SDL_GL_DeleteContext(host.gl);
    host.gl = nullptr;
}

namespace {

bool IsModifierKey(SDL_Keycode key) {
    switch (key) {
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI:
            return true;
        default:
            return false;
    }
}

}  // namespace

void PollFrameEvents(const std::function<void(const SDL_Event&)>& handle) {
    bool keyPressed = false;
    SDL_Event event;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        const bool keyEvent = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
        const bool modifier = keyEvent && IsModifierKey(event.key.keysym.sym);
        if (modifier && keyPressed) break;
        if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) break;
        if (event.type == SDL_KEYDOWN && !modifier) keyPressed = true;
        handle(event);
    }
}

void ProcessHostEvent(FrameHost& host, const SDL_Event& event) {
    if (host.backendsReady) {
        // SDL names the window under the pointer in a button event. A release after the pointer
        // left the window during a drag, before SDL held the pointer for it (a quick throw past the
        // window's edge, or no keyboard focus), names none, and ImGui's back end drops it: for ImGui
        // the button stayed down and the drag went on with every later motion. The program has one
        // window, so every button event is its own; after such a release the pointer is outside.
        const bool outside = (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                             event.button.windowID == 0 && host.window != nullptr;
        SDL_Event own = event;
        if (outside) own.button.windowID = SDL_GetWindowID(host.window);
        ImGui_ImplSDL2_ProcessEvent(&own);
        if (outside && event.type == SDL_MOUSEBUTTONUP) ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT)
            NoteLeftPress(host, event.button.timestamp);
    }
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
         event.window.event == SDL_WINDOWEVENT_SHOWN || event.window.event == SDL_WINDOWEVENT_EXPOSED)) {
        SettlePlacement(host);
        TrackNormalRect(host);
    }
    // The window's pixels may be gone (uncovered, resized, mapped again): draw the next frame.
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SHOWN ||
         event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || event.window.event == SDL_WINDOWEVENT_RESTORED ||
         event.window.event == SDL_WINDOWEVENT_MAXIMIZED))
        InvalidatePresentGate(host.presentGate);
}

void BeginHostFrame(FrameHost&) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGuiContext& context = *ImGui::GetCurrentContext();
    const int queued = context.InputEventsQueue.Size;
    ImGui_ImplSDL2_NewFrame();
    // While the window has focus and no button is down, the SDL back end also queues where the
    // pointer is now, read from the X server. On a slow frame that position runs ahead of motion
    // and clicks not yet taken from the event queue, and a press then lands where the pointer went
    // next. Motion events already say where the pointer is over the window; keep only those (and
    // the back end's "pointer left" mark).
    for (int i = context.InputEventsQueue.Size - 1; i >= queued; --i) {
        const ImGuiInputEvent& event = context.InputEventsQueue[i];
        if (event.Type == ImGuiInputEventType_MousePos && event.MousePos.PosX != -FLT_MAX)
            context.InputEventsQueue.erase(context.InputEventsQueue.Data + i);
    }
}

namespace {

// The index of the first mouse button press that ImGui would apply in the same frame as pointer
// motion queued before it; -1 when there is none. ImGui ends a frame's input at a pointer motion
// that follows a button change, so only the events before that can share a frame.
int PressAfterMotion(const ImVector<ImGuiInputEvent>& queue) {
    bool moved = false, buttonChanged = false;
    for (int i = 0; i < queue.Size; ++i) {
        const ImGuiInputEvent& event = queue[i];
        if (event.Type == ImGuiInputEventType_MousePos) {
            if (buttonChanged) return -1;
            moved = true;
        } else if (event.Type == ImGuiInputEventType_MouseButton) {
            if (event.MouseButton.Down && moved) return i;
            buttonChanged = true;
        }
    }
    return -1;
}

}  // namespace

void NewHostFrame(FrameHost& host) {
    // ImGui's tabs (items that allow overlap) take a press only where the pointer hovered them on
    // the frame before, so a slow frame that took the motion onto a tab together with the press
    // lost the click. Such a press, and every event after it, stays queued for the next frame, so
    // the frame in between sees the pointer where it was pressed.
    ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
    ImVector<ImGuiInputEvent> later;
    const int press = PressAfterMotion(queue);
    if (press >= 0) {
        later.reserve(queue.Size - press);
        for (int i = press; i < queue.Size; ++i) later.push_back(queue[i]);
        queue.resize(press);
    }
    ImGui::NewFrame();
    for (const ImGuiInputEvent& event : later) queue.push_back(event);
    CountHostClicks(host);
}

void NoteLeftPress(FrameHost& host, uint32_t atMs) {
    const ImVector<ImGuiInputEvent>& queue = ImGui::GetCurrentContext()->InputEventsQueue;
    if (queue.empty() || queue.back().Type != ImGuiInputEventType_MouseButton || queue.back().MouseButton.Button != 0 ||
        !queue.back().MouseButton.Down)
        return;
    host.leftPresses[host.nextLeftPress] = FrameHost::Press{queue.back().EventId, atMs};
    host.nextLeftPress = (host.nextLeftPress + 1) % host.leftPresses.size();
}

void CountHostClicks(FrameHost& host) {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    ImGuiIO& io = context.IO;
    for (const ImGuiInputEvent& event : context.InputEventsTrail) {
        if (event.Type != ImGuiInputEventType_MouseButton || event.MouseButton.Button != 0 || !event.MouseButton.Down)
            continue;
        const auto press = std::find_if(host.leftPresses.begin(), host.leftPresses.end(),
                                        [&](const FrameHost::Press& p) { return p.eventId == event.EventId; });
        if (press == host.leftPresses.end() || press->eventId == 0) continue;  // ImGui's own count stands
        const float dx = io.MouseClickedPos[0].x - host.lastLeftPressX,
                    dy = io.MouseClickedPos[0].y - host.lastLeftPressY;
        const bool repeated =
            host.leftClickCount > 0 &&
            static_cast<float>(press->atMs - host.lastLeftPressMs) < io.MouseDoubleClickTime * 1000.0f &&
            dx * dx + dy * dy < io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
        host.leftClickCount = repeated ? static_cast<uint16_t>(host.leftClickCount + 1) : uint16_t{1};
        host.lastLeftPressMs = press->atMs;
        host.lastLeftPressX = io.MouseClickedPos[0].x;
        host.lastLeftPressY = io.MouseClickedPos[0].y;
        press->eventId = 0;
        if (io.MouseClicked[0]) {
            io.MouseClickedCount[0] = io.MouseClickedLastCount[0] = host.leftClickCount;
            io.MouseDoubleClicked[0] = host.leftClickCount == 2;
        }
    }
}

bool EndHostFrame(FrameHost& host, float red, float green, float blue, float alpha) {
    ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData == nullptr || !FrameNeedsPresent(host.presentGate, *drawData)) {
        host.lastFramePresented = false;
        return false;
    }
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(red * alpha, green * alpha, blue * alpha, alpha);
    // Depth and stencil share one buffer: clearing the depth alone makes the renderer keep every
    // pixel's stencil bits one by one, which a software renderer pays for on every frame.
    glClearDepth(1.0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(drawData);
    SDL_GL_SwapWindow(host.window);
    PaceAfterSwap(host);
    host.lastFramePresented = true;
    return true;
}

void WaitForNextFrame(FrameHost& host, std::vector<pollfd> extra, int timeoutMs) {
    const int64_t waitNs = FramePacerWait(host.pacer, MonotonicNs());
    const int periodMs = static_cast<int>((waitNs + 999'999) / 1'000'000);
    if (timeoutMs < 0 || periodMs < timeoutMs) timeoutMs = periodMs;
    if (timeoutMs > 0) WaitForHostEvents(host, std::move(extra), timeoutMs);
}

void WaitForHostEvents(FrameHost& host, std::vector<pollfd> extra, int timeoutMs) {
    SDL_PumpEvents();
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
    Display* display = X11DisplayOf(host.window);
    if (display == nullptr) {
        // Elsewhere SDL waits on its own; the extra sources are looked at when it returns.
        (void)SDL_WaitEventTimeout(nullptr, timeoutMs);
        return;
    }
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) > 0) return;
    extra.push_back({ConnectionNumber(display), POLLIN, 0});
    (void)poll(extra.data(), extra.size(), timeoutMs);
}

void ShowMainWindow(FrameHost& host) {
    if (host.window == nullptr) return;
    if (IsMainWindowMinimised(host)) SDL_RestoreWindow(host.window);
    SDL_ShowWindow(host.window);
    host.hiddenByProgram = false;
}

void HideMainWindow(FrameHost& host) {
    if (host.window == nullptr) return;
    SDL_HideWindow(host.window);
    host.hiddenByProgram = true;
}

void MinimiseMainWindow(FrameHost& host) {
    if (host.window != nullptr) SDL_MinimizeWindow(host.window);
}

void RaiseMainWindow(FrameHost& host) {
    if (host.window != nullptr) SDL_RaiseWindow(host.window);
}

bool IsMainWindowVisible(const FrameHost& host) {
    return host.window != nullptr && (SDL_GetWindowFlags(host.window) & SDL_WINDOW_SHOWN) != 0;
}

bool IsMainWindowMinimised(const FrameHost& host) {
    return host.window != nullptr && (SDL_GetWindowFlags(host.window) & SDL_WINDOW_MINIMIZED) != 0;
}

WindowShow CurrentWindowShow(const FrameHost& host) {
    if (!IsMainWindowVisible(host)) return WindowShow::Hidden;
    const Uint32 flags = SDL_GetWindowFlags(host.window);
    if ((flags & SDL_WINDOW_MINIMIZED) != 0) return WindowShow::Minimised;
    if ((flags & SDL_WINDOW_MAXIMIZED) != 0) return WindowShow::Maximised;
    return WindowShow::Normal;
}

void PlaceMainWindow(FrameHost& host, const WindowRect& rect) {
    if (host.window == nullptr) return;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return;
    SDL_SetWindowPosition(host.window, rect.left, rect.top);
    SDL_SetWindowSize(host.window, width, height);
    host.normalRect = rect;
    host.placementPending = true;
    host.placementShownNs = 0;
    host.placedX = rect.left;
    host.placedY = rect.top;
}

bool ShowErrorBox(const std::string& caption, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0;
}

}  // namespace Platform
