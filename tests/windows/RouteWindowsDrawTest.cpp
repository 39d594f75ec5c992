// The routing and route configuration windows drawn headless over several frames: every Begin,
// push and table is balanced (ImGui asserts otherwise) with ports, routes and a path to draw.
#include <gtest/gtest.h>

#include "formats/EditorState.h"
#include "services/Services.h"
#include "tests/ProgramState.h"
#include "tests/services/ServicesTestSupport.h"
#include "tests/ui/ImGuiFrame.h"
#include "ui/Theme.h"
#include "windows/RouteConfiguration.h"
#include "windows/RoutingWindow.h"
#include "tests/windows/WindowTestPorts.h"

namespace {}  // namespace

TEST(RouteWindowsDraw, RoutingAndConfigurationWindowsDrawBalancedFrames) {
    TemporaryFolder temp;
    ScopedEnvironment environment{"LOCALAPPDATA"};
    // Set before anything is drawn, so that paths built from this variable lead into the temporary
    // folder.
    ScopedEnvironment::Set("LOCALAPPDATA", temp.Path().c_str());
    // The windows take their colours from this palette, so it has to be filled before the first
    // draw.
    ThemePalette = BuildThemePalette(0, {0.2f, 0.4f, 0.9f});
    const ProgramStateGuard state;
    Ports = {MakePort(1, PortDirection::Input), MakePort(2, PortDirection::Output), MakePort(3, PortDirection::Output)};
    Route route;
    route.name = "Keys";
    // Port 99 does not exist, which makes the windows draw a missing port as well.
    route.inputs = {1, 99};
    route.outputs = {2, 3};
    route.voiceSplitting = VoiceSplitting::BottomUp;
    route.triggers.resize(1);
    route.processors.resize(1);
    // A route without ports, triggers or processors covers the empty lists.
    Route empty;
    empty.name = "Empty";
    Routes = {route, empty};
    GetRouteEditorState(Routes[0].uniqueId).configurationVisible = true;
    GetRouteEditorState(Routes[1].uniqueId).configurationVisible = true;

    Route session;  // a plug-in instance's pseudo-route
    session.uniqueId = InstanceEditorKey("instance");
    session.processors.resize(1);

    ImGuiFrame frame;
    // Each pass draws into the frame already open, ends it and opens the next, so a frame is open
    // again when the loop finishes. Several frames are needed because ImGui settles window and
    // table layout after their first appearance.
    for (int i = 0; i < 3; ++i) {
        DrawRoutingWindow(0);
        for (Route& shown : Routes)
            if (GetRouteEditorState(shown.uniqueId).configurationVisible) DrawRouteConfigurationWindow(shown, {});
        DrawRouteConfigurationWindow(session, "instance");
        ImGui::EndFrame();
        ImGui::NewFrame();
    }
    // Drawing without input must not edit the list; the balance itself is checked by ImGui's
    // assertions during the loop.
    EXPECT_EQ(Routes.size(), 2u);
}
