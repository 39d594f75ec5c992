#include "engine/runtime/RouteTriggers.h"

#include <algorithm>
#include <utility>

#include "engine/runtime/MidiOutput.h"
#include "engine/runtime/MidiQueue.h"
#include "engine/runtime/MidiThread.h"
#include "engine/runtime/Snapshots.h"

namespace {

uint32_t DataByte(uint8_t value) { return std::min<uint32_t>(value, 127u); }

// Words of a Universal MIDI Packet by its message type.
uint64_t WordCountOfType(const UmpWords& words) {
    switch (UmpMessageType(words)) {
        case 3:
        case 4:
            return 2;
        case 5:
            return 4;
        default:
            return 1;
    }
}

}  // namespace

std::optional<UmpWords> MakeTriggerMessage(const RouteTrigger& trigger) {
    uint32_t status = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    switch (trigger.message) {
        case 0:
            status = 0x90;
            first = DataByte(trigger.note);
            second = DataByte(trigger.velocity);
            break;
        case 1:
            status = 0xB0;
            first = DataByte(trigger.controller);
            second = DataByte(trigger.value);
            break;
        case 2:
            status = 0xC0;
            first = DataByte(trigger.program);
            break;
        default:
            return std::nullopt;
    }
    return UmpWords{0x20000000u + status * 0x10000u + first * 0x100u + second, 0, 0, 0};
}

void Route::FireTriggers() const {
    for (const RouteTrigger& trigger : triggers) {
        if (trigger.when != 0) continue;
        const std::optional<UmpWords> words = MakeTriggerMessage(trigger);
        if (!words) continue;
        // Targets are copied first: one event per target, each with its own copy of the route.
        const std::vector<uint64_t> targets =
            trigger.outputPortId != kNoId ? std::vector<uint64_t>{trigger.outputPortId} : outputs;
        for (uint64_t target : targets) {
            MidiEvent event;
            event.kind = MidiEventKind::DirectOutput;
            event.words = *words;
            event.route = *this;
            event.targetPortId = target;
            // A refused post loses this message; nothing to undo.
            (void)PostMidiEvent(std::move(event));
        }
    }
}

void SendToOutputPort(const Route& route, uint64_t outputPortId, const UmpWords& words) {
    if (std::find(route.outputs.begin(), route.outputs.end(), outputPortId) == route.outputs.end()) return;
    const PortList& ports = MidiThreadPorts();
    auto port = std::find_if(ports.begin(), ports.end(), [&](const Port& p) {
        return p.uniqueId == outputPortId && p.available && p.enabled && p.direction == PortDirection::Output;
    });
    if (port == ports.end()) return;
    RouteRuntimeState& state = FindOrCreateRouteRuntime(route.uniqueId);
    UmpWords sent = words;
    if (port->group != 255) sent[0] = (sent[0] & ~0x0F000000u) | (static_cast<uint32_t>(port->group & 0xF) << 24);
    Midi::SendUmp(*port, state, kNoId, outputPortId, sent, WordCountOfType(sent), 0);
}
