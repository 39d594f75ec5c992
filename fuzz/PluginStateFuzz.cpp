// Arbitrary bytes as a plug-in component state stream (32-bit little-endian length, then text) ->
// the state reader the processor's setState uses.
// Properties: no crash or undefined behaviour; a refused or malformed state leaves the lists as
// they were; an accepted state, written and read again, gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "plugin/PluginIds.h"
#include "plugin/PluginState.h"

using namespace Korvane::Vst3;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t n = data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24);
    if (n > kMaxStateTextBytes || n > size - 4) return 0;  // setState refuses these before parsing
    const std::string_view text(reinterpret_cast<const char*>(data + 4), n);

    PluginLists lists;
    lists.modifiers.resize(1);
    const uint64_t sentinel = lists.modifiers[0].uniqueId;
    if (ReadComponentStateText(text, lists) != StateReadResult::Read) {
        KORVANE_FUZZ_CHECK(lists.modifiers.size() == 1 && lists.modifiers[0].uniqueId == sentinel);
        KORVANE_FUZZ_CHECK(lists.processors.empty());
        return 0;
    }
    const std::string written = ComponentStateText(lists);
    PluginLists again;
    KORVANE_FUZZ_CHECK(ReadComponentStateText(written, again) == StateReadResult::Read);
    KORVANE_FUZZ_CHECK(ComponentStateText(again) == written);
    return 0;
}
