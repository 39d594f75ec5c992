// A port as the window tests list it: named "port <id>".
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "engine/shaping/Records.h"

inline Port MakePort(uint64_t id, PortDirection direction, bool available = true, bool enabled = true,
                     std::string custom = "") {
    Port port;
    port.uniqueId = id;
    port.name = "port " + std::to_string(id);
    port.customName = std::move(custom);
    port.direction = direction;
    port.available = available;
    port.enabled = enabled;
    return port;
}
