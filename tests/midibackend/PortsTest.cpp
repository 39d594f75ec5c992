/*
 * Checks how the list of ports is built from the devices and kept across refreshes. Endpoints are
 * added to the in-process layer, Start or a Frame turns them into ports, and the tests look these
 * up by endpoint, direction and group. What the user sets is written to the port file before a
 * refresh, and must still be there after it. The last test looks at the published snapshot instead
 * of the list, since that is what other threads read.
 */
#include "tests/midibackend/MidiTestSupport.h"

#include "engine/shaping/Fnv1a.h"
#include "formats/PortConfig.h"
#include "services/Services.h"

using namespace MidiTest;

namespace {

// The user enables the endpoint's ports and the port file is saved.
void EnableAndSave(const std::string& endpointId) {
    for (Port& port : Ports) {
        if (port.endpointId == endpointId) port.enabled = true;
    }
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
}

}  // namespace

TEST(MidiPortIdentity, IdsAndLoopbackNames) {
    // The id is the hash of endpoint id, group and a direction number joined by colons. The
    // expected strings are spelled out because a change of format would change the ids of ports
    // already saved.
    EXPECT_EQ(Midi::PortUniqueId("X", 3, 2), Fnv1a64("X:3:2"));
    EXPECT_EQ(Midi::PortUniqueId("dev", 0, 1), Fnv1a64("dev:0:1"));
    // The index is the number less one, from 0 for Korvane 1 to 31 for Korvane 32. The match is
    // exact: a higher number, a leading zero, another case or a trailing space gives -1.
    EXPECT_EQ(Midi::LoopbackIndexFromName("Korvane 1"), 0);
    EXPECT_EQ(Midi::LoopbackIndexFromName("Korvane 32"), 31);
    EXPECT_EQ(Midi::LoopbackIndexFromName("Korvane 33"), -1);
    EXPECT_EQ(Midi::LoopbackIndexFromName("Korvane 01"), -1);
    EXPECT_EQ(Midi::LoopbackIndexFromName("korvane 1"), -1);
    EXPECT_EQ(Midi::LoopbackIndexFromName("Korvane 1 "), -1);
}

TEST_F(MidiBackendTest, BlocksGiveOnePortPerGroupAndDirection) {
    // Main covers groups 2, 3 and 4. High would cover 14 to 17, of which only 14 and 15 can exist.
    Devices::AddEndpoint(Endpoint("multi", "Multi",
                                  {Block("Main", Direction::Input, 2, 3), Block("High", Direction::Output, 14, 4),
                                   Block("Both", Direction::Both, 7, 1)}));
    ASSERT_EQ(Start(), 0);
    for (uint8_t g : {2, 3, 4}) {
        const Port* port = FindPort("multi", PortDirection::Input, g);
        ASSERT_NE(port, nullptr) << int(g);
        EXPECT_EQ(port->uniqueId, Midi::PortUniqueId("multi", g, 1));
        EXPECT_EQ(port->endpointHash, Fnv1a64("multi"));
        EXPECT_EQ(port->name, "Main");
        EXPECT_FALSE(port->enabled);
    }
    // Groups above 15 are not carried by packets.
    EXPECT_NE(FindPort("multi", PortDirection::Output, 15), nullptr);
    // Group 255 is left out of the count, as a port may carry it without standing for a real
    // group.
    EXPECT_EQ(std::count_if(Ports.begin(), Ports.end(), [](const Port& p) { return p.group > 15 && p.group != 255; }),
              0);
    // A block the device both sends and receives on is an input and an output.
    EXPECT_NE(FindPort("multi", PortDirection::Input, 7), nullptr);
    EXPECT_NE(FindPort("multi", PortDirection::Output, 7), nullptr);
}

TEST_F(MidiBackendTest, OwnEndpointsAreRecognisedByExactName) {
    CurrentSettings.numEndpoints = 1;
    Devices::AddEndpoint(Endpoint("a", "Korvane 5", {Block("A", Direction::Input)}));
    Devices::AddEndpoint(Endpoint("b", "Korvane 33", {Block("B", Direction::Input)}));
    Devices::AddEndpoint(Endpoint("c", "korvane 5", {Block("C", Direction::Input)}));
    ASSERT_EQ(Start(), 0);
    const Port* a = FindPort("a", PortDirection::Input);
    const Port* b = FindPort("b", PortDirection::Input);
    const Port* c = FindPort("c", PortDirection::Input);
    ASSERT_TRUE(a && b && c);
    // Index 4 is given although the count of loopbacks is 1: the name alone decides.
    EXPECT_EQ(a->loopbackIndex, 4);
    EXPECT_TRUE(a->enabled);
    EXPECT_EQ(b->loopbackIndex, -1);
    // Korvane 33 is beyond the range of loopback indexes, yet its port starts enabled, unlike the
    // lower-case one below. The two properties are therefore separate and must not be derived from
    // each other.
    EXPECT_TRUE(b->enabled);
    EXPECT_EQ(c->loopbackIndex, -1);
    EXPECT_FALSE(c->enabled);
}

