/*
 * Checks how the program's loopback endpoints are created, renamed, removed and used, against the
 * in-process layer. Most tests start the back end, change the settings or the port list, call
 * SyncLoopbackEndpoints and compare the layer's list, the log and the connections with what they
 * were. A loopback is identified by its unique id, which stays the same when its name changes, so
 * the list is read as name and id together. Failures are armed in the layer just before the call
 * that is to meet them. Log lines left from earlier steps are taken first wherever a later count
 * depends on them.
 */
#include "tests/midibackend/MidiTestSupport.h"

#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Fnv1a.h"
#include "formats/PortConfig.h"
#include "services/Services.h"

using namespace MidiTest;

namespace {

// Each entry reads name=unique id, in the layer's order, so one comparison shows a rename
// (Drums=Korvane 1) as well as a foreign loopback under a familiar name.
std::vector<std::string> LoopbackNames() {
    std::vector<std::string> names;
    for (const auto& entry : MidiServices::ListLoopbacks(nullptr)) names.push_back(entry.name + "=" + entry.uniqueId);
    return names;
}

}  // namespace

TEST_F(MidiBackendTest, LoweringTheCountRemovesTheLoopbacksAbove) {
    CurrentSettings.numEndpoints = 3;
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(LoopbackNames(),
              (std::vector<std::string>{"Korvane 1=Korvane 1", "Korvane 2=Korvane 2", "Korvane 3=Korvane 3"}));
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    // Drops the lines logged at start-up, which would otherwise be counted with those of the
    // synchronisation below.
    TakeLog();

    CurrentSettings.numEndpoints = 1;
    Midi::SyncLoopbackEndpoints();
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Korvane 1=Korvane 1"}));
    const auto log = TakeLog();
    EXPECT_TRUE(Contains(log, "DEBUG Loopback endpoint Korvane 1 already exists."));
    // Loopback 2 is above the new count, so it must not be reported as existing or created again.
    EXPECT_EQ(CountPrefix(log, "DEBUG Loopback endpoint Korvane 2"), 0u);
    // The synchronisation only raises the flag; the connections are brought up to date by the
    // Frame that follows.
    EXPECT_TRUE(Midi::DevicesChangedFlag.load());
    Frame();
    // The connections to the removed loopbacks went with them.
    EXPECT_EQ(Devices::OpenConnectionCount(), 1u);
}

// A rename happens in place: the endpoint keeps its unique id, the program's connection to it stays
// open (no reconnection) and messages keep flowing through it.
TEST_F(MidiBackendTest, RenamingALoopbackKeepsItsUniqueIdAndItsConnection) {
    ASSERT_EQ(Start(), 0);
    const size_t connections = Devices::OpenConnectionCount();
    // Kept to compare by pointer later: an equal pointer means that no new output snapshot was
    // published, so the MIDI output side saw no change.
    const auto snapshot = Midi::OutputSnapshot.Load();
    for (Port& port : Ports) {
        // Only the port list changes here. The layer still has the old name until the
        // synchronisation compares the two.
        if (port.loopbackIndex == 0) port.customName = "Drums";
    }
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    TakeLog();
    EXPECT_TRUE(Midi::SyncLoopbackEndpoints().empty());
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Drums=Korvane 1"}));
    const auto log = TakeLog();
    EXPECT_TRUE(Contains(log, "DEBUG Loopback endpoint Korvane 1 renamed to Drums.")) << ::testing::PrintToString(log);
    EXPECT_EQ(CountPrefix(log, "DEBUG Loopback endpoint Drums created"), 0u);
    EXPECT_EQ(Midi::OutputSnapshot.Load(), snapshot);
    Frame();
    EXPECT_EQ(Devices::OpenConnectionCount(), connections);
    // The endpoint id is built from the unique id, not the name, so the port is found under
    // Korvane 1 although it is now called Drums.
    const Port* port = FindPort("inprocess-loopback:Korvane 1", PortDirection::Input);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->endpointName, "Drums");
    EXPECT_EQ(port->loopbackIndex, 0);
    // Empties the queue so that the event taken below can only come from the note sent next.
    while (TakeEvent()) {}
    const uint32_t note[4] = {0x20903C64, 0, 0, 0};
    ASSERT_TRUE(Devices::SendIntoLoopback("Korvane 1", note, 1));
    EXPECT_TRUE(TakeEvent());
    // Synchronising again changes nothing.
    EXPECT_TRUE(Midi::SyncLoopbackEndpoints().empty());
    EXPECT_TRUE(Contains(TakeLog(), "DEBUG Loopback endpoint Drums already exists."));
}

