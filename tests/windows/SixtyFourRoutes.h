// The frame the desktop benchmark measures, drawn headless at 1280 x 720: the routing window over
// 64 routes of 4 inputs and 4 outputs on 128 ports, the first route's configuration window in
// front of it (cascaded, so a strip of the routing table shows) and the MIDI ports window, each in
// its default place, in the theme's colours, in English. Sets the program's route, port and editor state (a
// test holds a ProgramStateGuard); the caller owns the ImGui context. Tests and benchmarks.
#pragma once

#include <string>

#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "imgui.h"
#include "services/locale/Localisation.h"
#include "ui/Theme.h"
#include "windows/DefaultLayout.h"
#include "windows/MidiPortsWindow.h"
#include "windows/RouteConfiguration.h"
#include "windows/RoutingWindow.h"

inline void ShowSixtyFourRoutes() {
    constexpr int kRoutes = 64, kPortsPerRoute = 4, kPortsEachWay = 64;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    (void)SetLanguage("en-US");
    ApplyTheme();
    Ports.clear();
    for (int n = 0; n < 2 * kPortsEachWay; ++n) {
        Port port;
        port.uniqueId = 100 + static_cast<uint64_t>(n);
        port.direction = n < kPortsEachWay ? PortDirection::Input : PortDirection::Output;
        port.name = "Bench" + std::to_string(n % kPortsEachWay / 16 + 1) + (n < kPortsEachWay ? ":in" : ":out") +
                    std::to_string(n % 16 + 1);
        port.available = port.enabled = true;
        Ports.push_back(port);
    }
    Routes.clear();
    for (int n = 0; n < kRoutes; ++n) {
        Route route;
        route.uniqueId = 1000 + static_cast<uint64_t>(n);
        route.name = "Route " + std::to_string(n + 1);
        for (int k = 0; k < kPortsPerRoute; ++k) {
            const int pick = (n * kPortsPerRoute + k) % kPortsEachWay;
            route.inputs.push_back(100 + static_cast<uint64_t>(pick));
            route.outputs.push_back(100 + static_cast<uint64_t>(kPortsEachWay + pick));
        }
        Routes.push_back(route);
    }
    CurrentEditorState.routingVisible = CurrentEditorState.portsVisible = true;
    CurrentEditorState.keyboardVisible = false;
    GetRouteEditorState(Routes[0].uniqueId).configurationVisible = true;
}

inline ImDrawData* DrawSixtyFourRoutesFrame() {
    ImGui::NewFrame();
    DrawRoutingWindow(0);
    DrawRouteConfigurationWindow(Routes[0], {});
    DrawMidiPortsWindow();
    FinishLayoutFrame();
    ImGui::Render();
    return ImGui::GetDrawData();
}
