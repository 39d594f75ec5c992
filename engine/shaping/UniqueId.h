// The two generators of random 64-bit ids.
#pragma once

#include <cstdint>

// Any thread. Modifiers and processors, which both deliverables build on several threads.
uint64_t NextUniqueId();

// UI thread only. Ports, routes and the fresh ids of copied records.
uint64_t NextUniqueIdUnlocked();
