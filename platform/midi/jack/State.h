// The JACK back end's state, shared by the files of this folder.
//
// Threads and who touches what:
//   process callback (JACK's real-time thread) - reads the slot tables through their atomic
//       states, owns the readers, writers and pending packets, pushes received packets into
//       `inbound` and takes outgoing ones from each connection's ring. Never allocates, locks,
//       logs or waits.
//   delivery thread - takes `inbound` and calls the message handlers; real-time one below the
//       process thread (as the MIDI thread it feeds) once a server has given us a client.
//   housekeeper thread - (re)opens the client when a server appears, releases one let go,
//       replaces one whose cycles stopped (ClientLife.h, Housekeeper.h). The one thread that
//       registers, renames, links and unregisters our ports (and the session's close, once the
//       housekeeper has stopped): it keeps them as the tables say, calling into libjack for them
//       without `mutex`.
//   UI thread - the operations of MidiServices.h; with the housekeeper under `mutex`. Those on
//       connections and loopbacks only record what they want in the tables and kick the
//       housekeeper, and read libjack's own view of the graph, which asks the server nothing.
//       OpenSession opens and activates the first client (without `mutex`); CloseSession hands
//       the close to a thread of its own (`closer`) and waits for it at most 1.5 s.
//   MIDI thread - SendPacket / SendLegacyBytes: one push into a connection's ring.
// JACK's notification callbacks only call the watcher handler.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/shaping/SequencedRing.h"
#include "platform/midi/ByteStream.h"
#include "platform/midi/MidiServices.h"
#include "platform/midi/jack/CycleClock.h"
#include "platform/midi/jack/InputCopy.h"

namespace MidiServices::Jack {

#include "platform/midi/BackendFunctions.h"

inline constexpr size_t kMaxPorts = 512;
inline constexpr size_t kMaxConnections = 128;
inline constexpr size_t kMaxLoopbacks = 32;
inline constexpr size_t kOutRingSize = 4096;  // a few hundred milliseconds of a busy device
inline constexpr size_t kInboundRingSize = 16384;
inline constexpr size_t kHeldItems = 512;  // packets of a connection taken out of its ring, not yet due
inline constexpr int kGroups = 16;
inline constexpr size_t kDisturbedRanges = 1024;  // the last frame ranges kept (Diagnostics.h)

enum class SlotState : uint8_t { Free = 0, Active = 1, Closing = 2 };

// One JACK port of our client.
struct PortSlot {
    std::atomic<SlotState> state{SlotState::Free};
    // Set before state becomes Active; kept while Free until unregistered (a callback held inside
    // may still be in its buffer).
    jack_port_t* port = nullptr;
    bool output = false;
    // Process callback only.
    StreamReader reader;
    StreamWriter writer;
    uint32_t lastOffset = 0;  // frame offsets written this cycle only grow
    SysExGate receivedSysEx;  // a SysEx cut by a full delivery ring goes no further
    ReadMark lastRead;        // what the last read of an input port took (InputCopy.h)
};

struct OutItem {
    uint32_t words[4]{};
    uint64_t timestamp = 0;
    uint8_t wordCount = 0;
    uint8_t rawSize = 0;  // MIDI 1.0 port: bytes in `raw` instead of a packet
    uint8_t raw[3]{};
};

// Process callback only: packets taken from a connection's ring, in the order they were queued,
// until they are due (so one due later holds back none due sooner).
struct HeldItems {
    std::array<OutItem, kHeldItems> items;
    size_t count = 0;
};

enum class ConnectionKind : uint8_t { Endpoint, Legacy, Loopback };
enum class ConnectionState : uint8_t { Free = 0, Created = 1, Open = 2, Closing = 3 };

struct ConnectionSlot {
    std::atomic<ConnectionState> state{ConnectionState::Free};
    std::atomic<ConnectionId> id{0};
    // Set before the slot opens; read by the process callback and the housekeeper.
    ConnectionKind kind = ConnectionKind::Endpoint;
    MessageHandler handler = nullptr;
    LegacyMessageHandler legacyHandler = nullptr;
    uint64_t tag = 0;
    Direction legacyDirection = Direction::Input;
    std::string deviceId;    // under mutex
    std::string devicePeer;  // the device's port, full name
    int loopback = -1;       // loopback connection: the loopback slot
    // Our port slot per group (MIDI 1.0 port: group 0); -1 none. Written under mutex.
    std::array<std::atomic<int16_t>, kGroups> inputs;
    std::array<std::atomic<int16_t>, kGroups> outputs;
    // Made when the slot is first used (UI thread) and kept for its later connections.
    std::unique_ptr<SequencedRing<OutItem, kOutRingSize>> out;
    std::unique_ptr<HeldItems> held;  // made with `out`; emptied before the slot reopens
    std::atomic<bool> flush{false};   // drop everything queued (after a server loss)
    SysExGate sentSysEx;              // the sending thread's: a SysEx cut by a full ring goes no further
};

// Active: listed, its ports kept under its name; Closing: removed, its ports not yet let go.
struct LoopbackSlot {
    std::atomic<SlotState> state{SlotState::Free};
    std::string name;          // under mutex: the name asked for, which the program sees at once
    std::string portsName;     // under mutex: the name its registered ports carry (housekeeper)
    std::string uniqueId;      // under mutex
    bool refusalSaid = false;  // under mutex: the server refused its ports, and the user was told
    // Port slots: side A in, side A out, side B in, side B out; -1 while not registered.
    std::array<std::atomic<int16_t>, 4> ports;
    // While the ports are registered again under a new name (PipeWire's JACK): each input's new
    // port (-1 none), and whether the process callback has seen it carry what the old one does.
    std::array<std::atomic<int16_t>, 4> incoming;
    std::array<std::atomic<bool>, 4> carries;
    std::array<RawSysEx, 2> forwarded;  // A to B, B to A; process callback only
    // Process callback only: a digest of the events each side's input held when last forwarded,
    // so a run again in the same cycle forwards them once.
    std::array<uint64_t, 2> forwardedDigest{};
};

// A packet or MIDI 1.0 message read by the process callback, for the delivery thread.
struct InItem {
    MessageHandler handler = nullptr;
    LegacyMessageHandler legacyHandler = nullptr;
    uint64_t tag = 0;
    uint32_t words[4]{};  // legacy: the bytes in raw
    uint8_t raw[3]{};
    uint8_t size = 0;  // word count, or byte count for legacy
    uint64_t timestamp = 0;
};

struct Backend {
    std::mutex mutex;  // UI thread and housekeeper; never the process callback
    std::string clientName = "Korvane";
    std::atomic<bool> sessionOpen{false};
    std::atomic<jack_client_t*> client{nullptr};
    std::atomic<bool> clientDead{false};       // JACK shut us down; the housekeeper lets go of it
    std::atomic<pid_t> notificationThread{0};  // libjack's, of the open client; 0 unknown
    std::atomic<uint64_t> cycles{0};           // process callbacks run
    // One below our process thread's real-time priority while a client is open; 0 none. Read
    // lock-free by the MIDI thread on every pass and by the delivery thread.
    std::atomic<int> helperPriority{0};
    std::atomic<WatcherHandler> watcher{nullptr};

