// MidiServices.h on the selected back end: each call goes to its table of functions (BackendOps.h).
#include "platform/midi/MidiServices.h"

#include <atomic>

#include "platform/midi/BackendOps.h"
#include "platform/midi/jack/Diagnostics.h"

namespace MidiServices {
namespace {

// Jack serves until UseBackend chooses otherwise. The release store and acquire loads let a thread
// that sees the new choice also see what the choosing thread wrote before it.
std::atomic<Backend> Selected{Backend::Jack};

// The choice is read afresh on each call, so a switch takes effect with the next one. Any value
// other than Jack leads to the in-process table.
const BackendOps& Ops() {
    return Selected.load(std::memory_order_acquire) == Backend::Jack ? JackBackendOps() : InProcessBackendOps();
}

}  // namespace

// Nothing is closed or carried over here. Sessions, watchers and connections should be ended
// before a switch, because CloseSession, StopWatcher and Disconnect go to the back end selected
// when they are called, not to the one that started them.
void UseBackend(Backend backend) { Selected.store(backend, std::memory_order_release); }
Backend CurrentBackend() { return Selected.load(std::memory_order_acquire); }

// From here to ClockNow each function passes its arguments and result through unchanged. A new
// operation needs a declaration in BackendFunctions.h, a member and a macro entry in BackendOps.h,
// and a forwarder here.
bool IsUsable(Error* error) { return Ops().isUsable(error); }
std::string Version() { return Ops().version(); }
bool OpenSession(std::string_view name, Error* error) { return Ops().openSession(name, error); }
void CloseSession() { Ops().closeSession(); }
bool SessionOpen() { return Ops().sessionOpen(); }
bool ServerRunning() { return Ops().serverRunning(); }
bool ServerAnswers() { return Ops().serverAnswers(); }
bool StartWatcher(WatcherHandler handler, Error* error) { return Ops().startWatcher(handler, error); }
void StopWatcher() { Ops().stopWatcher(); }
std::vector<EndpointInfo> ListEndpoints(Error* error) { return Ops().listEndpoints(error); }
ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag) {
    return Ops().createConnection(deviceId, handler, tag);
}
bool OpenConnection(ConnectionId connection, Error* error) { return Ops().openConnection(connection, error); }
std::string ConnectionDeviceId(ConnectionId connection) { return Ops().connectionDeviceId(connection); }
void Disconnect(ConnectionId connection) { Ops().disconnect(connection); }
bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp) {
    return Ops().sendPacket(connection, words, wordCount, timestamp);
}
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error* error) {
    return Ops().listLegacyPorts(direction, error);
}
ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler, uint64_t tag,
                            Error* error) {
    return Ops().openLegacyPort(deviceId, direction, handler, tag, error);
}
bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size) {
    return Ops().sendLegacyBytes(port, bytes, size);
}
void CloseLegacyPort(ConnectionId port) { Ops().closeLegacyPort(port); }
bool LoopbackTransportAvailable() { return Ops().loopbackTransportAvailable(); }
bool LoopbackExists(std::string_view uniqueId) { return Ops().loopbackExists(uniqueId); }
LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId) {
    return Ops().createLoopback(name, uniqueId);
}
std::vector<LoopbackEntry> ListLoopbacks(Error* error) { return Ops().listLoopbacks(error); }
void RemoveLoopback(std::string_view uniqueId) { Ops().removeLoopback(uniqueId); }
LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name) {
    return Ops().renameLoopback(uniqueId, name);
}

// Each back end counts from its own time base, so a timestamp taken before a switch must not be
// compared with one taken after it.
uint64_t ClockNow() { return Ops().clockNow(); }

// Not part of the table: only Jack is asked, and for the in-process back end the answer is 0.
int HelperRealtimePriority() { return CurrentBackend() == Backend::Jack ? Jack::HelperRealtimePriority() : 0; }

uint64_t ClockOffsetMicroseconds(uint64_t timestamp, int64_t microseconds) {
    // An offset reaching back past zero is held at 0 instead of wrapping to a huge time: 1000 with
    // -1500 gives 0.
    if (microseconds < 0 && uint64_t(-microseconds) > timestamp) return 0;
    // A negative offset works through unsigned wrap-around: 1000 with -400 adds 2^64 - 400 and
    // gives 600.
    return timestamp + uint64_t(microseconds);
}

// One tick is one microsecond, which is why ClockOffsetMicroseconds can add its offset without
// converting it.
uint64_t ClockFrequency() { return 1000000; }

}  // namespace MidiServices
