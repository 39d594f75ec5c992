// Builders of the records the engine runtime tests and benchmarks set up: ports, routes, and the
// published port and route snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/shaping/Records.h"
#include "engine/runtime/Snapshots.h"

namespace builders {

// An available port; group 255 takes any group.
inline Port MakePort(uint64_t id, uint64_t endpointHash, PortDirection direction, uint8_t group = 255,
                     bool enabled = true, bool available = true) {
    Port port;
    port.uniqueId = id;
    port.endpointHash = endpointHash;
    port.direction = direction;
    port.group = group;
    port.available = available;
    port.enabled = enabled;
    return port;
}

inline Route MakeRoute(uint64_t id, std::vector<uint64_t> inputs, std::vector<uint64_t> outputs) {
    Route route;
    route.uniqueId = id;
    route.inputs = std::move(inputs);
    route.outputs = std::move(outputs);
    return route;
}

// Publishes the lists as the UI thread does.
inline void UseRoutes(RouteList routes) { RoutesSnapshot.Store(std::make_shared<const RouteList>(std::move(routes))); }
inline void UsePorts(PortList ports) { PortsSnapshot.Store(std::make_shared<const PortList>(std::move(ports))); }

}  // namespace builders
