// The remote control window: the lowest-free-number rule of Add and of the program knob, the input
// port items, and mapping edits made through the window reaching remote-control.json.
#include "windows/RemoteControlWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/runtime/EngineWords.h"
#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "formats/RoutesPresets.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/window/ItemRects.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Knobs.h"
#include "ui/PickerEffects.h"
#include "ui/Theme.h"
#include "tests/windows/WindowTestPorts.h"

namespace {

// Each mapping gets a name made from its number, 3 giving "P3", and the order is kept. Programs
// below turns the list back into plain numbers for comparison.
std::vector<RemoteControlMapping> WithPrograms(std::vector<int32_t> programs) {
    std::vector<RemoteControlMapping> mappings;
    for (const int32_t p : programs) mappings.push_back({p, std::string("P").append(std::to_string(p))});
    return mappings;
}

std::vector<int32_t> Programs(const std::vector<RemoteControlMapping>& mappings) {
    std::vector<int32_t> programs;
    for (const RemoteControlMapping& m : mappings) programs.push_back(m.programIndex);
    return programs;
}

// A full table, 0 to 127, in which no number is left to hand out.
std::vector<int32_t> AllPrograms() {
    std::vector<int32_t> all(128);
    for (int32_t p = 0; p < 128; ++p) all[static_cast<size_t>(p)] = p;
    return all;
}

TEST(RemoteMappingAdd, TakesTheLowestFreeNumberAndTheFirstPreset) {
    struct Case {
        const char* what;
        std::vector<int32_t> before;
        std::vector<std::string> presets;
        int added;  // -1: nothing added
    };
    std::vector<int32_t> allBut100 = AllPrograms();
    // Index and value are the same in this list, so this removes number 100 and nothing else.
    allBut100.erase(allBut100.begin() + 100);
    // The number is searched from 0 upwards, not taken from the end or the highest one: {0, 1, 3}
    // gives 2, and {1, 1, 2} gives 0. The order of the rows does not matter. With no free number
    // or no preset to name, the call returns false and the list stays as it was.
    const std::vector<Case> cases = {
        {"empty list", {}, {"A", "B"}, 0},        {"gap at 2", {0, 1, 3}, {"A", "B"}, 2},
        {"unordered", {3, 0, 2, 1}, {"B"}, 4},    {"repeats", {1, 1, 2}, {"A"}, 0},
        {"only 100 free", allBut100, {"A"}, 100}, {"every number used", AllPrograms(), {"A"}, -1},
        {"no preset saved", {0, 1}, {}, -1},
    };
    for (const Case& c : cases) {
        std::vector<RemoteControlMapping> mappings = WithPrograms(c.before);
        EXPECT_EQ(AddRemoteMapping(mappings, c.presets), c.added >= 0) << c.what;
        if (c.added < 0) {
            EXPECT_EQ(Programs(mappings), c.before) << c.what;
            continue;
        }
        ASSERT_EQ(mappings.size(), c.before.size() + 1) << c.what;
        EXPECT_EQ(mappings.back().programIndex, c.added) << c.what;
        EXPECT_EQ(mappings.back().presetName, c.presets.front()) << c.what;
    }
}

TEST(RemoteMappingKnob, ATakenNumberMovesToTheLowestNumberNoOtherMappingUses) {
    struct Case {
        const char* what;
        std::vector<int32_t> before;
        size_t index;
        double value;
        std::vector<int32_t> after;
    };
    std::vector<int32_t> all = AllPrograms();
    // The value is cut to a whole number and held within 0 to 127 first. If another row has the
    // result, the lowest number not used by the other rows is taken; the row's own old number
    // counts as free. In {0, 1, 2, 5} the last row turned to 0 gets 3. In {0, 1} the first row
    // turned to 1 falls back to 0, and in a full table row 5 keeps 5.
    const std::vector<Case> cases = {
        {"free number", {0, 5}, 1, 9.0, {0, 9}},
        {"onto a used number", {0, 1, 2, 5}, 3, 0.0, {0, 1, 2, 3}},
        {"own number again", {0, 5}, 1, 5.0, {0, 5}},
        {"fraction truncated", {0, 5}, 1, 7.9, {0, 7}},
        {"above the range", {0, 5}, 1, 300.0, {0, 127}},
        {"below the range", {4, 5}, 1, -3.0, {4, 0}},
        {"onto 127 when used", {127, 0, 5}, 2, 127.0, {127, 0, 1}},
        {"its own old number is free again", {0, 1}, 0, 1.0, {0, 1}},
        {"every other number used", all, 5, 9.0, all},
    };
    for (const Case& c : cases) {
        std::vector<RemoteControlMapping> mappings = WithPrograms(c.before);
        SetRemoteMappingProgram(mappings, c.index, c.value);
        EXPECT_EQ(Programs(mappings), c.after) << c.what;
    }
    std::vector<RemoteControlMapping> one = WithPrograms({3});
    SetRemoteMappingProgram(one, 4, 1.0);  // no such row: nothing
    EXPECT_EQ(Programs(one), std::vector<int32_t>{3});
}

TEST(RemoteInputItems, NoneThenListedReceivingPortsInOrder) {
    const ScopedStringTable texts;  // the items' keys, read as they are
    ScopedStringTable::Clear();
    Port keyboard = MakePort(kOnScreenKeyboardPortId, PortDirection::Input);
    Port namedKeyboard = keyboard;
    namedKeyboard.customName = "My keys";
    // Output port 2, undetermined port 7 and ports 4 and 5, each made with one flag off, must be
    // left out. The bidirectional port 3 can receive and stays.
    const PortList ports = {MakePort(1, PortDirection::Input),
                            MakePort(2, PortDirection::Output),
                            MakePort(3, PortDirection::Bidirectional),
                            MakePort(4, PortDirection::Input, false),
                            MakePort(5, PortDirection::Input, true, false),
                            MakePort(6, PortDirection::Input, true, true, "Pads"),
                            MakePort(7, PortDirection::Undetermined),
                            keyboard};
    std::vector<std::pair<std::string, uint64_t>> items;
    for (const FilteredPopupItem& item : BuildRemoteInputPortItems(ports)) items.emplace_back(item.label, item.value);
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"common.none", kNoneItemValue},
        {"port 1", 1},
        {"port 3", 3},
        {"Pads", 6},
        {"ports.virtual_keyboard", kOnScreenKeyboardPortId}};
    EXPECT_EQ(items, expected);
    // Item 0 is the entry for no port, so the keyboard is item 1. Its custom name wins over the
    // translated one.
    EXPECT_EQ(BuildRemoteInputPortItems({namedKeyboard})[1].label, "My keys");
}

