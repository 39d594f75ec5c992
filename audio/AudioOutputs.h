// Audio output devices for the settings window: every back end of the audio library that can be
// opened here, each with its playback devices, and the stable text that names a device in the
// settings.
//
// Linux: the library's enabled back ends here are PulseAudio, ALSA and JACK (WASAPI, DirectSound
// and WinMM exist only on Windows); the null and custom back ends are never listed.
//
// Threads: UI thread. Listing opens a context per back end and asks every device for its
// formats, so it takes noticeable time: call it only when the list is shown.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct AudioOutputDevice {
    std::string id;  // AudioDeviceIdToString; empty for the system-default entry
    std::string name;
    bool isDefault = false;
    bool supportsExclusive = false;
};

struct AudioOutputList {
    std::string key;    // the back-end name (the audioDriver setting); empty for the system default
    std::string label;  // "System Default" or the back-end name
    std::vector<AudioOutputDevice> devices;
};

// The audio library's back ends in its own order; the audioDriver setting names one exactly.
inline constexpr std::array<std::string_view, 15> AudioBackendNames{
    "WASAPI", "DirectSound", "WinMM",  "Core Audio", "sndio",     "audio(4)", "OSS", "PulseAudio",
    "ALSA",   "JACK",        "AAudio", "OpenSL|ES",  "Web Audio", "Custom",   "Null"};

// The system default first, then one list per enabled back end whose context opens.
std::vector<AudioOutputList> ListAudioOutputs();

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string HexEncode(const unsigned char* bytes, size_t count);
