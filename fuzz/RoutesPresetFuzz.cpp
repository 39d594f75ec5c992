// Arbitrary bytes as a routes preset, a single route preset and an editor state file -> their
// document readers. Properties: no crash or undefined behaviour; a failed read leaves its target
// untouched; a read routes preset keeps the tempo in 20..300 and the scale mask in 12 bits.
#include "formats/EditorState.h"
#include "formats/JsonFiles.h"
#include "formats/RoutesPresets.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<nlohmann::json> document =
        ParseFirstJsonValue(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document) return 0;

    RoutesPresetContent content;
    if (ReadRoutesPresetDocument(*document, content)) {
        KORVANE_FUZZ_CHECK(content.internalClockBpm >= 20 && content.internalClockBpm <= 300);
        KORVANE_FUZZ_CHECK(!content.globalScaleMask || *content.globalScaleMask <= 0xFFF);
    } else {
        KORVANE_FUZZ_CHECK(content.routes.empty() && content.internalClockBpm == 120);
    }

    Route route;
    const uint64_t id = route.uniqueId;
    if (!ReadRoutePresetDocument(*document, route)) KORVANE_FUZZ_CHECK(route.modifiers.empty());
    KORVANE_FUZZ_CHECK(route.uniqueId == id);

    EditorState state;
    try {
        from_json(*document, state);
    } catch (const nlohmann::json::exception&) {
        // Wrong types raise; the loader sets such a file aside.
    }
    return 0;
}
