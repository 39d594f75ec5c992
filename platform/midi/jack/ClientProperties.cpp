/*
 * Puts one setting in front of a property string without parsing it; the first non-blank character
 * alone decides where it goes.
 */
#include "platform/midi/jack/ClientProperties.h"

namespace MidiServices::Jack {

std::string WithCallbacksBesideProcess(std::string_view props) {
    constexpr std::string_view kOurs = "jack.locked-process = false ";
    std::string result(props);
    const size_t first = result.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "{ " + std::string(kOurs) + "}";
    // Goes just inside the brace: "{a=1}" becomes "{ jack.locked-process = false a=1}".
    if (result[first] == '{') return result.insert(first + 1, " " + std::string(kOurs));
    // The trailing space in kOurs keeps our value apart from the first key.
    return result.insert(0, kOurs);
}

}  // namespace MidiServices::Jack
