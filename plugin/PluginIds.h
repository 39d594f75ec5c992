// Fixed numbers of the plug-in: class ids, the hidden MIDI parameters, message and state limits.
#pragma once

#include <cstdint>

namespace Korvane::Vst3 {

inline constexpr uint32_t ProcessorClassIdWords[4] = {0x5A71A1F0, 0x4B794A14, 0xA2B39F01, 0x661D30E7};
inline constexpr uint32_t ControllerClassIdWords[4] = {0x338AF2C1, 0xE70448B5, 0xA92F5DE1, 0xA8C70932};

// Hidden parameters through which the host delivers MIDI controllers and channel pressure.
inline constexpr uint32_t kControllerParamBase = 0x515A0000;  // + channel * 128 + controller
inline constexpr uint32_t kControllerParamCount = 2048;
inline constexpr uint32_t kAftertouchParamBase = 0x515A0800;  // + channel
inline constexpr uint32_t kAftertouchParamCount = 16;
inline constexpr uint32_t kHiddenParamCount = kControllerParamCount + kAftertouchParamCount;

// The host's bypass switch (above 0.5: bypassed); outside the hidden ranges, which sessions keep.
inline constexpr uint32_t kBypassParamId = 0x515A1000;

inline constexpr const char* kTrackContextMessageId = "Korvane.TrackContext";

// Largest component state text (bytes after the 32-bit length).
inline constexpr uint32_t kMaxStateTextBytes = 0x400000;

}  // namespace Korvane::Vst3
