/*
 * Builds the port list and keeps the user's settings on it while devices come and go. RefreshPorts
 * reads the port file, gathers what the system has now, merges the two by unique id, reports
 * enabled ports that vanished or came back, and publishes the result. Ports that are gone stay in
 * the list, marked unavailable, so their custom name and enabled state are there when the device
 * returns. LegacyMidiActive must be settled first, as it picks the way devices are listed.
 */
#include "midibackend/Ports.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/runtime/Snapshots.h"
#include "engine/shaping/Fnv1a.h"
#include "formats/PortConfig.h"
#include "midibackend/BackendState.h"
#include "services/Log.h"
#include "services/Services.h"

namespace Midi {
namespace {

// The enabled ports already reported as unavailable.
std::unordered_set<uint64_t> UnavailableEnabledPorts;

// Describes the port as the system reports it; the loopback index and the enabled state are
// placeholders that the merge in RefreshPorts settles.
Port FoundPort(const MidiServices::EndpointInfo& endpoint, const MidiServices::GroupTerminalBlock& block, uint8_t group,
               PortDirection direction) {
    Port port;
    port.endpointName = endpoint.name;
    port.endpointId = endpoint.deviceId;
    port.endpointHash = Fnv1a64(endpoint.deviceId);
    port.name = block.name;
    port.loopbackIndex = -1;
    port.direction = direction;
    port.group = group;
    port.uniqueId = PortUniqueId(endpoint.deviceId, group, static_cast<uint8_t>(direction));
    port.available = true;
    port.enabled = false;
    return port;
}

// One port per group of every block; a block the device both sends and receives on gives an
// input and an output. Groups above 15 are not carried by packets and are left out.
void AppendEndpointPorts(std::vector<Port>& found) {
    MidiServices::Error error;
    const auto endpoints = MidiServices::ListEndpoints(&error);
    if (error) {
        PostLogEntry(LogLevel::Warning, "Unable to list MIDI endpoints.");
        PostLogEntry(LogLevel::Debug, "  " + error.text);
    }
    for (const auto& endpoint : endpoints) {
        for (const auto& block : endpoint.blocks) {
            for (unsigned j = 0; j < block.groupCount; ++j) {
                const unsigned group = unsigned(block.firstGroup) + j;
                // A block of 4 groups starting at 14 gives ports for 14 and 15 only.
                if (group > 15) break;
                if (block.direction != MidiServices::Direction::Output) {
                    found.push_back(FoundPort(endpoint, block, uint8_t(group), PortDirection::Input));
                }
                if (block.direction != MidiServices::Direction::Input) {
                    found.push_back(FoundPort(endpoint, block, uint8_t(group), PortDirection::Output));
                }
            }
        }
    }
}

// Wider than LoopbackIndexFromName: "Korvane 40" counts as an own endpoint here although it has no
// loopback index.
bool IsOwnEndpoint(const Port& port) { return port.endpointName.starts_with(kLoopbackNamePrefix); }

}  // namespace

uint64_t PortUniqueId(std::string_view endpointId, uint8_t group, uint8_t direction) {
    // Direction 1 in group 3 of "dev" hashes "dev:3:1". RefreshPorts matches ports by this value,
    // so a port must give the same text each time to keep its settings.
    const std::string text = std::string(endpointId) + ":" + std::to_string(group) + ":" + std::to_string(direction);
    return Fnv1a64(text);
}

std::string DefaultLoopbackName(int index) { return std::string(kLoopbackNamePrefix) + std::to_string(index + 1); }

// Exactly "Korvane " and a number 1..32 written without leading zeros.
int LoopbackIndexFromName(std::string_view name) {
    if (!name.starts_with(kLoopbackNamePrefix)) return -1;
    const std::string_view number = name.substr(kLoopbackNamePrefix.size());
    if (number.empty() || number.size() > 2 || number[0] == '0') return -1;
    int value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return -1;
        // "12" runs through 1 to 12 and returns index 11; "33" is past the limit and returns -1.
        value = value * 10 + (c - '0');
    }
    return value <= kMaxLoopbacks ? value - 1 : -1;
}

std::string LoopbackEndpointName(int index) {
    for (const Port& port : Ports) {
        if (port.loopbackIndex == index && !port.customName.empty()) return port.customName;
    }
    return DefaultLoopbackName(index);
}

size_t AppendLegacyPorts(std::vector<Port>& ports, const std::vector<MidiServices::LegacyPortInfo>& devices,
                         PortDirection direction) {
    for (const auto& device : devices) {
        Port port;
        port.endpointName = device.name;
        port.name = device.name;
        port.endpointId = device.deviceId;
        port.endpointHash = Fnv1a64(device.deviceId);
        port.direction = direction;
        port.group = 0;
        port.customName.clear();
        port.loopbackIndex = -1;
        port.uniqueId = PortUniqueId(device.deviceId, 0, static_cast<uint8_t>(direction));
        port.available = true;
        port.enabled = false;
        ports.push_back(std::move(port));
    }
    return devices.size();
}

