// MIDI services: the system MIDI layer the program's MIDI back end talks to. Two back ends sit
// behind this one header, each in its own folder with the same files (Session, Endpoints,
// Connections, Loopbacks, Watcher):
//   jack/       the real one: a JACK client "Korvane". Every MIDI port of another JACK client is
//               an endpoint of its own, identified by the port's full name and named after its
//               device (the client, or the device part of the port name under a2jmidid and
//               PipeWire's bridge).
//   inprocess/  an in-process endpoint registry for tests: endpoints that act as devices
//               (InProcessDevices.h), deterministic, no server.
//
// Offers: availability and version, a session, endpoint information with group terminal blocks,
// endpoint connections (message handler registered before opening; 1 to 4 word packets with
// timestamps), MIDI 1.0 ports (each JACK port on its own, read and written as bytes), the MIDI
// clock, an endpoint watcher (added, removed, updated), basic loopback endpoints, errors as
// values with text and code.
// Does not offer: MIDI 2.0 devices (JACK carries MIDI 1.0 byte streams, so packets are translated
// at the port), endpoint properties beyond names and groups, MIDI-CI, virtual devices.
//
// Directions are the program's: a port a device sends on is an Input, one it receives on is an
// Output.
//
// Threads: everything here runs on the UI thread unless a line says otherwise. Message and
// watcher handlers run on threads of the layer; they must not call back into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace MidiServices {

enum class Backend : uint8_t { Jack = 0, InProcess = 1 };

// Picks the back end for the next OpenSession; only while no session is open. Default: Jack.
void UseBackend(Backend backend);
Backend CurrentBackend();

struct Error {
    int32_t code = 0;  // 0: no error
    std::string text;
    explicit operator bool() const { return code != 0; }
};

// ---- Availability and session

// Whether this back end can run at all (JACK: the client library is present).
[[nodiscard]] bool IsUsable(Error* error);
// Version text of the system MIDI software; empty when unknown.
std::string Version();

// Opens the session under the client name. True when the session exists; it may still be
// waiting for a server (ServerRunning false), in which case it connects by itself when one
// appears and reports that to the watcher. Only one session at a time.
[[nodiscard]] bool OpenSession(std::string_view name, Error* error);
// Closes every connection, port and loopback of the session. Safe when none is open.
void CloseSession();
bool SessionOpen();
// Any thread: the session is connected to a running server right now.
bool ServerRunning();
// Any thread: a server answers where the session's client would connect, whether or not the
// session is connected to it (one may refuse or delay a client on a loaded machine).
bool ServerAnswers();

// ---- Watcher

enum class WatcherEvent : uint8_t { Added = 0, Removed = 1, Updated = 2 };
// Runs on a thread of the layer (for JACK, inside a JACK notification callback: it must only
// set a flag).
using WatcherHandler = void (*)(WatcherEvent event);
[[nodiscard]] bool StartWatcher(WatcherHandler handler, Error* error);
void StopWatcher();

// ---- Endpoints

enum class Direction : uint8_t { Both = 0, Input = 1, Output = 2 };

struct GroupTerminalBlock {
    std::string name;
    Direction direction = Direction::Both;
    uint8_t firstGroup = 0;
    uint8_t groupCount = 1;
};

struct EndpointInfo {
    std::string deviceId;
    std::string name;
    std::vector<GroupTerminalBlock> blocks;
};

// Every endpoint the session sees, the program's own loopbacks included, sorted by name. Empty
// while no server runs.
std::vector<EndpointInfo> ListEndpoints(Error* error);

// ---- Endpoint connections

using ConnectionId = uint64_t;  // 0: none

// A packet received on a connection, on the layer's delivery thread. `tag` is the value given
// when the connection was made (a value, not a pointer: a packet read just before a disconnect
// may still be delivered after it). Words beyond wordCount are 0. timestamp: MIDI clock of
// reception.
using MessageHandler = void (*)(uint64_t tag, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);

