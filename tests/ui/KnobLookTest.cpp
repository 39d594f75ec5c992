#include <gtest/gtest.h>

#include <functional>

#include "app/locale/Localisation.h"
#include "tests/ui/DrawRaster.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Knobs.h"
#include "ui/Theme.h"

namespace {

struct Drawn {
    RasterImage image;
    int triangles = 0;
};

// One drawing into a fresh draw list of a 200 x 200 image, the style's circle tessellation error
// set to maxError (ImGui's default is 0.30 px).
Drawn DrawWith(float maxError, const std::function<void(ImDrawList*)>& draw) {
    ImGui::GetStyle().CircleTessellationMaxError = maxError;
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    draw(list);
    Drawn drawn{RasteriseDrawList(*list, 200, 200, ImGui::GetStyle().Colors[ImGuiCol_WindowBg]), list->IdxBuffer.Size / 3};
    ImGui::EndFrame();
    return drawn;
}

// Knobs are drawn with as few triangles as the default tessellation error allows, and look as
// ImGui's own circles did: against the same knobs drawn with near-exact circles (a twentieth of a
// pixel of error), only a few pixels along the anti-aliased edges change noticeably.
TEST(KnobLook, CheapCirclesLookLikeExactOnes) {
    ASSERT_TRUE(SetLanguage("en-US"));
    ImGuiFrame frame;
    ImGui::EndFrame();
    ApplyTheme();
    const ImVec2 c(100, 100);
    struct Case {
        const char* name;
        int triangleBudget;  // ImGui's own 48-segment circles took 1004, 1272, 1182, 540 and 326
        std::function<void(ImDrawList*)> draw;
    };
    const Case cases[] = {
        {"regular knob at rest", 760,
         [&](ImDrawList* l) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2, false, false, false);
             DrawKnobArcs(l, c, d / 2, d, 0.0f, 0.37f, 0.37f, true, 0.0f, false, false, 0.0f);
         }},
        {"regular knob hovered, highlighted, range with two dots", 1020,
         [&](ImDrawList* l) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2, true, false, true);
             DrawKnobArcs(l, c, d / 2, d, 0.2f, 0.85f, 0.2f, true, 0.85f, true, false, 0.0f);
         }},
        {"pair knob dragged, inner arc", 940,
         [&](ImDrawList* l) {
             const float d = KnobDiameter(KnobSize::Regular);
             DrawKnobBody(l, c, d / 2, true, true, false);
             DrawKnobArcs(l, c, d / 2, d, 0.0f, 0.6f, 0.6f, true, 0.0f, false, true, 0.4f);
         }},
        {"small knob", 500,
         [&](ImDrawList* l) {
             const float d = KnobDiameter(KnobSize::Small);
             DrawKnobBody(l, c, d / 2, false, false, false);
             DrawKnobArcs(l, c, d / 2, d, 0.0f, 1.0f, 1.0f, true, 0.0f, false, false, 0.0f);
         }},
        {"inline knob", 280,
         [&](ImDrawList* l) {
             const float d = KnobDiameter(KnobSize::Inline);
             DrawKnobBody(l, c, d / 2, false, false, false);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Drawn exact = DrawWith(0.05f, k.draw);
        const Drawn cheap = DrawWith(0.30f, k.draw);
        // ImGui's own 48 segments differ from exact circles in 13 to 37 pixels by more than 24
        // levels (single pixels at the ends of thin strokes reach 200): the knobs stay as close.
        const RasterDifference difference = CompareRasters(exact.image, cheap.image, 24);
        EXPECT_LE(difference.pixelsOver, 48) << "pixels off by more than 24 levels, of 40000";
        EXPECT_LE(cheap.triangles, k.triangleBudget);
    }
    ImGui::NewFrame();
}

}  // namespace