// A refused rename changes nothing: the loopback keeps its name, its endpoint and the program's
// connection; the caller learns why.
TEST_F(MidiBackendTest, ARenameTheLayerRefusesKeepsTheOldNameAndTheEndpoint) {
    struct Case {
        std::string before;  // the custom name before the rename; empty: the default name
        std::string expected;
    };
    // The first case has no custom name and must fall back to the default one; the second has
    // already been renamed once, so a refusal must restore Drums and not Korvane 1.
    for (const Case& c : std::vector<Case>{{"", "Korvane 1=Korvane 1"}, {"Drums", "Drums=Korvane 1"}}) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(Start(), 0);
        const auto rename = [](const std::string& name) {
            for (Port& port : Ports)
                if (port.loopbackIndex == 0) port.customName = name;
        };
        // For the empty name there is nothing to rename. For Drums this is a real rename, which
        // has to succeed before the refusal is armed.
        rename(c.before);
        ASSERT_TRUE(Midi::SyncLoopbackEndpoints().empty());
        // Lets any pending device change settle first, so that the connection count and snapshot
        // taken below are a steady baseline.
        Frame();
        TakeLog();
        const size_t connections = Devices::OpenConnectionCount();
        const auto snapshot = Midi::OutputSnapshot.Load();
        rename("Bass");
        // The refusal is planted, not worked out from the name: Bass has four bytes, well within
        // the limit of 12 that is reported. The test is about how the answer is handled.
        Devices::FailNextLoopbackRename(
            MidiServices::LoopbackResult{false, MidiServices::kLoopbackNameTooLong, "name too long", 12});
        const std::vector<Midi::LoopbackRenameRefusal> refused = Midi::SyncLoopbackEndpoints();
        const std::string old = c.before.empty() ? "Korvane 1" : c.before;
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].oldName, old);
        EXPECT_EQ(refused[0].newName, "Bass");
        EXPECT_EQ(refused[0].reason.errorCode, MidiServices::kLoopbackNameTooLong);
        // The limit is handed on to the caller untouched, so that it can be shown to the user.
        EXPECT_EQ(refused[0].reason.nameLimit, 12u);
        EXPECT_EQ(LoopbackNames(), std::vector<std::string>{c.expected});
        const auto log = TakeLog();
        EXPECT_TRUE(Contains(log, "DEBUG Loopback endpoint " + old +
                                      " keeps its name: it cannot be renamed to Bass: name too long (error 4)."))
            << ::testing::PrintToString(log);
        EXPECT_EQ(CountPrefix(log, "DEBUG Loopback endpoint Bass created successfully."), 0u);
        EXPECT_EQ(CountPrefix(log, "WARNING"), 0u);  // the caller tells the user, in their language
        for (const Port& port : Ports)
            if (port.loopbackIndex == 0) {
                // The synchronisation puts the port's custom name back after Bass was written
                // there. In the first case it must be empty again, not filled with the default
                // name.
                EXPECT_EQ(port.customName, c.before);
            }
        EXPECT_EQ(Midi::OutputSnapshot.Load(), snapshot);
        Frame();
        EXPECT_EQ(Devices::OpenConnectionCount(), connections);
        const Port* port = FindPort("inprocess-loopback:Korvane 1", PortDirection::Input);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->endpointName, old);
        // The fixture's own hooks are run by hand to give the next case a fresh back end. The
        // framework still calls TearDown after the last round, so it must bear running on a state
        // already set up anew.
        TearDown();
        SetUp();
    }
}

// A name written into config.json by hand, port and endpoint names alike, is a rename of the
// loopback as the layer has it: refused, it is returned for the user to hear of, not taken as done.
TEST_F(MidiBackendTest, ASavedNameTheLayerRefusesIsReturnedLikeARename) {
    ASSERT_EQ(Start(), 0);
    for (Port& port : Ports)
        if (port.loopbackIndex == 0) port.customName = port.endpointName = "Bass";
    Devices::FailNextLoopbackRename(
        MidiServices::LoopbackResult{false, MidiServices::kLoopbackNameTooLong, "name too long", 12});
    const std::vector<Midi::LoopbackRenameRefusal> refused = Midi::SyncLoopbackEndpoints();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].oldName, "Korvane 1");
    EXPECT_EQ(refused[0].newName, "Bass");
    EXPECT_EQ(refused[0].reason.nameLimit, 12u);
    EXPECT_EQ(LoopbackNames(), std::vector<std::string>{"Korvane 1=Korvane 1"});
}

TEST_F(MidiBackendTest, AnotherProgramsLoopbackOfTheSameNameIsNeverRemoved) {
    // Same name as the program's second loopback would have, but another unique id. Going by name
    // would remove the wrong one when the count drops to 1.
    Devices::AddForeignLoopback("Korvane 2", "Other program 7");
    CurrentSettings.numEndpoints = 2;
    ASSERT_EQ(Start(), 0);
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    CurrentSettings.numEndpoints = 1;
    Midi::SyncLoopbackEndpoints();
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Korvane 2=Other program 7", "Korvane 1=Korvane 1"}));
    // Shutdown removes the program's own loopback and leaves the foreign one. TearDown calls
    // Shutdown again, so a second call must do no harm.
    Midi::Shutdown();
    EXPECT_EQ(LoopbackNames(), (std::vector<std::string>{"Korvane 2=Other program 7"}));
}

