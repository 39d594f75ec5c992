// A click on a tab lands however many of the user's pointer events one frame takes: ImGui's tabs
// take a press only where the pointer hovered them on the frame before, and a loaded machine's slow
// frame can take the motion onto a tab together with the press.
// Real SDL events through ImGui's SDL2 back end, on SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <map>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "platform/window/FrameHost.h"
#include "tests/platform/window/DummyWindow.h"

namespace {

enum class Act { Move, Press, Release };

struct Step {
    Act act;
    const char* tab = nullptr;  // where a move goes: the tab's centre
};

constexpr const char* kTabs[] = {"Alpha", "Beta", "Gamma"};

void Push(SDL_Window* window, const Step& step, ImVec2 at) {
    if (step.act == Act::Move)
        PushMouseMotion(SDL_GetWindowID(window), at);
    else
        PushLeftButton(SDL_GetWindowID(window), step.act == Act::Press, at);
}

// A window with a bar of tab buttons. Each batch of events arrives before a frame (after frames
// that lay the bar out); frames run on until every event is taken. Returns the tabs clicked.
std::vector<std::string> TabsClicked(SDL_Window* window, const std::vector<std::vector<Step>>& batches) {
    const ImGuiOnWindow imgui(window);
    ImGuiIO& io = ImGui::GetIO();
    Platform::FrameHost host;
    std::map<std::string, ImVec2> centres;
    std::vector<std::string> clicked;
    auto frame = [&] {
        Platform::PollFrameEvents([&](const SDL_Event& event) {
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_MOUSEBUTTONDOWN) Platform::NoteLeftPress(host, event.button.timestamp);
        });
        ImGui_ImplSDL2_NewFrame();
        Platform::NewHostFrame(host);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("tabs", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        if (ImGui::BeginTabBar("##bar")) {
            for (const char* tab : kTabs) {
                if (ImGui::TabItemButton(tab)) clicked.push_back(tab);
                centres[tab] = ImVec2((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) * 0.5f,
                                      (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f);
            }
            ImGui::EndTabBar();
        }
        ImGui::End();
        ImGui::EndFrame();
    };
    for (int i = 0; i < 3; ++i) frame();
    ImVec2 pointer(-1, -1);
    for (const std::vector<Step>& batch : batches) {
        for (const Step& step : batch) {
            if (step.act == Act::Move) pointer = centres.at(step.tab);
            Push(window, step, pointer);
        }
        frame();
    }
    // ImGui takes one press or release of a button a frame; these frames take what is left.
    for (int i = 0; i < 16; ++i) frame();
    return clicked;
}

using TabClick = DummyWindowTest;

TEST_F(TabClick, LandsWhateverOneFrameTakes) {
    const Step press{Act::Press}, release{Act::Release};
    struct Case {
        const char* what;
        std::vector<std::vector<Step>> batches;  // the events that arrive before each frame
        std::vector<std::string> clicked;
    };
    const Case cases[] = {
        {"the move, the press and the release each taken by a frame of its own",
         {{{Act::Move, "Beta"}}, {press}, {release}},
         {"Beta"}},
        {"the move, the press and the release taken by one frame", {{{Act::Move, "Beta"}, press, release}}, {"Beta"}},
        {"from a hovered tab onto another, the press taken with the move",
         {{{Act::Move, "Alpha"}}, {{Act::Move, "Beta"}, press, release}},
         {"Beta"}},
        {"two tabs clicked, every event taken by one frame",
         {{{Act::Move, "Alpha"}, press, release, {Act::Move, "Gamma"}, press, release}},
         {"Alpha", "Gamma"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TabsClicked(window, c.batches), c.clicked) << c.what;
}

}  // namespace
