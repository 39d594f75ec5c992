/*
 * Merges each scan of plug-in instances into the shared list and logs what changed.
 * ScanRunningInstancesWhenDue limits how often a scan is made and hands its result to
 * UpdateRunningInstances, which stamps the ids seen, carries over those missing briefly and then
 * compares the old list with the merged one.
 */
#include "windows/RunningInstances.h"

#include <algorithm>

#include <fmt/format.h>

#include "services/Log.h"
#include "services/locale/Localisation.h"

std::vector<VstInstanceInfo> RunningInstances;
std::unordered_map<std::string, uint64_t> InstanceLastSeen;
uint64_t LastInstanceScanMs = 0;

namespace {

bool Contains(const std::vector<VstInstanceInfo>& list, const std::string& id) {
    return std::any_of(list.begin(), list.end(), [&](const VstInstanceInfo& i) { return i.instanceId == id; });
}

}  // namespace

std::string VstInstanceDisplayName(const VstInstanceInfo& info) {
    std::string text = info.hostName.empty() ? std::string(Tr("vst.unknown_host")) : info.hostName;
    text += " - ";
    // Without a track name, the start of the id tells instances of one plug-in apart; an id
    // shorter than 8 bytes is used whole.
    if (!info.trackName.empty())
        text += info.trackName;
    else
        text += info.name + " #" + info.instanceId.substr(0, 8);
    return text;
}

void UpdateRunningInstances(std::vector<VstInstanceInfo> scanned, uint64_t nowMs) {
    std::vector<VstInstanceInfo> previous = std::move(RunningInstances);
    RunningInstances = std::move(scanned);
    // Stamped before the carry-over below, which measures absence from these times.
    for (const VstInstanceInfo& info : RunningInstances) InstanceLastSeen[info.instanceId] = nowMs;
    for (const VstInstanceInfo& info : previous) {
        if (Contains(RunningInstances, info.instanceId)) continue;
        const auto seen = InstanceLastSeen.find(info.instanceId);
        // An instance last seen at 10000 is still carried over at 12000 and dropped at 12001.
        if (seen != InstanceLastSeen.end() && nowMs - seen->second <= 2000) RunningInstances.push_back(info);
    }
    std::erase_if(InstanceLastSeen, [&](const auto& entry) { return nowMs - entry.second > 2000; });
    // Compared with the merged list, so a gap bridged by the carry-over logs neither a disconnect
    // nor a new connect.
    for (const VstInstanceInfo& info : RunningInstances) {
        if (!Contains(previous, info.instanceId))
            PostLogEntry(LogLevel::Debug,
                         fmt::format("VST instance connected: {} ({})", VstInstanceDisplayName(info), info.instanceId));
    }
    for (const VstInstanceInfo& info : previous) {
        if (!Contains(RunningInstances, info.instanceId))
            PostLogEntry(LogLevel::Debug, fmt::format("VST instance disconnected: {} ({})",
                                                      VstInstanceDisplayName(info), info.instanceId));
    }
}

void ScanRunningInstancesWhenDue(uint64_t nowMs) {
    if (nowMs - LastInstanceScanMs < 500) return;
    UpdateRunningInstances(ScanVstInstances(), nowMs);
    LastInstanceScanMs = nowMs;
}
