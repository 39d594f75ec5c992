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

// Every command of every list draws (but for callbacks), from where the last one ended, only
// vertices of its list, and every vertex is used; the draw data's totals add up.
void ExpectPackedAndCounted(const ImDrawData& data) {
    int vertices = 0, indices = 0;
    for (const ImDrawList* list : data.CmdLists) {
        vertices += list->VtxBuffer.Size;
        indices += list->IdxBuffer.Size;
        std::vector<bool> used(static_cast<size_t>(list->VtxBuffer.Size));
        unsigned int next = 0;
        for (const ImDrawCmd& command : list->CmdBuffer) {
            EXPECT_EQ(command.IdxOffset, next);
            if (command.UserCallback == nullptr) {
                EXPECT_GT(command.ElemCount, 0u);
            }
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
    EXPECT_EQ(data.CmdListsCount, data.CmdLists.Size);
    EXPECT_EQ(data.TotalVtxCount, vertices);
    EXPECT_EQ(data.TotalIdxCount, indices);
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
        // Back's background reaches under Front: what is left of it is clipped to around Front (no
        // command of Back can paint inside Front: its triangles' box within its clip rectangle).
        const bool hiding = std::count(std::begin(c.hidden), std::end(c.hidden), true) > 0;
        const ImRect frontInside(ImVec2(200 + 9, 100 + 9), ImVec2(500 - 9, 400 - 9));
        const ImDrawList& back = *ImGui::FindWindowByName("Back")->DrawList;
        bool paintsInsideFront = false;
        for (const ImDrawCmd& command : back.CmdBuffer) {
            ImRect reach(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
            for (unsigned int i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i)
                reach.Add(
                    back.VtxBuffer[static_cast<int>(command.VtxOffset + back.IdxBuffer[static_cast<int>(i)])].pos);
            reach.ClipWithFull(ImRect(command.ClipRect.x, command.ClipRect.y, command.ClipRect.z, command.ClipRect.w));
            paintsInsideFront = paintsInsideFront || reach.Overlaps(frontInside);
        }
        EXPECT_EQ(paintsInsideFront, !hiding);
        const RasterDifference difference =
            CompareRasters(before, RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1)), 0);
        EXPECT_EQ(difference.largest, 0) << difference.pixelsOver << " pixels differ";
        for (const ImGuiWindow* window : GImGui->Windows)
            if (window->Active && (window->Flags & ImGuiWindowFlags_Tooltip)) {
                EXPECT_EQ(window->DrawList->VtxBuffer.Size, tooltipSizes[0]);
            }
        ExpectPackedAndCounted(*data);
        ImGui::DestroyContext();
    }
}

namespace {

// A window "Host" without a background at (20, 20), 400 x 400, holding a child window at (60, 100),
// 200 x 200, begun with the case's background; a window "Behind" behind it. Marks, each in a
// colour of its own, drawn around the child in the order of their names.
enum ChildMark { BehindUnderChild, UnderChild, UnderChildCorner, BesideChild, InChild, AfterChild, ChildMarkCount };

struct ChildCase {
    const char* name;
    float childBgAlpha = 1.0f;
    float childRounding = 0.0f;
    ImGuiChildFlags childFlags = ImGuiChildFlags_None;
    ImGuiWindowFlags childWindowFlags = 0;
    bool overlappingSiblingFirst = false;  // the child's decorations then go in its own list
    bool hidden[ChildMarkCount] = {};
};

ImDrawData* DrawChildFrame(const ChildCase& c) {
    const auto mark = [](ChildMark m, float x, float y, float side) {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x, y), ImVec2(x + side, y + side), MarkColour(m));
    };
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(40, 60), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(300, 300), ImGuiCond_Always);
    ImGui::Begin("Behind");
    mark(BehindUnderChild, 180, 180, 20);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Host", nullptr, ImGuiWindowFlags_NoBackground);
    mark(UnderChild, 140, 180, 20);
    mark(UnderChildCorner, 60, 100, 2);  // where a rounded corner leaves it showing
    mark(BesideChild, 300, 180, 20);
    if (c.overlappingSiblingFirst) {
        ImGui::SetCursorScreenPos(ImVec2(50, 90));
        ImGui::BeginChild("Sibling", ImVec2(50, 50), ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground);
        ImGui::EndChild();
    }
    ImGui::SetCursorScreenPos(ImVec2(60, 100));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.2f, 0.3f, 0.4f, c.childBgAlpha));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, c.childRounding);
    ImGui::BeginChild("Child", ImVec2(200, 200), c.childFlags, c.childWindowFlags | ImGuiWindowFlags_NoScrollbar);
    mark(InChild, 140, 260, 20);
    ImGui::EndChild();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    mark(AfterChild, 140, 220, 20);
    ImGui::End();
    ImGui::Render();
    return ImGui::GetDrawData();
}

}  // namespace

