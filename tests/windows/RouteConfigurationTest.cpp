/*
 * Checks the helper functions behind the route configuration window by calling them directly, with
 * no ImGui frame running. The choice builders take a route and a port list and return captions,
 * icons and popup items, so each test feeds them usable, disabled, unavailable and unknown ports
 * and compares the results. The edit tests go the other way: they describe a change as a small
 * edit value, hand it to the route and read the resulting order back. Expected texts that depend
 * on the language go through the same translation lookup as the code under test.
 */
#include "windows/RouteConfiguration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/locale/Localisation.h"
#include "ui/NoteNames.h"
#include "tests/windows/WindowTestPorts.h"

namespace {}  // namespace

// Pins every default the later trigger tests build on. An output of kNoId stands for every output,
// as the output choice test shows with its "all" caption.
TEST(RouteTriggers, NewTriggerIsANoteC3ToEveryOutputOnPresetLoad) {
    std::vector<RouteTrigger> triggers;
    AppendDefaultTrigger(triggers);
    ASSERT_EQ(triggers.size(), 1u);
    const RouteTrigger& t = triggers[0];
    EXPECT_EQ(t.when, 0);
    EXPECT_EQ(t.message, 0);
    EXPECT_EQ(t.outputPortId, kNoId);
    // Compared through the note name table, so the check follows the octave naming used there and
    // not a fixed note number.
    EXPECT_STREQ(GetNoteNames()[t.note], "C3");
    EXPECT_EQ(t.velocity, 100);
    EXPECT_EQ(t.controller, 1);
    EXPECT_EQ(t.value, 127);
    EXPECT_EQ(t.program, 0);
}

// A trigger can point at a port that is no longer offered. The button then shows the missing text
// with "?", but the stale port is not added to the list.
TEST(RouteTriggers, OutputChoiceNamesThePortOrMarksItMissing) {
    const PortList ports = {MakePort(1, PortDirection::Output), MakePort(2, PortDirection::Output),
                            MakePort(3, PortDirection::Output, true, false)};
    Route route;
    route.outputs = {3, 1, 2};  // 3 is disabled: not offered
    struct Case {
        uint64_t output;
        std::string label, icon;
    };
    for (const Case& c : std::vector<Case>{{kNoId, Tr("trigger.output.all"), Tr("trigger.output.all")},
                                           {2, "port 2", "2"},
                                           {3, Tr("ports.missing"), "?"},
                                           {99, Tr("ports.missing"), "?"}}) {
        RouteTrigger trigger;
        trigger.outputPortId = c.output;
        const TriggerOutputChoice choice = MakeTriggerOutputChoice(route, ports, trigger);
        // Three items in each case: the "all outputs" entry, then ports 1 and 2. The count stays
        // the same when the trigger refers to 3 or 99.
        ASSERT_EQ(choice.items.size(), 3u);
        EXPECT_EQ(choice.items[0].value, kNoId);
        EXPECT_EQ(choice.label, c.label) << c.output;
        EXPECT_EQ(choice.iconText, c.icon) << c.output;
    }
}

