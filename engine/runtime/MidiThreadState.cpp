#include "engine/runtime/MidiThreadState.h"

#include <vector>

#include "engine/shaping/LuaModifier.h"

namespace {

bool ChainHas(const std::vector<Korvane::Modifier>& chain, uint64_t modifierId) {
    for (const Korvane::Modifier& modifier : chain)
        if (modifier.uniqueId == modifierId) return true;
    return false;
}

// The script cache's question, asked of the routes the thread now holds.
bool ModifierInHeldRoutes(uint64_t modifierId, const void* routes) {
    return ModifierInRoutes(modifierId, *static_cast<const RouteList*>(routes));
}

}  // namespace

namespace {
MidiThreadState State;
}  // namespace

MidiThreadState& TheMidiThreadState() { return State; }

RouteRuntimeState& FindOrCreateRouteRuntime(uint64_t routeId) {
    const auto [entry, created] = TheMidiThreadState().routeRuntimes.try_emplace(routeId);
    if (created) MarkRouteStatusChanged();
    return entry->second;
}

bool ModifierInRoutes(uint64_t modifierId, const RouteList& routes) {
    for (const Route& route : routes) {
        if (ChainHas(route.modifiers, modifierId)) return true;
        for (const auto& [port, chain] : route.inputModifiers)
            if (ChainHas(chain, modifierId)) return true;
        for (const auto& [port, chain] : route.outputModifiers)
            if (ChainHas(chain, modifierId)) return true;
    }
    return false;
}

void RefreshMidiThreadSnapshots() {
    MidiThreadState& thread = TheMidiThreadState();
    // The list held now stays alive through the refresh, so a new list never shares its address.
    const RouteList* before = thread.routesReader ? &thread.routesReader->Current() : nullptr;
    if (thread.routesReader)
        thread.routesReader->Refresh();
    else
        thread.routesReader.emplace(RoutesSnapshot);
    if (thread.portsReader)
        thread.portsReader->Refresh();
    else
        thread.portsReader.emplace(PortsSnapshot);
    // Scripts of modifiers no longer in any route must not keep their Lua states: loading presets
    // again and again would otherwise grow the thread's cache until its limit.
    const RouteList& now = thread.routesReader->Current();
    if (&now != before) Korvane::PruneLuaScriptCache(&ModifierInHeldRoutes, &now);
}

const RouteList& MidiThreadRoutes() {
    MidiThreadState& thread = TheMidiThreadState();
    if (!thread.routesReader) thread.routesReader.emplace(RoutesSnapshot);
    return thread.routesReader->Current();
}

const PortList& MidiThreadPorts() {
    MidiThreadState& thread = TheMidiThreadState();
    if (!thread.portsReader) thread.portsReader.emplace(PortsSnapshot);
    return thread.portsReader->Current();
}

void ReleaseMidiThreadSnapshots() {
    TheMidiThreadState().routesReader.reset();
    TheMidiThreadState().portsReader.reset();
}

void MarkRouteStatusChanged() { TheMidiThreadState().routeStatusChanged = true; }
bool RouteStatusChangedSincePublication() { return TheMidiThreadState().routeStatusChanged; }
