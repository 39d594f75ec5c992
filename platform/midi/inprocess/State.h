// The in-process registry's state, shared by the files of this folder.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/midi/ByteStream.h"
#include "platform/midi/inprocess/InProcessDevices.h"

namespace MidiServices::InProcess {

#include "platform/midi/BackendFunctions.h"

// Holds what the in-process back end knows: devices on the system's side, the program's
// connections and ports to them, and loopbacks. Connections and ports name their device by id
// rather than by pointer, so erasing a device leaves no dangling reference in them. Everything
// sits in one Registry behind one mutex.
struct Device {
    EndpointInfo info;
    std::vector<SentPacket> received;
    bool refuseOpen = false;
    size_t capacity = SIZE_MAX;  // packets it holds before sends fail, as a full output queue does
};

struct LegacyDevice {
    LegacyPortInfo info;
    std::vector<uint8_t> received;
};

struct Connection {
    std::string deviceId;
    MessageHandler handler = nullptr;
    uint64_t tag = 0;
    bool open = false;
};

struct LegacyPort {
    std::string deviceId;
    Direction direction = Direction::Input;
    LegacyMessageHandler handler = nullptr;
    uint64_t tag = 0;
    StreamReader reader;
};

struct Loopback {
    LoopbackEntry entry;
    bool ours = true;
    // Packets waiting on side B until TakeFromLoopback empties it.
    std::vector<SentPacket> sideB;
};

struct Registry {
    // Not recursive: release it before Notify or any function that locks it again.
    std::mutex mutex;
    bool usable = true;
    bool loopbackAvailable = true;
    std::optional<LoopbackResult> nextLoopbackResult;
    std::optional<LoopbackResult> nextRenameResult;
    bool sessionOpen = false;
    WatcherHandler watcher = nullptr;
    // std::less<> lets find take a string_view without building a string.
    std::map<std::string, Device, std::less<>> devices;
    // A vector, as one device id may stand here once per direction.
    std::vector<LegacyDevice> legacyDevices;
    std::map<ConnectionId, Connection> connections;
    std::map<ConnectionId, LegacyPort> legacyPorts;
    std::vector<Loopback> loopbacks;
    ConnectionId nextId = 1;
    std::function<void()> duringListing;
};

Registry& State();

// Calls the watcher (outside the lock).
void Notify(WatcherEvent event);

inline constexpr std::string_view kLoopbackIdPrefix = "inprocess-loopback:";

}  // namespace MidiServices::InProcess
