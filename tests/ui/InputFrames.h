// Frames of a headless ImGui context driven by mouse events: each Frame() ends the current frame,
// applies the queued input and begins the next one inside a fixed window at the origin, so a
// widget drawn after it sees the mouse as a user's would. A window skips its items in its first
// frame: widgets that must draw need a second Frame().
#pragma once

#include "imgui.h"
#include "tests/ui/ImGuiFrame.h"

class InputFrames {
public:
    InputFrames() = default;
    ~InputFrames() {
        if (open_) ImGui::End();
    }
    // Ends the previous frame (if any) and begins a new one with the mouse at pos, button down or up.
    void Frame(ImVec2 pos, bool down, bool shift = false) {
        if (open_) ImGui::End();
        NextInputFrame(pos, down, shift);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 700));
        ImGui::Begin("##input_frames", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        open_ = true;
    }
    // The cursor where the next widget starts, for placing the mouse over it.
    static ImVec2 Cursor() { return ImGui::GetCursorScreenPos(); }

private:
    ImGuiFrame frame_;
    bool open_ = false;
};