    std::array<PortSlot, kMaxPorts> ports;
    std::array<ConnectionSlot, kMaxConnections> connections;
    std::array<LoopbackSlot, kMaxLoopbacks> loopbacks;
    uint64_t nextGeneration = 1;  // under mutex
    // One past the highest slot of each table not free, so an idle callback looks at few slots.
    // Raised before a slot leaves Free, lowered (UpdateSlotEnds) after; under mutex.
    std::atomic<uint32_t> portsEnd{0};
    std::atomic<uint32_t> connectionsEnd{0};
    std::atomic<uint32_t> loopbacksEnd{0};
    std::atomic<bool> clockReady{false};  // libjack's clock is set up (it is once a client opened)

    SequencedRing<InItem, kInboundRingSize> inbound;
    std::atomic<uint32_t> inboundSignal{0};  // futex word the delivery thread sleeps on
    std::atomic<bool> deliveryAsleep{false};
    std::atomic<uint64_t> inboundDropped{0};
    std::atomic<uint64_t> outboundDropped{0};
    std::atomic<uint64_t> messagesRead{0};     // messages and SysEx chunks read from our ports
    std::atomic<uint64_t> eventsWritten{0};    // events written to our ports (loopbacks included)
    std::atomic<uint64_t> sysExCut{0};         // SysEx cut short by a late or skipped cycle
    std::atomic<uint64_t> skippedCycles{0};    // cycles of the server our callback never ran in
    std::atomic<uint64_t> lateCycles{0};       // our cycles that ended after the server began the next
    std::atomic<uint64_t> inputsRewritten{0};  // input buffers rewritten while read (their next cycle's events left)
    // Where the counts above arose: frame ranges of the server, begin in the high half, end in the
    // low, in a ring the process callback writes (the count is of every range ever added).
    std::array<std::atomic<uint64_t>, kDisturbedRanges> disturbed{};
    std::atomic<uint64_t> disturbedCount{0};
    // Process callback only: the client whose cycles these are, the frame its next cycle should
    // begin at (another means cycles were skipped), and whether its last cycle ran late.
    jack_client_t* cycleClient = nullptr;
    jack_nframes_t nextFrame = 0;
    bool nextFrameKnown = false;
    bool lastCycleLate = false;
    // Process callback only: the last cycle on the map of frames to time that received messages
    // are stamped on and queued ones leave by (CycleClock.h), and where a new client's map may
    // start at the earliest (the last one's end), so no stamp goes back across a restart.
    CycleClock clock;
    bool clockKnown = false;
    uint64_t clockFloor = 0;
    InputCopy inputCopy;                          // process callback only
    std::atomic<void (*)()> cycleProbe{nullptr};  // SetCycleProbe (Diagnostics.h)

