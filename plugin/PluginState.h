// The plug-in's lists and its component state: the modifier chain and the arpeggiators live in one
// immutable snapshot (so a state load and a bridge command never mix one's modifiers with the
// other's processors), and the component state is a 32-bit little-endian length followed by
// compact JSON {"modifiers":[...],"processors":[...]}. Records are written without the fields that
// hold their default value (the reader fills a missing field with its default), ids always.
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
    // The readable component state these lists were loaded from (LoadedStateText); empty when
    // they came from elsewhere. Saved back as it is: whatever loaded can be saved, at the cost of a
    // copy (writing the lists out again may take longer, and its text may be longer).
    std::string loadedState;
};

using PluginListsPtr = std::shared_ptr<const PluginLists>;

// The JSON text of the lists (compact, default fields left out). Never throws.
std::string ComponentStateText(const PluginLists& lists);

// What a readable state text is saved back as while its lists stay as loaded: the text itself,
// a bare modifier array wrapped into the object form. Empty for empty text (two empty lists).
std::string LoadedStateText(std::string text);

enum class StateReadResult : uint8_t { Read, Malformed };

// Reads the text after the length: empty text is two empty lists, a bare array is the modifier
// list, an object gives its "modifiers" and "processors" (each empty when absent). Malformed leaves
// out untouched (bad JSON, another value type, a member of the wrong type, an unreadable record).
StateReadResult ReadComponentStateText(std::string_view text, PluginLists& out);

}  // namespace Korvane::Vst3