// The window over headless frames with mouse input, in an application data folder of its own.
class RemoteControlWindowFrames : public ProgramStateTest {
protected:
    // The folder is redirected before anything is drawn, so presets and settings are read from and
    // written to the temporary one. Port 11 is the one input the picker can offer.
    void SetUp() override {
        ScopedEnvironment::Set("LOCALAPPDATA", temp_.Path().c_str());
        ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
        CurrentEditorState.remoteControlVisible = true;
        Ports = {MakePort(11, PortDirection::Input)};
    }
    // The default mouse position lies outside the window, for frames that just let the window
    // appear and lay itself out.
    void Frame(ImVec2 mouse = {-1, -1}, bool down = false) {
        NextInputFrame(mouse, down);
        DrawRemoteControlWindow();
    }
    // Hover, press and release take a frame each, since Dear ImGui sees a click as a change of the
    // button between frames.
    void Click(ImVec2 at) {
        Frame(at, false);
        Frame(at, true);
        Frame(at, false);
    }
    // The Add button's disc: right of the input picker's knob, on the first line.
    static ImVec2 AddButton(const char* inputLabel = Tr("common.none")) {
        ImGuiWindow* window = ImGui::FindWindowByName("###remote_control");
        // The window exists only after a first frame, so tests draw before asking for the
        // position.
        if (window == nullptr) return {-1, -1};
        const float diameter = KnobDiameter(KnobSize::Small);
        // A picker's column is as wide as its disc or its caption, whichever is wider, with the
        // caption rounded up: a disc of 40 over a caption of 57.3 takes 58.
        auto width = [diameter](const char* caption) {
            return std::max(diameter, std::ceil(ImGui::CalcTextSize(caption).x));
        };
        const ImVec2 start = window->DC.CursorStartPos;
        // Starting at 10 with a picker column of 40 and a spacing of 8, the Add column begins at
        // 58; if it is 58 wide, its centre is at 87. The label passed in must be the one the
        // picker shows at that moment, or the click is displaced.
        const float x = start.x + width(inputLabel) + ImGui::GetStyle().ItemSpacing.x;
        return {x + width(Tr("remote.add_mapping_label")) / 2.0f, start.y + diameter / 2.0f};
    }

    ScopedEnvironment environment_{"LOCALAPPDATA"};
    TemporaryFolder temp_;
    ImGuiFrame frame_;
};

