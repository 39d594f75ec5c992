/*
 * Checks how a route's ports are judged and shown in the path view: which edges light up, how
 * mutes toggle and how activity fades. A port first has to be usable on its side, then the two
 * sides are combined, because an edge is lit only if events can get all the way through. Activity
 * times are collected in anchor order and then turned into a glow between 0 and 1. The functions
 * get routes, port lists and times as arguments, so no window is drawn here.
 */
#include "windows/RoutePorts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/locale/Localisation.h"
#include "tests/windows/WindowTestPorts.h"

namespace {

// Positions stay at zero because these tests look only at the ids and their order.
std::vector<RoutePortAnchor> Anchors(const std::vector<uint64_t>& ids) {
    std::vector<RoutePortAnchor> anchors;
    for (const uint64_t id : ids) anchors.push_back({id, 0.0f, 0.0f});
    return anchors;
}

// Lit state of every input edge, every output edge and the hub, as the path view draws them.
struct Lit {
    // Flags follow the order of the route's inputs and outputs, so an expected value is read by
    // position.
    std::vector<bool> inputs;
    std::vector<bool> outputs;
    bool hub = false;
    bool operator==(const Lit&) const = default;
};

// The sides have to be computed first, since each port's state depends on whether the opposite
// side can pass events too. The hub is lit only when both sides are.
Lit PathLit(const Route& route, const PortList& ports) {
    const std::vector<RoutePortAnchor> in = Anchors(route.inputs);
    const std::vector<RoutePortAnchor> out = Anchors(route.outputs);
    const RoutePathSides sides = ComputeRoutePathSides(route, ports, in, out);
    Lit lit;
    for (const uint64_t id : route.inputs) lit.inputs.push_back(RoutePathPortActive(route, ports, sides, id, true));
    for (const uint64_t id : route.outputs) lit.outputs.push_back(RoutePathPortActive(route, ports, sides, id, false));
    lit.hub = sides.input && sides.output;
    return lit;
}

}  // namespace

// Ports 1 to 4 are usable, 5 is unavailable and 6 is disabled. Port 2 is bidirectional and serves
// as an input here.
TEST(RoutePathView, LightsOnlyWhereEventsCanFlow) {
    const PortList ports = {MakePort(1, PortDirection::Input),        MakePort(2, PortDirection::Bidirectional),
                            MakePort(3, PortDirection::Output),       MakePort(4, PortDirection::Output),
                            MakePort(5, PortDirection::Input, false), MakePort(6, PortDirection::Output, true, false)};
    Route base;
    base.inputs = {1, 2};
    base.outputs = {3, 4};
    struct Case {
        const char* what;
        Route route;
        Lit expected;
    };
    std::vector<Case> cases;
    cases.push_back({"all usable", base, {{true, true}, {true, true}, true}});
    Route disabled = base;
    disabled.enabled = false;
    cases.push_back({"disabled route", disabled, {{false, false}, {false, false}, false}});
    // Muting one of two outputs darkens that edge alone, because port 4 still gives the events a
    // way out.
    Route oneOutputMuted = base;
    oneOutputMuted.mutedOutputs = {3};
    cases.push_back({"one output muted", oneOutputMuted, {{true, true}, {false, true}, true}});
    // With its single output muted the route leads nowhere, so the inputs and the hub go dark
    // although both inputs are usable.
    Route onlyOutputMuted = base;
    onlyOutputMuted.outputs = {3};
    onlyOutputMuted.mutedOutputs = {3};
    cases.push_back({"only output muted", onlyOutputMuted, {{false, false}, {false}, false}});
    // A bad port darkens its own edge without affecting its neighbours. Of the inputs only 1
    // passes, as 5 is unavailable and 99 unknown; of the outputs only 3 passes, as 6 is disabled
    // and 1 is an input.
    Route badPorts = base;
    badPorts.inputs = {1, 5, 99};
    badPorts.outputs = {6, 3, 1};
    cases.push_back({"unavailable, missing, disabled and wrong-direction ports",
                     badPorts,
                     {{true, false, false}, {false, true, false}, true}});
    for (const Case& c : cases) EXPECT_TRUE(PathLit(c.route, ports) == c.expected) << c.what;
}

