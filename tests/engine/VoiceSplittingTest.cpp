/*
 * Runs the voice splitter on note-ons and note-offs and checks the exact messages it returns.
 * AssignVoices takes one note at a time, puts held notes on voices in pitch order, keeps the rest
 * waiting, and sends note-offs for changed slots before new note-ons. Its results depend on the
 * RouteRuntimeState passed along, which holds sounding and waiting notes, slots, remembered
 * pitches and the layout, so successive calls for a route must share one state. Other tests cover
 * the distance assignment, the grouping of outputs into voices, ending what sounds, and the
 * conversion from and to UMP words.
 */
#include "engine/runtime/VoiceSplitting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runtime/EngineWords.h"

// Expected results were worked out by hand from the voice-splitting rules and checked with a
// separate script written from the rules' text (not from this code): waiting list, pitch order,
// the memory window, the minimum-distance assignment with its ties, old-slot note-offs before
// new-slot note-ons. The read-back of the assignment moves to the previous voice after placing
// a note, so no two notes share a voice.

namespace {

constexpr uint64_t kInput = 7;

// A VoiceOutputNote cut down to what the tests compare. The defaulted comparison lets EXPECT_EQ
// check whole vectors, order included.
struct SentVoice {
    uint64_t port;
    uint8_t note;
    uint16_t velocity;  // note-on: velocity; note-off: release velocity
    bool on;
    bool operator==(const SentVoice&) const = default;
};

// Turns a list into text for failure messages, because googletest would print the bare bytes of
// SentVoice.
std::string Describe(const std::vector<SentVoice>& sent) {
    std::string text;
    for (const SentVoice& s : sent) {
        text += "(";  // apart: GCC 12 takes "(" + std::string for an overlapping copy (-Wrestrict)
        text += std::to_string(s.port) + " " + std::to_string(s.note) + " " + std::to_string(s.velocity) +
                (s.on ? " on) " : " off) ");
    }
    return text;
}

std::vector<SentVoice> Flatten(const std::vector<VoiceOutputNote>& result) {
    std::vector<SentVoice> sent;
    for (const VoiceOutputNote& entry : result)
        sent.push_back({entry.outputPortId, entry.note.note,
                        entry.noteOn ? entry.note.velocity : entry.note.releaseVelocity, entry.noteOn});
    return sent;
}

// A note as the routing hands it over: note-ons draw an order number.
VoiceNote Note(RouteRuntimeState& state, uint8_t pitch, uint16_t velocity, bool on, uint8_t channel = 0,
               uint64_t input = kInput) {
    VoiceNote note;
    // The number records arrival order within one state, so the note and the AssignVoices call it
    // goes to must use the same state. A release draws none.
    if (on) note.order = state.noteOrderCounter++;
    note.inputPortId = input;
    note.inputChannel = note.channel = channel;
    note.inputNote = note.note = pitch;
    note.velocity = velocity;
    note.releaseVelocity = on ? 0 : velocity;
    return note;
}

struct Step {
    uint8_t pitch;
    uint16_t velocity;
    bool on;
    int64_t nowMs;
    // Exact messages in exact order; an empty list here means that the note-on waits for a voice.
    std::vector<SentVoice> expected;
};

// Steps share one RouteRuntimeState, so the result of a step depends on those before it; inserting
// or reordering steps changes the later expectations.
struct Scenario {
    const char* name;
    VoiceGroups voices;
    VoiceSplitting mode;
    // Length of the window after a full voicing, its end included. With the voicing at 1000 and a
    // length of 3000, a release at 4000 leaves the other notes in place, while one at 4001
    // redistributes them from voice 1. A length of 0 redistributes on the release 1 ms later, and
    // so does a clock that has gone back to 999.
    uint32_t memoryMs;
    std::vector<Step> steps;
};

// The outer list holds voices in order, the inner one the outputs that play that voice together.
const VoiceGroups kTwo{{101}, {102}};
const VoiceGroups kThree{{101}, {102}, {103}};
const VoiceGroups kFour{{101}, {102}, {103}, {104}};

// A note-on moves notes that already sound when pitch order asks for it: top down, 64 after 60
// takes output 101 and pushes 60 on to 102. With the voices full, a new note waits instead and
// disturbs nothing.
TEST(VoiceSplitting, AssignsVoicesStepByStep) {
    // Trace of the first scenario: 60 and 64 fill the two voices, so 57 waits. When 64 ends, 57
    // and 60 fit, and bottom up puts 57 on 101 and 60 on 102. Note 60 therefore has to leave 101,
    // with release velocity 0 because its key is still down, while 64 ends with its own 5000. The
    // note-offs come first so that 102 is free before 60 starts there.
    const std::vector<Scenario> scenarios{
        {"bottom up, two voices, third note waits and moves in",
         kTwo,
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1001, {{102, 64, 2000, true}}},
          {57, 3000, true, 1002, {}},
          {64,
           5000,
           false,
           1003,
           {{101, 60, 0, false}, {102, 64, 5000, false}, {101, 57, 3000, true}, {102, 60, 1000, true}}}}},
        {"top down, three voices",
         kThree,
         VoiceSplitting::TopDown,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1001, {{101, 60, 0, false}, {101, 64, 2000, true}, {102, 60, 1000, true}}},
          {67,
           3000,
           true,
           1002,
           {{101, 64, 0, false},
            {102, 60, 0, false},
            {101, 67, 3000, true},
            {102, 64, 2000, true},
            {103, 60, 1000, true}}}}},
        {"top down, more notes than voices: waiting notes take freed voices first come first served",
         kThree,
         VoiceSplitting::TopDown,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1000, {{101, 60, 0, false}, {101, 64, 2000, true}, {102, 60, 1000, true}}},
          {67,
           3000,
           true,
           1000,
           {{101, 64, 0, false},
            {102, 60, 0, false},
            {101, 67, 3000, true},
            {102, 64, 2000, true},
            {103, 60, 1000, true}}},
          {72, 4000, true, 1000, {}},
          {48, 4500, true, 1000, {}},
          {67, 600, false, 1001, {{101, 67, 600, false}, {101, 72, 4000, true}}},
          {60, 700, false, 1002, {{103, 60, 700, false}, {103, 48, 4500, true}}}}},
        {"memory: a release within the window leaves the other notes where they are",
         kThree,
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1000, {{102, 64, 2000, true}}},
          {67, 3000, true, 1000, {{103, 67, 3000, true}}},
          {64, 400, false, 4000, {{102, 64, 400, false}}}}},
        {"memory: a release after the window redistributes",
         kThree,
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1000, {{102, 64, 2000, true}}},
          {67, 3000, true, 1000, {{103, 67, 3000, true}}},
          {64, 400, false, 4001, {{102, 64, 400, false}, {103, 67, 0, false}, {102, 67, 3000, true}}}}},
        {"memory: a clock earlier than the last full voicing does not use it",
         kThree,
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1000, {{102, 64, 2000, true}}},
          {67, 3000, true, 1000, {{103, 67, 3000, true}}},
          {64, 400, false, 999, {{102, 64, 400, false}, {103, 67, 0, false}, {102, 67, 3000, true}}}}},
        {"memory time 0 always redistributes from voice 1 upward",
         kThree,
         VoiceSplitting::BottomUp,
         0,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {64, 2000, true, 1000, {{102, 64, 2000, true}}},
          {67, 3000, true, 1000, {{103, 67, 3000, true}}},
          {64, 400, false, 1001, {{102, 64, 400, false}, {103, 67, 0, false}, {102, 67, 3000, true}}}}},
        {"two outputs of one voice sound together",
         {{101, 102}, {103}},
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}, {102, 60, 1000, true}}},
          {55,
           2000,
           true,
           1001,
           {{101, 60, 0, false},
            {102, 60, 0, false},
            {101, 55, 2000, true},
            {102, 55, 2000, true},
            {103, 60, 1000, true}}},
          {55, 300, false, 1002, {{101, 55, 300, false}, {102, 55, 300, false}}}}},
        {"unknown note-off goes to every output",
         kThree,
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, false, 1000, {{101, 60, 1000, false}, {102, 60, 1000, false}, {103, 60, 1000, false}}}}},
        {"key pressed again while the only voice is busy",
         {{101}},
         VoiceSplitting::BottomUp,
         3000,
         {{60, 1000, true, 1000, {{101, 60, 1000, true}}},
          {60, 2000, true, 1001, {}},
          {60, 30, false, 1002, {{101, 60, 30, false}, {101, 60, 2000, true}}},
          {60, 40, false, 1003, {{101, 60, 40, false}}}}},
        // Remembered pitches 0 10 70 120; later 118 and 119 are held when a release uses the
        // memory: they go to voices 3 and 4 (distance 48 + 1), never both onto voice 4.
        {"memory assignment never puts two notes on one voice",
         kFour,
         VoiceSplitting::BottomUp,
         3000,
         {{0, 1, true, 1000, {{101, 0, 1, true}}},
          {10, 2, true, 1000, {{102, 10, 2, true}}},
          {70, 3, true, 1000, {{103, 70, 3, true}}},
          {120, 4, true, 1000, {{104, 120, 4, true}}},
          {0, 0, false, 1100, {{101, 0, 0, false}}},
          {10, 0, false, 1200, {{102, 10, 0, false}}},
          {70, 0, false, 1300, {{103, 70, 0, false}}},
          {120, 0, false, 1400, {{104, 120, 0, false}}},
          {118, 5, true, 1500, {{101, 118, 5, true}}},
          {119, 6, true, 1600, {{102, 119, 6, true}}},
          {50,
           7,
           true,
           1700,
           {{101, 118, 0, false}, {102, 119, 0, false}, {101, 50, 7, true}, {102, 118, 5, true}, {103, 119, 6, true}}},
          {50,
           9,
           false,
           1800,
           {{101, 50, 9, false},
            {102, 118, 0, false},
            {103, 119, 0, false},
            {103, 118, 5, true},
            {104, 119, 6, true}}}}},
    };
    for (const Scenario& scenario : scenarios) {
        RouteRuntimeState state;
        for (size_t i = 0; i < scenario.steps.size(); ++i) {
            const Step& step = scenario.steps[i];
            const VoiceNote note = Note(state, step.pitch, step.velocity, step.on);
            const auto sent = Flatten(
                AssignVoices(state, scenario.voices, note, scenario.mode, step.on, scenario.memoryMs, step.nowMs));
            EXPECT_EQ(sent, step.expected) << scenario.name << ", step " << i << ": got " << Describe(sent)
                                           << " expected " << Describe(step.expected);
        }
    }
}

