#include "ui/RenamePopups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Services.h"
#include "formats/PortConfig.h"
#include "imgui.h"
#include "tests/midi/MidiTestSupport.h"
#include "tests/ui/ImGuiFrame.h"

namespace {

Port MakePort(uint64_t id, std::string endpointName, int32_t loopbackIndex, PortDirection direction) {
    Port port;
    port.uniqueId = id;
    port.endpointName = std::move(endpointName);
    port.name = port.endpointName;
    port.loopbackIndex = loopbackIndex;
    port.direction = direction;
    return port;
}

// A name of 300 bytes of two-byte characters: longer than any fixed name field.
std::string LongName() {
    std::string name;
    while (name.size() < 300) name += "\xc3\xa9";
    return name;
}

TEST(PortRename, RenamesTheLoopbacksEveryPortAndOnlyIt) {
    struct Case {
        const char* what;
        size_t renamed;
        std::vector<std::string> customNames;  // of the list after the rename
        bool internal;
    };
    const std::vector<Case> cases = {
        {"loopback input", 2, {"", "New", "New", ""}, true},
        {"hardware port", 0, {"New", "", "", ""}, false},
        {"loopback by name only", 3, {"", "", "", "New"}, true},
    };
    for (const Case& c : cases) {
        std::vector<Port> ports = {MakePort(1, "Synth", -1, PortDirection::Input),
                                   MakePort(2, "Korvane 3", 2, PortDirection::Input),
                                   MakePort(3, "Korvane 3", 2, PortDirection::Output),
                                   MakePort(4, "Korvane 9", -1, PortDirection::Output)};
        const size_t index = c.what == std::string("loopback input") ? 1 : c.renamed;
        EXPECT_EQ(ApplyPortRename(ports, ports[index], "New"), c.internal) << c.what;
        for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i].customName, c.customNames[i]) << c.what << i;
    }
}

TEST(PortRename, NamesAreTakenWholeAndAsTyped) {
    for (const std::string& name : {LongName(), std::string(" padded "), std::string()}) {
        std::vector<Port> ports = {MakePort(1, "Synth", -1, PortDirection::Input)};
        ports[0].customName = "Old";
        ApplyPortRename(ports, ports[0], name);
        EXPECT_EQ(ports[0].customName, name);
    }
}

TEST(PortRename, TheOnScreenKeyboardPortIsNoLoopback) {
    EXPECT_FALSE(IsInternalLoopback(MakeOnScreenKeyboardPort()));
    EXPECT_FALSE(IsInternalLoopback(MakePort(1, "Korvane", -1, PortDirection::Input)));
    EXPECT_FALSE(IsInternalLoopback(MakePort(1, "korvane 1", -1, PortDirection::Input)));
    EXPECT_TRUE(IsInternalLoopback(MakePort(1, "Drums", 0, PortDirection::Input)));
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

using PortRenameSave = MidiTest::MidiBackendTest;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LoopbackNames() {
    std::vector<std::string> names;
    for (const auto& entry : MidiServices::ListLoopbacks(nullptr)) names.push_back(entry.name + "=" + entry.uniqueId);
    return names;
}

TEST_F(PortRenameSave, ALoopbackIsRecreatedUnderItsNewNameAndSaved) {
    CurrentSettings.numEndpoints = 2;
    ASSERT_EQ(Start(), 0);
    size_t input = Ports.size();
    for (size_t i = 0; i < Ports.size(); ++i)
        if (Ports[i].loopbackIndex == 1 && Ports[i].IsInput()) input = i;
    ASSERT_LT(input, Ports.size());
    SavePortRename(Ports[input], "Keys");
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Korvane 1=Korvane 1", "Keys=Korvane 2"}));
    for (const Port& port : Ports)
        if (port.loopbackIndex == 1) {
            EXPECT_EQ(port.customName, "Keys");
        }
    EXPECT_NE(ReadFile(GetAppDataFolder() / "config.json").find("Keys"), std::string::npos);
    Frame();
    const Port* renamed = FindPort("inprocess-loopback:Korvane 2", PortDirection::Output);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->endpointName, "Keys");
}

TEST_F(PortRenameSave, AnOrdinaryPortLeavesTheLoopbacksAlone) {
    MidiTest::Devices::AddEndpoint(MidiTest::Endpoint("dev:synth", "Synth", {MidiTest::Block("Synth In", MidiTest::Direction::Input)}));
    ASSERT_EQ(Start(), 0);
    const std::vector<std::string> before = LoopbackNames();
    TakeLog();
    const Port* synth = FindPort("dev:synth", PortDirection::Input);
    ASSERT_NE(synth, nullptr);
    SavePortRename(const_cast<Port&>(*synth), "Lead");
    EXPECT_EQ(LoopbackNames(), before);
    EXPECT_EQ(MidiTest::MidiBackendTest::CountPrefix(TakeLog(), "DEBUG Loopback endpoint"), 0u);
    EXPECT_NE(ReadFile(GetAppDataFolder() / "config.json").find("Lead"), std::string::npos);
}

}  // namespace
