/*
 * Keeps one open connection per endpoint that has a wanted port and moves packets both ways across
 * it. The UI thread changes the connection list in UpdateConnections and then publishes a fresh
 * snapshot; sending reads that snapshot and not the list, so the two threads share no changing
 * container. Input arrives in OnMessageReceived tagged with the endpoint's hash and is posted on,
 * SysEx passing a gate first. InstallOutputBackend hands the engine a table of the functions here.
 * In MIDI 1.0 mode the same entry points pass the work to the legacy connections.
 */
#include "midibackend/Connections.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "engine/runtime/ExternalClock.h"
#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/RouteRuntime.h"
#include "engine/shaping/Fnv1a.h"
#include "midibackend/BackendState.h"
#include "midibackend/Legacy.h"
#include "midibackend/Traffic.h"
#include "platform/midi/ByteStream.h"
#include "services/Log.h"

namespace Midi {

std::vector<std::shared_ptr<Connection>> MidiConnections;
SnapshotSlot<WinMidiOutputSnapshot> OutputSnapshot;

Connection::~Connection() {
    // Runs when the last shared pointer goes, which may be an old snapshot's rather than the
    // list's.
    if (connected) MidiServices::Disconnect(connection);
}

namespace {

std::string ConnectionName(const std::string& endpointId) {
    for (const Port& port : Ports) {
        if (port.endpointId == endpointId && !port.endpointName.empty()) return port.endpointName;
    }
    return endpointId;
}

}  // namespace

void UpdateConnections() {
    PostLogEntry(LogLevel::Debug, "Updating MIDI connections...");
    if (LegacyMidiActive) {
        UpdateLegacyConnections();
        PublishOutputSnapshot();
        return;
    }
    // A set, because an endpoint can have a port per group and direction: one with three enabled
    // ports still gets one connection.
    std::set<std::string> wanted;
    for (const Port& port : Ports) {
        if (port.available && port.enabled && port.uniqueId != kOnScreenKeyboardPortId) wanted.insert(port.endpointId);
    }
    for (auto it = MidiConnections.begin(); it != MidiConnections.end();) {
        const std::string served = MidiServices::ConnectionDeviceId((*it)->connection);
        if (wanted.contains(served)) {
            ++it;
            continue;
        }
        PostLogEntry(LogLevel::Debug, "Disconnecting from " + (*it)->name + "...");
        PostLogEntry(LogLevel::Debug, "  ID: " + (*it)->endpointId);
        // Erasing drops only the list's hold; the published snapshot still has its own, so the
        // disconnect can wait until that snapshot is replaced and released.
        it = MidiConnections.erase(it);
    }
    for (const std::string& id : wanted) {
        const uint64_t hash = Fnv1a64(id);
        if (std::any_of(MidiConnections.begin(), MidiConnections.end(),
                        [&](const auto& c) { return c->endpointHash == hash; })) {
            continue;
        }
        auto entry = std::make_shared<Connection>();
        entry->endpointHash = hash;
        entry->endpointId = id;
        entry->name = ConnectionName(id);
        entry->session = MidiServicesSession;
        // The handler is registered before the connection opens.
        entry->connection = MidiServices::CreateConnection(id, &OnMessageReceived, hash);
        MidiServices::Error error;
        if (entry->connection != 0 && MidiServices::OpenConnection(entry->connection, &error)) {
            // Set only once the open succeeds, since the destructor disconnects on this flag; the
            // failure path below leaves it false and calls Disconnect itself.
            entry->connected = true;
            PostLogEntry(LogLevel::Debug, "Connected to " + entry->name + "...");
            PostLogEntry(LogLevel::Debug, "  ID: " + id);
            MidiConnections.push_back(std::move(entry));
            continue;
        }
        PostLogEntry(LogLevel::Warning, "Failed to connect to " + entry->name + ".");
        PostLogEntry(LogLevel::Debug, "  ID: " + id);
        // Created but never opened: the layer forgets it; nothing to disconnect.
        if (entry->connection != 0) MidiServices::Disconnect(entry->connection);
    }
    PublishOutputSnapshot();
}

void PublishOutputSnapshot() {
    // A new object each time: a reader may still hold the previous one, which must not change
    // under it.
    auto snapshot = std::make_shared<WinMidiOutputSnapshot>();
    snapshot->connections = MidiConnections;
    CollectLegacyOutputs(snapshot->legacyOutputs, snapshot->legacy);
    OutputSnapshot.Store(std::move(snapshot));
}

void OnMessageReceived(uint64_t endpointHash, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp) {
    // The count must fit the four-word array; a packet with any other count is dropped.
    if (wordCount < 1 || wordCount > 4) return;
    UmpWords packet{};
    for (uint32_t i = 0; i < wordCount; ++i) packet[i] = words[i];
    // The top four bits are the message type: 0x20903C64 gives 2 and is posted directly, while
    // type 3, 7-bit SysEx, goes through the gate.
    if ((words[0] >> 28) != 3) {
        PostInputMessage(endpointHash, packet, wordCount, timestamp, true);
        return;
    }
    // A SysEx that lost a packet to a full queue goes no further (each endpoint's packets come
    // through one thread).
    thread_local std::unordered_map<uint64_t, MidiServices::SysExGate> gates;
    MidiServices::SysExGate& gate = gates[endpointHash];
    if (!MidiServices::SysExPasses(gate, words)) return;
    if (!PostInputMessage(endpointHash, packet, wordCount, timestamp, true)) MidiServices::SysExLost(gate, words);
}

void PostOnScreenKeyboardNote(uint8_t note, uint8_t velocity, uint8_t channel, bool on) {
    UmpWords words =
        MakeMidi1Packet(0, on ? UmpStatusCode::NoteOn : UmpStatusCode::NoteOff, channel & 0xF, note & 0x7F, 0);
    SetNoteVelocity(words, on ? double(velocity) : 0.0);
    PostInputMessage(Fnv1a64("korvane:onscreen-keyboard-input"), words, 1, 0, false);
}

// A SysEx the connection cannot take whole (its output queue is full) is reported once, with its
// size, when its last packet has been offered.
void TrackSysExSend(Connection& connection, const UmpWords& words, bool sent) {
    // SysEx packet status: 0 is a complete message, 1 a start, 2 a continuation, 3 an end. The
    // next four bits count the data bytes, at most 6 in a packet.
    const uint32_t status = (words[0] >> 20) & 0xF;
    const uint32_t count = std::min<uint32_t>((words[0] >> 16) & 0xF, 6);
    if (status == 0 || status == 1) {
        connection.sysExBytes = 0;
        connection.sysExDropped = false;
    }
    connection.sysExBytes += count;
    if (!sent) connection.sysExDropped = true;
    if ((status == 0 || status == 3) && connection.sysExDropped) {
        connection.sysExDropped = false;
        // Ten data bytes travel as a start with 6 and an end with 4, so sysExBytes reaches 10 and
        // the text reports 12, counting the F0 and F7 that packets leave out.
        PostLogEntry(LogLevel::Warning, "A SysEx message of " + std::to_string(connection.sysExBytes + 2) +
                                            " bytes to " + connection.name +
                                            " could not be sent whole (the output queue was full).");
    }
}

bool BackendReaches(const Port& output) {
    const std::shared_ptr<const WinMidiOutputSnapshot> snapshot = OutputSnapshot.Load();
    const auto sends = [&](const auto& connection) { return connection->endpointHash == output.endpointHash; };
    return std::any_of(snapshot->connections.begin(), snapshot->connections.end(), sends) ||
           (snapshot->legacy && std::any_of(snapshot->legacyOutputs.begin(), snapshot->legacyOutputs.end(), sends));
}

void BackendSendUmp(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
                    const UmpWords& words, uint64_t wordCount, uint64_t timestamp) {
    // The local pointer keeps the connections alive through the whole send, even if the UI thread
    // publishes a new snapshot meanwhile.
    const std::shared_ptr<const WinMidiOutputSnapshot> snapshot = OutputSnapshot.Load();
    for (const auto& connection : snapshot->connections) {
        if (connection->endpointHash != output.endpointHash) continue;
        if (wordCount < 1 || wordCount > 4) return;
        const uint32_t packet[4] = {words[0], wordCount > 1 ? words[1] : 0, wordCount > 2 ? words[2] : 0,
                                    wordCount > 3 ? words[3] : 0};
        const bool sent = MidiServices::SendPacket(connection->connection, packet, uint32_t(wordCount), timestamp);
        if (UmpMessageType(words) == 3) TrackSysExSend(*connection, words, sent);
        RecordSendActivity(state, sourcePortId, outputPortId, words);
        break;
    }
    SendUmpToLegacyOutput(output, state, sourcePortId, outputPortId, words, snapshot->legacyOutputs, snapshot->legacy);
}

// Adds the remaining delay to the current MIDI clock: a target 0.25 ms ahead adds 250
// microseconds. A target already past adds nothing, so it means now.
uint64_t BackendToMidiClockTimestamp(double targetMs) {
    const double now = Korvane::SteadyClockMs();
    const double delay = targetMs > now ? targetMs - now : 0.0;
    const auto microseconds = static_cast<int64_t>(std::llround(delay * 1000.0));
    return MidiServices::ClockOffsetMicroseconds(MidiServices::ClockNow(), microseconds);
}

namespace {

uint64_t BackendClockFrequency() { return MidiServices::ClockFrequency(); }

uint64_t OutputSnapshotGeneration() { return OutputSnapshot.Generation(); }

// Static, because the engine is handed its address rather than a temporary.
const OutputBackend ServicesBackend{&BackendSendUmp, &BackendToMidiClockTimestamp, &BackendClockFrequency,
                                    &BackendReaches, &OutputSnapshotGeneration};

}  // namespace

void InstallOutputBackend(bool install) { SetOutputBackend(install ? &ServicesBackend : nullptr); }

}  // namespace Midi