// A mute is appended at the end of its side's list and taken out again by the second toggle,
// leaving the other entries in place. The lists of the two sides are separate, so toggling output
// 7 leaves the input mutes alone.
TEST(RoutePathView, ClickingANodeTwiceRestoresItsMute) {
    Route route;
    route.inputs = {1, 2};
    route.mutedInputs = {2};
    ToggleRoutePortMute(route, 1, true);
    EXPECT_EQ(route.mutedInputs, (std::vector<uint64_t>{2, 1}));
    ToggleRoutePortMute(route, 1, true);
    EXPECT_EQ(route.mutedInputs, (std::vector<uint64_t>{2}));
    ToggleRoutePortMute(route, 7, false);
    EXPECT_EQ(route.mutedOutputs, (std::vector<uint64_t>{7}));
    EXPECT_EQ(route.mutedInputs, (std::vector<uint64_t>{2}));
}

// The glow falls linearly over 500 ms: 250 ms after the activity it is 1 - 250 / 500 = 0.5. An
// activity time of 0 means never active. A time later than now gives no glow; with unsigned times
// the bare difference 10000 - 10001 would wrap to a huge number.
TEST(RoutePathView, GlowFadesOutOverHalfASecond) {
    struct Case {
        uint64_t now, activity;
        float glow;
    };
    for (const Case& c : std::vector<Case>{{10'000, 0, 0.0f},
                                           {10'000, 10'000, 1.0f},
                                           {10'250, 10'000, 0.5f},
                                           {10'500, 10'000, 0.0f},
                                           {20'000, 10'000, 0.0f},
                                           {10'000, 10'001, 0.0f}})
        EXPECT_NEAR(RoutePathGlow(c.now, c.activity), c.glow, 1e-6f) << c.now << " " << c.activity;
}

// The result has one entry per anchor, in anchor order and not in map order. Port 2 has no
// recorded activity and gets 0, which the glow treats as never active.
TEST(RoutePathView, ActivityTimesFollowTheAnchors) {
    const std::unordered_map<uint64_t, uint64_t> activity = {{1, 100}, {3, 300}};
    EXPECT_EQ(CollectPortActivityTimes(Anchors({3, 2, 1}), activity), (std::vector<uint64_t>{300, 0, 100}));
}

// A bidirectional port counts on both sides, an undetermined one on neither. An unknown id is
// simply unusable.
TEST(RoutePorts, UsableOnSideNeedsAvailableEnabledAndTheSidesDirection) {
    const PortList ports = {MakePort(1, PortDirection::Input), MakePort(2, PortDirection::Bidirectional),
                            MakePort(3, PortDirection::Output), MakePort(4, PortDirection::Undetermined),
                            MakePort(5, PortDirection::Input, false)};
    struct Case {
        uint64_t id;
        bool input, output;
    };
    for (const Case& c : std::vector<Case>{{1, true, false},
                                           {2, true, true},
                                           {3, false, true},
                                           {4, false, false},
                                           {5, false, false},
                                           {99, false, false}}) {
        EXPECT_EQ(PortUsableOnSide(ports, c.id, true), c.input) << c.id;
        EXPECT_EQ(PortUsableOnSide(ports, c.id, false), c.output) << c.id;
    }
}

// The expected text is built from the translated format, so the check holds in whichever language
// is loaded.
TEST(RoutePorts, VoiceIndexTextUsesTheLanguagesFormat) {
    char expected[128];
    std::snprintf(expected, sizeof expected, Tr("routing.output_voice_index_format"), 3);
    EXPECT_EQ(FormatOutputVoiceIndex(3), expected);
}
