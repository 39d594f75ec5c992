#include "midibackend/Loopbacks.h"

#include <algorithm>

#include "formats/Settings.h"
#include "midibackend/BackendState.h"
#include "midibackend/Connections.h"
#include "midibackend/Ports.h"
#include "services/Log.h"

namespace Midi {
namespace {

std::string DocumentationMessage() {
    return std::string(
               "The required MIDI services features for loopback endpoints are unavailable. Consult the "
               "documentation for details on how to proceed: ") +
           kMidiDocumentationAddress;
}

int ConfiguredLoopbackCount() { return std::clamp<int>(CurrentSettings.numEndpoints, 1, kMaxLoopbacks); }

}  // namespace

std::string LoopbackUniqueId(int index) { return DefaultLoopbackName(index); }

bool SyncLoopbackEndpoints() {
    if (LegacyMidiActive) return true;
    bool renamed = true;
    const int wanted = ConfiguredLoopbackCount();
    for (int n = 0; n < kMaxLoopbacks; ++n) {
        const auto port = std::find_if(Ports.begin(), Ports.end(), [&](const Port& p) { return p.loopbackIndex == n; });
        const std::string displayName = LoopbackEndpointName(n);
        const bool renaming = port != Ports.end() && port->endpointName != displayName;
        if (port != Ports.end() && (n >= wanted || renaming)) {
            // Removal is complete when it returns, so a renamed loopback is created again below.
            RemoveLoopbackEndpoint(LoopbackUniqueId(n));
        }
        if (n >= wanted || CreateLoopbackEndpoint(displayName, LoopbackUniqueId(n)) || !renaming) continue;
        // Other programs keep the endpoint they know, under its old name.
        const std::string old = port->endpointName;
        PostLogEntry(LogLevel::Warning,
                     "Loopback endpoint " + old + " keeps its name: it cannot be renamed to " + displayName + ".");
        for (Port& p : Ports)
            if (p.loopbackIndex == n) p.customName = old == DefaultLoopbackName(n) ? std::string() : old;
        (void)CreateLoopbackEndpoint(old, LoopbackUniqueId(n));
        renamed = false;
    }
    DevicesChangedFlag.store(true);
    return renamed;
}

bool CreateLoopbackEndpoint(const std::string& name, const std::string& uniqueId) {
    if (!MidiServices::LoopbackTransportAvailable()) {
        PostLogEntry(LogLevel::Warning, DocumentationMessage());
        return false;
    }
    if (MidiServices::LoopbackExists(uniqueId)) {
        PostLogEntry(LogLevel::Debug, "Loopback endpoint " + name + " already exists.");
        return true;
    }
    const MidiServices::LoopbackResult result = MidiServices::CreateLoopback(name, uniqueId);
    if (result.success) {
        PostLogEntry(LogLevel::Debug, "Loopback endpoint " + name + " created successfully.");
        return true;
    }
    PostLogEntry(LogLevel::Warning, "Failed to create loopback endpoint " + name + ". " + DocumentationMessage());
    const std::string details = result.errorText.empty() ? "no error details provided" : result.errorText;
    const char* transport = MidiServices::LoopbackTransportAvailable() ? "available" : "unavailable";
    PostLogEntry(LogLevel::Debug, "Loopback endpoint " + name + " creation failed: " + details + " (error " +
                                      std::to_string(result.errorCode) + ", transport " + transport + ").");
    return false;
}

size_t FindLoopbackEndpointIndex(const std::vector<MidiServices::LoopbackEntry>& entries, size_t first, size_t end,
                                 std::string_view uniqueId) {
    for (size_t i = first; i < end && i < entries.size(); ++i) {
        if (entries[i].uniqueId == uniqueId) return i;
    }
    return end;
}

void RemoveLoopbackEndpoint(const std::string& uniqueId) {
    MidiServices::Error error;
    const auto entries = MidiServices::ListLoopbacks(&error);
    const size_t index = FindLoopbackEndpointIndex(entries, 0, entries.size(), uniqueId);
    if (index == entries.size()) return;
    const std::string& deviceId = entries[index].deviceId;
    std::erase_if(MidiConnections, [&](const auto& c) { return c->endpointId == deviceId; });
    PublishOutputSnapshot();
    MidiServices::RemoveLoopback(uniqueId);
}

}  // namespace Midi