TEST_F(MidiBackendTest, MissingEnabledPortIsReportedOncePerAbsence) {
    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("Keys Out", Direction::Input)}));
    ASSERT_EQ(Start(), 0);
    EnableAndSave("kbd");
    TakeLog();

    Devices::RemoveEndpoint("kbd");
    Frame();
    EXPECT_EQ(CountPrefix(TakeLog(), "WARNING Enabled MIDI port Keys Out is unavailable."), 1u);
    // A second refresh during the same absence must stay silent, or each device change would
    // repeat the warning.
    Midi::RefreshPorts();
    EXPECT_EQ(CountPrefix(TakeLog(), "WARNING Enabled MIDI port"), 0u);

    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("Keys Out", Direction::Input)}));
    Frame();
    EXPECT_EQ(CountPrefix(TakeLog(), "INFO MIDI port Keys Out is available again."), 1u);
    ASSERT_NE(FindPort("kbd", PortDirection::Input), nullptr);
    // The port comes back enabled without the user doing anything.
    EXPECT_TRUE(FindPort("kbd", PortDirection::Input)->enabled);

    Devices::RemoveEndpoint("kbd");
    Frame();
    // The return ended the first absence, so this one is reported anew.
    EXPECT_EQ(CountPrefix(TakeLog(), "WARNING Enabled MIDI port Keys Out is unavailable."), 1u);
    // Disabled while missing: forgotten, and no available-again line when it returns.
    for (Port& port : Ports) {
        if (port.endpointId == "kbd") port.enabled = false;
    }
    // The choice must be in the file before the refresh, which starts from the saved ports.
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    Midi::RefreshPorts();
    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("Keys Out", Direction::Input)}));
    Frame();
    EXPECT_EQ(CountPrefix(TakeLog(), "INFO MIDI port"), 0u);
}

TEST_F(MidiBackendTest, UserSettingsSurviveRefreshes) {
    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("Keys Out", Direction::Input)}));
    ASSERT_EQ(Start(), 0);
    for (Port& port : Ports) {
        if (port.endpointId == "kbd") {
            port.customName = "My keys";
            // Only the index is set, not `enabled`, so the check below shows that the refresh
            // itself turns the port on.
            port.loopbackIndex = 2;
        }
    }
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    Midi::RefreshPorts();
    const Port* port = FindPort("kbd", PortDirection::Input);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->customName, "My keys");
    EXPECT_EQ(port->loopbackIndex, 2);
    EXPECT_TRUE(port->enabled);  // a loopback index enables it
    EXPECT_EQ(Midi::LoopbackEndpointName(2), "My keys");
    // No port has index 3, so the default name is built from it: 3 + 1 gives Korvane 4.
    EXPECT_EQ(Midi::LoopbackEndpointName(3), "Korvane 4");
}

// The MIDI thread routes through whatever port list is published. A refresh publishes once, the
// whole list: never the file's ports alone (no endpoint hash, availability as last saved),
// through which a note arriving meanwhile would reach no route and a held one would be cut off.
TEST_F(MidiBackendTest, RefreshPublishesThePortsOnceWhole) {
    Devices::AddEndpoint(Endpoint("kbd", "Keys", {Block("Keys", Direction::Both)}));
    ASSERT_EQ(Start(), 0);
    EnableAndSave("kbd");
    // The generation counts publications, so a refresh that published a partial list first would
    // raise it by 2.
    const uint64_t before = PortsSnapshot.Generation();
    Midi::RefreshPorts();
    EXPECT_EQ(PortsSnapshot.Generation(), before + 1);
    const std::shared_ptr<const PortList> published = PortsSnapshot.Load();
    size_t usable = 0;
    // Adds 1 for a port only if all four conditions hold at once, so a port published without its
    // hash or as unavailable is missing from the sum.
    for (const Port& port : *published)
        usable += port.endpointId == "kbd" && port.available && port.enabled && port.endpointHash == Fnv1a64("kbd");
    EXPECT_EQ(usable, 2u);  // its input and its output
}
