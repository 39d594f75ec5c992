// The in-process back end's devices: what tests use to play the system's part. Endpoints and
// MIDI 1.0 ports are added and removed here (each change reports to the watcher), devices send
// packets or bytes into the program's open connections on the calling thread, and what the
// program sends is recorded per device. Loopbacks have a side B that tests send into and read.
//
// Threads: any thread; everything is guarded by one mutex (this back end is for tests, not for
// real time). Handlers run on the calling thread with the mutex released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/midi/MidiServices.h"

namespace MidiServices::InProcess {

struct SentPacket {
    uint32_t words[4]{};
    uint32_t wordCount = 0;
    uint64_t timestamp = 0;
};

// Forgets every endpoint, port, connection, loopback, record and setting; closes the session.
void Reset();

void SetUsable(bool usable);                         // default true
void SetLoopbackTransportAvailable(bool available);  // default true
// The result of the next CreateLoopback (once); without one, creation succeeds.
void FailNextLoopbackCreation(LoopbackResult result);
// The result of the next RenameLoopback (once); without one, a rename succeeds.
void FailNextLoopbackRename(LoopbackResult result);
void SetRefuseOpen(std::string_view deviceId, bool refuse);
// How many packets the device holds unread before sends to it fail, as a full output queue does.
void SetSendCapacity(std::string_view deviceId, size_t packets);

void AddEndpoint(EndpointInfo endpoint);
void RemoveEndpoint(std::string_view deviceId);
void AddLegacyPort(LegacyPortInfo port);
void RemoveLegacyPort(std::string_view deviceId, Direction direction);
// Runs once, on the thread of the next endpoint listing, just after the list was read (outside the
// lock): a device that appears while the program refreshes its ports.
void DuringNextListing(std::function<void()> action);
// A loopback that another program made (it shows up in ListLoopbacks, not as ours).
void AddForeignLoopback(std::string_view name, std::string_view uniqueId);

// The device sends a packet; every open connection to it receives it. False when none is open.
bool DeviceSend(std::string_view deviceId, const uint32_t (&words)[4], uint32_t wordCount, uint64_t timestamp = 0);
// The MIDI 1.0 input port sends bytes, read as a byte stream. False when the port is not open.
bool DeviceSendBytes(std::string_view deviceId, const std::vector<uint8_t>& bytes);
// What the program sent to the device (packets) or to its MIDI 1.0 output port (bytes), taken.
std::vector<SentPacket> TakeReceived(std::string_view deviceId);
std::vector<uint8_t> TakeReceivedBytes(std::string_view deviceId);

// Side B of a loopback: what another program sends into it reaches the program's connection to
// the loopback; what the program sends comes out here.
bool SendIntoLoopback(std::string_view uniqueId, const uint32_t (&words)[4], uint32_t wordCount);
std::vector<SentPacket> TakeFromLoopback(std::string_view uniqueId);

// Open connections and MIDI 1.0 ports of the program right now.
size_t OpenConnectionCount();
size_t OpenLegacyPortCount();

}  // namespace MidiServices::InProcess