    std::thread delivery;
    std::thread housekeeper;
    std::thread closer;                          // a session's close (Session.cpp); joined by the next open or close
    std::atomic<uint32_t> housekeeperSignal{0};  // futex word the housekeeper sleeps on
    bool stopThreads = false;                    // under mutex
    std::atomic<bool> stopDelivery{false};
};

// The one instance, created on first use and never freed (JACK threads may outlive a session
// by a moment).
Backend& State();

// The session's client while it can be used; null once the server has gone.
inline jack_client_t* LiveClient() {
    Backend& b = State();
    if (b.clientDead.load(std::memory_order_acquire)) return nullptr;
    return b.client.load(std::memory_order_acquire);
}

// ---- Shared helpers (with mutex held unless said)
//
// Those taking the lock are the housekeeper's (or the session's close, once it has stopped): they
// return with it held and release it around every call that may wait on libjack or the server.

// Raises a table's end to include the slot, before the slot leaves Free.
void RaiseSlotEnd(std::atomic<uint32_t>& end, size_t index);
// Lowers each table's end to its highest slot in use.
void UpdateSlotEnds();
// Any thread, JACK's notification threads included (takes no lock). Wakes the housekeeper for
// a round: it sleeps without a timeout while a client is open.
void KickHousekeeper();
// PipeWire's JACK library, which says so in its version text.
bool PipeWireLibrary();
// The longest short name a port of the client may have, on jackd and PipeWire's JACK alike.
size_t LongestPortName(jack_client_t* client);
// A free port slot registered under the short name, or -1 (also for a name past the longest).
int RegisterPort(std::unique_lock<std::mutex>& lock, jack_client_t* client, const std::string& shortName, bool output);
// jack_connect of the client's port with another; on PipeWire's JACK made by a port-less client of
// its own (LinksClient.cpp says why). 0 or EEXIST when linked. Housekeeper, without the lock.
int ConnectPorts(jack_client_t* client, const char* source, const char* destination);
// Stops the process callback using the slot (an output is sent empty meanwhile), waits for it to
// let go, unregisters the port; while a callback stays inside, the port stays for
// UnregisterLeftPorts, which the housekeeper calls each round, or for the client's end.
void ReleasePort(std::unique_lock<std::mutex>& lock, int slot);
void UnregisterLeftPorts(std::unique_lock<std::mutex>& lock);
// The slot and generation encoded in a connection id.
ConnectionSlot* FindConnection(ConnectionId id);
// Keeps an open connection's ports registered and connected to the device's ports. False when
// the device's port is there but the link could not be made yet.
bool ReconcileConnection(std::unique_lock<std::mutex>& lock, ConnectionSlot& connection);
// Keeps every loopback's four ports registered under its name, lets go of removed ones' ports.
void ReconcileLoopbacks(std::unique_lock<std::mutex>& lock);
// A loopback connection takes its loopback's side B ports as they are now.
void FollowLoopback(ConnectionSlot& connection);
// After a server loss: every port slot is free (the ports died with the client).
void ForgetAllPorts();

// Process callback.
int Process(jack_nframes_t frames, void* arg);
// Notification callbacks: they only call the watcher handler.
void InstallNotifications(jack_client_t* client);
// libjack's shutdown notice of the client (on one of its threads): marks it dead for the
// housekeeper and notes the notification thread when the notice comes on it.
void ClientShutDown(jack_client_t* client);
void NotifyWatcher(WatcherEvent event);

// Endpoint ids.
inline constexpr std::string_view kEndpointIdPrefix = "jack:";
inline constexpr std::string_view kLegacyIdPrefix = "jack-port:";
inline constexpr std::string_view kLoopbackIdPrefix = "korvane-loopback:";

}  // namespace MidiServices::Jack
