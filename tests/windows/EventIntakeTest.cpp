#include "windows/EventIntake.h"

#include <gtest/gtest.h>

#include "formats/EditorState.h"
#include "formats/PortConfig.h"
#include "services/Services.h"
#include "tests/engine/EngineRuntimeFakes.h"
#include "tests/midibackend/MidiTestSupport.h"

namespace {

VisualizerNoteEvent Routed(uint8_t note, double velocity, bool on, uint64_t route, int64_t timeMs) {
    VisualizerNoteEvent e;
    e.note = note;
    e.velocity = velocity;
    e.inputVelocity = velocity / 2.0;
    e.routed = true;
    e.noteOn = on;
    e.routeId = route;
    e.timeMs = timeMs;
    return e;
}

class EventIntake : public ::testing::Test {
protected:
    void SetUp() override {
        ResetVisualizerStores();
        KeyboardHeldNotes.clear();
        CalibrationAssistantState = {};
    }
};

TEST_F(EventIntake, HeldNotesFollowNoteOnsAndOffsPerRoute) {
    ApplyUiEvents({Routed(60, 100.9, true, 1, 0), Routed(60, 90, true, 2, 0), Routed(60, 70, true, 1, 0)}, {}, {}, 10);
    ASSERT_EQ(KeyboardHeldNotes.size(), 2u);
    EXPECT_EQ(KeyboardHeldNotes[0].velocity, 70);
    // A note-on of velocity 0 arrives as a note-off.
    ApplyUiEvents({Routed(60, 0, false, 1, 20)}, {}, {}, 20);
    EXPECT_FALSE(KeyboardHeldNotes[0].held);
    ApplyUiEvents({}, {}, {}, 519);
    EXPECT_EQ(KeyboardHeldNotes.size(), 2u);
    ApplyUiEvents({}, {}, {}, 520);
    ASSERT_EQ(KeyboardHeldNotes.size(), 1u);
    EXPECT_EQ(KeyboardHeldNotes[0].routeId, 2u);
}

TEST_F(EventIntake, HistogramsAndListsTakeRoutedNoteOnsOnly) {
    VisualizerNoteEvent input = Routed(64, 100.9, true, 0, 0);
    input.routed = false;
    ApplyUiEvents({Routed(62, 100.9, true, 3, 0), Routed(62, 0, false, 3, 0), input}, {}, {}, 0);
    EXPECT_EQ(VisualizerNoteEvents.size(), 1u);
    EXPECT_EQ(ModifiedVelocityHistogram.count, 1u);
    EXPECT_EQ(ModifiedVelocityHistogram.bins[100], 1.0f);
    EXPECT_EQ(UnmodifiedVelocityHistogram.bins[50], 1.0f);
    EXPECT_EQ(RouteVelocityHistogramMap[3].modified.count, 1u);
    ApplyUiEvents({}, {}, {}, 4999);
    EXPECT_EQ(VisualizerNoteEvents.size(), 1u);
    ApplyUiEvents({}, {}, {}, 5000);
    EXPECT_TRUE(VisualizerNoteEvents.empty());
    EXPECT_EQ(ModifiedVelocityHistogram.count, 1u);  // kept until the visualiser's reset
}

TEST_F(EventIntake, PolyPressureAndControllersKeepTheLatestChannelPressureAccumulates) {
    ControllerActivityEvent poly;
    poly.polyphonic = true;
    poly.controller = 60;
    poly.outputValue = 10;
    ControllerActivityEvent channel;
    channel.controller = 255;
    ControllerActivityEvent cc;
    cc.controller = 7;
    cc.outputValue = 1;
    ControllerActivityEvent cc2 = cc;
    cc2.outputValue = 2;
    ControllerActivityEvent poly2 = poly;
    poly2.outputValue = 20;
    ApplyUiEvents({}, {poly, channel, poly2, channel}, {cc, cc2}, 0);
    ASSERT_EQ(AftertouchActivityEvents.size(), 3u);
    EXPECT_EQ(AftertouchActivityEvents[0].outputValue, 20);
    ASSERT_EQ(ControllerActivityEvents.size(), 1u);
    EXPECT_EQ(ControllerActivityEvents[0].outputValue, 2);
}

TEST_F(EventIntake, CalibrationCountsOnlyNoteOnsReceivedOnTheChosenPortWhileCapturing) {
    auto received = [](uint64_t port, double velocity, bool on = true) {
        VisualizerNoteEvent e;
        e.noteOn = on;
        e.velocity = velocity;
        e.portId = e.inputPortId = port;
        return e;
    };
    const VisualizerNoteEvent chosen = received(9, 127.5);
    ApplyUiEvents({chosen}, {}, {}, 0);
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 0u);  // not capturing yet
    CalibrationAssistantState.open = true;
    CalibrationAssistantState.step = 1;
    CalibrationAssistantState.inputPortId = 9;
    VisualizerNoteEvent routedCopy = Routed(60, 50, true, 1, 0);
    routedCopy.portId = routedCopy.inputPortId = 9;
    ApplyUiEvents({chosen, received(5, 90), received(9, 0, false), routedCopy, received(9, 33.9)}, {}, {}, 0);
    EXPECT_EQ(CalibrationAssistantState.sampleCount, 2u);
    EXPECT_EQ(CalibrationAssistantState.histogram[127], 1.0f);
    EXPECT_EQ(CalibrationAssistantState.histogram[33], 1.0f);
    EXPECT_EQ(CalibrationAssistantState.histogram[90], 0.0f);
    EXPECT_EQ(CalibrationAssistantState.histogram[50], 0.0f);
}