TEST_F(MidiBackendTest, LoopbackCreationFailures) {
    Devices::FailNextLoopbackCreation(MidiServices::LoopbackResult{false, -5, ""});
    // A loopback that cannot be created does not fail the start: Init still returns 0 and the
    // trouble is only logged.
    ASSERT_EQ(Midi::Init(), 0);
    auto log = TakeLog();
    EXPECT_EQ(CountPrefix(log,
                          "WARNING Failed to create loopback endpoint Korvane 1. The required MIDI services "
                          "features for loopback endpoints are unavailable."),
              1u);
    // The layer gave an empty text, which the log replaces with words of its own while keeping the
    // error code.
    EXPECT_TRUE(Contains(log,
                         "DEBUG Loopback endpoint Korvane 1 creation failed: no error details provided (error "
                         "-5, transport available)."));

    // A name the layer refuses for its length is not blamed on missing features.
    Devices::FailNextLoopbackCreation(MidiServices::LoopbackResult{false, MidiServices::kLoopbackNameTooLong,
                                                                   "a loopback name may have at most 12 bytes", 12});
    EXPECT_FALSE(Midi::CreateLoopbackEndpoint("Korvane 2", "Korvane 2"));
    log = TakeLog();
    EXPECT_TRUE(Contains(log,
                         "WARNING Failed to create loopback endpoint Korvane 2. Its name is too long: a loopback name "
                         "may have at most 12 bytes."))
        << ::testing::PrintToString(log);

    // With the transport gone the warning is a general one that names no loopback, unlike the two
    // before it.
    Devices::SetLoopbackTransportAvailable(false);
    EXPECT_FALSE(Midi::CreateLoopbackEndpoint("Korvane 2", "Korvane 2"));
    EXPECT_EQ(CountPrefix(TakeLog(),
                          "WARNING The required MIDI services features for loopback endpoints are "
                          "unavailable."),
              1u);
}

TEST_F(MidiBackendTest, RemovingAnUnlistedLoopbackLeavesEverythingAlone) {
    ASSERT_EQ(Start(), 0);
    const auto before = Midi::OutputSnapshot.Load();
    const size_t connections = Midi::MidiConnections.size();
    // No loopback has this id, so the call must neither publish a new snapshot nor close a
    // connection.
    Midi::RemoveLoopbackEndpoint("Korvane 9");
    EXPECT_EQ(Midi::OutputSnapshot.Load(), before);
    EXPECT_EQ(Midi::MidiConnections.size(), connections);
}

TEST_F(MidiBackendTest, TrafficThroughALoopback) {
    ASSERT_EQ(Start(), 0);
    while (TakeEvent()) {}
    const uint32_t note[4] = {0x20903C64, 0, 0, 0};
    ASSERT_TRUE(Devices::SendIntoLoopback("Korvane 1", note, 1));
    auto event = TakeEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->sourcePortId, Fnv1a64("inprocess-loopback:Korvane 1"));

    const Port* output = FindPort("inprocess-loopback:Korvane 1", PortDirection::Output);
    ASSERT_NE(output, nullptr);
    RouteRuntimeState state;
    // The way out: a packet sent to the loopback's output port is read back at its other end, with
    // its first word unchanged.
    Midi::SendUmp(*output, state, 1, output->uniqueId, UmpWords{0x20803C00, 0, 0, 0}, 1, 0);
    const auto out = Devices::TakeFromLoopback("Korvane 1");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].words[0], 0x20803C00u);
}

TEST(MidiLoopbackIndex, FindsByUniqueIdWithinTheRange) {
    const std::vector<MidiServices::LoopbackEntry> entries{
        {"Korvane 1", "Other 1", "x"}, {"Drums", "Korvane 1", "y"}, {"Korvane 1", "Korvane 2", "z"}};
    // Entry 0 only bears the name Korvane 1; entry 1 has it as unique id, so the result is 1. The
    // next search starts at entry 2, where again only the name matches, and returns the end of the
    // range, 3, meaning not found.
    EXPECT_EQ(Midi::FindLoopbackEndpointIndex(entries, 0, 3, "Korvane 1"), 1u);
    EXPECT_EQ(Midi::FindLoopbackEndpointIndex(entries, 2, 3, "Korvane 1"), 3u);
    EXPECT_EQ(Midi::FindLoopbackEndpointIndex(entries, 0, 3, "Korvane 3"), 3u);
}
