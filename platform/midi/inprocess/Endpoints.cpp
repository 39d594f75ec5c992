// Endpoints and MIDI 1.0 ports of the in-process registry.
#include <algorithm>
#include <utility>

#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {

// Edits the registry's endpoints and MIDI 1.0 ports and hands out sorted copies of them. Each add
// or remove does its work in an inner block, so the lock is gone before Notify, which takes the
// same non-recursive mutex. Adding an endpoint under a known id replaces its info only: its
// recorded packets, refusal flag and capacity stay.
void AddEndpoint(EndpointInfo endpoint) {
    {
        std::lock_guard lock(State().mutex);
        // Copied first, because the move on the next line may empty the id inside endpoint.
        std::string id = endpoint.deviceId;
        State().devices[id].info = std::move(endpoint);
    }
    Notify(WatcherEvent::Added);
}

void RemoveEndpoint(std::string_view deviceId) {
    {
        std::lock_guard lock(State().mutex);
        // An unknown id erases nothing, yet Removed is still reported below.
        if (auto it = State().devices.find(deviceId); it != State().devices.end()) State().devices.erase(it);
    }
    Notify(WatcherEvent::Removed);
}

void AddLegacyPort(LegacyPortInfo port) {
    {
        std::lock_guard lock(State().mutex);
        State().legacyDevices.push_back(LegacyDevice{std::move(port), {}});
    }
    Notify(WatcherEvent::Added);
}

void RemoveLegacyPort(std::string_view deviceId, Direction direction) {
    {
        std::lock_guard lock(State().mutex);
        // Both id and direction must match, so the output port of a device survives the removal of
        // its input port.
        std::erase_if(State().legacyDevices, [&](const LegacyDevice& d) {
            return d.info.deviceId == deviceId && d.info.direction == direction;
        });
    }
    Notify(WatcherEvent::Removed);
}

void SetRefuseOpen(std::string_view deviceId, bool refuse) {
    std::lock_guard lock(State().mutex);
    // An unknown id is ignored, so the endpoint has to be added before it is configured.
    if (auto it = State().devices.find(deviceId); it != State().devices.end()) it->second.refuseOpen = refuse;
}

void SetSendCapacity(std::string_view deviceId, size_t packets) {
    std::lock_guard lock(State().mutex);
    if (auto it = State().devices.find(deviceId); it != State().devices.end()) it->second.capacity = packets;
}

void DuringNextListing(std::function<void()> action) {
    std::lock_guard lock(State().mutex);
    State().duringListing = std::move(action);
}

std::vector<EndpointInfo> ListEndpoints(Error*) {
    Registry& r = State();
    std::unique_lock lock(r.mutex);
    std::vector<EndpointInfo> list;
    // Returning here leaves a pending duringListing action in place for a later listing with a
    // session open.
    if (!r.sessionOpen) return list;
    for (const auto& [id, device] : r.devices) list.push_back(device.info);
    for (const Loopback& loopback : r.loopbacks) {
        if (!loopback.ours) continue;
        list.push_back(EndpointInfo{loopback.entry.deviceId,
                                    loopback.entry.name,
                                    {GroupTerminalBlock{loopback.entry.name, Direction::Both, 0, 1}}});
    }
    // Stable, so equal names keep the order built above: devices by id, then our loopbacks in
    // order of creation.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    // The exchange clears the action before it runs, so a listing made from inside it does not run
    // it again. The lock is released first because the action may call AddEndpoint or others that
    // take it; what it changes is missing from this list, which is already built.
    if (std::function<void()> action = std::exchange(r.duringListing, nullptr)) {
        lock.unlock();
        action();
    }
    return list;
}

// Unlike ListEndpoints, this needs no open session.
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error*) {
    std::lock_guard lock(State().mutex);
    std::vector<LegacyPortInfo> list;
    for (const LegacyDevice& device : State().legacyDevices) {
        if (device.info.direction == direction) list.push_back(device.info);
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
}

}  // namespace MidiServices::InProcess
