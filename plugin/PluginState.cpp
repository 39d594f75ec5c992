#include "plugin/PluginState.h"

#include <nlohmann/json.hpp>

#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"

namespace Korvane::Vst3 {

std::string ComponentStateText(const PluginLists& lists) {
    nlohmann::json object = nlohmann::json::object();
    object["modifiers"] = ModifierListToJson(lists.modifiers);
    object["processors"] = ProcessorListToJson(lists.processors);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
