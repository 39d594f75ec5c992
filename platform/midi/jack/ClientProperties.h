// What our JACK clients ask of PipeWire's JACK library, through the properties it reads from
// PIPEWIRE_PROPS at each open (a SPA JSON object, its braces optional).
//
// Threads: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace MidiServices::Jack {

// The properties with "jack.locked-process = false" first, so that a setting of the same key
// already there comes later and wins.
std::string WithCallbacksBesideProcess(std::string_view props);

}  // namespace MidiServices::Jack
