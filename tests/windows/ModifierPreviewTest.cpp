/*
 * Checks which modifiers a preview runs a note through, and what preview windows remember. The
 * path test gives BuildModifierPreviewPath a route, an edited chain and sent notes, then flattens
 * the result through Describe; ids differ between chains, so their order shows which chains were
 * joined. The window test draws several previews in the same frames and inspects the shared
 * PreviewDisplayTypes, keyed by window id.
 */
#include "windows/ModifierPreview.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/InputFrames.h"
#include "windows/CurveEditor.h"

namespace {

using Korvane::Modifier;

Modifier Numbered(uint64_t id, bool active = true) {
    Modifier m;
    m.uniqueId = id;
    m.active = active;
    return m;
}

VisualizerNoteEvent Sent(uint64_t route, uint64_t output, uint64_t input, uint8_t sourceNote) {
    VisualizerNoteEvent e;
    e.routed = true;
    e.noteOn = true;
    e.routeId = route;
    e.portId = output;
    e.inputPortId = input;
    e.inputNote = sourceNote;
    return e;
}

struct Expected {
    std::vector<uint64_t> ids;
    std::vector<bool> active;
};

Expected Describe(const std::vector<Modifier>& chain) {
    Expected e;
    for (const Modifier& m : chain) {
        e.ids.push_back(m.uniqueId);
        e.active.push_back(m.active);
    }
    return e;
}

TEST(ModifierPreviewPath, ChainsAlongTheEventsWay) {
    // Inputs 10 and 11 with chains {1} and {2}; the route's chain {3, 4 (off)}; the edited chain {9}.
    Route route;
    route.uniqueId = 100;
    route.inputs = {10, 11};
    route.inputModifiers[10] = {Numbered(1)};
    route.inputModifiers[11] = {Numbered(2)};
    route.modifiers = {Numbered(3), Numbered(4, false)};
    Route inactive = route;
    inactive.modifiersActive = false;
    Route bare = route;
    bare.inputs.clear();
    const std::vector<Modifier> edited = {Numbered(9)};
    // The newest event is last. For route 100 that is note 54, which names no input. For output 20
    // the third event belongs to route 200, so the first one, note 48 from input 11, is picked.
    const std::vector<VisualizerNoteEvent> notes = {Sent(100, 20, 11, 48), Sent(100, 21, 10, 50), Sent(200, 20, 10, 52),
                                                    Sent(100, 21, kNoId, 54)};
    const std::vector<VisualizerNoteEvent> none;
    struct Case {
        const char* name;
        const Route* route;
        int mode;
        uint64_t port;
        const std::vector<VisualizerNoteEvent>* notes;
        std::vector<uint64_t> ids;
        std::vector<bool> active;
        uint8_t note;
        uint64_t source;
    };
    // Mode 0 gives the edited chain alone, 1 the input's chain and then the route's, 2 appends the
    // edited chain to those. Note 255 stands for none, even for input 11, which has an event. When
    // no event names an input, the route's first one, 10, is used. Switching the route's chain off
    // keeps 3 and 4 in the list but marks them inactive.
    const std::vector<Case> cases = {
        {"input port: its chain only", &route, 0, 11, &notes, {9}, {true}, 255, 11},
        {"route, no events: first input", &route, 1, kNoId, &none, {1, 3, 4}, {true, true, false}, 255, 10},
        {"route: newest event without a source port", &route, 1, kNoId, &notes, {1, 3, 4}, {true, true, false}, 54, 10},
        {"route chain switched off", &inactive, 1, kNoId, &none, {1, 3, 4}, {true, false, false}, 255, 10},
        {"output: newest event to that output", &route, 2, 20, &notes, {2, 3, 4, 9}, {true, true, false, true}, 48, 11},
        {"output without events or inputs", &bare, 2, 20, &none, {3, 4, 9}, {true, false, true}, 255, kNoId},
    };
    for (const Case& c : cases) {
        const ModifierPreviewPath path = BuildModifierPreviewPath(*c.route, edited, c.mode, c.port, *c.notes);
        const Expected got = Describe(path.chain);
        EXPECT_EQ(got.ids, c.ids) << c.name;
        EXPECT_EQ(got.active, c.active) << c.name;
        EXPECT_EQ(path.note, c.note) << c.name;
        EXPECT_EQ(path.sourcePortId, c.source) << c.name;
    }
    // The preview works on copies.
    EXPECT_TRUE(route.modifiers[0].active);
    EXPECT_TRUE(inactive.modifiers[0].active);
}

TEST(ModifierPreviewWindow, EachPreviewKeepsItsOwnMessageTypeAndDrawsOnlyWhileShown) {
    InputFrames frames;
    PreviewDisplayTypes.clear();
    Route route;
    route.modifiers = {Numbered(3)};
    bool shown = true;
    bool hidden = false;
    for (int i = 0; i < 3; ++i) {
        frames.Frame(ImVec2(0, 0), false);
        DrawModifierPreviewWindow(route, "route_a", route.modifiers, shown, 1, kNoId);
        DrawModifierPreviewWindow(route, "port_b", {}, shown, 2, 42);
        DrawModifierPreviewWindow(route, "hidden", {}, hidden, 0, 42);
        EndCurvePlotFrame();
    }
    EXPECT_TRUE(shown);
    // The hidden preview was called in the same three frames but left no entry.
    ASSERT_EQ(PreviewDisplayTypes.size(), 2u);
    PreviewDisplayTypes["route_a"] = 2;
    frames.Frame(ImVec2(0, 0), false);
    DrawModifierPreviewWindow(route, "port_b", {}, shown, 2, 42);
    // Only port_b is drawn in this frame, so route_a's 2 must neither reach it nor be reset.
    EXPECT_EQ(PreviewDisplayTypes["port_b"], 0);
    EXPECT_EQ(PreviewDisplayTypes["route_a"], 2);
}

}  // namespace
