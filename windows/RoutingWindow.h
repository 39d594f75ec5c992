// The routing window: one table row per route with its activity, name, port, modifier and
// processor counts, warnings and the controls that enable, configure, duplicate, remove and
// reorder it; its toolbar loads, saves and resets the whole routing. Edits go straight into
// Routes; the frame publishes and records them. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/runtime/Snapshots.h"
#include "imgui.h"
#include "windows/SteadyClock.h"

// One warning badge of a route: kind 1 warning, 2 error, anything else information.
struct RouteWarning {
    int kind = 1;
    std::string text;     // localised
    std::string tooltip;  // a localisation key
};

// The name filter of the table; not saved.
extern std::string RoutesFilterText;

// The inline rename of one route's name. The name is edited whole; leaving the field commits only
// a text that was edited, so a name is never changed by merely opening and leaving the field.
struct RouteRenameState {
    int64_t routeId = -1;  // the route being renamed, -1 when none
    std::string text;
    bool focusPending = false;
    bool edited = false;
};
extern RouteRenameState RouteRename;

void StartRouteRename(RouteRenameState& state, const Route& route);
// One frame's outcome of the rename field; returns true when the route's name was replaced.
// Escape discards, Enter commits, losing focus commits only after an edit; each ends the rename.
bool FinishRouteRename(RouteRenameState& state, Route& route, bool escape, bool enter, bool deactivated);

// Draws the window while CurrentEditorState.routingVisible is set; the hash is the frame's
// configuration hash, compared with LastSavedConfigurationHash for the unsaved mark.
void DrawRoutingWindow(uint64_t configurationHash);

std::vector<RouteWarning> CollectRouteWarnings(const Route& route, const PortList& ports);
std::vector<RouteWarning> CollectRouteWarnings(const Route& route);  // against Ports

// Width of the decimal text of n in the current font, rounded up to a whole pixel.
float NumberTextWidth(uint64_t n);
// Width of one count badge of that icon and text.
float IconCountTextWidth(const char* icon, std::string_view text);
uint64_t CountActiveModifiers(const std::vector<Korvane::Modifier>& modifiers);
// Active modifiers over the given ports' lists; a port without a list counts 0.
uint64_t CountActivePortModifiers(const std::vector<uint64_t>& portIds, const PortModifierMap& portModifiers);

// Success right after activity, fading to Error once durationMs have passed (0 counts as 1); never
// active (0) gives Error. Times in steady-clock milliseconds.
ImVec4 ActivityFadeColor(uint64_t lastActivityMs, uint64_t durationMs, uint64_t nowMs);
ImVec4 ActivityFadeColor(uint64_t lastActivityMs, uint64_t durationMs);  // now = the steady clock

// The table's filters, as the window's options and filter field set them.
struct RouteTableFilter {
    std::string_view nameFilter;
    bool enabledOnly = false;
    bool withModifiersOnly = false;
    bool withProcessorsOnly = false;
};
// The name filter is an ASCII case-folded substring of the name (an empty filter matches all).
bool RouteNameMatches(std::string_view name, std::string_view filter);
bool RouteShownInTable(const Route& route, const RouteTableFilter& filter);

// The route differs from what was last saved or loaded (or was never saved).
bool RouteUnsaved(const Route& route, const std::unordered_map<uint64_t, uint64_t>& savedHashes);

// A copy with a new id, the duplicate name, and new ids for every modifier of its chain and port
// chains; processors keep their ids.
Route DuplicateRoute(const Route& route);

// A change of the route list asked for by a row's button. Rows only record it; it is carried out
// after the table, so no row is drawn from a route that moved or was erased meanwhile.
enum class RouteListEditKind { None, Duplicate, Remove, MoveUp, MoveDown };
struct RouteListEdit {
    RouteListEditKind kind = RouteListEditKind::None;
    uint64_t routeId = kNoId;
};
// Finds the route by id now and carries the edit out; false when nothing changed.
bool ApplyRouteListEdit(RouteList& routes, const RouteListEdit& edit);
