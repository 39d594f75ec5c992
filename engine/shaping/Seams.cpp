#include "engine/shaping/Seams.h"

#include <atomic>

namespace Korvane {
namespace {

std::string KeyItself(std::string_view key) { return std::string(key); }
void DropEntry(LogLevel, std::string_view) {}

// Atomic because the log sink is read from the MIDI and audio threads.
std::atomic<TextLookup> CurrentTextLookup{&KeyItself};
std::atomic<LogSink> CurrentLogSink{&DropEntry};

}  // namespace

void SetTextLookup(TextLookup lookup) { CurrentTextLookup.store(lookup ? lookup : &KeyItself); }
std::string TranslateText(std::string_view key) { return CurrentTextLookup.load()(key); }

void SetLogSink(LogSink sink) { CurrentLogSink.store(sink ? sink : &DropEntry); }
void EngineLog(LogLevel level, std::string_view text) { CurrentLogSink.load()(level, text); }

}  // namespace Korvane
