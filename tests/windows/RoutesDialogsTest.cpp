/*
 * Checks what happens when a routes dialog is asked for, before any dialog is drawn. A request
 * prepares global state, such as the proposed name, the recent list and the filter text, and then
 * raises a flag for the dialog. Each test starts with the flags down and the name empty. The last
 * test covers the text filter for preset entries.
 */
#include "windows/RoutesDialogs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/EditorState.h"
#include "formats/RoutesPresets.h"
#include "services/Services.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"

namespace {

// The File menu's requests, against a temporary application data folder.
class RoutesDialogRequests : public ProgramStateTest {
protected:
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        RoutesPresetName[0] = '\0';
        SaveRoutesDialogRequested = LoadRoutesDialogRequested = PreviousRoutesDialogRequested = false;
    }
    // Declared before the environment guard, so the guard is destroyed first, while the folder
    // object still exists.
    TemporaryFolder temp_;
    ScopedEnvironment environment_{"LOCALAPPDATA"};
};

TEST_F(RoutesDialogRequests, SaveProposesADefaultNameOnlyWhenThereIsNone) {
    RequestSaveRoutesDialog();
    EXPECT_TRUE(SaveRoutesDialogRequested);
    EXPECT_NE(RoutesPresetName[0], '\0');

    // A name already present is kept, so saving again proposes the same preset.
    std::strcpy(RoutesPresetName, "Stage");
    RequestSaveRoutesDialog();
    EXPECT_STREQ(RoutesPresetName, "Stage");
}

TEST_F(RoutesDialogRequests, OpenRecentKeepsOnlyPresetsThatStillExist) {
    RequestRecentRoutesDialog();  // nothing recent: no dialog, nothing pending
    EXPECT_FALSE(PreviousRoutesDialogRequested);

    // Only "Live" is saved to disk. The request therefore drops "Gone", reduces the two "Live"
    // entries to one, and clears the filter left from an earlier use, which could otherwise hide
    // the remaining entry.
    ASSERT_TRUE(SaveRoutesPreset(GetAppDataFolder(), "Live"));
    CurrentEditorState.recentRoutePresets = {"Gone", "Live", "Live"};
    std::strcpy(RecentRoutesFilterText, "old filter");
    RequestRecentRoutesDialog();
    EXPECT_TRUE(PreviousRoutesDialogRequested);
    EXPECT_EQ(CurrentEditorState.recentRoutePresets, (std::vector<std::string>{"Live"}));
    ASSERT_EQ(RecentRoutesPresetEntries.size(), 1u);
    EXPECT_EQ(RecentRoutesPresetEntries[0].name, "Live");
    EXPECT_STREQ(RecentRoutesFilterText, "");
}

// The first two fields are searched: "night" is found in the name and "DRUM" in the group, both
// regardless of case. An empty filter matches.
TEST(PresetMatchesFilter, SearchesNameAndGroupFoldingAscii) {
    const PresetListEntry entry{"Night Set", "Drums", "star", {}};
    struct Case {
        const char* filter;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{{"", true}, {"night", true}, {"DRUM", true}, {"keys", false}})
        EXPECT_EQ(PresetMatchesFilter(entry, c.filter), c.matches) << c.filter;
}

}  // namespace
