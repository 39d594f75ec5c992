// Arbitrary bytes -> JSON -> the route, trigger and port readers (and the chains text).
// Properties: no crash or undefined behaviour; a read record written, read and written again
// gives the same JSON (port-id maps compared without their unspecified pair order).
#include <algorithm>
#include <vector>

#include "formats/RecordJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

using nlohmann::json;

// The pair arrays of written routes sorted by key.
json SortPairs(json value) {
    auto sortRoute = [](json& route) {
        for (const char* key : {"outputVoiceIndices", "inputModifiers", "outputModifiers"}) {
            json& pairs = route[key];
            std::sort(pairs.begin(), pairs.end(), [](const json& a, const json& b) { return a[0] < b[0]; });
        }
    };
    if (value.is_array()) {
        for (json& route : value) sortRoute(route);
    } else {
        sortRoute(value);
    }
    return value;
}

json WriteRoute(const Route& route) { return SortPairs(RouteToJson(route)); }
json WriteRoutes(const std::vector<Route>& routes) { return SortPairs(RouteListToJson(routes)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const json document = ParseFuzzInput(data, size);
    if (document.is_discarded()) return 0;

    Route route;
    if (ReadRoute(document, route)) {
        CheckStableAfterOneRead(route, ReadRoute, WriteRoute);
        (void)SerializeModifiersAndProcessors(route);
    }
    std::vector<Route> routes;
    if (ReadRouteList(document, routes)) CheckStableAfterOneRead(routes, ReadRouteList, WriteRoutes);
    RouteTrigger trigger;
    if (ReadRouteTrigger(document, trigger)) CheckStableAfterOneRead(trigger, ReadRouteTrigger, RouteTriggerToJson);
    Port port;
    if (ReadPort(document, port)) CheckStableAfterOneRead(port, ReadPort, PortToJson);
    std::vector<Port> ports;
    if (ReadPortList(document, ports)) CheckStableAfterOneRead(ports, ReadPortList, PortListToJson);
    return 0;
}
