#include "plugin/PluginState.h"

#include <nlohmann/json.hpp>

#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"

namespace Korvane::Vst3 {

namespace {

// Drops the members of each record of array that equal the default record's, except its id.
void LeaveOutDefaults(nlohmann::json& array, const nlohmann::json& defaults) {
    for (nlohmann::json& record : array) {
        for (auto member = record.begin(); member != record.end();) {
            const auto standard = defaults.find(member.key());
            if (member.key() != "uniqueId" && standard != defaults.end() && *standard == *member)
                member = record.erase(member);
            else
                ++member;
        }
    }
}

}  // namespace

std::string ComponentStateText(const PluginLists& lists) {
    static const nlohmann::json defaultModifier = ModifierToJson(Modifier{});
    static const nlohmann::json defaultProcessor = ProcessorToJson(Processor{});
    nlohmann::json object = nlohmann::json::object();
    object["modifiers"] = ModifierListToJson(lists.modifiers);
    object["processors"] = ProcessorListToJson(lists.processors);
    LeaveOutDefaults(object["modifiers"], defaultModifier);
    LeaveOutDefaults(object["processors"], defaultProcessor);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string LoadedStateText(std::string text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || text[first] != '[') return text;
    return R"({"modifiers":)" + text + R"(,"processors":[]})";
}

StateReadResult ReadComponentStateText(std::string_view text, PluginLists& out) {
    PluginLists read;
    if (!text.empty()) {
        const std::optional<nlohmann::json> value = ParseJsonText(text);
        if (!value) return StateReadResult::Malformed;
        if (value->is_array()) {
            if (!ReadModifierList(*value, read.modifiers)) return StateReadResult::Malformed;
        } else if (value->is_object()) {
            const auto modifiers = value->find("modifiers");
            if (modifiers != value->end() && !ReadModifierList(*modifiers, read.modifiers))
                return StateReadResult::Malformed;
            const auto processors = value->find("processors");
            if (processors != value->end() && !ReadProcessorList(*processors, read.processors))
                return StateReadResult::Malformed;
        } else {
            return StateReadResult::Malformed;
        }
    }
    out = std::move(read);
    return StateReadResult::Read;
}

}  // namespace Korvane::Vst3
