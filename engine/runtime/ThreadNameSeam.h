// The seam through which the MIDI thread names itself: the program installs its
// SetCurrentThreadName (services/Services.h), so the engine needs no platform code and the
// services need nothing else of the MIDI thread. Defined in MidiThread.cpp.
//
// Threads: set on the UI thread before the MIDI thread starts; read by the MIDI thread.
#pragma once

#include <string_view>

// Names the calling thread. Default: nothing.
using ThreadNameSetter = void (*)(std::string_view name);
void SetThreadNameSetter(ThreadNameSetter setter);  // nullptr restores the default
