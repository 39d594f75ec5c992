/*
 * Converts the plug-in's lists to the JSON text of the component state and back. Writing
 * serialises one record at a time and drops the members that match a default-constructed record.
 * Reading parses into a local PluginLists and hands it over only once both lists were read. The
 * only lasting data are the two default records, built once and then only read.
 */
#include "plugin/PluginState.h"

#include <nlohmann/json.hpp>

#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"

namespace Korvane::Vst3 {

namespace {

// Appends each record's JSON without the members that equal the default record's (its id always
// stays), one record at a time: building the whole document first and thinning it afterwards
// costs far more in the allocator.
template <class Record, class ToJson>
void AppendWithoutDefaults(std::string& out, const std::vector<Record>& records, const nlohmann::json& defaults,
                           ToJson&& toJson) {
    out += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        nlohmann::json record = toJson(records[i]);
        for (auto member = record.begin(); member != record.end();) {
            const auto standard = defaults.find(member.key());
            // A member the default record lacks is kept too. erase returns the following member,
            // so only the other branch advances.
            if (member.key() != "uniqueId" && standard != defaults.end() && *standard == *member)
                member = record.erase(member);
            else
                ++member;
        }
        if (i > 0) out += ',';
        // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler
        // would throw.
        out += record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    out += ']';
}

}  // namespace

std::string ComponentStateText(const PluginLists& lists) {
    static const nlohmann::json defaultModifier = ModifierToJson(Modifier{});
    static const nlohmann::json defaultProcessor = ProcessorToJson(Processor{});
    std::string text = R"({"modifiers":)";
    AppendWithoutDefaults(text, lists.modifiers, defaultModifier, [](const Modifier& m) { return ModifierToJson(m); });
    text += R"(,"processors":)";
    AppendWithoutDefaults(text, lists.processors, defaultProcessor,
                          [](const Processor& p) { return ProcessorToJson(p); });
    text += '}';
    return text;
}

std::string LoadedStateText(std::string text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // Blank text and objects come back unchanged; [{"a":1}] becomes
    // {"modifiers":[{"a":1}],"processors":[]}.
    if (first == std::string::npos || text[first] != '[') return text;
    return R"({"modifiers":)" + text + R"(,"processors":[]})";
}

StateReadResult ReadComponentStateText(std::string_view text, PluginLists& out) {
    PluginLists read;
    // Only zero-length text skips the parser; text of mere spaces still goes through it.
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
    // This replaces the whole struct, so prepared, unreadState and loadedState end up empty; a
    // caller that needs them sets them afterwards.
    out = std::move(read);
    return StateReadResult::Read;
}

}  // namespace Korvane::Vst3
