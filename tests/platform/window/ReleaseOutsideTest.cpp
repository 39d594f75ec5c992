// A drag ends where the user lets the button go, also outside the window: SDL names no window in a
// release that comes after the pointer left the window before SDL held the pointer for the drag.
// Real SDL events through the host's event intake and ImGui's SDL2 back end, on SDL's dummy video
// driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "platform/window/FrameHost.h"
#include "tests/platform/window/DummyWindow.h"

namespace {

struct AfterRelease {
    bool pointerKnown = false;  // ImGui had a position for the pointer after the release
    bool dragging = false;      // the grip still active once the pointer came back
    float dragY = 0.0f;         // where the grip was dragged to last
};

// A grip across the window, pressed and dragged down to the window's last row (where SDL keeps a
// pointer it does not hold), released in the window releaseWindow names, then the pointer back
// over the window's top.
AfterRelease DragReleasedIn(SDL_Window* window, Uint32 releaseWindow) {
    const ImGuiOnWindow imgui(window);
    ImGuiIO& io = ImGui::GetIO();
    Platform::FrameHost host;
    host.window = window;
    host.backendsReady = true;  // ImGui's SDL2 back end without the GL one
    AfterRelease after;
    auto frame = [&] {
        Platform::PollFrameEvents([&](const SDL_Event& event) { Platform::ProcessHostEvent(host, event); });
        ImGui_ImplSDL2_NewFrame();
        Platform::NewHostFrame(host);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("grip", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        ImGui::SetCursorScreenPos(ImVec2(0, 100));
        ImGui::InvisibleButton("##line", ImVec2(io.DisplaySize.x, 8));
        after.dragging = ImGui::IsItemActive();
        if (after.dragging) after.dragY = io.MousePos.y;
        ImGui::End();
        ImGui::EndFrame();
    };
    const Uint32 own = SDL_GetWindowID(window);
    for (int i = 0; i < 3; ++i) frame();
    PushMouseMotion(own, ImVec2(200, 104));
    frame();
    PushLeftButton(own, true, ImVec2(200, 104));
    frame();
    PushMouseMotion(own, ImVec2(200, 239));
    frame();
    PushLeftButton(releaseWindow, false, ImVec2(200, 239));
    for (int i = 0; i < 4; ++i) frame();
    after.pointerKnown = ImGui::IsMousePosValid();
    PushMouseMotion(own, ImVec2(200, 20));
    for (int i = 0; i < 4; ++i) frame();
    host.backendsReady = false;
    return after;
}

using ReleaseOutside = DummyWindowTest;

TEST_F(ReleaseOutside, EndsTheDrag) {
    struct Case {
        const char* what;
        Uint32 releaseWindow;
        bool pointerKnown;  // after the release
    };
    const Case cases[] = {
        {"released over the window", SDL_GetWindowID(window), true},
        {"released outside, SDL naming no window", 0, false},
    };
    for (const Case& c : cases) {
        const AfterRelease after = DragReleasedIn(window, c.releaseWindow);
        EXPECT_FALSE(after.dragging) << c.what;
        EXPECT_FLOAT_EQ(after.dragY, 239.0f) << c.what << ": the grip went on with the pointer after the release";
        EXPECT_EQ(after.pointerKnown, c.pointerKnown) << c.what;
    }
}

}  // namespace
