/*
 * Tests the port list behind the MIDI ports window, first through plain functions on hand-built
 * ports and then against a fake MIDI backend. The first group covers row filtering, the text a
 * rename starts from, removal of unavailable ports, and which ports one rename reaches. The
 * backend tests set up devices or settings, call Start to fill the shared Ports list, act on it,
 * and then read back the list, the loopbacks, the log and config.json. Device changes reach Ports
 * only after a Frame. The last test draws the whole window over a mixed list.
 */
#include "windows/MidiPortsWindow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/PortConfig.h"
#include "services/Services.h"
#include "services/locale/Localisation.h"
#include "tests/midibackend/MidiTestSupport.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/RenamePopups.h"

namespace {

// The loopback index keeps its default here; LoopbackPort sets it where a test needs one.
Port MakeEndpointPort(uint64_t id, PortDirection direction, bool available, bool enabled,
                      std::string endpoint = "Synth", std::string name = "Synth Port", std::string custom = "") {
    Port port;
    port.uniqueId = id;
    port.direction = direction;
    port.available = available;
    port.enabled = enabled;
    port.endpointName = std::move(endpoint);
    port.name = std::move(name);
    port.customName = std::move(custom);
    return port;
}

TEST(PortRowFilter, FlagsAndNameDecideTogether) {
    const Port input = MakeEndpointPort(1, PortDirection::Input, true, true);
    const Port output = MakeEndpointPort(2, PortDirection::Output, true, false);
    const Port both = MakeEndpointPort(3, PortDirection::Bidirectional, false, true);
    // No direction flag covers an Undetermined port, so it stays visible with all three off. Only
    // the availability, enabled and name filters can hide it.
    const Port unknown = MakeEndpointPort(4, PortDirection::Undetermined, false, false);
    struct Case {
        const char* what;
        EditorState state;
        std::vector<bool> visible;  // input, output, both, unknown
    };
    EditorState allOff;
    allOff.showInputPorts = allOff.showOutputPorts = allOff.showBidirectionalPorts = false;
    EditorState hide;
    hide.hideUnavailablePorts = true;
    EditorState enabledOnly;
    enabledOnly.showEnabledPortsOnly = true;
    EditorState noOutputs;
    noOutputs.showOutputPorts = false;
    // Each state changes one kind of rule, so a failure points to one filter. "enabled only" drops
    // output and unknown, the two ports built with enabled false, and still shows both although it
    // is unavailable.
    const std::vector<Case> cases = {
        {"defaults", EditorState{}, {true, true, true, true}},
        {"every direction off", allOff, {false, false, false, true}},
        {"hide unavailable", hide, {true, true, false, false}},
        {"enabled only", enabledOnly, {true, false, true, false}},
        {"no outputs", noOutputs, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        const std::vector<bool> visible = {PortRowVisible(input, c.state, ""), PortRowVisible(output, c.state, ""),
                                           PortRowVisible(both, c.state, ""), PortRowVisible(unknown, c.state, "")};
        EXPECT_EQ(visible, c.visible) << c.what;
    }
}

TEST(PortRowFilter, NameMatchesAnyOfTheThreeNamesFoldingAsciiOnly) {
    // The é is written as its two UTF-8 bytes. The literal is split after it because e and b are
    // hex digits and would be read as part of the escape.
    const Port port = MakeEndpointPort(1, PortDirection::Input, true, true, "Roland UM-ONE", "MIDI 1",
                                       "B\xc3\xa9"
                                       "ebop Keys");
    struct Case {
        const char* filter;
        bool visible;
    };
    // The filter is looked for inside a name, never the other way round, so one that is longer
    // than the name it begins with fails. "BEBOP" fails too, because é does not count as E.
    const std::vector<Case> cases = {
        {"", true},
        {"roland", true},
        {"um-one", true},
        {"midi 1", true},
        {"BEBOP", false},
        {"B\xc3\xa9"
         "EBOP KEYS",
         true},
        {"b\xc3\x89"
         "ebop",
         false},  // É is not folded
        {"keys", true},
        {"drums", false},
        {"Roland UM-ONE and more", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PortRowVisible(port, EditorState{}, c.filter), c.visible) << c.filter;
}

TEST(PortRenamePrefill, CustomNameThenKeyboardTextThenName) {
    const ScopedStringTable texts;
    ScopedStringTable::Clear();
    // The name is 303 bytes long, 300 plus the three of the last character, so a copy into a short
    // buffer would lose the end or cut that character apart.
    std::string longName(300, 'x');
    longName += "\xe2\x82\xac";  // a three-byte character at the end, past any fixed buffer
    Port keyboard = MakeOnScreenKeyboardPort();
    // Gives the keyboard port a name of its own, to show that the translated keyboard text is
    // preferred to it.
    keyboard.name = "Keyboard";
    EXPECT_EQ(PortRenamePrefill(keyboard), "ports.virtual_keyboard");  // no string table: the key
    keyboard.customName = "Mine";
    EXPECT_EQ(PortRenamePrefill(keyboard), "Mine");
    EXPECT_EQ(PortRenamePrefill(MakeEndpointPort(1, PortDirection::Input, true, true, "Synth", "Synth Port")),
              "Synth Port");
    EXPECT_EQ(PortRenamePrefill(MakeEndpointPort(1, PortDirection::Input, true, true, "Synth", "Synth Port", longName)),
              longName);
}

TEST(EraseUnavailable, StableAndOnlyUnavailable) {
    std::vector<Port> ports = {
        MakeEndpointPort(1, PortDirection::Input, false, true), MakeEndpointPort(2, PortDirection::Input, true, true),
        MakeEndpointPort(1, PortDirection::Output, false, false),
        MakeEndpointPort(3, PortDirection::Input, false, true), MakeEndpointPort(4, PortDirection::Input, true, true)};
    // Works on a copy, so the full list is still there for the call that removes every unavailable
    // port.
    std::vector<Port> one = ports;
    EXPECT_TRUE(EraseUnavailablePort(one, 1));  // both entries of id 1 at once
    ASSERT_EQ(one.size(), 3u);
    // The survivors keep their order: 1, 2, 1, 3, 4 becomes 2, 3, 4. The unavailable port 3 stays,
    // because only id 1 was asked for.
    EXPECT_EQ(one[0].uniqueId, 2u);
    EXPECT_EQ(one[1].uniqueId, 3u);
    EXPECT_FALSE(EraseUnavailablePort(one, 2));  // available: stays
    EXPECT_FALSE(EraseUnavailablePort(one, 99));
    EXPECT_TRUE(EraseUnavailablePorts(ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].uniqueId, 2u);
    EXPECT_EQ(ports[1].uniqueId, 4u);
    // The result tells whether anything was removed, so a second pass over a list with only
    // available ports returns false.
    EXPECT_FALSE(EraseUnavailablePorts(ports));
}

// Uses one text for endpoint and port name. An index of -1 stands for a port without a loopback
// index, so such a port can be recognised by its name only.
Port LoopbackPort(uint64_t id, const std::string& endpointName, int32_t loopbackIndex, PortDirection direction) {
    Port port = MakeEndpointPort(id, direction, true, true, endpointName, endpointName);
    port.loopbackIndex = loopbackIndex;
    return port;
}

// 300 bytes of two-byte characters: longer than any fixed name field.
std::string LongName() {
    std::string name;
    for (int i = 0; i < 150; ++i) name += "\xc3\xa9";
    return name;
}

TEST(PortRename, RenamesTheLoopbacksEveryPortAndOnlyIt) {
    struct Case {
        const char* what;
        size_t renamed;
        std::vector<std::string> customNames;  // of the list after the rename
        bool internal;
    };
    // The ports at positions 1 and 2 share loopback index 2, so renaming the input also renames
    // the output. "Korvane 9" has no index but still counts as internal by its name, so the call
    // returns true while changing that port alone. The hardware port returns false.
    const std::vector<Case> cases = {
        {"loopback input", 2, {"", "New", "New", ""}, true},
        {"hardware port", 0, {"New", "", "", ""}, false},
        {"loopback by name only", 3, {"", "", "", "New"}, true},
    };
    for (const Case& c : cases) {
        std::vector<Port> ports = {LoopbackPort(1, "Synth", -1, PortDirection::Input),
                                   LoopbackPort(2, "Korvane 3", 2, PortDirection::Input),
                                   LoopbackPort(3, "Korvane 3", 2, PortDirection::Output),
                                   LoopbackPort(4, "Korvane 9", -1, PortDirection::Output)};
        const size_t index = c.what == std::string("loopback input") ? 1 : c.renamed;
        EXPECT_EQ(ApplyPortRename(ports, ports[index], "New"), c.internal) << c.what;
        // Looks at all four ports, so a rename that spills over to another one is caught.
        for (size_t i = 0; i < ports.size(); ++i) EXPECT_EQ(ports[i].customName, c.customNames[i]) << c.what << i;
    }
}

TEST(PortRename, NamesAreTakenWholeAndAsTyped) {
    for (const std::string& name : {LongName(), std::string(" padded "), std::string()}) {
        std::vector<Port> ports = {LoopbackPort(1, "Synth", -1, PortDirection::Input)};
        // Starts from an existing custom name, so that an empty new name is seen to erase it and
        // not to be ignored.
        ports[0].customName = "Old";
        ApplyPortRename(ports, ports[0], name);
        EXPECT_EQ(ports[0].customName, name);
    }
}

// A loopback index of 0 or more is enough whatever the name, as "Drums" shows. Without an index
// the name decides, and neither the bare "Korvane" nor the lower-case "korvane 1" qualifies.
TEST(PortRename, TheOnScreenKeyboardPortIsNoLoopback) {
    EXPECT_FALSE(IsInternalLoopback(MakeOnScreenKeyboardPort()));
    EXPECT_FALSE(IsInternalLoopback(LoopbackPort(1, "Korvane", -1, PortDirection::Input)));
    EXPECT_FALSE(IsInternalLoopback(LoopbackPort(1, "korvane 1", -1, PortDirection::Input)));
    EXPECT_TRUE(IsInternalLoopback(LoopbackPort(1, "Drums", 0, PortDirection::Input)));
}

// Reads the whole file on each call, so a check sees what is on disk at that moment. A missing
// file reads as empty text.
std::string ReadConfig() {
    std::ifstream in(GetAppDataFolder() / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using ClearUnavailable = MidiTest::MidiBackendTest;

// A port remembered in config.json whose device went away is removed from the list and the file;
// with nothing unavailable the file is left as it was.
TEST_F(ClearUnavailable, RemovesGonePortsFromTheListAndTheFile) {
    MidiTest::Devices::AddEndpoint(
        MidiTest::Endpoint("dev:gone", "Gone Synth", {MidiTest::Block("Gone", MidiTest::Direction::Output)}));
    MidiTest::Devices::AddEndpoint(
        MidiTest::Endpoint("dev:here", "Here Synth", {MidiTest::Block("Here", MidiTest::Direction::Output)}));
    ASSERT_EQ(Start(), 0);
    for (Port& port : Ports) port.enabled = port.endpointId.starts_with("dev:");
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    // Makes sure the device was really written, as otherwise its absence further down would prove
    // nothing.
    ASSERT_NE(ReadConfig().find("Gone Synth"), std::string::npos);

    // Unplugging does not drop the entry. After the next frame the port is still listed, only
    // marked unavailable, which is the state that the clearing works on.
    MidiTest::Devices::RemoveEndpoint("dev:gone");
    Frame();
    const Port* gone = FindPort("dev:gone", PortDirection::Output);
    ASSERT_NE(gone, nullptr);
    EXPECT_FALSE(gone->available);

    ClearUnavailablePorts();
    // Looks the port up again instead of using the earlier pointer, because erasing from the list
    // can leave pointers into it invalid.
    EXPECT_EQ(FindPort("dev:gone", PortDirection::Output), nullptr);
    ASSERT_NE(FindPort("dev:here", PortDirection::Output), nullptr);
    const std::string saved = ReadConfig();
    EXPECT_EQ(saved.find("Gone Synth"), std::string::npos);
    EXPECT_NE(saved.find("Here Synth"), std::string::npos);

    // With the file deleted, any save during the next call would show by creating it again.
    std::filesystem::remove(GetAppDataFolder() / "config.json");
    ClearUnavailablePorts();  // nothing unavailable: nothing saved
    EXPECT_FALSE(std::filesystem::exists(GetAppDataFolder() / "config.json"));
}

using PortRenameSave = MidiTest::MidiBackendTest;

// Pairs each display name with its unique id, so one comparison shows that a rename changed the
// first and kept the second, as in "Keys=Korvane 2".
std::vector<std::string> LoopbackNames() {
    std::vector<std::string> names;
    for (const auto& entry : MidiServices::ListLoopbacks(nullptr)) names.push_back(entry.name + "=" + entry.uniqueId);
    return names;
}

TEST_F(PortRenameSave, ALoopbackIsRenamedInPlaceAndSaved) {
    // Must be set before Start, which creates the loopbacks. Two of them are needed to see that
    // the other one keeps its name.
    CurrentSettings.numEndpoints = 2;
    ASSERT_EQ(Start(), 0);
    // The list size serves as "not found", and the assertion after the loop stops the test before
    // it could index past the end.
    size_t input = Ports.size();
    for (size_t i = 0; i < Ports.size(); ++i)
        if (Ports[i].loopbackIndex == 1 && Ports[i].IsInput()) input = i;
    ASSERT_LT(input, Ports.size());
    SavePortRename(Ports[input], "Keys");
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Korvane 1=Korvane 1", "Keys=Korvane 2"}));
    // The input and the output of the loopback both carry the new name, although only the input
    // was passed in.
    for (const Port& port : Ports)
        if (port.loopbackIndex == 1) {
            EXPECT_EQ(port.customName, "Keys");
        }
    EXPECT_NE(ReadConfig().find("Keys"), std::string::npos);
    Frame();
    // The endpoint id is built from the unchanged unique id, so the port is still found under
    // "Korvane 2" while its endpoint name now reads "Keys".
    const Port* renamed = FindPort("inprocess-loopback:Korvane 2", PortDirection::Output);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->endpointName, "Keys");
}

// A rename the MIDI system refuses keeps the old name (also in config.json) and tells the user why,
// in their language: a toast (a Warning entry) per refusal.
TEST_F(PortRenameSave, ARefusedLoopbackRenameSaysWhyInTheUsersLanguage) {
    using MidiServices::LoopbackResult;
    struct Case {
        const char* language;
        LoopbackResult refusal;
        std::string toast;
    };
    // The limit of 305 carried by the refusal must turn up in the text in both languages. A taken
    // name is reported with the requested "Keys". The refusal with code 8 gets the general
    // sentence, which quotes the system's message whole, full stop included, so the text ends in
    // ".).".
    const std::vector<Case> cases{
        {"en-US", LoopbackResult{false, MidiServices::kLoopbackNameTooLong, "too long", 305},
         "The loopback \u201cKorvane 1\u201d keeps its name: the MIDI system allows a loopback name of at most 305 "
         "bytes (letters outside the English alphabet take two or more each). Choose a shorter name."},
        {"en-US", LoopbackResult{false, MidiServices::kLoopbackNameTaken, "taken"},
         "The loopback \u201cKorvane 1\u201d keeps its name: another MIDI port already uses the name \u201cKeys\u201d. "
         "Choose another name."},
        {"en-US", LoopbackResult{false, 8, "JACK refused to rename the port Keys A in."},
         "The loopback \u201cKorvane 1\u201d keeps its name: the MIDI system refused the new one (JACK refused to "
         "rename the port Keys A in.)."},
        {"fr-FR", LoopbackResult{false, MidiServices::kLoopbackNameTooLong, "too long", 305},
         "Le loopback \u00ab Korvane 1 \u00bb garde son nom : le syst\u00e8me MIDI accepte au plus 305 octets pour le "
         "nom "
         "d'un loopback (les lettres hors de l'alphabet anglais en occupent deux ou plus chacune). Choisissez un nom "
         "plus court."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        ASSERT_TRUE(SetLanguage(c.language));
        ASSERT_EQ(Start(), 0);
        Port* input = nullptr;
        for (Port& port : Ports)
            if (port.loopbackIndex == 0 && port.IsInput()) input = &port;
        ASSERT_NE(input, nullptr);
        // Drops what starting up has logged, so the count below covers the rename alone.
        TakeLog();
        // Has to be armed before the rename, since it applies to the next one.
        MidiTest::Devices::FailNextLoopbackRename(c.refusal);
        SavePortRename(*input, "Keys");
        EXPECT_EQ(LoopbackNames(), std::vector<std::string>{"Korvane 1=Korvane 1"});
        const std::vector<std::string> log = TakeLog();
        // Exactly one warning: a second, more general message for the same refusal would fail
        // here.
        EXPECT_EQ(CountPrefix(log, "WARNING"), 1u) << ::testing::PrintToString(log);
        EXPECT_TRUE(Contains(log, "WARNING " + c.toast)) << ::testing::PrintToString(log);
        EXPECT_EQ(ReadConfig().find("Keys"), std::string::npos);
        for (const Port& port : Ports)
            if (port.loopbackIndex == 0) {
                EXPECT_EQ(port.customName, "");
            }
        // Run by hand because the test framework calls them once per test, while each case needs a
        // fresh backend. Ending on SetUp leaves a live fixture for the framework's own final
        // TearDown.
        TearDown();
        SetUp();
    }
    (void)SetLanguage("en-US");
}

TEST_F(PortRenameSave, AnOrdinaryPortLeavesTheLoopbacksAlone) {
    MidiTest::Devices::AddEndpoint(
        MidiTest::Endpoint("dev:synth", "Synth", {MidiTest::Block("Synth In", MidiTest::Direction::Input)}));
    ASSERT_EQ(Start(), 0);
    const std::vector<std::string> before = LoopbackNames();
    TakeLog();
    const Port* synth = FindPort("dev:synth", PortDirection::Input);
    ASSERT_NE(synth, nullptr);
    // FindPort gives a pointer to const, but a rename writes to the port, so the const is cast
    // away.
    SavePortRename(const_cast<Port&>(*synth), "Lead");
    EXPECT_EQ(LoopbackNames(), before);
    // No log line about a loopback endpoint shows that the rename of a device port stayed out of
    // the loopback handling.
    EXPECT_EQ(MidiTest::MidiBackendTest::CountPrefix(TakeLog(), "DEBUG Loopback endpoint"), 0u);
    EXPECT_NE(ReadConfig().find("Lead"), std::string::npos);
}

// The window drawn over a list with every kind of row: ids, pushes and pops stay balanced (ImGui
// asserts otherwise), and a filter that matches nothing draws no row.
TEST_F(ClearUnavailable, TheWindowDrawsEveryKindOfRow) {
    MidiTest::Devices::AddEndpoint(
        MidiTest::Endpoint("dev:synth", "Synth", {MidiTest::Block("Synth", MidiTest::Direction::Input)}));
    CurrentSettings.numEndpoints = 1;
    ASSERT_EQ(Start(), 0);
    // Added after Start, so these rows come on top of the backend's own: an unavailable port
    // without a direction but with a custom name, and a disabled one that is a loopback by name
    // only.
    Ports.push_back(MakeEndpointPort(77, PortDirection::Undetermined, false, true, "Old", "Old Port", "Custom"));
    Ports.push_back(MakeEndpointPort(78, PortDirection::Output, true, false, "Korvane 5", "Korvane 5"));
    ImGuiFrame frame;
    // The empty filter lets every row through, "zzz" none, and "old" finds the hand-made "Old"
    // port by ignoring case.
    for (const char* filter : {"", "zzz", "old"}) {
        std::snprintf(PortNameFilter, sizeof PortNameFilter, "%s", filter);
        DrawMidiPortsWindow();
        // Ends the frame so that ImGui can check its stacks after each filter, then opens the next
        // one. The last NewFrame serves the hidden-window call after the loop.
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    // The filter is a shared buffer that outlives this test, so it is emptied again.
    PortNameFilter[0] = '\0';
    CurrentEditorState.portsVisible = false;
    DrawMidiPortsWindow();
}

}  // namespace
