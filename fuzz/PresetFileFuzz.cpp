// Arbitrary bytes as the text of a preset file -> the lenient preset parse -> the modifier-list,
// arpeggiator and metadata readers; and the same bytes as a preset name -> the name check.
// Properties: no crash or undefined behaviour; a failed read leaves its target untouched; a loaded
// chain has unique numbers and reads back unchanged when written again; loaded arpeggiator lanes stay
// within the arpeggiator's bounds; a name the check accepts always names a file directly inside the
// presets folder.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "formats/Presets.h"
#include "formats/RecordJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

void CheckName(std::string_view name) {
    const std::filesystem::path folder = "/data/presets";
    const std::filesystem::path path = PresetFilePath("/data", name, PresetKind::Modifiers);
    if (!IsPresetNameSafe(name)) {
        KORVANE_FUZZ_CHECK(path.empty());
        return;
    }
    KORVANE_FUZZ_CHECK(path.parent_path() == folder);
    KORVANE_FUZZ_CHECK(path.filename().string() == std::string(name) + ".modifiers.json");
}

void CheckModifiers(const nlohmann::json& document) {
    std::vector<Korvane::Modifier> chain(1);
    const uint64_t id = chain[0].uniqueId;
    if (!ReadModifiersPresetDocument(document, chain)) {
        KORVANE_FUZZ_CHECK(chain.size() == 1 && chain[0].uniqueId == id);
        return;
    }
    std::vector<uint32_t> numbers;
    for (const Korvane::Modifier& modifier : chain) numbers.push_back(modifier.number);
    std::sort(numbers.begin(), numbers.end());
    KORVANE_FUZZ_CHECK(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());
    KORVANE_FUZZ_CHECK(std::find(numbers.begin(), numbers.end(), 0u) == numbers.end());

    nlohmann::json again = nlohmann::json::object();
    again["modifiers"] = ModifierListToJson(chain);
    std::vector<Korvane::Modifier> reread;
    KORVANE_FUZZ_CHECK(ReadModifiersPresetDocument(again, reread));
    KORVANE_FUZZ_CHECK(ModifierListToJson(reread) == again["modifiers"]);
}

void CheckArpeggiator(const nlohmann::json& document) {
    Korvane::ArpeggiatorSettings settings;
    settings.swingPercent = 77;
    if (!ReadArpeggiatorPresetDocument(document, settings)) {
        KORVANE_FUZZ_CHECK(settings.swingPercent == 77);
        return;
    }
    KORVANE_FUZZ_CHECK(settings.stepCount <= kMaxArpeggiatorSteps);
    KORVANE_FUZZ_CHECK(settings.stepOffsets.size() <= kMaxArpeggiatorSteps);
    KORVANE_FUZZ_CHECK(settings.stepOffsets.size() == settings.stepGateLength.size());
    KORVANE_FUZZ_CHECK(settings.stepOffsets.size() >= settings.stepCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckName(text);
    const std::optional<nlohmann::json> document = ParsePresetText(text);
    if (!document) return 0;
    CheckModifiers(*document);
    CheckArpeggiator(*document);
    const PresetMetadata metadata = ReadPresetMetadataFromDocument(*document);
    nlohmann::json written = nlohmann::json::object();
    WritePresetMetadata(written, metadata);
    KORVANE_FUZZ_CHECK(ReadPresetMetadataFromDocument(written).group == metadata.group);
    return 0;
}
