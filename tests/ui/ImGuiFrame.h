// A headless ImGui frame for tests of widgets and text helpers: a context with the built-in font,
// no window and no renderer (the atlas is built on demand as a texture-capable back end would).
#pragma once

#include "imgui.h"

// A current context of 1280 x 800 with the built-in font and no ini file (tests and benchmarks).
inline ImGuiContext* CreateHeadlessImGuiContext() {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    io.Fonts->AddFontDefault();
    return context;
}

// Ends the current frame and begins the next with the mouse at pos, its left button down or up
// (and Shift held or not), all in that one frame.
inline void NextInputFrame(ImVec2 pos, bool down, bool shift = false) {
    ImGui::EndFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigInputTrickleEventQueue = false;
    io.AddKeyEvent(ImGuiMod_Shift, shift);
    io.AddMousePosEvent(pos.x, pos.y);
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, down);
    ImGui::NewFrame();
}

class ImGuiFrame {
public:
    ImGuiFrame() {
        CreateHeadlessImGuiContext();
        ImGui::NewFrame();
    }
    ~ImGuiFrame() {
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
    ImGuiFrame(const ImGuiFrame&) = delete;
    ImGuiFrame& operator=(const ImGuiFrame&) = delete;
};
