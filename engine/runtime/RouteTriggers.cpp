/*
 * Turns a route's stored triggers into MIDI packets and queues them for the MIDI thread.
 * FireTriggers gets each packet from MakeTriggerMessage and posts it once per target with a copy
 * of the route, so nothing is sent here.
 */
#include "engine/runtime/RouteTriggers.h"

#include <algorithm>
#include <utility>

#include "engine/runtime/MidiQueue.h"

namespace {

uint32_t DataByte(uint8_t value) { return std::min<uint32_t>(value, 127u); }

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
    // The fields share no bits, since both data values are at most 127, so adding them equals
    // combining them: note 60 at velocity 100 gives 0x20903C64.
    return UmpWords{0x20000000u + status * 0x10000u + first * 0x100u + second, 0, 0, 0};
}

void Route::FireTriggers() const {
    for (const RouteTrigger& trigger : triggers) {
        if (trigger.when != 0) continue;
        const std::optional<UmpWords> words = MakeTriggerMessage(trigger);
        // An unknown message kind skips only its own trigger; the later ones still fire.
        if (!words) continue;
        // Targets are copied first: one event per target, each with its own copy of the route.
        const std::vector<uint64_t> targets =
            trigger.outputPortId != kNoId ? std::vector<uint64_t>{trigger.outputPortId} : outputs;
        for (uint64_t target : targets) {
            MidiEvent event;
            event.kind = MidiEventKind::DirectOutput;
            event.words = *words;
            // The copy keeps later edits of the route from reaching the queued event.
            event.route = *this;
            event.targetPortId = target;
            // A refused post loses this message; nothing to undo.
            (void)PostMidiEvent(std::move(event));
        }
    }
}
