/*
 * Pins down how a full JACK port name splits into a device and a display name, and which names say
 * nothing without their device. The two tables meet in the fallback. "midi_in" is in the second,
 * so "Surge XT:midi_in" keeps its client in front, while "seq24 out 3" is shown alone.
 */
#include "platform/midi/jack/PortNames.h"

#include <gtest/gtest.h>

using namespace MidiServices::Jack;

namespace {

// A full port name, then the two halves expected of LabelOfPort.
struct Case {
    const char* fullName;
    const char* device;
    const char* name;
};

// Full JACK port names as ordinary clients and both hardware bridges lay them out.
TEST(JackPortNames, DeviceAndNameFromTheFullName) {
    // A bracket holding a number is dropped, as in "Launchpad Mini [20]", while "Device [x]" keeps
    // its own. A part that says nothing alone gets the device in front: "Port 2" becomes "MOTU (x)
    // Express:Port 2". With nothing after "(capture)" the device serves as the name.
    const Case cases[] = {
        // Ordinary clients: the client is the device.
        {"Surge XT:midi_in", "Surge XT", "Surge XT:midi_in"},
        {"keys-12-0:out", "keys-12-0", "keys-12-0:out"},
        {"fluidsynth:midi_00", "fluidsynth", "fluidsynth:midi_00"},
        {"system:midi_capture_1", "system", "system:midi_capture_1"},
        {"Ardour:MIDI Clock out", "Ardour", "MIDI Clock out"},
        {"seq24:seq24 out 3", "seq24", "seq24 out 3"},
        {"qsynth:port:with:colons", "qsynth", "port:with:colons"},
        // a2jmidid, with and without the sequencer client number, one port or several.
        {"a2j:Launchpad Mini [20] (capture): Launchpad Mini MIDI 1", "Launchpad Mini", "Launchpad Mini MIDI 1"},
        {"a2j:Launchpad Mini [20] (playback): Launchpad Mini MIDI 1", "Launchpad Mini", "Launchpad Mini MIDI 1"},
        {"a2j:UM-ONE [24] (capture): UM-ONE MIDI 1", "UM-ONE", "UM-ONE MIDI 1"},
        {"a2j:Midi Through [14] (playback): Midi Through Port-0", "Midi Through", "Midi Through Port-0"},
        {"a2j:MOTU (x) Express [28] (capture): Port 2", "MOTU (x) Express", "MOTU (x) Express:Port 2"},
        {"a2j:Keystation (capture): Keystation MIDI 1", "Keystation", "Keystation MIDI 1"},
        {"a2j:VMPK Output [129] (capture)", "VMPK Output", "VMPK Output"},
        {"a2j:Device [x] (capture): In", "Device [x]", "Device [x]:In"},
        // PipeWire's bridge.
        {"Midi-Bridge:Midi Through:(capture_0) Midi Through Port-0", "Midi Through", "Midi Through Port-0"},
        {"Midi-Bridge:Arturia KeyStep 37:(playback_0) Arturia KeyStep 37 MIDI 1", "Arturia KeyStep 37",
         "Arturia KeyStep 37 MIDI 1"},
        {"Midi-Bridge:Device Name 1:(capture_3) MIDI 4", "Device Name 1", "Device Name 1:MIDI 4"},
        {"Midi-Bridge:USB MIDI:(capture_12) USB MIDI", "USB MIDI", "USB MIDI"},
        // Bridge clients whose port names do not follow the layout stay whole.
        {"a2j:something else", "a2j", "something else"},
        {"Midi-Bridge:(capture_x) odd", "Midi-Bridge", "(capture_x) odd"},
        {"Midi-Bridge:in", "Midi-Bridge", "Midi-Bridge:in"},
    };
    for (const Case& c : cases) {
        const PortLabel label = LabelOfPort(c.fullName);
        EXPECT_EQ(label.device, c.device) << c.fullName;
        EXPECT_EQ(label.name, c.name) << c.fullName;
    }
}

TEST(JackPortNames, NamesThatSayNothingAlone) {
    // Case, separators and a trailing number make no difference: "IN", "midi-out 2" and "out2" say
    // as little as "in". The empty name counts too.
    for (const char* name : {"in", "out", "IN", "midi_in", "MIDI Out", "midi-out 2", "capture_1", "playback_12",
                             "events-in", "midi_00", "Port 3", "out2", "input", ""}) {
        EXPECT_TRUE(SaysNothingAlone(name)) << name;
    }
    // Whole words decide, not beginnings: "inside" starts like "in" yet passes. One telling word
    // is enough, as in "Clock out".
    for (const char* name : {"Clock out", "Synth in", "Launchpad MIDI 1", "inside", "outboard", "MIDI Through Port-0",
                             "control", "Drums", "seq"}) {
        EXPECT_FALSE(SaysNothingAlone(name)) << name;
    }
}

}  // namespace
