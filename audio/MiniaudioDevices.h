// The device questions of the audio library that playback and the device list share.
//
// Threads: UI thread (they open contexts and ask devices for their formats).
#pragma once

#include <string>
#include <vector>

#include "miniaudio.h"

struct AudioOutputList;  // audio/AudioOutputs.h, which includes this header

// The stable text of a device id on a back end (see AudioOutputs.cpp for each back end's form).
std::string AudioDeviceIdToString(ma_backend backend, const ma_device_id& id);

// True when the playback device (none: the default) reports a native format usable exclusively.
bool SupportsExclusiveMode(ma_context* context, const ma_device_id* id);

// The enabled back ends that reach an output, in the library's order: the default order. Never the
// null back end (it plays into nothing, so a start would seem to work in silence) nor the custom one.
std::vector<ma_backend> OutputBackends();

// Fills one list for a back end (none: the default order); false when the back end's context
// cannot be opened.
bool EnumerateOutputDevices(const ma_backend* backend, AudioOutputList& list);
