/*
 * Keeps one open port per wanted MIDI 1.0 port and translates at both ends, since the engine works
 * in packets and these ports in bytes. UpdateLegacyConnections matches the open list to Ports;
 * CollectLegacyOutputs copies the usable outputs into the snapshot that SendUmpToLegacyOutput
 * later gets on the MIDI thread. Input is turned into packets and posted through PostInputMessage.
 * Messages that a conversion does not carry are dropped without a log entry.
 */
#include "midibackend/Legacy.h"

#include <algorithm>

#include "engine/runtime/ExternalClock.h"
#include "engine/shaping/Fnv1a.h"
#include "midibackend/BackendState.h"
#include "midibackend/Traffic.h"
#include "services/Log.h"

namespace Midi {

std::vector<std::shared_ptr<LegacyConnection>> LegacyConnections;

LegacyConnection::~LegacyConnection() {
    // An entry opens one direction only, so the other id is still 0 and is skipped.
    if (inPort) MidiServices::CloseLegacyPort(inPort);
    if (outPort) MidiServices::CloseLegacyPort(outPort);
}

namespace {

bool IsWantedPort(const Port& port) {
    const auto direction = static_cast<uint8_t>(port.direction);
    return port.available && port.enabled && port.uniqueId != kOnScreenKeyboardPortId &&
           (direction == 1 || direction == 2);
}

// The four system real-time messages MIDI 1.0 mode carries: timing clock, start, continue, stop.
bool IsTransport(uint8_t status) {
    return status == kTimingClockStatus || status == kClockStartStatus || status == kClockContinueStatus ||
           status == kClockStopStatus;
}

}  // namespace

void UpdateLegacyConnections() {
    // An entry stays only while a wanted port has both its endpoint and its direction; disabling
    // an input leaves an output on the same endpoint open.
    std::erase_if(LegacyConnections, [](const std::shared_ptr<LegacyConnection>& entry) {
        return std::none_of(Ports.begin(), Ports.end(), [&](const Port& port) {
            return IsWantedPort(port) && port.endpointId == entry->endpointId &&
                   static_cast<uint8_t>(port.direction) == entry->direction;
        });
    });
    for (const Port& port : Ports) {
        if (!IsWantedPort(port)) continue;
        const auto direction = static_cast<uint8_t>(port.direction);
        // One entry per endpoint and direction, so a repeated call opens nothing twice.
        if (std::any_of(LegacyConnections.begin(), LegacyConnections.end(), [&](const auto& entry) {
                return entry->endpointId == port.endpointId && entry->direction == direction;
            })) {
            continue;
        }
        auto entry = std::make_shared<LegacyConnection>();
        entry->endpointHash = port.endpointHash;
        entry->endpointId = port.endpointId;
        entry->name = port.endpointName;
        entry->direction = direction;
        MidiServices::Error error;
        const MidiServices::ConnectionId id = MidiServices::OpenLegacyPort(
            port.endpointId, direction == 1 ? MidiServices::Direction::Input : MidiServices::Direction::Output,
            direction == 1 ? &OnLegacyMessageReceived : nullptr, Fnv1a64(port.endpointId), &error);
        if (id != 0) {
            (direction == 1 ? entry->inPort : entry->outPort) = id;
            PostLogEntry(LogLevel::Debug, "Connected to " + entry->name + "...");
            LegacyConnections.push_back(std::move(entry));
        } else if (error) {
            PostLogEntry(LogLevel::Warning, "Failed to connect to " + port.endpointName + ".");
            PostLogEntry(LogLevel::Debug, "  " + error.text);
        }
    }
}

std::optional<uint32_t> LegacyBytesToPacketWord(const uint8_t* bytes, size_t size) {
    if (size == 0) return std::nullopt;
    const uint8_t b0 = bytes[0];
    const uint8_t b1 = size > 1 ? bytes[1] : 0;
    const uint8_t b2 = size > 2 ? bytes[2] : 0;
    if (b0 >= 0x80 && b0 <= 0xEF) {
        // 0xC0 to 0xDF, program change and channel pressure, carry one data byte; the other
        // channel messages need two. A shorter buffer is refused rather than padded with zeros.
        const bool twoBytes = b0 >= 0xC0 && b0 <= 0xDF;
        if (size < (twoBytes ? 2u : 3u)) return std::nullopt;
        // Message type 2, group 0, then the bytes: 90 3C 64 becomes 0x20903C64 and C0 05 becomes
        // 0x20C00500.
        return (0x20u << 24) | (uint32_t(b0) << 16) | (uint32_t(b1) << 8) | (twoBytes ? 0u : b2);
    }
    // Type 1 for the transport bytes: F8 becomes 0x10F80000. What is left gives nothing, including
    // SysEx and a buffer that starts with a data byte.
    if (size == 1 && IsTransport(b0)) return (0x10u << 24) | (uint32_t(b0) << 16);
    return std::nullopt;
}

void OnLegacyMessageReceived(uint64_t endpointHash, const uint8_t* bytes, uint32_t size) {
    const auto word = LegacyBytesToPacketWord(bytes, size);
    if (!word) return;
    PostInputMessage(endpointHash, UmpWords{*word, 0, 0, 0}, 1, 0, true);
}

void CollectLegacyOutputs(std::vector<std::shared_ptr<LegacyConnection>>& outputs, bool& legacy) {
    outputs.reserve(LegacyConnections.size());
    for (const auto& entry : LegacyConnections) {
        if (entry->direction == 2 && entry->outPort != 0) outputs.push_back(entry);
    }
    legacy = LegacyMidiActive;
}

size_t PacketToLegacyBytes(const UmpWords& words, uint8_t (&bytes)[3]) {
    uint32_t word = 0;
    const uint8_t type = UmpMessageType(words);
    if (type == 2) {
        word = words[0];
    } else if (type == 4) {
        const uint8_t nibble = UmpStatus(words);
        // Of the MIDI 2.0 channel messages only these are converted down; another status gives 0
        // bytes and is not sent.
        if (nibble != UmpStatusCode::NoteOff && nibble != UmpStatusCode::NoteOn &&
            nibble != UmpStatusCode::PolyPressure && nibble != UmpStatusCode::ControlChange &&
            nibble != UmpStatusCode::ChannelPressure) {
            return 0;
        }
        word = ToMidi1Protocol(words)[0];
    } else if (IsClockMessage(words)) {
        bytes[0] = UmpStatusByte(words);
        return 1;
    } else {
        return 0;
    }
    // The low 24 bits of a MIDI 1.0 packet are its bytes, so 0x20903C64 goes out as 90 3C 64; the
    // group is lost, as the byte stream has no place for it.
    const UmpWords midi1{word, 0, 0, 0};
    bytes[0] = UmpStatusByte(midi1);
    bytes[1] = UmpData1(midi1);
    bytes[2] = UmpData2(midi1);
    const uint8_t status = UmpStatus(midi1);
    // For 0x20C00500 the third byte is only filling, so the size is 2 and just C0 05 goes out.
    return status == UmpStatusCode::ProgramChange || status == UmpStatusCode::ChannelPressure ? 2 : 3;
}

void SendUmpToLegacyOutput(const Port& output, RouteRuntimeState& state, uint64_t sourcePortId, uint64_t outputPortId,
                           const UmpWords& words, const std::vector<std::shared_ptr<LegacyConnection>>& outputs,
                           bool legacy) {
    if (!legacy) return;
    uint8_t bytes[3]{};
    const size_t size = PacketToLegacyBytes(words, bytes);
    // Returning before the search keeps messages that were not converted out of the send activity
    // too.
    if (size == 0) return;
    for (const auto& entry : outputs) {
        if (entry->endpointHash != output.endpointHash) continue;
        MidiServices::SendLegacyBytes(entry->outPort, bytes, uint32_t(size));
        RecordSendActivity(state, sourcePortId, outputPortId, words);
        return;
    }
}

}  // namespace Midi
