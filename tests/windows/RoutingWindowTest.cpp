/*
 * Checks the routing window's logic mostly through functions that work on routes, port lists and
 * times passed to them: list edits, renaming, filtering, warnings and the activity colour. Edits
 * carry a route id and are looked up when applied, so they stay valid after the order has changed.
 * The unsaved marks and the focus test use the program's global state instead; there the order of
 * steps matters, since hashes are saved, frames recorded and histories chosen along the way.
 */
#include "windows/RoutingWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/runtime/RoutesHistory.h"
#include "formats/EditorState.h"
#include "services/locale/FormattedText.h"
#include "services/locale/Localisation.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/VstInstances.h"

namespace {

// Colours come out of float interpolation, so the channels are compared with a small tolerance.
bool SameColour(const ImVec4& a, const ImVec4& b) {
    return std::abs(a.x - b.x) < 1e-5f && std::abs(a.y - b.y) < 1e-5f && std::abs(a.z - b.z) < 1e-5f &&
           std::abs(a.w - b.w) < 1e-5f;
}

Route NamedRoute(const std::string& name) {
    Route route;
    route.name = name;
    return route;
}

std::vector<std::string> Names(const RouteList& routes) {
    std::vector<std::string> names;
    for (const Route& route : routes) names.push_back(route.name);
    return names;
}

// Ports are created enabled, leaving availability and direction as the differences between them.
Port MakePort(uint64_t id, bool available, PortDirection direction = PortDirection::Input) {
    Port port;
    port.uniqueId = id;
    port.available = available;
    port.enabled = true;
    port.direction = direction;
    return port;
}

}  // namespace