// The engine stamps the events it hands the UI by its steady clock; the intake ages them by the
// same clock, so a virtual clock moves both and an event lives its five seconds exactly.
TEST_F(EventIntake, AgesTheEnginesEventsByTheEnginesClock) {
    const uint64_t playback = CurrentEditorState.onscreenKeyboardPlaybackUniqueId;
    CurrentEditorState.onscreenKeyboardPlaybackUniqueId = 1;  // a MIDI port: no piano to feed
    fakes::VirtualTime time(1000.0);
    InitNoteEventRing();
    PushVisualizerNoteEvent(60, 100.0, true, true, 1, 7, 60, 100.0, 1);
    time.Set(5999.0);
    ProcessUiEvents();
    EXPECT_EQ(VisualizerNoteEvents.size(), 1u);
    time.Set(6000.0);
    ProcessUiEvents();
    EXPECT_TRUE(VisualizerNoteEvents.empty());
    CurrentEditorState.onscreenKeyboardPlaybackUniqueId = playback;
}

// A route's device that appears while a pass refreshes the ports (after the list was read) is
// linked by a later pass: within four, 1 s even while the window is hidden and the loop wakes
// every 250 ms. Any change starts the refresh; it must not swallow the one that came during it.
class DeviceChangesInTheIntake : public MidiTest::MidiBackendTest {};

TEST_F(DeviceChangesInTheIntake, ADeviceThatAppearsDuringARefreshIsLinkedByALaterPass) {
    namespace Devices = MidiServices::InProcess;
    using MidiTest::Block;
    using MidiTest::Endpoint;
    const uint64_t playback = CurrentEditorState.onscreenKeyboardPlaybackUniqueId;
    CurrentEditorState.onscreenKeyboardPlaybackUniqueId = 1;  // a MIDI port: no piano to feed
    InitNoteEventRing();
    InitControllerActivityRings();
    const auto keys = Endpoint("keys", "Keys", {Block("Keys Out", MidiServices::Direction::Input)});
    Devices::AddEndpoint(keys);
    ASSERT_EQ(Start(), 0);
    for (Port& port : Ports) {
        if (port.endpointId == "keys") port.enabled = true;
    }
    ASSERT_TRUE(SavePortConfig(GetAppDataFolder()));
    Devices::RemoveEndpoint("keys");
    ProcessUiEvents();
    const auto linked = [] {
        return std::any_of(Midi::MidiConnections.begin(), Midi::MidiConnections.end(),
                           [](const auto& c) { return c->endpointId == "keys"; });
    };
    ASSERT_FALSE(linked());

    Devices::DuringNextListing([&] { Devices::AddEndpoint(keys); });
    Devices::AddEndpoint(Endpoint("pad", "Pad", {Block("Pad Out", MidiServices::Direction::Input)}));
    for (int pass = 0; pass < 4 && !linked(); ++pass) ProcessUiEvents();
    EXPECT_TRUE(linked());
    ASSERT_NE(FindPort("keys", PortDirection::Input), nullptr);
    EXPECT_TRUE(FindPort("keys", PortDirection::Input)->available);
    CurrentEditorState.onscreenKeyboardPlaybackUniqueId = playback;
}

TEST(PianoRequests, LoudestHeldNotePerKeyOfTheChosenRoute) {
    const std::vector<KeyboardHeldNote> notes = {
        {60, 100.9, 1, 0, true}, {60, 110, 2, 0, true}, {61, 0.4, 1, 0, true}, {62, 90, 1, 5, false}};
    const std::array<uint8_t, 128> all = PianoRequestsFromHeldNotes(notes, ~0ull);
    EXPECT_EQ(all[60], 110);
    EXPECT_EQ(all[61], 1);
    EXPECT_EQ(all[62], 0);
    const std::array<uint8_t, 128> one = PianoRequestsFromHeldNotes(notes, 1);
    EXPECT_EQ(one[60], 100);
    const std::array<uint8_t, 128> none = PianoRequestsFromHeldNotes(notes, ~0ull - 1);
    EXPECT_EQ(none[60], 0);
}

