// Session and availability of the in-process back end, and its table of operations.
#include "platform/midi/BackendOps.h"
#include "platform/midi/inprocess/State.h"

namespace MidiServices::InProcess {

Registry& State() {
    static Registry registry;
    return registry;
}

void Reset() {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.usable = true;
    r.loopbackAvailable = true;
    r.nextLoopbackResult.reset();
    r.sessionOpen = false;
    r.watcher = nullptr;
    r.devices.clear();
    r.legacyDevices.clear();
    r.connections.clear();
    r.legacyPorts.clear();
    r.loopbacks.clear();
}

void SetUsable(bool usable) {
    std::lock_guard lock(State().mutex);
    State().usable = usable;
}

namespace {

bool IsUsable(Error* error) {
    std::lock_guard lock(State().mutex);
    if (!State().usable && error) *error = Error{1, "The in-process MIDI registry is switched off."};
    return State().usable;
}

std::string Version() { return "in-process"; }

bool OpenSession(std::string_view, Error* error) {
    std::lock_guard lock(State().mutex);
    if (State().sessionOpen) {
        if (error) *error = Error{2, "A session is already open."};
        return false;
    }
    State().sessionOpen = true;
    return true;
}

void CloseSession() {
    Registry& r = State();
    std::lock_guard lock(r.mutex);
    r.sessionOpen = false;
    r.connections.clear();
    r.legacyPorts.clear();
    std::erase_if(r.loopbacks, [](const Loopback& l) { return l.ours; });
}

bool SessionOpen() {
    std::lock_guard lock(State().mutex);
    return State().sessionOpen;
}

bool ServerRunning() { return SessionOpen(); }

}  // namespace

// Defined in the other files of this folder.
bool StartWatcher(WatcherHandler handler, Error* error);
void StopWatcher();
std::vector<EndpointInfo> ListEndpoints(Error* error);
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error* error);
ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag);
bool OpenConnection(ConnectionId connection, Error* error);
std::string ConnectionDeviceId(ConnectionId connection);
void Disconnect(ConnectionId connection);
bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);
ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler,
                            uint64_t tag, Error* error);
bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size);
void CloseLegacyPort(ConnectionId port);
bool LoopbackTransportAvailable();
bool LoopbackExists(std::string_view uniqueId);
LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId);
std::vector<LoopbackEntry> ListLoopbacks(Error* error);
void RemoveLoopback(std::string_view uniqueId);

}  // namespace MidiServices::InProcess

namespace MidiServices {

const BackendOps& InProcessBackendOps() {
    static const BackendOps ops{&InProcess::IsUsable,           &InProcess::Version,           &InProcess::OpenSession,
                                &InProcess::CloseSession,       &InProcess::SessionOpen,       &InProcess::ServerRunning,
                                &InProcess::StartWatcher,       &InProcess::StopWatcher,       &InProcess::ListEndpoints,
                                &InProcess::CreateConnection,   &InProcess::OpenConnection,    &InProcess::ConnectionDeviceId,
                                &InProcess::Disconnect,         &InProcess::SendPacket,        &InProcess::ListLegacyPorts,
                                &InProcess::OpenLegacyPort,     &InProcess::SendLegacyBytes,   &InProcess::CloseLegacyPort,
                                &InProcess::LoopbackTransportAvailable, &InProcess::LoopbackExists, &InProcess::CreateLoopback,
                                &InProcess::ListLoopbacks,      &InProcess::RemoveLoopback};
    return ops;
}

}  // namespace MidiServices
