/*
 * Checks the menu model as data, without drawing it: items are found by label and their enabled,
 * checked and action callbacks are called directly. The view entries work on the shared
 * CurrentEditorState, while undo and redo work on the shared Routes and RoutesHistory. The history
 * tests pass their own times in milliseconds to RecordRoutesHistory, so the one-second settling
 * period is stepped through without waiting. The order of those calls matters, since a change
 * becomes a history entry only once it has stayed the same long enough.
 */
#include "windows/MainMenu.h"

#include <gtest/gtest.h>

#include "engine/runtime/RoutesHistory.h"
#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "tests/ProgramState.h"

namespace {

// Returns the first match in menu order, or nullptr. The pointer stays usable because every call
// to MainMenuModel hands back the same object.
const Korvane::MenuItem* FindItem(const std::string& label) {
    for (const Korvane::Menu& menu : MainMenuModel())
        for (const Korvane::MenuItem& item : menu.items)
            if (item.label == label) return &item;
    return nullptr;
}

TEST(MainMenuModel, FourMenusInOrder) {
    const std::vector<Korvane::Menu>& menus = MainMenuModel();
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_EQ(menus[0].label, "menu.file");
    EXPECT_EQ(menus[1].label, "menu.edit");
    EXPECT_EQ(menus[2].label, "menu.views");
    EXPECT_EQ(menus[3].label, "menu.help");
    EXPECT_EQ(&MainMenuModel(), &MainMenuModel());  // built once
}

TEST(MainMenuModel, ViewEntriesToggleTheirEditorStateFlag) {
    const struct {
        const char* label;
        bool EditorState::*flag;
        const char* shortcut;
    } cases[] = {
        {"menu.midi_ports", &EditorState::portsVisible, "1"},
        {"menu.routing", &EditorState::routingVisible, "2"},
        {"menu.keyboard", &EditorState::keyboardVisible, "3"},
        {"menu.global_scale", &EditorState::globalScaleVisible, "4"},
        {"menu.visualizer", &EditorState::visualizerVisible, "5"},
        {"menu.vst_plugins", &EditorState::vstVisible, "6"},
        {"menu.remote_control", &EditorState::remoteControlVisible, "7"},
        {"menu.log", &EditorState::logVisible, "8"},
        {"menu.settings", &EditorState::settingsVisible, ","},
    };
    for (const auto& c : cases) {
        const Korvane::MenuItem* item = FindItem(c.label);
        ASSERT_NE(item, nullptr) << c.label;
        EXPECT_EQ(item->kind, 1) << c.label;
        EXPECT_EQ(item->shortcut, c.shortcut);
        // Starts from whatever the flag holds, so no default is assumed. The second action puts
        // the shared state back as it was.
        const bool before = CurrentEditorState.*c.flag;
        item->action();
        EXPECT_EQ(CurrentEditorState.*c.flag, !before) << c.label;
        EXPECT_EQ(item->checked(), !before);
        item->action();
        EXPECT_EQ(CurrentEditorState.*c.flag, before);
    }
}

// Names match whole and in upper case only. Of the digits tried, 1 and 8 have a key and 9 has
// none.
TEST(MainMenuModel, ShortcutNames) {
    EXPECT_EQ(ShortcutKeyFromName("Q"), ImGuiKey_Q);
    EXPECT_EQ(ShortcutKeyFromName(","), ImGuiKey_Comma);
    EXPECT_EQ(ShortcutKeyFromName("1"), ImGuiKey_1);
    EXPECT_EQ(ShortcutKeyFromName("8"), ImGuiKey_8);
    EXPECT_EQ(ShortcutKeyFromName("9"), ImGuiKey_None);
    EXPECT_EQ(ShortcutKeyFromName("q"), ImGuiKey_None);
    EXPECT_EQ(ShortcutKeyFromName("QQ"), ImGuiKey_None);
    EXPECT_EQ(ShortcutKeyFromName(""), ImGuiKey_None);
}

// Redo must not replace an edit that is not yet recorded.
TEST(MainMenuModel, RedoOnlyWhileTheRoutesAreTheCurrentEntry) {
    const ProgramStateGuard state;
    // The first call records the empty routes. The call at 1100 sees the change but only starts
    // the wait, and the one at 2200, 1100 ms later, stores it as the second entry.
    RecordRoutesHistory(ComputeConfigurationHash(false), 1000);
    Routes.push_back(Route{});
    RecordRoutesHistory(ComputeConfigurationHash(false), 1100);
    RecordRoutesHistory(ComputeConfigurationHash(false), 2200);  // recorded after a second
    ASSERT_EQ(RoutesHistory.size(), 2u);
    UndoRoutes(3000);
    EXPECT_TRUE(Routes.empty());
    EXPECT_TRUE(CanRedoRoutesNow());
    Routes.push_back(Route{});  // a new edit, not yet recorded
    // The name makes this route differ from the one that redo would restore, so the two states
    // cannot be confused.
    Routes.back().name = "new";
    EXPECT_FALSE(CanRedoRoutesNow());
    const Korvane::MenuItem* redo = FindItem("menu.redo");
    ASSERT_NE(redo, nullptr);
    EXPECT_FALSE(redo->enabled());
    // Removing the unrecorded edit makes the routes equal to the current entry again, which is
    // enough to allow redo. The test compares content and keeps no memory that an edit took place.
    Routes.clear();
    EXPECT_TRUE(redo->enabled());
}

// Undo right after the first edit, before it has settled into a step: the edit is recorded, then
// undone, and redo brings it back (the menu entry was disabled while the history held one entry).
TEST(MainMenuModel, UndoRightAfterTheFirstEditRecordsItSoRedoBringsItBack) {
    const ProgramStateGuard state;
    RecordRoutesHistory(ComputeConfigurationHash(false), 1000);
    const Korvane::MenuItem* undo = FindItem("menu.undo");
    const Korvane::MenuItem* redo = FindItem("menu.redo");
    ASSERT_TRUE(undo != nullptr && redo != nullptr);
    EXPECT_FALSE(undo->enabled());
    Routes.push_back(Route{});
    RecordRoutesHistory(ComputeConfigurationHash(false), 1100);  // under a second: still settling
    ASSERT_EQ(RoutesHistory.size(), 1u);
    // Undo is enabled although the history holds one entry, because the routes already differ from
    // it.
    ASSERT_TRUE(undo->enabled());
    undo->action();
    EXPECT_TRUE(Routes.empty());
    ASSERT_TRUE(redo->enabled());
    redo->action();
    EXPECT_EQ(Routes.size(), 1u);
    EXPECT_TRUE(undo->enabled());
}

}  // namespace
