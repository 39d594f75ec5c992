// The inputs and outputs section of the route configuration window: the route's input ports on the
// left and its output ports on the right, each row with its controls, and between them the path
// view (a node per port, a hub, curved edges) that lights where events can flow, glows after port
// activity, and mutes or unmutes a port for the route when its node is clicked. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "formats/EditorState.h"
#include "imgui.h"

// Where a port's node sits on the screen; rebuilt every frame.
struct RoutePortAnchor {
    uint64_t portId = 0;
    float x = 0.0f;
    float y = 0.0f;
};

struct RoutePortRowContext {
    Route* route = nullptr;
    RouteEditorState* state = nullptr;
    float pathWidth = 0.0f;
};

// The section body: instance mode draws the fixed plug-in path, otherwise the route's ports.
void DrawRoutePortsSection(Route& route, RouteEditorState& state, bool instanceMode);

bool BeginRoutePortsTable(float outputsWidth);
RoutePortRowContext MakeRoutePortRowContext(Route& route, RouteEditorState& state, float pathWidth);
// One port row; false when the row removed its port in this frame.
bool DrawRoutePortRowControls(const RoutePortRowContext& context, uint64_t portId, bool isInput);

// "%d. Voice" of the language, filled with the index.
std::string FormatOutputVoiceIndex(unsigned index);

// For each anchor in order its port's last activity time, 0 when the map has none.
std::vector<uint64_t> CollectPortActivityTimes(const std::vector<RoutePortAnchor>& anchors,
                                               const std::unordered_map<uint64_t, uint64_t>& activity);

// A port the route can take events from (input) or send through (output): listed, available,
// enabled, and of direction 0 or the side's own.
bool PortUsableOnSide(const PortList& ports, uint64_t portId, bool input);

// Whether each side has a port through which events can flow.
struct RoutePathSides {
    bool input = false;
    bool output = false;
};
RoutePathSides ComputeRoutePathSides(const Route& route, const PortList& ports,
                                     const std::vector<RoutePortAnchor>& inputs,
                                     const std::vector<RoutePortAnchor>& outputs);
// An edge or node lights when its port is usable and not muted, the route is enabled, and the
// other side can carry the events on.
bool RoutePathPortActive(const Route& route, const PortList& ports, const RoutePathSides& sides, uint64_t portId,
                         bool input);

// The glow 1 -> 0 over 500 ms after activity at activityMs; 0 without activity or in the future.
float RoutePathGlow(uint64_t nowMs, uint64_t activityMs);

// A click on a node: mutes the port for the route, or unmutes it when it was muted.
void ToggleRoutePortMute(Route& route, uint64_t portId, bool input);

// The section's drawing pieces.
void DrawRoutePathEdge(ImDrawList* drawList, ImVec2 from, ImVec2 to, bool active, float glow, ImU32 activeColour,
                       ImU32 idleColour);
void DrawPathNodeCircle(ImDrawList* drawList, ImVec2 centre, float radius, bool active, bool hovered,
                        ImU32 activeColour, ImU32 idleColour);