// Without a clock input the internal tempo is shown, and 19 and 301 fall outside its accepted
// range. With a clock input the measured beat length in milliseconds counts: 60000 / 500 gives
// 120. A beat of 0 must not divide by zero and shows 999, and 70000, which is less than one beat a
// minute, shows 1 and not 0.
TEST(RouteClock, BpmTextFromTheInternalOrTheMeasuredBeat) {
    struct Case {
        uint64_t clock;
        uint16_t internal;
        bool measured;
        uint64_t beat;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{{kNoId, 120, false, 0, "120 bpm."},
                                           {kNoId, 19, false, 0, "-- bpm."},
                                           {kNoId, 301, false, 0, "-- bpm."},
                                           {7, 120, true, 500, "120 bpm."},
                                           {7, 120, true, 0, "999 bpm."},
                                           {7, 120, true, 70'000, "1 bpm."},
                                           {7, 120, false, 500, "-- bpm."}})
        EXPECT_EQ(ClockBpmText(c.clock, c.internal, c.measured, c.beat), c.text) << c.internal << " " << c.beat;
}

// A chosen port that exists but cannot serve as a clock input keeps its own name and is flagged:
// port 2 is unavailable and port 3 is an output. An id with no port at all, such as 99, has no
// name to keep and gets the general missing text.
TEST(RouteClock, InputChoiceKeepsTheNameOfAnUnusablePort) {
    const PortList ports = {MakePort(1, PortDirection::Input), MakePort(2, PortDirection::Input, false),
                            MakePort(3, PortDirection::Output)};
    struct Case {
        uint64_t clock;
        std::string caption;
        bool missing;
    };
    for (const Case& c : std::vector<Case>{{kNoId, Tr("routing.no_clock_input"), false},
                                           {1, "port 1", false},
                                           {2, "port 2", true},
                                           {3, "port 3", true},
                                           {99, Tr("ports.missing"), true}}) {
        Route route;
        route.clockInputPortId = c.clock;
        const ClockInputChoice choice = MakeClockInputChoice(route, ports);
        EXPECT_EQ(choice.caption, c.caption) << c.clock;
        EXPECT_EQ(choice.missing, c.missing) << c.clock;
        ASSERT_EQ(choice.items.size(), 2u);  // none and the usable input
        EXPECT_EQ(choice.items[1].value, 1u);
    }
}

TEST(RouteProcessors, SourceItemsOncePerPortAndMissingPortsNamed) {
    const PortList ports = {MakePort(1, PortDirection::Input)};
    // Starts with one entry already in the list, because the function appends and must leave what
    // is there at index 0.
    std::vector<FilteredPopupItem> items(1);
    items[0].value = kNoId;
    AppendPortPickerItems(items, {1, 42, 1}, ports, "i", ImVec4(0, 1, 0, 1));
    // Port 1 was added by the first call, so this one adds nothing and the entry keeps its first
    // icon, "i". Duplicates are therefore matched against the whole list and not just the ids of
    // one call: 1 existing entry plus ports 1 and 42 makes 3.
    AppendPortPickerItems(items, {1}, ports, "o", ImVec4(0, 0, 1, 1));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].label, "port 1");
    EXPECT_EQ(items[1].icon, "i");
    EXPECT_EQ(items[2].label, Tr("ports.missing"));
    EXPECT_EQ(items[2].value, 42u);
}

// Processor edits find their target by id, while trigger edits use the index in the second field.
// An edit whose target is gone or cannot move must leave the route as it is. Removing a processor
// returns its id, so the caller learns which one went.
TEST(RouteItemEdit, ListChangesAreCarriedOutByIdAfterTheRows) {
    Route route;
    route.processors.resize(3);
    const uint64_t a = route.processors[0].uniqueId;
    const uint64_t b = route.processors[1].uniqueId;
    const uint64_t c = route.processors[2].uniqueId;
    // Reads the route through a reference, so each call gives the order at that moment.
    auto ids = [&route] {
        std::vector<uint64_t> out;
        for (const auto& processor : route.processors) out.push_back(processor.uniqueId);
        return out;
    };
    // The first processor cannot move up and, below, the last cannot move down; neither wraps
    // round to the other end.
    EXPECT_FALSE(ApplyRouteItemEdit(route, {RouteItemEditKind::MoveProcessorUp, 0, a}));
    EXPECT_EQ(ids(), (std::vector<uint64_t>{a, b, c}));
    (void)ApplyRouteItemEdit(route, {RouteItemEditKind::MoveProcessorDown, 0, c});
    EXPECT_EQ(ids(), (std::vector<uint64_t>{a, b, c}));
    (void)ApplyRouteItemEdit(route, {RouteItemEditKind::MoveProcessorDown, 0, a});
    EXPECT_EQ(ids(), (std::vector<uint64_t>{b, a, c}));
    EXPECT_EQ(ApplyRouteItemEdit(route, {RouteItemEditKind::RemoveProcessor, 0, a}), a);
    EXPECT_EQ(ids(), (std::vector<uint64_t>{b, c}));
    EXPECT_FALSE(ApplyRouteItemEdit(route, {RouteItemEditKind::RemoveProcessor, 0, a}));  // gone already

    AppendDefaultTrigger(route.triggers);
    AppendDefaultTrigger(route.triggers);
    // Two default triggers are alike, so the second gets another note to show which of them
    // survives the removal of index 0.
    route.triggers[1].note = 61;
    (void)ApplyRouteItemEdit(route, {RouteItemEditKind::RemoveTrigger, 0, kNoId});
    ASSERT_EQ(route.triggers.size(), 1u);
    EXPECT_EQ(route.triggers[0].note, 61);
    (void)ApplyRouteItemEdit(route, {RouteItemEditKind::RemoveTrigger, 5, kNoId});  // out of range
    EXPECT_EQ(route.triggers.size(), 1u);
}