TEST_F(RemoteControlWindowFrames, AddedMappingsAreSavedToTheFile) {
    Routes.clear();
    // Saved in reverse order, so that the list checked below shows sorting by name and not the
    // order of creation.
    ASSERT_TRUE(SaveRoutesPreset(GetAppDataFolder(), "Beta"));
    ASSERT_TRUE(SaveRoutesPreset(GetAppDataFolder(), "Alpha"));
    Frame();
    Frame();
    // Refreshed on opening, by name.
    EXPECT_EQ(RemotePresetNames, (std::vector<std::string>{"Alpha", "Beta"}));
    // Two clicks take numbers 0 and 1, both with "Alpha", the first preset in the list. The first
    // row is then changed by hand, so the file has to hold two different names.
    Click(AddButton());
    Click(AddButton());
    ASSERT_EQ(Programs(CurrentRemoteControl.mappings), (std::vector<int32_t>{0, 1}));
    CurrentRemoteControl.mappings[0].presetName = "Beta";
    CurrentRemoteControl.inputPortId = 11;
    ASSERT_TRUE(SaveRemoteControl(GetAppDataFolder()));
    std::ifstream in(GetAppDataFolder() / "remote-control.json");
    const nlohmann::json saved = nlohmann::json::parse(in);
    EXPECT_EQ(saved["inputPortId"], 11u);
    EXPECT_EQ(saved["mappings"], nlohmann::json::parse(R"([{"programIndex":0,"presetName":"Beta"},
                                                          {"programIndex":1,"presetName":"Alpha"}])"));
}

// The input picker's choice becomes the remote control's port and the engine's word the MIDI
// thread reads.
TEST_F(RemoteControlWindowFrames, ChosenInputPortReachesTheEngine) {
    Frame();
    Frame();
    ImGuiWindow* window = ImGui::FindWindowByName("###remote_control");
    ASSERT_NE(window, nullptr);
    const float diameter = KnobDiameter(KnobSize::Small);
    const float width = std::max(diameter, std::ceil(ImGui::CalcTextSize(Tr("common.none")).x));
    const ImVec2 start = window->DC.CursorStartPos;
    // Same column rule as in AddButton: the picker comes first on the line, so half its width from
    // the start is its centre.
    Click({start.x + width / 2.0f, start.y + diameter / 2.0f});
    Platform::ItemRecorder recorder;
    for (int i = 0; i < 2; ++i) {  // the list appears and sizes itself
        // The recorder notes the rectangles of items drawn while it is attached, which is how the
        // test finds a list entry without knowing its layout. It is a local object, so it is
        // detached again after each frame.
        Platform::StartItemRecording(&recorder);
        Frame();
        Platform::StartItemRecording(nullptr);
    }
    const auto port = std::find_if(recorder.items.begin(), recorder.items.end(),
                                   [](const Platform::ItemRect& item) { return item.label == "port 11"; });
    // Stops the test before the iterator is read, in case no entry with that label was drawn.
    ASSERT_NE(port, recorder.items.end()) << "the input picker's list did not open";
    Click({(port->min.x + port->max.x) / 2.0f, (port->min.y + port->max.y) / 2.0f});
    EXPECT_EQ(CurrentRemoteControl.inputPortId, 11u);
    EXPECT_EQ(RemoteControlInputPortId.load(), 11u);
}

// Without a saved routes preset Add adds nothing; existing mappings are still listed and drawn.
TEST_F(RemoteControlWindowFrames, WithoutPresetsAddDoesNothing) {
    // One row names a preset that is not saved in this folder and the other has no name; drawing
    // must cope with both and keep the rows.
    CurrentRemoteControl.mappings = {{4, "Gone"}, {2, ""}};
    CurrentRemoteControl.inputPortId = 99;  // a port no longer listed
    Frame();
    Frame();
    EXPECT_TRUE(RemotePresetNames.empty());
    // Port 99 is not in the list, so the picker's caption is the one for a missing port, and the
    // Add button's place has to be worked out from that text.
    Click(AddButton(Tr("ports.missing")));
    EXPECT_EQ(Programs(CurrentRemoteControl.mappings), (std::vector<int32_t>{4, 2}));
    EXPECT_EQ(CurrentRemoteControl.inputPortId, 99u);
    CurrentRemoteControl.mappings.clear();
    Ports.clear();
    // With no mappings and no ports left, these frames check that the empty window can still be
    // drawn.
    Frame();
    Frame();
}

}  // namespace