// A child window begun with an opaque background hides what its parent drew before it under it,
// and what windows behind drew there, as a window in front would; one drawing no background or a
// translucent one hides nothing, a rounded one not its corners, and what is drawn after its
// background stays. The frame rasterises exactly as before.
TEST(CoveredWindows, AChildWindowWithAnOpaqueBackgroundHidesWhatLiesBeneathIt) {
    ChildCase cases[] = {
        {"opaque square child", 1.0f, 0.0f, ImGuiChildFlags_None, 0, false, {}},
        {"opaque rounded child with a border", 1.0f, 8.0f, ImGuiChildFlags_Borders, 0, false, {}},
        {"translucent child", 0.9f, 0.0f, ImGuiChildFlags_None, 0, false, {}},
        {"child without a background", 1.0f, 0.0f, ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground, false, {}},
        {"child whose background lands in its own list", 1.0f, 0.0f, ImGuiChildFlags_None, 0, true, {}},
    };
    for (ChildMark m : {BehindUnderChild, UnderChild, UnderChildCorner}) cases[0].hidden[m] = true;
    for (ChildMark m : {BehindUnderChild, UnderChild}) cases[1].hidden[m] = true;
    // Its own list comes after all of its parent's, so what the parent drew after it lies beneath.
    for (ChildMark m : {BehindUnderChild, UnderChild, UnderChildCorner, AfterChild}) cases[4].hidden[m] = true;
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHeadlessImGuiContext();
        ImDrawData* data = nullptr;
        for (int frame = 0; frame < 3; ++frame) data = DrawChildFrame(c);  // windows settle in their places
        for (int m = 0; m < ChildMarkCount; ++m) ASSERT_TRUE(HoldsColour(*data, MarkColour(m))) << m;
        const RasterImage before = RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1));

        DropCoveredDrawing(*data);

        for (int m = 0; m < ChildMarkCount; ++m) EXPECT_EQ(HoldsColour(*data, MarkColour(m)), !c.hidden[m]) << m;
        const RasterDifference difference =
            CompareRasters(before, RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1)), 0);
        EXPECT_EQ(difference.largest, 0) << difference.pixelsOver << " pixels differ";
        ExpectPackedAndCounted(*data);
        ImGui::DestroyContext();
    }
}

namespace {

// A window "Canvas" without a background at (20, 20), 400 x 400, drawing a mark at (230, 230),
// 20 x 20, and then the case's shape over (100, 100)-(300, 300).
struct FillCase {
    const char* name;
    void (*shape)(ImDrawList& list);
    bool callbackInTheFrame = false;
    bool markHidden = false;
};

constexpr ImU32 kFillColour = IM_COL32(60, 70, 200, 255);

ImDrawData* DrawFillFrame(const FillCase& c) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(400, 400), ImGuiCond_Always);
    ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoBackground);
    ImDrawList& list = *ImGui::GetWindowDrawList();
    list.AddRectFilled(ImVec2(230, 230), ImVec2(250, 250), MarkColour(0));
    c.shape(list);
    ImGui::End();
    if (c.callbackInTheFrame) {
        ImGui::SetNextWindowPos(ImVec2(600, 20), ImGuiCond_Always);
        ImGui::Begin("Elsewhere");
        ImGui::GetWindowDrawList()->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
        ImGui::End();
    }
    ImGui::Render();
    return ImGui::GetDrawData();
}

}  // namespace

// A fill hides what lies beneath it only where it surely paints it opaque: not where a fan of
// triangles given a concave outline leaves a notch, nor under a translucent fill or a texture's
// pixels, nor in a frame where a callback may change how later drawing blends.
TEST(CoveredWindows, AFillHidesOnlyWhereItSurelyPaintsOpaque) {
    const FillCase cases[] = {
        {"opaque rectangle",
         [](ImDrawList& list) { list.AddRectFilled(ImVec2(100, 100), ImVec2(300, 300), kFillColour); }, false, true},
        {"opaque rounded rectangle",
         [](ImDrawList& list) { list.AddRectFilled(ImVec2(100, 100), ImVec2(300, 300), kFillColour, 40.0f); }, false,
         true},
        {"translucent rectangle",
         [](ImDrawList& list) { list.AddRectFilled(ImVec2(100, 100), ImVec2(300, 300), IM_COL32(60, 70, 200, 254)); },
         false, false},
        {"concave outline, the mark in its notch",
         [](ImDrawList& list) {
             const ImVec2 outline[] = {ImVec2(100, 100), ImVec2(300, 100), ImVec2(300, 180),
                                       ImVec2(180, 180), ImVec2(180, 300), ImVec2(100, 300)};
             list.AddConvexPolyFilled(outline, 6, kFillColour);
         },
         false, false},
        {"the atlas's pixels",
         [](ImDrawList& list) { list.AddImage(ImGui::GetIO().Fonts->TexRef, ImVec2(100, 100), ImVec2(300, 300)); },
         false, false},
        {"opaque rectangle, a callback in the frame",
         [](ImDrawList& list) { list.AddRectFilled(ImVec2(100, 100), ImVec2(300, 300), kFillColour); }, true, false},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHeadlessImGuiContext();
        ImDrawData* data = nullptr;
        for (int frame = 0; frame < 3; ++frame) data = DrawFillFrame(c);  // windows settle in their places
        ASSERT_TRUE(HoldsColour(*data, MarkColour(0)));
        const RasterImage before = RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1));

        DropCoveredDrawing(*data);

        EXPECT_EQ(HoldsColour(*data, MarkColour(0)), !c.markHidden);
        const RasterDifference difference =
            CompareRasters(before, RasteriseDrawData(*data, 520, 440, ImVec4(0, 0, 0, 1)), 0);
        EXPECT_EQ(difference.largest, 0) << difference.pixelsOver << " pixels differ";
        ExpectPackedAndCounted(*data);
        ImGui::DestroyContext();
    }
}
