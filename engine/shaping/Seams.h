// Calls the shared engine makes into subsystems that live outside it: localised text and the
// application log. The program installs both at start-up; until then (and in the plug-in and
// tests) the defaults below serve.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Korvane {

// Localised text of a key; the default returns the key itself.
using TextLookup = std::string (*)(std::string_view key);
void SetTextLookup(TextLookup lookup);  // nullptr restores the default
std::string TranslateText(std::string_view key);

enum class LogLevel : uint8_t { Info = 0, Warning = 1, Error = 2, Debug = 3 };

// Posts one log entry from any thread; the default drops it.
using LogSink = void (*)(LogLevel level, std::string_view text);
void SetLogSink(LogSink sink);  // nullptr restores the default
void EngineLog(LogLevel level, std::string_view text);

}  // namespace Korvane