bool EnumerateLegacyPorts(std::vector<Port>& ports) {
    MidiServices::Error error;
    const auto inputs = MidiServices::ListLegacyPorts(MidiServices::Direction::Input, &error);
    std::vector<MidiServices::LegacyPortInfo> outputs;
    // Outputs are asked for only after the inputs succeeded, and nothing is appended until both
    // lists are in, so a failure leaves the given ports as they were.
    if (!error) outputs = MidiServices::ListLegacyPorts(MidiServices::Direction::Output, &error);
    if (error) {
        PostLogEntry(LogLevel::Warning, "Unable to enumerate MIDI 1.0 ports.");
        PostLogEntry(LogLevel::Debug, "  " + error.text);
        return false;
    }
    AppendLegacyPorts(ports, inputs, PortDirection::Input);
    AppendLegacyPorts(ports, outputs, PortDirection::Output);
    return true;
}

void ResetUnavailableEnabledPorts() { UnavailableEnabledPorts.clear(); }

void RefreshPorts() {
    PostLogEntry(LogLevel::Debug, "Refreshing MIDI ports...");
    // The MIDI thread routes through whatever list is published: the file's ports are published
    // only with the devices merged in, once.
    const bool loaded = ReadPortConfig(GetAppDataFolder());

    std::vector<Port> found{MakeOnScreenKeyboardPort()};
    if (!LegacyMidiActive) {
        AppendEndpointPorts(found);
    } else if (!EnumerateLegacyPorts(found)) {
        // Leaves before the loop below marks ports unavailable, so a failed listing does not look
        // like unplugged devices. A freshly read file still has to be published.
        if (loaded) PublishPortsSnapshot();
        return;
    }

    std::unordered_map<uint64_t, size_t> indexOf;  // first port of each id
    indexOf.reserve(Ports.size() + found.size());
    for (size_t i = 0; i < Ports.size(); ++i) {
        // Each port counts as gone until it is found again below.
        Ports[i].available = false;
        // emplace keeps the first position for an id, so a repeated entry later in the list is not
        // matched and stays unavailable.
        indexOf.emplace(Ports[i].uniqueId, i);
    }

    for (Port& next : found) {
        const auto index = indexOf.find(next.uniqueId);
        if (index != indexOf.end()) {
            Port* known = &Ports[index->second];
            const bool wasEnabled = known->enabled;
            std::string customName = known->customName;
            int32_t loopbackIndex = known->loopbackIndex;
            // A stored index wins over the name: a loopback renamed "Synth" gives -1 by name but
            // is still recognised by the index it had.
            if (loopbackIndex < 0) loopbackIndex = LoopbackIndexFromName(next.endpointName);
            *known = next;
            known->customName = std::move(customName);
            known->loopbackIndex = loopbackIndex;
            // The program's own endpoints and the on-screen keyboard are enabled whatever the
            // stored state; other ports keep theirs.
            known->enabled =
                loopbackIndex >= 0 || IsOwnEndpoint(*known) || known->uniqueId == kOnScreenKeyboardPortId || wasEnabled;
            if (UnavailableEnabledPorts.contains(known->uniqueId)) {
                PostLogEntry(LogLevel::Info, "MIDI port " + PortDisplayName(*known) + " is available again.");
            }
        } else {
            next.loopbackIndex = LoopbackIndexFromName(next.endpointName);
            next.enabled = next.loopbackIndex >= 0 || IsOwnEndpoint(next);
            // Ports.size() is the index the push below fills, so this must come first; a second
            // find with the same id then merges into that entry.
            indexOf.emplace(next.uniqueId, Ports.size());
            Ports.push_back(std::move(next));
        }
    }

    std::unordered_set<uint64_t> missing;
    for (const Port& port : Ports) {
        if (!port.enabled || port.available) continue;
        missing.insert(port.uniqueId);
        // insert reports true only for an id not yet in the set, so a port missing for ten
        // refreshes in a row warns once.
        if (UnavailableEnabledPorts.insert(port.uniqueId).second) {
            PostLogEntry(LogLevel::Warning, "Enabled MIDI port " + PortDisplayName(port) + " is unavailable.");
        }
    }
    // Ports that came back drop out here, so a later loss is reported anew.
    UnavailableEnabledPorts = std::move(missing);

    PublishPortsSnapshot();
}

}  // namespace Midi
