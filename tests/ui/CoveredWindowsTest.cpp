#include "ui/CoveredWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "imgui_internal.h"
#include "tests/ui/DrawRaster.h"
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

// A list left with nothing to draw goes from the frame.
TEST(CoveredWindows, AListAnOpaqueWindowInFrontHidesWhollyIsLeftOut) {
    const CoverCase cases[] = {
        {"front over the whole child", ImVec2(12, 60), ImVec2(430, 380), 0, false, false, false, true},
        {"child sticks out on the right, its rows do not", ImVec2(12, 60), ImVec2(380, 380), 0, false, false, false,
         true},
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
        DropCoveredDrawing(data);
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

namespace {

// Marked rectangles drawn by a window "Back" at (20, 20), 400 x 400, into its own list, each in a
// colour of its own; a window "Front" at (200, 100), 300 x 300, hides part of Back, and with a
// second front a window "Front 2" at (60, 240), 100 x 100, another part. Back's tooltip, placed
// over Front, holds one more.
enum Mark { Strip, Inside, Straddling, RoundedCorner, ClippedInside, UnderSecondFront, InTooltip, MarkCount };

ImU32 MarkColour(int mark) { return IM_COL32(10 + mark, 200, 30, 255); }

struct PartCase {
    const char* name;
    bool secondFront = false;
    ImGuiWindowFlags frontFlags = 0;
    bool backInFront = false;
    float windowBgAlpha = 1.0f;
    bool hidden[MarkCount] = {};
};

ImDrawData* DrawPartFrame(const PartCase& c) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Back");
    ImDrawList& list = *ImGui::GetWindowDrawList();
    const auto mark = [&](Mark m, ImVec2 min, ImVec2 max) { list.AddRectFilled(min, max, MarkColour(m)); };
    mark(Strip, ImVec2(40, 150), ImVec2(80, 190));
    mark(Inside, ImVec2(250, 150), ImVec2(300, 200));
    mark(Straddling, ImVec2(190, 150), ImVec2(230, 190));
    mark(RoundedCorner, ImVec2(203, 103), ImVec2(206, 106));  // in Front, but where its corner rounds off
    list.PushClipRect(ImVec2(260, 220), ImVec2(300, 260), true);
    mark(ClippedInside, ImVec2(100, 210), ImVec2(380, 270));  // reaches past Front, cut to a part within
    list.PopClipRect();
    mark(UnderSecondFront, ImVec2(80, 260), ImVec2(120, 300));
    ImGui::SetNextWindowPos(ImVec2(300, 300), ImGuiCond_Always);
    ImGui::BeginTooltip();
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(310, 310), ImVec2(330, 330), MarkColour(InTooltip));
    ImGui::Text("tooltip");
    ImGui::EndTooltip();
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(200, 100), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 300), ImGuiCond_Always);
    ImGui::Begin("Front", nullptr, c.frontFlags);
    ImGui::Text("route configuration");
    ImGui::End();
    if (c.secondFront) {
        ImGui::SetNextWindowPos(ImVec2(60, 240), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(100, 100), ImGuiCond_Always);
        ImGui::Begin("Front 2");
        ImGui::End();
    }
    if (c.backInFront) ImGui::SetWindowFocus("Back");
    ImGui::Render();
    return ImGui::GetDrawData();
}

bool HoldsColour(const ImDrawData& data, ImU32 colour) {
    for (const ImDrawList* list : data.CmdLists)
        for (int i = 0; i < list->IdxBuffer.Size; ++i) {
            for (const ImDrawCmd& command : list->CmdBuffer)
                if (static_cast<unsigned int>(i) >= command.IdxOffset &&
                    static_cast<unsigned int>(i) < command.IdxOffset + command.ElemCount &&
                    list->VtxBuffer[static_cast<int>(command.VtxOffset + list->IdxBuffer[i])].col == colour)
                    return true;
        }
    return false;
}

}  // namespace

