/*
 * Turns a full JACK port name into a device and a display name by looking at its text alone.
 * LabelOfPort cuts the name at the first colon, passes the rest to the splitter for the bridge
 * whose client name matches exactly, and falls back to plain client and port when the pattern does
 * not fit. SaysNothingAlone then decides whether the device goes in front. The pieces stay views
 * into the caller's text until the label copies them.
 */
#include "platform/midi/jack/PortNames.h"

#include <array>
#include <cctype>

namespace MidiServices::Jack {
namespace {

constexpr std::string_view kA2jClient = "a2j";
constexpr std::string_view kPipeWireBridgeClient = "Midi-Bridge";

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// An empty text is no number, so brackets or markers with nothing inside do not match.
bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "Device [20] (capture): Port", "Device (playback): Port" or "Device [20] (capture)".
bool SplitA2j(std::string_view shortName, std::string_view& device, std::string_view& port) {
    for (const std::string_view marker : {std::string_view(" (capture)"), std::string_view(" (playback)")}) {
        const size_t at = shortName.rfind(marker);
        if (at == std::string_view::npos) continue;
        const std::string_view rest = shortName.substr(at + marker.size());
        // Other text right after the marker means it is no direction tag here, so the next marker
        // is tried.
        if (!rest.empty() && !rest.starts_with(":")) continue;
        device = Trim(shortName.substr(0, at));
        if (device.ends_with("]")) {
            const size_t open = device.rfind(" [");
            // The closing bracket is the last character, so the length cannot underflow: in
            // "Device [20]" open is 6, and the 11 - 6 - 3 = 2 characters from 8 on are "20". A
            // bracket holding anything but digits stays in the device name.
            if (open != std::string_view::npos && IsDigits(device.substr(open + 2, device.size() - open - 3))) {
                device = Trim(device.substr(0, open));
            }
        }
        port = Trim(rest.empty() ? rest : rest.substr(1));
        return !device.empty();
    }
    return false;
}

// "Device:(capture_0) Port" or "Device:(playback_3) Port".
bool SplitPipeWire(std::string_view shortName, std::string_view& device, std::string_view& port) {
    for (const std::string_view marker : {std::string_view(":(capture_"), std::string_view(":(playback_")}) {
        const size_t at = shortName.find(marker);
        if (at == std::string_view::npos) continue;
        const size_t close = shortName.find(')', at + marker.size());
        if (close == std::string_view::npos ||
            !IsDigits(shortName.substr(at + marker.size(), close - at - marker.size()))) {
            continue;
        }
        device = Trim(shortName.substr(0, at));
        port = Trim(shortName.substr(close + 1));
        return !device.empty();
    }
    return false;
}

}  // namespace

bool SaysNothingAlone(std::string_view portName) {
    static constexpr std::array<std::string_view, 13> kGeneric = {"in",      "out",   "input",   "output",   "inputs",
                                                                  "outputs", "midi",  "capture", "playback", "port",
                                                                  "ports",   "event", "events"};
    std::string word;
    const auto generic = [&] {
        // Separators in a row, or at either end, leave an empty word, which must not count against
        // the name.
        if (word.empty() || IsDigits(word)) return true;
        for (const std::string_view known : kGeneric) {
            if (word == known) return true;
        }
        return false;
    };
    // The kind of the current word's characters; it means something only while word is not empty.
    bool letters = false;
    for (const char c : portName) {
        const auto u = static_cast<unsigned char>(c);
        const bool letter = std::isalpha(u) != 0, digit = std::isdigit(u) != 0;
        // Words end at anything else and where letters meet digits ("midi1", "out2").
        if (!(letter || digit) || (!word.empty() && letter != letters)) {
            if (!generic()) return false;
            word.clear();
        }
        if (letter || digit) {
            word.push_back(char(std::tolower(u)));
            letters = letter;
        }
    }
    // The last word has no separator after it, so it is judged here; an empty name comes out true.
    return generic();
}

PortLabel LabelOfPort(std::string_view fullName) {
    const size_t colon = fullName.find(':');
    const std::string_view client = colon == std::string_view::npos ? std::string_view() : fullName.substr(0, colon);
    const std::string_view shortName = colon == std::string_view::npos ? fullName : fullName.substr(colon + 1);
    std::string_view device = client, port = shortName;
    if (client == kA2jClient) {
        // A failed split may already have written to both views, so both are set back.
        if (!SplitA2j(shortName, device, port)) device = client, port = shortName;
    } else if (client == kPipeWireBridgeClient) {
        if (!SplitPipeWire(shortName, device, port)) device = client, port = shortName;
    }
    PortLabel label;
    label.device = std::string(device);
    if (port.empty()) {
        label.name = label.device;
    } else if (SaysNothingAlone(port) && !device.empty()) {
        // "Midi-Bridge:Synth:(capture_0) MIDI 1" gives device "Synth" and port "MIDI 1", shown as
        // "Synth:MIDI 1".
        label.name = std::string(device) + ":" + std::string(port);
    } else {
        label.name = std::string(port);
    }
    return label;
}

}  // namespace MidiServices::Jack
