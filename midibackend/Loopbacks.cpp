/*
 * Brings the system's loopbacks into line with the settings and the ports' display names.
 * SyncLoopbackEndpoints walks every possible index and removes, creates or renames as needed,
 * comparing the layer's list with Ports; the fixed unique id identifies a loopback while its
 * display name may change. It ends by raising DevicesChangedFlag, on which the UI frame refreshes
 * ports and connections. Removal also drops the program's own connections, so it republishes the
 * output snapshot.
 */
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

// At least one loopback and at most kMaxLoopbacks: a setting of 0 gives 1, and 40 gives 32.
int ConfiguredLoopbackCount() { return std::clamp<int>(CurrentSettings.numEndpoints, 1, kMaxLoopbacks); }

}  // namespace

std::string LoopbackUniqueId(int index) { return DefaultLoopbackName(index); }

std::vector<LoopbackRenameRefusal> SyncLoopbackEndpoints() {
    std::vector<LoopbackRenameRefusal> refused;
    if (LegacyMidiActive) return refused;
    const int wanted = ConfiguredLoopbackCount();
    // Listed once before the loop, so the names read below are those from before this pass.
    const std::vector<MidiServices::LoopbackEntry> existing = MidiServices::ListLoopbacks(nullptr);
    for (int n = 0; n < kMaxLoopbacks; ++n) {
        const auto port = std::find_if(Ports.begin(), Ports.end(), [&](const Port& p) { return p.loopbackIndex == n; });
        const std::string uniqueId = LoopbackUniqueId(n);
        if (n >= wanted) {
            if (port != Ports.end()) RemoveLoopbackEndpoint(uniqueId);
            continue;
        }
        const std::string displayName = LoopbackEndpointName(n);
        // The name it carries: the layer's while it exists (config.json may say otherwise), else
        // the one its port last saw.
        const size_t found = FindLoopbackEndpointIndex(existing, 0, existing.size(), uniqueId);
        const bool exists = found < existing.size() && MidiServices::LoopbackExists(uniqueId);
        const std::string old = exists ? existing[found].name : port != Ports.end() ? port->endpointName : displayName;
        // A custom name "Synth" on a loopback still called "Korvane 2" makes old and displayName
        // differ, so it is renamed in place. Without a port no rename is tried.
        const bool renaming = port != Ports.end() && old != displayName;
        // Starts as a success because CreateLoopbackEndpoint leaves it untouched when the loopback
        // already exists.
        MidiServices::LoopbackResult result{true, 0, {}};
        if (renaming && exists) {
            result = MidiServices::RenameLoopback(uniqueId, displayName);
            if (result.success)
                PostLogEntry(LogLevel::Debug, "Loopback endpoint " + old + " renamed to " + displayName + ".");
        } else if (!CreateLoopbackEndpoint(displayName, uniqueId, &result) && renaming) {
            // Other programs find the endpoint they knew, under its old name.
            (void)CreateLoopbackEndpoint(old, uniqueId);
        }
        // A creation that failed without a rename is no refusal; CreateLoopbackEndpoint has
        // already logged it.
        if (result.success || !renaming) continue;
        PostLogEntry(LogLevel::Debug, "Loopback endpoint " + old + " keeps its name: it cannot be renamed to " +
                                          displayName + ": " + result.errorText + " (error " +
                                          std::to_string(result.errorCode) + ").");
        // Each port of the loopback goes back to the old name, or the next pass would try the
        // refused one again. An old name equal to the default is stored as empty, the form that
        // means no custom name.
        for (Port& p : Ports)
            if (p.loopbackIndex == n) p.customName = old == DefaultLoopbackName(n) ? std::string() : old;
        refused.push_back(LoopbackRenameRefusal{old, displayName, std::move(result)});
    }
    // Raised even when nothing changed above; this function does not refresh the port list itself.
    DevicesChangedFlag.store(true);
    return refused;
}

bool CreateLoopbackEndpoint(const std::string& name, const std::string& uniqueId,
                            MidiServices::LoopbackResult* outcome) {
    if (!MidiServices::LoopbackTransportAvailable()) {
        PostLogEntry(LogLevel::Warning, DocumentationMessage());
        if (outcome) *outcome = MidiServices::LoopbackResult{false, -1, "loopback endpoints are unavailable"};
        return false;
    }
    if (MidiServices::LoopbackExists(uniqueId)) {
        PostLogEntry(LogLevel::Debug, "Loopback endpoint " + name + " already exists.");
        return true;
    }
    const MidiServices::LoopbackResult result = MidiServices::CreateLoopback(name, uniqueId);
    if (outcome) *outcome = result;
    if (result.success) {
        PostLogEntry(LogLevel::Debug, "Loopback endpoint " + name + " created successfully.");
        return true;
    }
    // A name the system refuses is not a missing feature.
    PostLogEntry(LogLevel::Warning, "Failed to create loopback endpoint " + name + ". " +
                                        (result.nameLimit > 0 ? "Its name is too long: " + result.errorText + "."
                                                              : DocumentationMessage()));
    const std::string details = result.errorText.empty() ? "no error details provided" : result.errorText;
    // Asked again, so the log shows the transport's state after the failed attempt.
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
    // Not found is reported as end, so a caller must compare before indexing.
    return end;
}

void RemoveLoopbackEndpoint(const std::string& uniqueId) {
    MidiServices::Error error;
    const auto entries = MidiServices::ListLoopbacks(&error);
    const size_t index = FindLoopbackEndpointIndex(entries, 0, entries.size(), uniqueId);
    if (index == entries.size()) return;
    const std::string& deviceId = entries[index].deviceId;
    // Own connections go first and the snapshot is republished, so new sends no longer pick the
    // endpoint when it is removed. A snapshot the MIDI thread still holds can keep a connection a
    // little longer.
    std::erase_if(MidiConnections, [&](const auto& c) { return c->endpointId == deviceId; });
    PublishOutputSnapshot();
    MidiServices::RemoveLoopback(uniqueId);
}

}  // namespace Midi