// voicesActive must stay true as long as a note sounds or waits. Two presses of 60 are two held
// notes: the first release ends the older one and starts the waiting one, the second leaves
// nothing.
TEST(VoiceSplitting, VoicesActiveFollowsTheHeldNotes) {
    RouteRuntimeState state;
    const VoiceGroups one{{101}};
    AssignVoices(state, one, Note(state, 60, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
    EXPECT_TRUE(state.voicesActive);
    AssignVoices(state, one, Note(state, 60, 2000, true), VoiceSplitting::BottomUp, true, 3000, 1001);
    ASSERT_EQ(state.waitingVoiceNotes.size(), 1u);
    AssignVoices(state, one, Note(state, 60, 30, false), VoiceSplitting::BottomUp, false, 3000, 1002);
    EXPECT_TRUE(state.voicesActive);
    EXPECT_TRUE(state.waitingVoiceNotes.empty());
    AssignVoices(state, one, Note(state, 60, 40, false), VoiceSplitting::BottomUp, false, 3000, 1003);
    EXPECT_FALSE(state.voicesActive);
    EXPECT_TRUE(state.activeVoiceNotes.empty());
    EXPECT_TRUE(state.voiceSlots.empty());

    // A release of a note that only waits ends it silently.
    RouteRuntimeState waiting;
    AssignVoices(waiting, one, Note(waiting, 60, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
    AssignVoices(waiting, one, Note(waiting, 62, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
    EXPECT_TRUE(
        AssignVoices(waiting, one, Note(waiting, 62, 5, false), VoiceSplitting::BottomUp, false, 3000, 1001).empty());
    EXPECT_TRUE(waiting.waitingVoiceNotes.empty());
    EXPECT_TRUE(waiting.voicesActive);  // 60 still sounds
}

TEST(VoiceSplitting, NotesOfOtherInputsAndChannelsAreOtherKeys) {
    RouteRuntimeState state;
    AssignVoices(state, kTwo, Note(state, 60, 1000, true, 0, 7), VoiceSplitting::BottomUp, true, 0, 1000);
    AssignVoices(state, kTwo, Note(state, 60, 2000, true, 3, 7), VoiceSplitting::BottomUp, true, 0, 1000);
    AssignVoices(state, kTwo, Note(state, 60, 3000, true, 0, 8), VoiceSplitting::BottomUp, true, 0, 1000);
    // Channel 3 of input 7 ends: the waiting note of input 8 takes its place; equal pitches keep
    // their arrival order, so input 7's note stays on voice 1 and the newcomer sounds on voice 2.
    const auto sent =
        Flatten(AssignVoices(state, kTwo, Note(state, 60, 9, false, 3, 7), VoiceSplitting::BottomUp, false, 0, 1001));
    // Input 7's channel 0 note keeps its voice, so nothing is sent to 101; output 102 gets the
    // note-off with velocity 9 before the same pitch starts there again.
    const std::vector<SentVoice> expected{{102, 60, 9, false}, {102, 60, 3000, true}};
    EXPECT_EQ(sent, expected) << Describe(sent);
}

TEST(VoiceSplitting, LostVoicesEndOnlyTheReleasedNoteUntilTheNotesFitAgain) {
    RouteRuntimeState state;
    for (uint8_t pitch : {60, 64, 67, 72})
        AssignVoices(state, kFour, Note(state, pitch, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
    // Two outputs left the route: three notes held on two voices.
    auto sent =
        Flatten(AssignVoices(state, kTwo, Note(state, 64, 50, false), VoiceSplitting::BottomUp, false, 3000, 1001));
    // 67 and 72 still sound on 103 and 104, outside the new layout, and stay there because three
    // notes do not fit on two voices.
    EXPECT_EQ(sent, (std::vector<SentVoice>{{102, 64, 50, false}})) << Describe(sent);
    EXPECT_TRUE(state.voiceMemory.empty());  // the layout changed
    EXPECT_EQ(state.lastFullVoicingMs, 0);
    // A note-on while too many notes are held waits.
    EXPECT_TRUE(
        AssignVoices(state, kTwo, Note(state, 40, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1001).empty());
    AssignVoices(state, kTwo, Note(state, 40, 1, false), VoiceSplitting::BottomUp, false, 3000, 1001);
    // Two notes on two voices again: they are redistributed.
    sent = Flatten(AssignVoices(state, kTwo, Note(state, 72, 60, false), VoiceSplitting::BottomUp, false, 3000, 1002));
    // 60 is already on 101 and gets no message. 67 moves from 103 to 102, and the note-offs go to
    // 103 and 104, where those notes were started, although the layout no longer has these
    // outputs. Without that they would hang there.
    EXPECT_EQ(sent, (std::vector<SentVoice>{{103, 67, 0, false}, {104, 72, 60, false}, {102, 67, 1000, true}}))
        << Describe(sent);
}

TEST(VoiceSplitting, ChangedLayoutOrModeForgetsTheMemory) {
    struct Case {
        const char* name;
        VoiceGroups voicesAfter;
        VoiceSplitting modeAfter;
        std::vector<SentVoice> expected;
    };
    // The release comes 1 ms after the full voicing, so with an unchanged layout the memory
    // applies and just 64 ends. After a change the two remaining notes are dealt out afresh: with
    // outputs 103, 102, 101, bottom up puts 60 on 103 and 67 on 102; top down in the old order
    // puts 67 on 101 and 60 on 102. Both notes first end on their old outputs.
    const std::vector<Case> cases{
        {"outputs reordered",
         {{103}, {102}, {101}},
         VoiceSplitting::BottomUp,
         {{101, 60, 0, false},
          {102, 64, 40, false},
          {103, 67, 0, false},
          {103, 60, 1000, true},
          {102, 67, 1000, true}}},
        {"mode changed",
         kThree,
         VoiceSplitting::TopDown,
         {{101, 60, 0, false},
          {102, 64, 40, false},
          {103, 67, 0, false},
          {101, 67, 1000, true},
          {102, 60, 1000, true}}},
        {"same layout keeps it", kThree, VoiceSplitting::BottomUp, {{102, 64, 40, false}}},
    };
    for (const Case& c : cases) {
        RouteRuntimeState state;
        for (uint8_t pitch : {60, 64, 67})
            AssignVoices(state, kThree, Note(state, pitch, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
        EXPECT_EQ(state.voiceMemory, (std::vector<uint8_t>{60, 64, 67})) << c.name;
        EXPECT_EQ(state.lastFullVoicingMs, 1000) << c.name;
        const auto sent =
            Flatten(AssignVoices(state, c.voicesAfter, Note(state, 64, 40, false), c.modeAfter, false, 3000, 1001));
        EXPECT_EQ(sent, c.expected) << c.name << ": " << Describe(sent);
    }
}

TEST(VoiceSplitting, OtherModesDoNothing) {
    RouteRuntimeState state;
    EXPECT_TRUE(AssignVoices(state, kTwo, Note(state, 60, 1000, true), VoiceSplitting::None, true, 3000, 1000).empty());
    // A number that matches none of the modes used here is treated like None: no messages, and no
    // note is held.
    EXPECT_TRUE(AssignVoices(state, kTwo, Note(state, 60, 1000, true), static_cast<VoiceSplitting>(3), true, 3000, 1000)
                    .empty());
    EXPECT_TRUE(state.activeVoiceNotes.empty());
    EXPECT_FALSE(state.voicesActive);
}

TEST(VoiceSplitting, NoVoicesSendsNothingAndNoteOffsReachNobody) {
    RouteRuntimeState state;
    const VoiceGroups none;
    EXPECT_TRUE(
        AssignVoices(state, none, Note(state, 60, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000).empty());
    // The note counts as held although there is no voice to play it, so its release still finds it
    // and clears the flag.
    EXPECT_TRUE(state.voicesActive);
    EXPECT_TRUE(
        AssignVoices(state, none, Note(state, 60, 1000, false), VoiceSplitting::BottomUp, false, 3000, 1001).empty());
    EXPECT_FALSE(state.voicesActive);
}

TEST(VoiceSplitting, WaitingNotesAreCappedDroppingTheOldest) {
    RouteRuntimeState state;
    const VoiceGroups one{{101}};
    // Key (0, 0) takes the only voice, so the keys after it wait. The loop starts at 1 so as not
    // to press it again.
    AssignVoices(state, one, Note(state, 0, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000);
    // 1025 more keys (channel, note) that are never released.
    for (int i = 1; i <= 1025; ++i)
        AssignVoices(state, one, Note(state, static_cast<uint8_t>(i % 128), 1000, true, static_cast<uint8_t>(i / 128)),
                     VoiceSplitting::BottomUp, true, 3000, 1000);
    // 1025 waiting keys meet a limit of 1024: the oldest goes, and the list starts with note 2.
    ASSERT_EQ(state.waitingVoiceNotes.size(), 1024u);
    EXPECT_EQ(state.waitingVoiceNotes.front().inputNote, 2);  // key (0, 1) was dropped
    // The last key is i = 1025: channel 1025 / 128 = 8, note 1025 % 128 = 1.
    EXPECT_EQ(state.waitingVoiceNotes.back().inputChannel, 8);
    EXPECT_EQ(state.waitingVoiceNotes.back().inputNote, 1);
    // The dropped key is unknown now: its release goes to every output.
    const auto sent =
        Flatten(AssignVoices(state, one, Note(state, 1, 3, false), VoiceSplitting::BottomUp, false, 3000, 1001));
    EXPECT_EQ(sent, (std::vector<SentVoice>{{101, 1, 3, false}}));
}

// AssignByMemory chooses voices in rising order, at most one note per voice, so that the sum of
// distances between pitches and remembered pitches is smallest. For 65 and 66 against 60, 64, 67,
// voices 1 and 2 cost 1 + 1 = 2, voices 0 and 2 cost 5 + 1 = 6, voices 0 and 1 cost 5 + 2 = 7.
// With equal sums the earlier voices win.
TEST(VoiceSplitting, MinimumDistanceAssignmentKeepsOrderAndBreaksTiesTowardsEarlierVoices) {
    struct Case {
        // Ascending in these cases, and no more of them than there are remembered pitches; a voice
        // is given as the index into memory.
        std::vector<uint8_t> pitches;
        std::vector<uint8_t> memory;
        std::vector<size_t> voices;
    };
    const std::vector<Case> cases{
        {{118, 119}, {0, 10, 70, 120}, {2, 3}},  // 48 + 1; one voice per note
        {{5}, {0, 10}, {0}},                     // 5 either way: the earlier voice
        {{10, 70}, {0, 10, 70, 120}, {1, 2}},
        {{64}, {60, 64, 67}, {1}},
        {{60, 67}, {60, 64, 67}, {0, 2}},
        {{62, 63}, {60, 64, 67}, {0, 1}},              // 2 + 1 beats 2 + 4 and 4 + 4
        {{65, 66}, {60, 64, 67}, {1, 2}},              // 1 + 1
        {{0, 1, 2}, {127, 127, 127, 127}, {0, 1, 2}},  // all ties: the first voices
        {{}, {60, 64}, {}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> voices;
        // In the last case there are no pitches, so the pointer may be null and the count of 0 has
        // to keep it from being read.
        AssignByMemory(c.pitches.data(), c.pitches.size(), c.memory.data(), c.memory.size(), voices);
        // The -1 also makes the conditional an int; a plain uint8_t would be printed as a
        // character.
        EXPECT_EQ(voices, c.voices) << "pitches " << c.pitches.size() << " first "
                                    << (c.pitches.empty() ? -1 : c.pitches[0]);
    }
}

TEST(VoiceSplitting, TakeSoundingVoicesEndsEverySlotAndKeepsTheMemory) {
    RouteRuntimeState state;
    const VoiceGroups voices{{101, 102}, {103}};
    // Top down over two voices: 60 starts on voice 1, 64 takes it and moves 60 to voice 2, and 67
    // waits.
    for (uint8_t pitch : {60, 64, 67})
        AssignVoices(state, voices, Note(state, pitch, 1000, true), VoiceSplitting::TopDown, true, 3000, 1000);
    ASSERT_EQ(state.waitingVoiceNotes.size(), 1u);
    const auto sent = Flatten(TakeSoundingVoices(state));
    // Voice 1 has two outputs, so 64 is ended on both. The waiting 67 is discarded without a
    // message, since it was sent nowhere.
    EXPECT_EQ(sent, (std::vector<SentVoice>{{101, 64, 0, false}, {102, 64, 0, false}, {103, 60, 0, false}}))
        << Describe(sent);
    EXPECT_TRUE(state.activeVoiceNotes.empty());
    EXPECT_TRUE(state.waitingVoiceNotes.empty());
    EXPECT_TRUE(state.voiceSlots.empty());
    EXPECT_FALSE(state.voicesActive);
    EXPECT_EQ(state.voiceMemory, (std::vector<uint8_t>{64, 60}));
    EXPECT_EQ(state.voiceLayoutOutputs, (std::vector<uint64_t>{101, 102, 103}));
    // Runs parallel to voiceLayoutOutputs and gives the voice number of each output, counted from
    // 1: 101 and 102 share voice 1, 103 is voice 2.
    EXPECT_EQ(state.voiceLayoutGroups, (std::vector<uint8_t>{1, 1, 2}));
    EXPECT_EQ(state.voiceLayoutMode, 2);
}

TEST(VoiceSplitting, BufferFormsStartFromAnEmptyBuffer) {
    RouteRuntimeState state;
    std::vector<VoiceOutputNote> buffer(3);  // left over from an earlier message
    AssignVoices(state, kTwo, Note(state, 60, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000, buffer);
    EXPECT_EQ(Flatten(buffer), (std::vector<SentVoice>{{101, 60, 1000, true}}));
    AssignVoices(state, kTwo, Note(state, 62, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000, buffer);
    // Both voices are taken by 60 and 62. The buffer still holds the message for 62 here and has
    // to be emptied even though the call has nothing to send.
    AssignVoices(state, kTwo, Note(state, 64, 1000, true), VoiceSplitting::BottomUp, true, 3000, 1000, buffer);
    EXPECT_TRUE(buffer.empty());  // waits
    buffer.resize(5);
    TakeSoundingVoices(state, buffer);
    EXPECT_EQ(Flatten(buffer), (std::vector<SentVoice>{{101, 60, 0, false}, {102, 62, 0, false}}));
    EXPECT_TRUE(state.waitingVoiceNotes.empty());
}

TEST(VoiceSplitting, GroupsOutputsByVoiceIndex) {
    struct Case {
        const char* name;
        std::vector<uint64_t> outputs;
        std::unordered_map<uint64_t, uint8_t> indices;
        VoiceGroups expected;
    };
    // Voices are ordered by index, and an output without an entry, or with index 0, gets its
    // position counted from 1. In the third case 11 has position 1, 12 position 2 and 13 the
    // explicit 1, which gives {11, 13} and {12}. Unused numbers leave no empty voice: with index
    // 200 for output 11, output 12 keeps 2 and comes first, and the result has two voices.
    const std::vector<Case> cases{
        {"default: one voice per output in list order", {11, 12, 13}, {}, {{11}, {12}, {13}}},
        {"shared index groups, stable within a group",
         {11, 12, 13, 14},
         {{11, 2}, {12, 1}, {13, 2}, {14, 1}},
         {{12, 14}, {11, 13}}},
        {"explicit index 0 means the position", {11, 12, 13}, {{11, 0}, {13, 1}}, {{11, 13}, {12}}},
        {"index above the count", {11, 12}, {{11, 200}}, {{12}, {11}}},
        {"no outputs", {}, {}, {}},
    };
    for (const Case& c : cases) {
        Route route;
        route.outputs = c.outputs;
        route.outputVoiceIndices = c.indices;
        EXPECT_EQ(GroupOutputsByVoice(route), c.expected) << c.name;
        // Five groups are more than any case yields, so surplus groups and old outputs must both
        // disappear.
        VoiceGroups reused{{1, 2, 3}, {4}, {5}, {6}, {7}};
        GroupOutputsByVoice(route, reused);
        EXPECT_EQ(reused, c.expected) << c.name << " (reused buffer)";
    }
}

TEST(VoiceSplitting, MakesNoteMessages) {
    struct Case {
        const char* name;
        bool midi2;
        uint8_t channel;
        uint8_t note;
        uint16_t velocity;
        uint16_t releaseVelocity;
        bool on;
        UmpWords expected;
    };
    // MIDI 1.0 has 7 bits for velocity, so the 16-bit value is scaled with rounding; for the
    // note-off, 16384 gives (2080768 + 32767) / 65535 = 32 = 0x20. MIDI 2.0 puts the 16 bits
    // unscaled in the upper half of word 1, taking the release velocity when the message is a
    // note-off.
    const std::vector<Case> cases{
        // (v * 127 + 32767) / 65535: 65535 -> 127, 32768 -> 64, 259 -> 1, 258 -> 0
        {"MIDI 1.0 note-on full velocity", false, 0, 60, 65535, 0, true, {0x20903C7Fu, 0, 0, 0}},
        {"MIDI 1.0 note-on half velocity, channel 5", false, 5, 61, 32768, 0, true, {0x20953D40u, 0, 0, 0}},
        {"MIDI 1.0 smallest velocity giving 1", false, 0, 0, 259, 0, true, {0x20900001u, 0, 0, 0}},
        {"MIDI 1.0 velocity rounding to 0", false, 0, 0, 258, 0, true, {0x20900000u, 0, 0, 0}},
        {"MIDI 1.0 note-off uses the release velocity", false, 15, 127, 65535, 16384, false, {0x208F7F20u, 0, 0, 0}},
        {"MIDI 2.0 note-on", true, 2, 64, 0x1234, 0, true, {0x40924000u, 0x12340000u, 0, 0}},
        {"MIDI 2.0 note-off", true, 0, 64, 0x1234, 0xFFFF, false, {0x40804000u, 0xFFFF0000u, 0, 0}},
    };
    for (const Case& c : cases) {
        VoiceNote note;
        note.midi2 = c.midi2;
        note.channel = c.channel;
        note.note = c.note;
        note.inputChannel = 9;  // the played values count, not the input ones
        note.inputNote = 1;
        note.velocity = c.velocity;
        note.releaseVelocity = c.releaseVelocity;
        EXPECT_EQ(MakeNoteMessage(note, c.on), c.expected) << c.name;
        EXPECT_EQ(NoteMessageWordCount(note), c.midi2 ? 2u : 1u) << c.name;
    }
}

TEST(VoiceSplitting, BuildsTheIncomingNote) {
    struct Case {
        const char* name;
        UmpWords words;
        bool noteOn;
        uint64_t order;
        uint8_t channel;
        uint8_t note;
        uint16_t velocity;
        uint16_t releaseVelocity;
        bool midi2;
    };
    // MIDI 1.0 velocity to 16 bits: (v * 65535 + 63) / 127: 127 -> 65535, 64 -> 33026, 1 -> 516.
    const std::vector<Case> cases{
        {"MIDI 1.0 note-on", {0x20933C7Fu, 0, 0, 0}, true, 5, 3, 60, 65535, 0, false},
        {"MIDI 1.0 note-on velocity 64", {0x20903C40u, 0, 0, 0}, true, 5, 0, 60, 33026, 0, false},
        {"MIDI 1.0 note-on velocity 0 is a release", {0x20903C00u, 0, 0, 0}, false, 0, 0, 60, 0, 0, false},
        {"MIDI 1.0 note-off", {0x20803C01u, 0, 0, 0}, false, 0, 0, 60, 516, 516, false},
        {"MIDI 2.0 note-on", {0x409F4500u, 0x00010000u, 0, 0}, true, 5, 15, 69, 1, 0, true},
        {"MIDI 2.0 note-on velocity 0 is a release", {0x40904500u, 0x0000FFFFu, 0, 0}, false, 0, 0, 69, 0, 0, true},
        {"MIDI 2.0 note-off", {0x40814500u, 0xABCD0000u, 0, 0}, false, 0, 1, 69, 0xABCD, 0xABCD, true},
    };
    for (const Case& c : cases) {
        RouteRuntimeState state;
        state.noteOrderCounter = 5;
        const IncomingVoiceNote incoming = MakeIncomingVoiceNote(state, 42, c.words);
        EXPECT_EQ(incoming.noteOn, c.noteOn) << c.name;
        EXPECT_EQ(incoming.note.order, c.order) << c.name;
        EXPECT_EQ(state.noteOrderCounter, c.noteOn ? 6u : 5u) << c.name;
        EXPECT_EQ(incoming.note.inputPortId, 42u) << c.name;
        EXPECT_EQ(incoming.note.inputChannel, c.channel) << c.name;
        EXPECT_EQ(incoming.note.channel, c.channel) << c.name;
        EXPECT_EQ(incoming.note.inputNote, c.note) << c.name;
        EXPECT_EQ(incoming.note.note, c.note) << c.name;
        EXPECT_EQ(incoming.note.velocity, c.velocity) << c.name;
        EXPECT_EQ(incoming.note.releaseVelocity, c.releaseVelocity) << c.name;
        EXPECT_EQ(incoming.note.midi2, c.midi2) << c.name;
    }
}

TEST(VoiceSplitting, MemoryTimeIsClampedToTenSeconds) {
    // The setting is a process-wide atomic; it is put back at the end so that tests run later see
    // the value they would have had.
    const uint32_t saved = VoiceMemoryResetMs.load();
    for (auto [word, expected] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0, 0}, {3000, 3000}, {10000, 10000}, {10001, 10000}, {0xFFFFFFFFu, 10000}}) {
        // Stored without a check: the limit applies when the value is read, so 10001 and
        // 0xFFFFFFFF both come back as 10000.
        VoiceMemoryResetMs.store(word);
        EXPECT_EQ(VoiceMemoryTimeMs(), expected) << word;
    }
    VoiceMemoryResetMs.store(saved);
}

}  // namespace
