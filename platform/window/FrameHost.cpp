#include "platform/window/FrameHost.h"

#include <SDL_opengl.h>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl2.h"

namespace Platform {
namespace {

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

bool InitVideo() {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
}

void QuitVideo() { SDL_Quit(); }

float PrimaryDisplayScale() {
    float vertical = 0.0f;
    if (SDL_GetDisplayDPI(0, nullptr, nullptr, &vertical) != 0 || !(vertical > 0.0f)) return 1.0f;
    return vertical / 96.0f;
}

bool CreateMainWindow(FrameHost& host, const std::string& title, int x, int y, int width, int height) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    host.window = SDL_CreateWindow(title.c_str(), x, y, width, height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN |
                                       SDL_WINDOW_ALLOW_HIGHDPI);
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
    SDL_GL_SetSwapInterval(1);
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

void ProcessHostEvent(FrameHost& host, const SDL_Event& event) {
    if (host.backendsReady) ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_WINDOWEVENT &&
        (event.window.event == SDL_WINDOWEVENT_MOVED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
        TrackNormalRect(host);
    }
}

void BeginHostFrame(FrameHost&) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
}

void EndHostFrame(FrameHost& host, float red, float green, float blue, float alpha) {
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(red * alpha, green * alpha, blue * alpha, alpha);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(host.window);
}

void ShowMainWindow(FrameHost& host) {
    if (host.window == nullptr) return;
    if (IsMainWindowMinimised(host)) SDL_RestoreWindow(host.window);
    SDL_ShowWindow(host.window);
}

void HideMainWindow(FrameHost& host) {
    if (host.window != nullptr) SDL_HideWindow(host.window);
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
}

bool ShowErrorBox(const std::string& caption, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0;
}

}  // namespace Platform
