// How another client's JACK port is named to the user and identified. A port's identity is its
// full JACK name ("client:port"), so it survives other ports coming and going. Its device is the
// client, except under the bridges that put every hardware device under one client, where the
// device is the part of the port name that names it:
//   a2jmidid:            "a2j:Device Name [20] (capture): Port Name" (the bracket optional)
//   PipeWire's bridge:   "Midi-Bridge:Device Name:(capture_0) Port Name"
// A port name that says nothing alone ("in", "midi_out", "capture_1") is shown with its device.
//
// Threads: any; pure functions.
#pragma once

#include <string>
#include <string_view>

namespace MidiServices::Jack {

struct PortLabel {
    std::string device;  // the endpoint name
    std::string name;    // the port's own name, with its device when it says nothing alone
};

PortLabel LabelOfPort(std::string_view fullName);

// True when the name is made only of words like "midi", "in", "out", "capture" and numbers.
bool SaysNothingAlone(std::string_view portName);

}  // namespace MidiServices::Jack
