// The start-up routes preset: loaded when it exists, silent when it does not (the default name
// need not exist), logged with its reason when it exists and cannot be read.
#include "app/StartupPreset.h"

#include <gtest/gtest.h>

#include <fstream>

#include "formats/Presets.h"
#include "services/Log.h"
#include "tests/services/ServicesTestSupport.h"

TEST(StartupRoutesPreset, LogsOnlyAPresetThatExistsAndCannotBeLoaded) {
    TemporaryFolder folder;
    ASSERT_TRUE(EnsurePresetsFolder(folder.Path()));
    {
        std::ofstream broken(PresetFilePath(folder.Path(), "Broken", PresetKind::AllRoutes));
        broken << "{ not json";
    }
    struct Case {
        const char* name;
        bool logged;
    };
    for (const Case c : {Case{"Default", false}, Case{"", false}, Case{"Broken", true}}) {
        DrainLogQueue();
        LogHistory.clear();
        EXPECT_FALSE(LoadStartupRoutesPreset(folder.Path(), c.name, RoutesPresetLoadOptions{})) << c.name;
        DrainLogQueue();
        bool found = false;
        for (const LogHistoryEntry& entry : LogHistory) {
            if (entry.level == LogLevel::Error &&
                entry.text.find("start-up routes preset \"Broken\": ") != std::string::npos) {
                found = true;
            }
        }
        EXPECT_EQ(found, c.logged) << c.name;
    }
}