// The colour moves linearly from success to error with the time since the last activity. A time of
// 0 means never active and gives error at once, while a time ahead of now counts as just now. A
// duration of 0 is taken as 1, which avoids a division by zero, so one tick later the fade is
// complete.
TEST(ActivityFadeColor, FadesFromSuccessToErrorOverTheDuration) {
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    const ImVec4 success = ThemePalette[Success];
    const ImVec4 error = ThemePalette[Error];
    // The expected midpoint, alpha included: 250 of 500 elapsed is half way.
    const ImVec4 half(success.x + (error.x - success.x) / 2, success.y + (error.y - success.y) / 2,
                      success.z + (error.z - success.z) / 2, success.w + (error.w - success.w) / 2);
    struct Case {
        const char* what;
        uint64_t last, duration, now;
        ImVec4 expected;
    };
    for (const Case& c : std::vector<Case>{
             {"never active", 0, 500, 10'000, error},
             {"just now", 10'000, 500, 10'000, success},
             {"half way", 10'000, 500, 10'250, half},
             {"long ago", 10'000, 500, 20'000, error},
             {"in the future", 10'500, 500, 10'000, success},
             {"zero duration counts as one", 10'000, 0, 10'001, error},
         })
        EXPECT_TRUE(SameColour(ActivityFadeColor(c.last, c.duration, c.now), c.expected)) << c.what;
}

// The copy goes directly behind the original, here from index 1 to index 2. The route and the
// modifiers in all three places get new ids, so that later lookups by id do not hit the original,
// while the processors keep theirs.
TEST(RouteListEdit, DuplicateInsertsACopyWithNewIdsAfterTheOriginal) {
    Route source = NamedRoute("Keys");
    source.modifiers.resize(2);
    source.inputModifiers[7].resize(1);
    source.outputModifiers[8].resize(1);
    source.processors.resize(1);
    // The list holds a copy of the source with the same id, so the local one stays unchanged for
    // the comparisons below.
    RouteList routes = {NamedRoute("First"), source, NamedRoute("Last")};

    ASSERT_TRUE(ApplyRouteListEdit(routes, {RouteListEditKind::Duplicate, source.uniqueId}));
    ASSERT_EQ(routes.size(), 4u);
    const Route& copy = routes[2];
    EXPECT_EQ(copy.name, TrFormat("routing.duplicate_name", std::string("Keys")));
    EXPECT_NE(copy.uniqueId, source.uniqueId);
    EXPECT_NE(copy.modifiers[0].uniqueId, source.modifiers[0].uniqueId);
    EXPECT_NE(copy.modifiers[1].uniqueId, source.modifiers[1].uniqueId);
    // Looking up with at() also proves that the port key came along, since a key not in the map
    // would throw.
    EXPECT_NE(copy.inputModifiers.at(7)[0].uniqueId, source.inputModifiers.at(7)[0].uniqueId);
    EXPECT_NE(copy.outputModifiers.at(8)[0].uniqueId, source.outputModifiers.at(8)[0].uniqueId);
    EXPECT_EQ(copy.processors[0].uniqueId, source.processors[0].uniqueId);
    EXPECT_EQ(routes[3].name, "Last");
}

// The steps run in sequence on one list: A B C becomes B A C, then B C A, then B A. The result
// says whether anything changed, and it is false at the ends of the list, for an id that is gone
// and for an edit of kind None.
TEST(RouteListEdit, RemoveAndMoveFindTheRouteByIdWhenCarriedOut) {
    RouteList routes = {NamedRoute("A"), NamedRoute("B"), NamedRoute("C")};
    // Ids are taken before the first step because positions stop identifying a route once the list
    // is reordered.
    const uint64_t a = routes[0].uniqueId;
    const uint64_t c = routes[2].uniqueId;
    struct Case {
        RouteListEdit edit;
        bool changed;
        std::vector<std::string> names;
    };
    for (const Case& step : std::vector<Case>{
             {{RouteListEditKind::MoveUp, a}, false, {"A", "B", "C"}},
             {{RouteListEditKind::MoveDown, c}, false, {"A", "B", "C"}},
             {{RouteListEditKind::MoveDown, a}, true, {"B", "A", "C"}},
             {{RouteListEditKind::MoveUp, c}, true, {"B", "C", "A"}},
             {{RouteListEditKind::Remove, c}, true, {"B", "A"}},
             {{RouteListEditKind::Remove, c}, false, {"B", "A"}},  // already gone: nothing happens
             {{RouteListEditKind::None, a}, false, {"B", "A"}},
         }) {
        EXPECT_EQ(ApplyRouteListEdit(routes, step.edit), step.changed);
        EXPECT_EQ(Names(routes), step.names);
    }
}

// The unsaved marks through list edits and the undo history: a route shows "*" until saved, the
// window while the configuration differs from the saved one; undo and redo bring both back.
TEST(RouteListEdit, UnsavedMarksFollowEditsUndoAndRedo) {
    const ProgramStateGuard state;
    Routes = {NamedRoute("A"), NamedRoute("B")};
    EXPECT_TRUE(RouteUnsaved(Routes[0], SavedRouteHashes));  // never saved
    // Passing true also records the hash of each route as saved, which is why the same route stops
    // being unsaved on the next line.
    LastSavedConfigurationHash = ComputeConfigurationHash(true);
    EXPECT_FALSE(RouteUnsaved(Routes[0], SavedRouteHashes));

    // Each call moves the clock on and runs one publish step, which returns the current
    // configuration hash. After each list edit it is called twice, so that the change has been
    // recorded as an undo step before the next edit or undo.
    uint64_t now = 1'000;
    auto frame = [&now] {
        now += 1'100;
        return PublishAndRecordRoutes(now);
    };
    EXPECT_EQ(frame(), LastSavedConfigurationHash);

    ASSERT_TRUE(ApplyRouteListEdit(Routes, {RouteListEditKind::Duplicate, Routes[0].uniqueId}));
    frame();
    EXPECT_NE(frame(), LastSavedConfigurationHash);  // recorded as an undo step
    EXPECT_TRUE(RouteUnsaved(Routes[1], SavedRouteHashes));
    EXPECT_FALSE(RouteUnsaved(Routes[0], SavedRouteHashes));

    // Index 2 is the original "B", pushed back by the copy. The history now holds two steps: the
    // duplicate and this removal.
    ASSERT_TRUE(ApplyRouteListEdit(Routes, {RouteListEditKind::Remove, Routes[2].uniqueId}));
    frame();
    frame();
    EXPECT_EQ(Names(Routes).size(), 2u);

    // The first undo brings "B" back and gives three routes, which still differ from the saved
    // state. The second takes the copy out again.
    UndoRoutes(now);
    EXPECT_EQ(Routes.size(), 3u);
    EXPECT_NE(frame(), LastSavedConfigurationHash);
    UndoRoutes(now);
    EXPECT_EQ(Names(Routes), (std::vector<std::string>{"A", "B"}));
    // The marks come from comparing hashes, so returning to the saved content clears them without
    // another save.
    EXPECT_EQ(frame(), LastSavedConfigurationHash);
    for (const Route& route : Routes) EXPECT_FALSE(RouteUnsaved(route, SavedRouteHashes)) << route.name;

    // One redo repeats just the duplication: three routes, with the copy at index 1 unsaved again.
    RedoRoutes();
    EXPECT_EQ(Routes.size(), 3u);
    EXPECT_TRUE(RouteUnsaved(Routes[1], SavedRouteHashes));
    EXPECT_NE(frame(), LastSavedConfigurationHash);
}

// The field's text reaches the route only after an edit, when the field is left or Enter is
// pressed. Escape discards the edit even though the field is deactivated in the same frame. An
// empty text is a valid edit and clears the name.
TEST(RouteRename, LeavingTheFieldCommitsOnlyAnEdit) {
    // A long name of multi-byte characters: opening and leaving the field must not touch it.
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xc3\xa9";  // 200 bytes of "é"
    struct Case {
        const char* what;
        const char* typed;  // null: not edited
        bool escape, enter, deactivated;
        std::string expected;
        bool renaming;
    };
    for (const Case& c : std::vector<Case>{
             {"opened and left", nullptr, false, false, true, longName, false},
             {"still editing", "x", false, false, false, longName, true},
             {"edited and left", "Bass", false, false, true, "Bass", false},
             {"Enter without edit", nullptr, false, true, true, longName, false},
             {"Enter after edit", "Lead", false, true, true, "Lead", false},
             {"Escape after edit", "Lead", true, false, true, longName, false},
             {"edited to empty", "", false, false, true, "", false},
         }) {
        Route route = NamedRoute(longName);
        RouteRenameState state;
        StartRouteRename(state, route);
        EXPECT_EQ(state.text, longName) << c.what;  // the whole name, never cut
        // Does by hand what the text field would do, setting both the text and the edited flag,
        // since no ImGui frame runs here.
        if (c.typed != nullptr) {
            state.text = c.typed;
            state.edited = true;
        }
        (void)FinishRouteRename(state, route, c.escape, c.enter, c.deactivated);
        EXPECT_EQ(route.name, c.expected) << c.what;
        // A route id of -1 means that no rename is open.
        EXPECT_EQ(state.routeId != -1, c.renaming) << c.what;
    }
}

// The filter's fields are, in order, the text, enabled only, modifiers only and processors only.
// The text is matched anywhere in the name without regard to case but is not trimmed, so "split "
// with its trailing space does not find "Piano Split".
TEST(RouteTable, FiltersByNameAndOptions) {
    Route plain = NamedRoute("Piano Split");
    Route disabled = NamedRoute("Drums");
    disabled.enabled = false;
    Route withModifier = NamedRoute("Bass");
    withModifier.modifiers.resize(1);
    // Has a modifier, but its chain is switched off, so it must not pass as a route with
    // modifiers.
    Route chainOff = withModifier;
    chainOff.modifiersActive = false;
    Route portModifier = NamedRoute("Pads");
    // The port is listed as an input and also has an entry in the modifier map; the route's own
    // chain stays empty, so only the port's chain can make it pass.
    portModifier.inputs = {5};
    portModifier.inputModifiers[5].resize(1);
    Route withProcessor = NamedRoute("Arp");
    withProcessor.processors.resize(1);

    struct Case {
        const char* what;
        // Held by reference, so the routes above must outlive the list of cases.
        const Route& route;
        RouteTableFilter filter;
        bool shown;
    };
    for (const Case& c : std::vector<Case>{
             {"no filter", plain, {}, true},
             {"name folded", plain, {"SPLIT"}, true},
             {"name missing", plain, {"split "}, false},
             {"filter longer than the name", disabled, {"Drums and more"}, false},
             {"enabled only", disabled, {"", true}, false},
             {"modifiers only, chain", withModifier, {"", false, true}, true},
             {"modifiers only, chain switched off", chainOff, {"", false, true}, false},
             {"modifiers only, port chain", portModifier, {"", false, true}, true},
             {"processors only", plain, {"", false, false, true}, false},
             {"processors only, has one", withProcessor, {"", false, false, true}, true},
         })
        EXPECT_EQ(RouteShownInTable(c.route, c.filter), c.shown) << c.what;
}

// However many ports are affected, a route gets a single warning. An unavailable port and an id
// that is not in the list are treated alike, and a route without ports has nothing to warn about.
TEST(CollectRouteWarnings, OneWarningForAnyUnavailableOrMissingPort) {
    const PortList ports = {MakePort(1, true), MakePort(2, true, PortDirection::Output),
                            MakePort(3, false, PortDirection::Output)};
    struct Case {
        const char* what;
        std::vector<uint64_t> inputs, outputs;
        size_t warnings;
    };
    for (const Case& c : std::vector<Case>{
             {"all available", {1}, {2}, 0},
             {"no ports", {}, {}, 0},
             {"unavailable output", {1}, {2, 3}, 1},
             {"missing input", {1, 99}, {2}, 1},
         }) {
        Route route;
        route.inputs = c.inputs;
        route.outputs = c.outputs;
        const std::vector<RouteWarning> warnings = CollectRouteWarnings(route, ports);
        ASSERT_EQ(warnings.size(), c.warnings) << c.what;
        if (!warnings.empty()) {
            EXPECT_EQ(warnings[0].kind, 1);
            // The tooltip is still a translation key at this point, not the translated text.
            EXPECT_EQ(warnings[0].tooltip, "routing.unavailable_ports_tooltip");
        }
    }
    // With an empty port list the route's input counts as missing.
    Route withPort;
    withPort.inputs = {1};
    EXPECT_EQ(CollectRouteWarnings(withPort, PortList{}).size(), 1u);
}

// Port 1 gives 3 - 1 inactive = 2, port 2 gives 1, and port 3 has no entry and gives 0, so the sum
// is 3. The four modifiers of port 9 stay out because it was not asked for.
TEST(CountActivePortModifiers, SumsTheGivenPortsActiveModifiers) {
    PortModifierMap map;
    map[1].resize(3);
    map[1][1].active = false;
    map[2].resize(1);
    map[9].resize(4);  // not asked for
    EXPECT_EQ(CountActivePortModifiers({1, 2, 3}, map), 3u);
    EXPECT_EQ(CountActivePortModifiers({}, map), 0u);
}

// After an instance's chain was edited, focusing the routing window hands Undo and Redo back to the
// routes history; a focus elsewhere leaves the instance selected.
TEST(RoutingWindowFocus, FocusingTheWindowClearsTheSelectedInstance) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    ImGuiFrame frame;
    // ImGui then handles queued input events together and does not spread them over several
    // frames.
    ImGui::GetIO().ConfigInputTrickleEventQueue = false;
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    CurrentEditorState = EditorState();
    CurrentEditorState.routingVisible = true;
    // The session has to exist and be opened for the focused id to count as an active instance,
    // which the assertion in the loop confirms.
    VstInstanceSessions["instance"].opened = true;
    for (bool routingFocused : {true, false}) {
        // Set again for each pass, because the first one is expected to clear it.
        FocusedVstInstanceId = "instance";
        ASSERT_NE(GetActiveVstInstanceSession(), nullptr);
        for (int i = 0; i < 3; ++i) {
            // The window given focus is drawn first.
            const auto focusOther = [] {
                ImGui::SetNextWindowFocus();
                ImGui::Begin("instance chain");
                ImGui::End();
            };
            if (!routingFocused) focusOther();
            // Applies to the next window begun, so it has to come directly before the routing
            // window is drawn.
            if (routingFocused) ImGui::SetNextWindowFocus();
            DrawRoutingWindow(LastSavedConfigurationHash);
            ImGui::EndFrame();
            ImGui::NewFrame();
        }
        // The instance is gone exactly in the pass that focused the routing window; merely drawing
        // that window must not clear it.
        EXPECT_EQ(GetActiveVstInstanceSession() == nullptr, routingFocused) << routingFocused;
    }
    // These are globals and no guard restores them in this test, so they are reset by hand for the
    // tests that follow.
    VstInstanceSessions.clear();
    FocusedVstInstanceId.clear();
    CurrentEditorState = EditorState();
}
