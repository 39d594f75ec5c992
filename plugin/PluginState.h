// The plug-in's lists and its component state: the modifier chain and the arpeggiators live in one
// immutable snapshot (so a state load and a bridge command never mix one's modifiers with the
// other's processors), and the component state is a 32-bit little-endian length followed by
// compact JSON {"modifiers":[...],"processors":[...]}.
//
// Threads: no state of its own; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/shaping/Records.h"
#include "plugin/PluginChain.h"

namespace Korvane::Vst3 {

struct PluginLists {
    std::vector<Modifier> modifiers;
    std::vector<Processor> processors;
    // One entry per modifier, made by the processor when it publishes the lists (PluginChain.h).
    std::vector<PreparedModifier> prepared;
    // A component state that could not be read, kept byte for byte so that saving the project
    // again does not replace the user's chain with these lists; empty otherwise.
    std::string unreadState;
};

using PluginListsPtr = std::shared_ptr<const PluginLists>;

// The JSON text of the lists (compact). Never throws.
std::string ComponentStateText(const PluginLists& lists);

enum class StateReadResult : uint8_t { Read, Malformed };

// Reads the text after the length: empty text is two empty lists, a bare array is the modifier
// list, an object gives its "modifiers" and "processors" (each empty when absent). Malformed leaves
// out untouched (bad JSON, another value type, a member of the wrong type, an unreadable record).
StateReadResult ReadComponentStateText(std::string_view text, PluginLists& out);

}  // namespace Korvane::Vst3
