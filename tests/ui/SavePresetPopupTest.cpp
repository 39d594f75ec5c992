#include "ui/SavePresetPopup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/Log.h"
#include "services/Services.h"
#include "tests/services/ServicesTestSupport.h"

namespace {

TEST(SanitizePresetGroup, TrimsAndFallsBackToDefault) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"Drums", "Drums"},
        {"  Live  Set \n", "Live  Set"},  // inner spaces stay
        {"", "Default"},
        {" \t\r\n", "Default"},
        {"Left\tRight", "Default"},  // a control byte left inside after trimming
        {"Bell\x7f", "Default"},
        {"Gr\xc3\xb6\xc3\x9f"
         "e",
         "Gr\xc3\xb6\xc3\x9f"
         "e"},  // bytes from 0x80 pass
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizePresetGroup(c.in), c.out) << "group: \"" << c.in << "\"";
}

// A Save click writes the preset under the name as typed; a refused name is reported in the log
// (so it shows as a notification) instead of passing silently, and the list is marked stale
// either way.
class PresetSaveClick : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        testing::internal::CaptureStderr();
        DrainLogQueue();
        LogHistory.clear();
    }
    void TearDown() override { (void)testing::internal::GetCapturedStderr(); }

    // Saves the chain under the name; returns the error texts logged meanwhile.
    std::vector<std::string> Save(const std::string& name, bool& afterSaveRan) {
        CopyToBuffer(name);
        SavePresetInstance instance;
        instance.kind = PresetKind::Modifiers;
        instance.nameBuffer = buffer_;
        instance.save = [this](std::string_view typed, std::string& error) {
            savedNames_.emplace_back(typed);
            return SaveModifiersPreset(GetAppDataFolder(), typed, chain_, &error);
        };
        instance.afterSave = [&afterSaveRan] { afterSaveRan = true; };
        RunPresetSave(instance);
        DrainLogQueue();
        std::vector<std::string> errors;
        for (const LogHistoryEntry& entry : LogHistory)
            if (entry.level == LogLevel::Error) errors.push_back(entry.text);
        LogHistory.clear();
        return errors;
    }
    void CopyToBuffer(const std::string& name) {
        const size_t length = std::min<size_t>(name.size(), 127);
        name.copy(buffer_, length);
        buffer_[length] = '\0';
    }

    TemporaryFolder temp_;
    ScopedEnvironment environment_{"LOCALAPPDATA"};
    char buffer_[128] = {};
    std::vector<Korvane::Modifier> chain_{Korvane::Modifier()};
    std::vector<std::string> savedNames_;
};

TEST_F(PresetSaveClick, WritesUnderTheTypedNameOrReportsWhyNot) {
    bool afterSave = false;
    EXPECT_TRUE(Save(" Soft Keys", afterSave).empty());
    EXPECT_TRUE(afterSave);
    EXPECT_TRUE(PresetExists(GetAppDataFolder(), " Soft Keys", PresetKind::Modifiers));
    ASSERT_EQ(savedNames_.size(), 1u);
    EXPECT_EQ(savedNames_[0], " Soft Keys");  // not trimmed

    for (const std::string& name : {std::string(), std::string("../outside")}) {
        afterSave = false;
        const std::vector<std::string> errors = Save(name, afterSave);
        EXPECT_TRUE(afterSave) << name;
        ASSERT_EQ(errors.size(), 1u) << name;
        EXPECT_NE(errors[0].find("\"" + name + "\""), std::string::npos) << errors[0];
    }
    EXPECT_EQ(savedNames_.size(), 3u);  // the empty name still reaches the save function
}

}  // namespace
