// The functions each back end folder provides, as one table BackendDispatch.cpp dispatches to.
// Internal to platform/midi/; the program includes MidiServices.h.
#pragma once

#include "platform/midi/MidiServices.h"

namespace MidiServices {

// One pointer for each function in BackendFunctions.h. The macro below fills the members by
// position, so their order here and there must stay the same. A mismatch between different
// signatures fails to compile, but two swapped entries of the same type compile and call the wrong
// function.
struct BackendOps {
    bool (*isUsable)(Error* error);
    std::string (*version)();
    bool (*openSession)(std::string_view name, Error* error);
    void (*closeSession)();
    // This member, the two after it and loopbackTransportAvailable share one type, so the compiler
    // cannot catch a mix-up among them.
    bool (*sessionOpen)();
    bool (*serverRunning)();
    bool (*serverAnswers)();
    bool (*startWatcher)(WatcherHandler handler, Error* error);
    void (*stopWatcher)();
    std::vector<EndpointInfo> (*listEndpoints)(Error* error);
    ConnectionId (*createConnection)(std::string_view deviceId, MessageHandler handler, uint64_t tag);
    bool (*openConnection)(ConnectionId connection, Error* error);
    std::string (*connectionDeviceId)(ConnectionId connection);
    void (*disconnect)(ConnectionId connection);
    // The reference to an array of four makes the compiler reject a shorter array, whatever
    // wordCount says.
    bool (*sendPacket)(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);
    std::vector<LegacyPortInfo> (*listLegacyPorts)(Direction direction, Error* error);
    ConnectionId (*openLegacyPort)(std::string_view deviceId, Direction direction, LegacyMessageHandler handler,
                                   uint64_t tag, Error* error);
    bool (*sendLegacyBytes)(ConnectionId port, const uint8_t* bytes, uint32_t size);
    // Has the same type as disconnect, so here too only the position tells them apart.
    void (*closeLegacyPort)(ConnectionId port);
    bool (*loopbackTransportAvailable)();
    bool (*loopbackExists)(std::string_view uniqueId);
    LoopbackResult (*createLoopback)(std::string_view name, std::string_view uniqueId);
    std::vector<LoopbackEntry> (*listLoopbacks)(Error* error);
    void (*removeLoopback)(std::string_view uniqueId);
    LoopbackResult (*renameLoopback)(std::string_view uniqueId, std::string_view name);
    // The last member is also the last macro entry. One added after it but forgotten in the macro
    // would be null, and the dispatcher calls through the pointers without a test.
    uint64_t (*clockNow)();
};

// The table of a back end namespace that includes BackendFunctions.h.
#define KORVANE_MIDI_BACKEND_OPS(ns)                                                                                \
    BackendOps {                                                                                                    \
        &ns::IsUsable, &ns::Version, &ns::OpenSession, &ns::CloseSession, &ns::SessionOpen, &ns::ServerRunning,     \
            &ns::ServerAnswers, &ns::StartWatcher, &ns::StopWatcher, &ns::ListEndpoints, &ns::CreateConnection,     \
            &ns::OpenConnection, &ns::ConnectionDeviceId, &ns::Disconnect, &ns::SendPacket, &ns::ListLegacyPorts,   \
            &ns::OpenLegacyPort, &ns::SendLegacyBytes, &ns::CloseLegacyPort, &ns::LoopbackTransportAvailable,       \
            &ns::LoopbackExists, &ns::CreateLoopback, &ns::ListLoopbacks, &ns::RemoveLoopback, &ns::RenameLoopback, \
            &ns::ClockNow                                                                                           \
    }

// Both return a reference, so the table behind it must outlive the call; a static object does. The
// dispatcher asks for it again on every operation, so building it should happen only once.
const BackendOps& JackBackendOps();
const BackendOps& InProcessBackendOps();

}  // namespace MidiServices
