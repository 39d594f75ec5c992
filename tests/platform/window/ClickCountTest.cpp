// A double click is told by when the presses were made, not by how long the frames that took them
// ran: a loaded machine's slow frames must not turn a double click into two clicks, nor buffered
// presses taken in quick frames into a double click.
#include <gtest/gtest.h>

#include <vector>

#include "imgui.h"
#include "platform/window/FrameHost.h"

namespace {

struct Press {
    float x, y;
    uint32_t atMs;       // when the user pressed
    float frameSeconds;  // how long the frame that takes the press ran
};

// Presses and releases each press, a frame for each, and returns ImGui's click count at each press.
std::vector<int> ClickCounts(const std::vector<Press>& presses) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    Platform::FrameHost host;
    std::vector<int> counts;
    auto frame = [&](float seconds) {
        io.DeltaTime = seconds;
        ImGui::NewFrame();
        Platform::CountHostClicks(host);
    };
    for (const Press& press : presses) {
        io.AddMousePosEvent(press.x, press.y);
        io.AddMouseButtonEvent(0, true);
        Platform::NoteLeftPress(host, press.atMs);
        frame(press.frameSeconds);
        counts.push_back(ImGui::GetMouseClickedCount(0));
        ImGui::EndFrame();
        io.AddMouseButtonEvent(0, false);
        frame(press.frameSeconds);
        ImGui::EndFrame();
    }
    ImGui::DestroyContext(context);
    return counts;
}

TEST(ClickCount, CountsByPressTimesWhateverTheFramesTook) {
    struct Case {
        const char* what;
        std::vector<Press> presses;
        std::vector<int> counts;
    };
    const Case cases[] = {
        {"quick frames", {{100, 100, 1000, 0.016f}, {100, 100, 1150, 0.016f}}, {1, 2}},
        {"a double click taken by slow frames", {{100, 100, 1000, 0.4f}, {101, 100, 1150, 0.4f}}, {1, 2}},
        {"a triple click taken by slow frames",
         {{100, 100, 1000, 0.4f}, {100, 100, 1150, 0.4f}, {100, 100, 1300, 0.4f}},
         {1, 2, 3}},
        {"presses a second apart taken by quick frames", {{100, 100, 1000, 0.016f}, {100, 100, 2000, 0.016f}}, {1, 1}},
        {"a quick pair far apart", {{100, 100, 1000, 0.016f}, {140, 100, 1100, 0.016f}}, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(ClickCounts(c.presses), c.counts) << c.what;
}

}  // namespace
