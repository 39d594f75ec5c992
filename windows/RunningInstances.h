// The running plug-in instances as last scanned, kept listed for up to 2000 ms after they stop
// appearing, with a Debug log line when one connects or disconnects. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/InstanceBridge.h"

extern std::vector<VstInstanceInfo> RunningInstances;
extern std::unordered_map<std::string, uint64_t> InstanceLastSeen;
extern uint64_t LastInstanceScanMs;

// Host (or the unknown-host text) + " - " + track, or name + " #" + the id's first 8 bytes.
std::string VstInstanceDisplayName(const VstInstanceInfo& info);

// One scan at nowMs with the given scan result (the frame passes ScanVstInstances()).
void UpdateRunningInstances(std::vector<VstInstanceInfo> scanned, uint64_t nowMs);

// The bridge folder scanned and the list updated when 500 ms have passed since the last scan.
void ScanRunningInstancesWhenDue(uint64_t nowMs);
