/*
 * Checks how a preset group name is cleaned, and that the save popup only reports a press of Save
 * to its caller. The popup test draws simulated mouse frames, finds the Save knob by its hashed
 * ImGui id, then presses inside its rectangle until a request comes back. At the end it searches a
 * temporary folder for written files.
 */
#include "ui/SavePresetPopup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/window/ItemRects.h"
#include "services/locale/Localisation.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/InputFrames.h"

namespace {

// A control byte rejects the whole name instead of being removed: "Left\tRight" gives "Default",
// not "LeftRight". The newline ending the second case is trimmed before that check.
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

// The popup writes nothing itself: the frame Save is pressed it reports the name as typed (not
// trimmed) and closes; the owner saves. Frames without the press report nothing.
TEST(SavePresetPopup, ReportsSaveWithTheTypedNameAndWritesNothing) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    // Set before the popup is first drawn, so a file it saved under this folder would turn up in
    // the walk at the end.
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    InputFrames frames;
    const ImVec2 away(1100, 650);
    char name[128] = " Soft Keys";
    SavePresetPopupState state;
    SavePresetInstance instance;
    instance.kind = PresetKind::Modifiers;
    instance.nameFieldId = "##name";
    instance.nameBuffer = name;
    const std::string saveLabel = std::string(Tr("common.save")) + "##preset_save";

    frames.Frame(away, false);
    ImGui::OpenPopup("save");
    int reported = 0;
    Platform::ItemRecorder recorder;
    for (int i = 0; i < 3; ++i) {  // the popup appears and sizes itself
        frames.Frame(away, false);
        Platform::StartItemRecording(&recorder);
        reported += DrawSavePresetPopup("save", state, instance, "").requested ? 1 : 0;
        Platform::StartItemRecording(nullptr);
    }
    // The Save knob: "##knob_button" under the id its label pushes.
    const Platform::ItemRect* save = nullptr;
    // A later match replaces an earlier one, so the rectangle is the last one recorded, when the
    // popup has had frames to settle.
    for (const Platform::ItemRect& item : recorder.items) {
        const size_t n = item.path.size();
        // An id is hashed with its parent's id as seed: with four ids in the path, path[2] must be
        // the label hashed from path[1]. Below three, n - 3 would wrap around.
        if (n >= 3 && item.path[n - 2] == ImHashStr(saveLabel.c_str(), 0, item.path[n - 3]) &&
            item.id == ImHashStr("##knob_button", 0, item.path[n - 2]))
            save = &item;
    }
    ASSERT_NE(save, nullptr);
    const ImRect area(save->min, save->max);
    PresetSaveRequest request;
    // Points lie 2 pixels apart, starting 1 pixel inside: a span from 10 to 16 is tried at 11 and
    // 13. A frame with the button up precedes each one with it down, so each try is a new press.
    for (float y = area.Min.y + 1.0f; y < area.Max.y - 1.0f && !request.requested; y += 2.0f)
        for (float x = area.Min.x + 1.0f; x < area.Max.x - 1.0f && !request.requested; x += 2.0f) {
            frames.Frame(ImVec2(x, y), false);
            reported += DrawSavePresetPopup("save", state, instance, "").requested ? 1 : 0;
            frames.Frame(ImVec2(x, y), true);
            request = DrawSavePresetPopup("save", state, instance, "");
        }
    ASSERT_TRUE(request.requested) << "no click on the Save knob pressed it";
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(request.name, " Soft Keys");
    EXPECT_STREQ(name, " Soft Keys");
    frames.Frame(away, false);
    EXPECT_FALSE(DrawSavePresetPopup("save", state, instance, "").requested);
    EXPECT_FALSE(ImGui::IsPopupOpen("save"));  // Save closes it
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path()))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