// The MIDI thread's record gives the piano what the UI's held notes give it, after any run of
// routed notes: several routes on the same keys, repeated note-ons, note-offs of notes never held,
// velocities below 1 and fractional, for every route choice.
TEST(PianoRequests, TheMidiThreadsRecordRequestsWhatTheHeldNotesDo) {
    KeyboardHeldNotes.clear();
    PianoNoteFeed feed;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const uint64_t choices[] = {~0ull, 1, 2, 3, ~0ull - 1};
    for (int step = 0; step < 4000; ++step) {
        const uint64_t route = 1 + next(3);
        const uint8_t note = static_cast<uint8_t>(58 + next(5));
        const double velocity = next(4) == 0 ? 0.25 * next(4) : 0.5 * next(256);
        const bool on = next(3) != 0 && velocity > 0.0;
        ApplyUiEvents({Routed(note, velocity, on, route, step)}, {}, {}, step);
        FeedRoutedNote(feed, route, note, velocity, on);
        for (const uint64_t choice : choices) {
            const std::array<uint8_t, 128> expected = PianoRequestsFromHeldNotes(KeyboardHeldNotes, choice);
            for (uint8_t key = 56; key < 66; ++key) {
                ASSERT_EQ(PianoRequestOf(feed, key, choice), expected[key])
                    << "step " << step << " key " << int(key) << " route choice " << choice;
            }
        }
    }
    KeyboardHeldNotes.clear();
}

// A full record plays no further note-on and forgets nothing it holds; a note-off makes room.
TEST(PianoRequests, AFullRecordRefusesNewNotesOnly) {
    PianoNoteFeed feed;
    for (size_t i = 0; i < PianoNoteFeed::kCapacity; ++i) FeedRoutedNote(feed, 100 + i, 60, 50.0, true);
    FeedRoutedNote(feed, 1, 61, 90.0, true);
    EXPECT_EQ(PianoRequestOf(feed, 61, ~0ull), 0);
    FeedRoutedNote(feed, 100, 60, 80.0, true);  // held already: its velocity changes
    EXPECT_EQ(PianoRequestOf(feed, 60, ~0ull), 80);
    FeedRoutedNote(feed, 100, 60, 0.0, false);
    EXPECT_EQ(PianoRequestOf(feed, 60, ~0ull), 50);
    FeedRoutedNote(feed, 1, 61, 90.0, true);
    EXPECT_EQ(PianoRequestOf(feed, 61, ~0ull), 90);
}

// The log of a start of the piano, through the answers of successive passes: a slow start says so
// once and then that it started; a quick one says nothing; a failed one always says so.
TEST(PianoStartLog, ASlowStartSaysSoOnceAndAFailedOneAlways) {
    struct Pass {
        PianoStart answer;
        uint64_t nowMs;
        LogLevel level;
        std::string text;  // empty: no entry
    };
    const Pass passes[] = {
        {PianoStart::Starting, 1000, LogLevel::Info, ""},
        {PianoStart::Starting, 1000 + kPianoStartSlowMs - 1, LogLevel::Info, ""},
        {PianoStart::Starting, 1000 + kPianoStartSlowMs, LogLevel::Warning,
         "Piano playback is still starting: the audio output has not answered for 5 seconds."},
        {PianoStart::Starting, 90000, LogLevel::Info, ""},
        {PianoStart::Started, 91000, LogLevel::Info, "Piano playback started after 90 seconds."},
        {PianoStart::Running, 92000, LogLevel::Info, ""},
        // A quick start, then one that fails quickly and one that fails after saying it is slow.
        {PianoStart::Starting, 100000, LogLevel::Info, ""},
        {PianoStart::Started, 100200, LogLevel::Info, ""},
        {PianoStart::Starting, 110000, LogLevel::Info, ""},
        {PianoStart::Failed, 110100, LogLevel::Warning, "Unable to start piano playback."},
        {PianoStart::Starting, 120000, LogLevel::Info, ""},
        {PianoStart::Starting, 120000 + kPianoStartSlowMs, LogLevel::Warning,
         "Piano playback is still starting: the audio output has not answered for 5 seconds."},
        {PianoStart::Failed, 200000, LogLevel::Warning, "Unable to start piano playback."},
    };
    PianoStartWatch watch;
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.nowMs);
        const PianoStartNote note = WatchPianoStart(watch, pass.answer, pass.nowMs);
        EXPECT_EQ(note.text, pass.text);
        if (!pass.text.empty()) {
            EXPECT_EQ(note.level, pass.level);
        }
    }
}

}  // namespace
