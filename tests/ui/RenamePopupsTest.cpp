#include "ui/RenamePopups.h"

#include <gtest/gtest.h>

#include <string>

#include "imgui.h"
#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"
#include "tests/ui/InputFrames.h"

namespace {

// A name of 300 bytes of two-byte characters: longer than any fixed name field.
std::string LongName() {
    std::string name;
    while (name.size() < 300) name += "\xc3\xa9";
    return name;
}

// A name far longer than a fixed field survives the open popup's field untouched.
TEST(RenamePopup, TheFieldKeepsALongNameWhole) {
    ImGuiFrame frame;
    Route route;
    route.name = "Old";
    RenameRoutePopupText = LongName();
    for (int i = 0; i < 4; ++i) {
        ImGui::Begin("owner");
        if (i == 0) ImGui::OpenPopup("rename");
        DrawRenameRoutePopup("rename", route, "");
        ImGui::End();
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    EXPECT_EQ(RenameRoutePopupText, LongName());
    EXPECT_EQ(route.name, "Old");  // nothing saved without Save
}

// The port popup renames nothing itself: it reports the frame Save is pressed, with the name as
// typed, and the owner renames the port. Clicks over the rest of the popup report nothing.
TEST(RenamePopup, ThePortPopupReportsSaveWithTheTypedName) {
    InputFrames frames;
    const ImVec2 away(600, 500);
    RenamePortPopupText = LongName();
    frames.Frame(away, false);
    ImGui::OpenPopup("rename");
    int reported = 0;
    for (int i = 0; i < 3; ++i) {  // the popup appears and sizes itself
        reported += DrawRenamePortPopup("rename", "") ? 1 : 0;
        frames.Frame(away, false);
    }
    reported += DrawRenamePortPopup("rename", "") ? 1 : 0;
    ASSERT_TRUE(ImGui::IsPopupOpen("rename"));
    const ImRect area = ImGui::GetCurrentContext()->OpenPopupStack.back().Window->Rect();
    bool saved = false;
    for (float y = area.Min.y + 1.0f; y < area.Max.y - 1.0f && !saved; y += 3.0f)
        for (float x = area.Min.x + 1.0f; x < area.Max.x - 1.0f && !saved; x += 3.0f) {
            frames.Frame(ImVec2(x, y), false);
            reported += DrawRenamePortPopup("rename", "") ? 1 : 0;
            frames.Frame(ImVec2(x, y), true);
            saved = DrawRenamePortPopup("rename", "");
        }
    EXPECT_TRUE(saved) << "no click on the popup pressed Save";
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(RenamePortPopupText, LongName());
    frames.Frame(away, false);
    EXPECT_FALSE(DrawRenamePortPopup("rename", ""));
    EXPECT_FALSE(ImGui::IsPopupOpen("rename"));  // Save closes it
}

}  // namespace