// Triangles an opaque window in front hides are left out, what a command still draws around the
// window in front is clipped to around it, and the rest of the list is packed: the frame
// rasterises exactly as before, every kept command indexes its own vertices, and every kept vertex
// is used.
TEST(CoveredWindows, TrianglesHiddenBehindAWindowInFrontAreLeftOutAndTheFrameLooksTheSame) {
    PartCase cases[] = {
        {"one front", false, 0, false, 1.0f, {}},
        {"two fronts, each hiding a part", true, 0, false, 1.0f, {}},
        {"front without a background", false, ImGuiWindowFlags_NoBackground, false, 1.0f, {}},
        {"back brought to the front", false, 0, true, 1.0f, {}},
        {"translucent window backgrounds", false, 0, false, 0.94f, {}},
    };
    cases[0].hidden[Inside] = cases[0].hidden[ClippedInside] = true;
    cases[1].hidden[Inside] = cases[1].hidden[ClippedInside] = cases[1].hidden[UnderSecondFront] = true;
    for (const PartCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHeadlessImGuiContext();
        ImGui::GetStyle().WindowRounding = 6.0f;
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = c.windowBgAlpha;
        ImDrawData* data = nullptr;
        for (int frame = 0; frame < 3; ++frame) data = DrawPartFrame(c);  // windows settle in their places
        for (int m = 0; m < MarkCount; ++m) ASSERT_TRUE(HoldsColour(*data, MarkColour(m))) << m;
        ImVector<int> tooltipSizes;  // a tooltip's list is never changed
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip))
                tooltipSizes.push_back(window->DrawList->VtxBuffer.Size);
        ASSERT_EQ(tooltipSizes.Size, 1);
        const RasterImage before = RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1));

        DropCoveredDrawing(*data);

        for (int m = 0; m < MarkCount; ++m) EXPECT_EQ(HoldsColour(*data, MarkColour(m)), !c.hidden[m]) << m;
        // Back's background reaches under Front: what is left of it is clipped to around Front.
        const bool hiding = std::count(std::begin(c.hidden), std::end(c.hidden), true) > 0;
        const ImRect frontInside(ImVec2(200 + 9, 100 + 9), ImVec2(500 - 9, 400 - 9));
        for (const ImDrawCmd& command : ImGui::FindWindowByName("Back")->DrawList->CmdBuffer) {
            const ImRect clip(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w);
            EXPECT_EQ(clip.Overlaps(frontInside), !hiding)
                << clip.Min.x << "," << clip.Min.y << " - " << clip.Max.x << "," << clip.Max.y;
        }
        const RasterDifference difference =
            CompareRasters(before, RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1)), 0);
        EXPECT_EQ(difference.largest, 0) << difference.pixelsOver << " pixels differ";
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip)) {
                EXPECT_EQ(window->DrawList->VtxBuffer.Size, tooltipSizes[0]);
            }
        int vertices = 0, indices = 0;
        for (const ImDrawList* list : data->CmdLists) {
            vertices += list->VtxBuffer.Size;
            indices += list->IdxBuffer.Size;
            std::vector<bool> used(static_cast<size_t>(list->VtxBuffer.Size));
            unsigned int next = 0;
            for (const ImDrawCmd& command : list->CmdBuffer) {
                EXPECT_EQ(command.IdxOffset, next);
                EXPECT_GT(command.ElemCount, 0u);
                next += command.ElemCount;
                for (unsigned int i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
                    const unsigned int vertex = command.VtxOffset + list->IdxBuffer[static_cast<int>(i)];
                    ASSERT_LT(vertex, static_cast<unsigned int>(list->VtxBuffer.Size));
                    used[vertex] = true;
                }
            }
            EXPECT_EQ(next, static_cast<unsigned int>(list->IdxBuffer.Size));
            EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "vertices no triangle uses";
        }
        EXPECT_EQ(data->CmdListsCount, data->CmdLists.Size);
        EXPECT_EQ(data->TotalVtxCount, vertices);
        EXPECT_EQ(data->TotalIdxCount, indices);
        ImGui::DestroyContext();
    }
}
