// What the tests that feed real SDL events to ImGui share: a hidden window on SDL's dummy video
// driver, an ImGui context on ImGui's SDL2 back end for it, and the mouse events SDL posts.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include "imgui.h"
#include "imgui_impl_sdl2.h"

// A hidden 480 x 240 window on SDL's dummy video driver, for each test of the suite.
class DummyWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"), SDL_TRUE);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("test", 0, 0, 480, 240, SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    SDL_Window* window = nullptr;
};

// An ImGui context with its fonts built and ImGui's SDL2 back end on window, its queue of SDL events
// emptied; ended with the object.
struct ImGuiOnWindow {
    explicit ImGuiOnWindow(SDL_Window* window) : context(ImGui::CreateContext()) {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        EXPECT_TRUE(ImGui_ImplSDL2_InitForOther(window));
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    ~ImGuiOnWindow() {
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext(context);
    }
    ImGuiOnWindow(const ImGuiOnWindow&) = delete;
    ImGuiOnWindow& operator=(const ImGuiOnWindow&) = delete;
    ImGuiContext* context;
};

// The pointer moved to at over the window windowId names.
inline void PushMouseMotion(Uint32 windowId, ImVec2 at) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = windowId;
    event.motion.x = static_cast<Sint32>(at.x);
    event.motion.y = static_cast<Sint32>(at.y);
    EXPECT_EQ(SDL_PushEvent(&event), 1);
}

// The left button pressed or released at at, in the window windowId names (0: none).
inline void PushLeftButton(Uint32 windowId, bool press, ImVec2 at) {
    SDL_Event event{};
    event.type = press ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = windowId;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = press ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = static_cast<Sint32>(at.x);
    event.button.y = static_cast<Sint32>(at.y);
    EXPECT_EQ(SDL_PushEvent(&event), 1);
}
