/*
 * Checks how picker rows are built, filtered and matched with a stored id. The build functions
 * turn presets and scale types into FilteredPopupItem rows, DrawIdPicker looks for the current id
 * among the row values and replaces one it cannot find, and FilteredPopupItemMatches decides
 * whether a row passes the typed filter. Only the DrawIdPicker test needs an ImGui frame and
 * window.
 */
#include "ui/PickerItems.h"

#include <gtest/gtest.h>

#include "tests/ui/ImGuiFrame.h"
#include "ui/Icons.h"
#include "ui/PresetIcons.h"

namespace {

TEST(PickerItems, PresetItemsFallBackToTheStarAndTheDefaultGroup) {
    const std::vector<PresetListEntry> entries = {
        {"A", "", "Star", {0.5f, 0.25f, 1.0f}},
        {"B", "Keys", "bell", {0, 0, 0}},
        {"C", "Keys", "", {0, 0, 0}},
    };
    const std::vector<FilteredPopupItem> items = BuildPresetItems(entries);
    ASSERT_EQ(items.size(), 3u);
    // "Star" with a capital and the empty name of the third entry both end at this glyph. Presets
    // store three colour components, so the alpha of 1 is added here.
    EXPECT_EQ(items[0].icon, IconText(0xF005));
    EXPECT_EQ(items[0].group, "Default");
    EXPECT_FLOAT_EQ(items[0].iconColor.y, 0.25f);
    EXPECT_FLOAT_EQ(items[0].iconColor.w, 1.0f);
    EXPECT_EQ(items[1].icon, IconText(0xF0F3));
    EXPECT_EQ(items[2].icon, IconText(0xF005));
    for (const FilteredPopupItem& item : items) EXPECT_TRUE(item.iconColored);
}

TEST(PickerItems, ScaleTypesAreBuiltOnce) {
    const std::vector<FilteredPopupItem>& items = BuildScaleTypeItems();
    ASSERT_EQ(items.size(), 120u);
    // Comparing addresses shows that the list is not rebuilt for each call.
    EXPECT_EQ(&items, &BuildScaleTypeItems());
    EXPECT_EQ(items[0].label, "Main / Chromatic");
    EXPECT_EQ(items[5].label, "Modes / Dorian");
    EXPECT_EQ(items[119].label, "Minor / Penta 3");
    EXPECT_EQ(items[119].value, 119u);
    // An unknown name yields index 0, not an error value.
    EXPECT_EQ(PresetIconIndex("sliders"), 0u);  // the default icon name is not in the table
    EXPECT_EQ(PresetIconIndex("bell"), 37u);
}

TEST(DrawIdPicker, AnUnknownIdentifierFallsBackAtOnce) {
    ImGuiFrame frame;
    ImGui::Begin("picker");
    char filter[128] = {};
    std::vector<FilteredPopupItem> items(2);
    items[0].label = "Route A";
    items[0].value = 7;
    items[1].label = "All";
    items[1].value = kNoId;

    uint64_t current = 7;
    EXPECT_FALSE(DrawIdPicker("p", "visualizer.select_route", filter, items, "common.no_matches", current, kNoId,
                              "visualizer.all_routes"));
    EXPECT_EQ(current, 7u);

    current = 42;  // the route went away
    // Nothing is clicked: true reports the fallback itself, since 42 matches neither 7 nor kNoId.
    EXPECT_TRUE(DrawIdPicker("p", "visualizer.select_route", filter, items, "common.no_matches", current, kNoId,
                             "visualizer.all_routes"));
    EXPECT_EQ(current, kNoId);

    // Neither present: falls back once, then stays quiet.
    const std::vector<FilteredPopupItem> none;
    // The fallback 3 is not in the empty list either. If a missing id alone counted as a change,
    // the picker would report one in every frame; it must also see that the current id already is
    // the fallback.
    current = 42;
    EXPECT_TRUE(DrawIdPicker("q", "keyboard.select_route", filter, none, "common.no_matches", current, 3,
                             "keyboard.no_visualization"));
    EXPECT_FALSE(DrawIdPicker("q", "keyboard.select_route", filter, none, "common.no_matches", current, 3,
                              "keyboard.no_visualization"));
    EXPECT_EQ(current, 3u);
    ImGui::End();
}

TEST(FilteredPopupItemMatches, FoldsAsciiOnlyAndSearchesGroups) {
    FilteredPopupItem item;
    item.label = "Grand \xc3\x84tude";
    item.group = "Pianos";
    struct Case {
        const char* filter;
        bool matches;
    };
    // A filter may match anywhere in the text: "RAND" is found inside "Grand".
    for (const Case& c : std::vector<Case>{{"", true},
                                           {"G", true},
                                           {"g", true},
                                           {"RAND", true},
                                           {"pian", true},  // the group only
                                           {"\xc3\x84", true},
                                           {"\xc3\xa4", false},  // no folding outside ASCII
                                           {"organ", false}})
        EXPECT_EQ(FilteredPopupItemMatches(item, c.filter), c.matches) << c.filter;
}

}  // namespace