// A connection to the endpoint with the handler already registered; 0 when the endpoint is
// unknown. Not open yet.
ConnectionId CreateConnection(std::string_view deviceId, MessageHandler handler, uint64_t tag);
// Opens it; false with the reason when it cannot (it stays created and closed).
[[nodiscard]] bool OpenConnection(ConnectionId connection, Error* error);
// The device id the connection serves; empty for an unknown connection.
std::string ConnectionDeviceId(ConnectionId connection);
// Any thread, never blocks: ends the connection (its ports go away on the layer's own thread).
// Unknown ids and closed sessions are ignored.
void Disconnect(ConnectionId connection);

// MIDI thread (one sender): queues the packet for the endpoint. Timestamp 0 sends in the coming
// cycle; a later timestamp at its place in the cycle it falls in. False when the connection is
// not open, the word count is not 1..4, or the queue is full.
bool SendPacket(ConnectionId connection, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp);

// ---- MIDI 1.0 ports

struct LegacyPortInfo {
    std::string deviceId;
    std::string name;
    Direction direction = Direction::Input;  // Input or Output, never Both
};

// Every MIDI 1.0 port of the given direction, sorted by name.
std::vector<LegacyPortInfo> ListLegacyPorts(Direction direction, Error* error);

// One complete channel voice or system message of 1 to 3 bytes, on the layer's delivery thread.
// System Exclusive is not delivered on MIDI 1.0 ports.
using LegacyMessageHandler = void (*)(uint64_t tag, const uint8_t* bytes, uint32_t size);

// Opens a MIDI 1.0 port (input: with its handler). 0 with the reason when it cannot.
ConnectionId OpenLegacyPort(std::string_view deviceId, Direction direction, LegacyMessageHandler handler, uint64_t tag,
                            Error* error);
// MIDI thread: queues 1 to 3 bytes (a channel voice or system message) for the output port.
bool SendLegacyBytes(ConnectionId port, const uint8_t* bytes, uint32_t size);
// Any thread, never blocks, as Disconnect.
void CloseLegacyPort(ConnectionId port);

// ---- MIDI clock (any thread): microseconds of the back end's time base. On JACK it is JACK's own
// (jack_get_time: CLOCK_MONOTONIC_RAW under jackd2, CLOCK_MONOTONIC under PipeWire), the base of
// received timestamps and of scheduled sends.

uint64_t ClockNow();
uint64_t ClockOffsetMicroseconds(uint64_t timestamp, int64_t microseconds);
uint64_t ClockFrequency();

// ---- Scheduling

// Any thread: the real-time (SCHED_FIFO) priority for a thread that feeds the MIDI system, below
// the system's own real-time threads (JACK: one below our process thread, itself below the
// server's); 0 when the system runs no real-time threads or no server is connected. Takes no lock.
int HelperRealtimePriority();

// ---- Basic loopback endpoints

// A loopback offers two sides; what is sent into side A comes out of side B and back, within the
// same cycle. The program's connection to a loopback endpoint is side A; side B is for others.
struct LoopbackEntry {
    std::string name;
    std::string uniqueId;
    std::string deviceId;
};

struct LoopbackResult {
    bool success = false;
    int32_t errorCode = 0;
    std::string errorText;
    // A name refused for its length: the most bytes a loopback's name may have; 0 otherwise.
    size_t nameLimit = 0;
};

// Error codes of CreateLoopback and RenameLoopback the program tells the user about.
inline constexpr int32_t kLoopbackNameTooLong = 4;
inline constexpr int32_t kLoopbackNameTaken = 7;

bool LoopbackTransportAvailable();
bool LoopbackExists(std::string_view uniqueId);
LoopbackResult CreateLoopback(std::string_view name, std::string_view uniqueId);
// Every basic loopback endpoint the layer knows, the program's and (in-process) any other's.
std::vector<LoopbackEntry> ListLoopbacks(Error* error);
// Removes the loopback with that unique id; it is gone from every listing when this returns.
void RemoveLoopback(std::string_view uniqueId);
// Gives the program's loopback with that unique id a new name in place: its endpoint id, its ports
// and every connection other programs made to them stay. A refusal changes nothing
// (kLoopbackNameTooLong with nameLimit, kLoopbackNameTaken when another port has a name it would
// take, or another code with the reason in errorText).
LoopbackResult RenameLoopback(std::string_view uniqueId, std::string_view name);

}  // namespace MidiServices
