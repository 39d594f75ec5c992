#include "ui/CachedDrawing.h"

#include <gtest/gtest.h>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

// Images the atlas holds now (packed and not given back).
int LiveRects() {
    const ImFontAtlasBuilder* builder = ImGui::GetIO().Fonts->Builder;
    return builder->RectsPackedCount - builder->RectsDiscardedCount;
}

void Disc(ImDrawList* list, ImVec2 at) { list->AddCircleFilled(at, 10.0f, IM_COL32(200, 100, 50, 255)); }

void NextFrame() {
    ImGui::EndFrame();
    ImGui::NewFrame();
}

// A drawing is kept once and copied in later frames wherever it stands at the same fraction of a
// pixel; another fraction or another key is another image; an image nobody drew for a while goes
// back to the atlas. The copy is one quad over the drawing's place.
TEST(CachedDrawing, KeepsOneImagePerDrawingAndGivesUnusedOnesBack) {
    ImGuiFrame frame;
    NextFrame();  // the atlas is built
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int before = LiveRects();
    DrawCached(list, ImVec2(100.25f, 50.5f), 11.0f, 1, Disc);
    EXPECT_EQ(LiveRects(), before + 1);
    const ImDrawVert* quad = list->VtxBuffer.Data + list->VtxBuffer.Size - 4;
    EXPECT_LE(quad[0].pos.x, 100.25f - 11.0f);
    EXPECT_LE(quad[0].pos.y, 50.5f - 11.0f);
    EXPECT_GE(quad[2].pos.x, 100.25f + 11.0f);
    EXPECT_GE(quad[2].pos.y, 50.5f + 11.0f);

    NextFrame();
    list = ImGui::GetForegroundDrawList();
    DrawCached(list, ImVec2(300.25f, 80.5f), 11.0f, 1, Disc);
    EXPECT_EQ(LiveRects(), before + 1) << "the same drawing at the same fraction of a pixel";
    EXPECT_EQ(list->IdxBuffer.Size, 6);
    DrawCached(list, ImVec2(300.75f, 80.5f), 11.0f, 1, Disc);
    EXPECT_EQ(LiveRects(), before + 2) << "another fraction of a pixel";
    DrawCached(list, ImVec2(300.25f, 80.5f), 11.0f, 2, Disc);
    EXPECT_EQ(LiveRects(), before + 3) << "another key";

    for (int i = 0; i < 700; ++i) NextFrame();
    DrawCached(ImGui::GetForegroundDrawList(), ImVec2(10.0f, 10.0f), 11.0f, 3, Disc);
    EXPECT_EQ(LiveRects(), before + 1) << "the three unused images went back";
}

// Each context's atlas has its own images: a new context after the last one ended starts afresh
// instead of reading rectangles of an atlas that is gone, and going back and forth between two
// live contexts adds nothing to either atlas after the first drawing in each.
TEST(CachedDrawing, EachContextKeepsItsOwnImages) {
    for (int round = 0; round < 2; ++round) {
        ImGuiFrame frame;
        NextFrame();
        const int before = LiveRects();
        DrawCached(ImGui::GetForegroundDrawList(), ImVec2(20.5f, 20.5f), 11.0f, 7, Disc);
        EXPECT_EQ(LiveRects(), before + 1) << "round " << round;
    }
    ImGuiContext* first = CreateHeadlessImGuiContext();
    ImGui::NewFrame();
    ImGui::SetCurrentContext(nullptr);  // a context made while another is current is not made current
    ImGuiContext* second = CreateHeadlessImGuiContext();
    ImGui::NewFrame();
    int rects[2] = {0, 0};
    for (int pass = 0; pass < 3; ++pass) {
        for (int i = 0; i < 2; ++i) {
            ImGui::SetCurrentContext(i == 0 ? first : second);
            NextFrame();
            DrawCached(ImGui::GetForegroundDrawList(), ImVec2(20.5f, 20.5f), 11.0f, 7, Disc);
            if (pass == 0) rects[i] = LiveRects();
            EXPECT_EQ(LiveRects(), rects[i]) << "context " << i << ", pass " << pass;
        }
    }
    for (ImGuiContext* context : {first, second}) {
        ImGui::SetCurrentContext(context);
        ImGui::EndFrame();
        ImGui::DestroyContext(context);
    }
}

}  // namespace
