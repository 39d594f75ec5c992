#include "ui/CoveredWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

// A window "Back" at (20, 20), 400 x 400, whose child fills (28, 80)-(412, 412), and a window
// "Front" begun after it (so in front), placed by the case.
struct CoverCase {
    const char* name;
    ImVec2 frontPos;
    ImVec2 frontSize;
    ImGuiWindowFlags frontFlags = 0;
    bool frontCollapsed = false;
    bool backInFront = false;             // Back brought to the front after both exist
    bool childDrawsBeyondItself = false;  // a full-screen dimming in the child's own list
    bool childDropped = false;
    float windowBgAlpha = 1.0f;  // the theme's is opaque
};

struct Drawn {
    ImDrawList* back = nullptr;
    ImDrawList* child = nullptr;
    ImDrawList* front = nullptr;
    ImDrawData* data = nullptr;
};

Drawn DrawFrame(const CoverCase& c) {
    Drawn drawn;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Back");
    drawn.back = ImGui::GetWindowDrawList();
    ImGui::SetCursorScreenPos(ImVec2(28, 80));
    ImGui::BeginChild("Table", ImVec2(384, 332), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
    drawn.child = ImGui::GetWindowDrawList();
    for (int row = 0; row < 10; ++row) ImGui::Text("route %d", row);
    if (c.childDrawsBeyondItself) {
        drawn.child->PushClipRect(ImVec2(0, 0), ImVec2(1280, 800), false);
        drawn.child->AddRectFilled(ImVec2(0, 0), ImVec2(1280, 800), IM_COL32(0, 0, 0, 100));
        drawn.child->PopClipRect();
    }
    ImGui::EndChild();
    ImGui::End();
    ImGui::SetNextWindowPos(c.frontPos, ImGuiCond_Always);
    ImGui::SetNextWindowSize(c.frontSize, ImGuiCond_Always);
    ImGui::SetNextWindowCollapsed(c.frontCollapsed, ImGuiCond_Always);
    ImGui::Begin("Front", nullptr, c.frontFlags);
    drawn.front = ImGui::GetWindowDrawList();
    ImGui::Text("route configuration");
    ImGui::End();
    if (c.backInFront) ImGui::SetWindowFocus("Back");
    ImGui::Render();
    drawn.data = ImGui::GetDrawData();
    return drawn;
}

bool Holds(const ImDrawData& data, const ImDrawList* list) {
    return std::find(data.CmdLists.begin(), data.CmdLists.end(), list) != data.CmdLists.end();
}

}  // namespace

TEST(CoveredWindows, OnlyWhatAnOpaqueWindowInFrontHidesWhollyIsLeftOut) {
    const CoverCase cases[] = {
        {"front over the whole child", ImVec2(12, 60), ImVec2(430, 380), 0, false, false, false, true},
        {"child sticks out on the right", ImVec2(12, 60), ImVec2(380, 380), 0, false, false, false, false},
        {"child edge within the rounded corner", ImVec2(12, 76), ImVec2(430, 380), 0, false, false, false, false},
        {"front without a background", ImVec2(12, 60), ImVec2(430, 380), ImGuiWindowFlags_NoBackground, false, false,
         false, false},
        {"front collapsed to its title bar", ImVec2(12, 60), ImVec2(430, 380), 0, true, false, false, false},
        {"back brought to the front", ImVec2(12, 60), ImVec2(430, 380), 0, false, true, false, false},
        {"child draws a dimming beyond itself", ImVec2(12, 60), ImVec2(430, 380), 0, false, false, true, false},
        {"translucent window backgrounds", ImVec2(12, 60), ImVec2(430, 380), 0, false, false, false, false, 0.94f},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHeadlessImGuiContext();
        ImGui::GetStyle().WindowRounding = 6.0f;
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = c.windowBgAlpha;
        Drawn drawn;
        for (int frame = 0; frame < 3; ++frame) drawn = DrawFrame(c);  // windows settle in their places
        ImDrawData& data = *drawn.data;
        ASSERT_TRUE(Holds(data, drawn.child));
        DropCoveredWindowDrawLists(data);
        EXPECT_EQ(Holds(data, drawn.child), !c.childDropped);
        EXPECT_TRUE(Holds(data, drawn.back)) << "the back window's title bar shows";
        EXPECT_TRUE(Holds(data, drawn.front));
        int vertices = 0, indices = 0;
        for (const ImDrawList* list : data.CmdLists) {
            vertices += list->VtxBuffer.Size;
            indices += list->IdxBuffer.Size;
        }
        EXPECT_EQ(data.CmdListsCount, data.CmdLists.Size);
        EXPECT_EQ(data.TotalVtxCount, vertices);
        EXPECT_EQ(data.TotalIdxCount, indices);
        ImGui::DestroyContext();
    }
}
