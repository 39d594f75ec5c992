// Where a selection popup's list opens and how tall it is, as a free function and drawn in a
// headless ImGui frame of 1280 x 800.
#include "ui/SelectionPopup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui_internal.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

// Below the opener when all of it fits there, above when only that side holds it (ending at the
// opener's top), else on the larger side held to its room; left to ImGui when neither side holds
// the minimum. It starts at the opener, moved left to fit its width within the bounds.
TEST(ListPopupPlace, OpensWhereAllOfItFitsAndGivesItsTopEdge) {
    const ImVec2 boundsMin(100, 100), boundsMax(600, 500);  // 500 wide, 400 high
    struct Case {
        const char* name;
        float openerTop, openerBottom, openerLeft, wanted;
        bool placed;
        float x, y, maxHeight;
    };
    const Case cases[] = {
        {"all of it below", 150, 180, 120, 300, true, 120, 180, 320},
        {"only above holds it: it ends at the opener", 400, 430, 120, 250, true, 120, 150, 250},
        {"neither: the larger side, below", 240, 250, 120, 380, true, 120, 250, 250},
        {"neither: the larger side, above, up to the bound", 300, 330, 120, 380, true, 120, 100, 200},
        {"a short list below a low opener", 440, 470, 120, 25, true, 120, 470, 30},
        {"no side holds the minimum", 100, 500, 120, 300, false, 0, 0, 0},
        {"moved left to fit its width", 150, 180, 500, 100, true, 360, 180, 320},
        {"never left of the bounds", 150, 180, 50, 100, true, 100, 180, 320},
    };
    for (const Case& c : cases) {
        const ListPopupPlace place =
            PlaceListPopup(ImVec2(c.openerLeft, c.openerTop), ImVec2(c.openerLeft + 40, c.openerBottom), boundsMin,
                           boundsMax, c.wanted, 120.0f, 240.0f);
        EXPECT_EQ(place.placed, c.placed) << c.name;
        if (!c.placed) continue;
        EXPECT_FLOAT_EQ(place.pos.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(place.pos.y, c.y) << c.name;
        EXPECT_FLOAT_EQ(place.maxHeight, c.maxHeight) << c.name;
    }
}

// One list drawn in a window of its own, its opener at the window's top-left content corner.
struct ListSetup {
    const char* name;
    ImVec2 windowPos, windowSize;
    bool knob;  // a knob with a caption, or a combo header
    size_t items;
    float openerY = 0.0f;  // the opener's place below the window's top, 0: its first row
};

struct ListShown {
    ImRect popup;
    ImVec2 opener;     // the opener's top-left corner
    float scrollMax;   // how far the list scrolls
    float listHeight;  // the list's own height, without the filter field
};

struct DrawnList {
    explicit DrawnList(const ListSetup& listSetup) : setup(listSetup) {
        for (size_t i = 0; i < setup.items; ++i) items.push_back({"Item " + std::to_string(i), i});
    }

    ListShown Frame(bool open) {
        ImGui::SetNextWindowPos(setup.windowPos, ImGuiCond_Always);
        ImGui::SetNextWindowSize(setup.windowSize, ImGuiCond_Always);
        ImGui::Begin(setup.name, nullptr, ImGuiWindowFlags_NoSavedSettings);
        if (setup.openerY > 0.0f) ImGui::SetCursorPosY(setup.openerY);
        ListShown shown{};
        shown.opener = ImGui::GetCursorScreenPos();
        if (open) {
            ImGui::PushID("list");
            ImGui::OpenPopup("##filtered_popup");
            ImGui::PopID();
        }
        FilteredPopupArgs args = KnobOpenerArgs("list", icon, "Caption", KnobSize::Small, true, filter);
        args.knobOpener = setup.knob;
        DrawFilteredPopup(args, items, {}, {});
        ImGui::End();
        const ImGuiContext& g = *GImGui;
        if (g.OpenPopupStack.Size == 1 && g.OpenPopupStack.back().Window != nullptr) {
            const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
            shown.popup = popup->Rect();
            for (const ImGuiWindow* child : popup->DC.ChildWindows) {
                shown.scrollMax = child->ScrollMax.y;
                shown.listHeight = child->Size.y;
            }
        }
        ImGui::EndFrame();
        ImGui::NewFrame();
        return shown;
    }

    ListShown Settled() {
        ListShown shown = Frame(true);
        for (int i = 0; i < 3; ++i) shown = Frame(false);
        return shown;
    }

    ListSetup setup;
    std::string icon = "*";
    char filter[128] = {};
    std::vector<FilteredPopupItem> items;
};

// A list takes the height of its rows up to its bound wherever the main window has room, however
// small its opener's window; it stays inside the main window and leaves its opener uncovered.
TEST(FilteredPopup, TakesItsRowsHeightWithinTheMainWindow) {
    ImGuiFrame frame;
    const float s = ImGui::GetFontSize() / 16.0f;
    const float row = ImGui::GetTextLineHeightWithSpacing();
    const ListSetup setups[] = {
        {"a dialog's combo, 8 rows", ImVec2(410, 320), ImVec2(460, 160), false, 8},
        {"a knob low in the main window, 8 rows", ImVec2(0, 560), ImVec2(1280, 240), true, 8},
        {"a knob at the window's top, 8 rows", ImVec2(0, 0), ImVec2(600, 200), true, 8},
        {"a long list, held to its bound", ImVec2(410, 320), ImVec2(460, 160), false, 60},
        {"a combo at the main window's right edge", ImVec2(1100, 300), ImVec2(180, 160), false, 8},
    };
    for (const ListSetup& setup : setups) {
        DrawnList list(setup);
        const ListShown shown = list.Settled();
        ASSERT_GT(shown.popup.GetHeight(), 0.0f) << setup.name;
        const float bound = 300.0f * s;
        if (static_cast<float>(setup.items) * row <= bound) {
            EXPECT_EQ(shown.scrollMax, 0.0f) << setup.name;
            EXPECT_NEAR(shown.listHeight, static_cast<float>(setup.items) * row, 1.0f) << setup.name;
        } else {
            EXPECT_GT(shown.scrollMax, 0.0f) << setup.name;
            EXPECT_NEAR(shown.listHeight, bound, 1.0f) << setup.name;
        }
        EXPECT_GE(shown.popup.Min.y, 0.0f) << setup.name;
        EXPECT_LE(shown.popup.Max.y, 800.0f) << setup.name;
        EXPECT_LE(shown.popup.Max.x, 1280.0f) << setup.name;
        // Opening upwards, it ends above the opener's top (a knob's disc, above its caption).
        if (shown.popup.Min.y < shown.opener.y) {
            EXPECT_LE(shown.popup.Max.y, shown.opener.y + 0.5f) << setup.name;
        }
    }
}

// While its filter shortens it, a list keeps its top edge, and with it the filter field.
TEST(FilteredPopup, FilteringKeepsTheFilterFieldStill) {
    ImGuiFrame frame;
    const ListSetup setups[] = {
        {"opening upwards", ImVec2(0, 300), ImVec2(1280, 500), true, 8, 420},
        {"opening downwards", ImVec2(0, 0), ImVec2(600, 200), true, 8},
    };
    for (const ListSetup& setup : setups) {
        DrawnList list(setup);
        const ListShown before = list.Settled();
        ImGui::GetIO().AddInputCharactersUTF8("Item 3");  // typed into the focused filter field
        ListShown after{};
        for (int i = 0; i < 5; ++i) after = list.Frame(false);
        EXPECT_STREQ(list.filter, "Item 3") << setup.name;
        EXPECT_LT(after.popup.GetHeight(), before.popup.GetHeight()) << setup.name;
        EXPECT_FLOAT_EQ(after.popup.Min.y, before.popup.Min.y) << setup.name;
    }
}

}  // namespace
