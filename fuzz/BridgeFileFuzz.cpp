// Arbitrary bytes as the text of a bridge file -> the bounded JSON read -> the program's reading of
// an instance file (and, with the same bytes, the profile-table loader).
// Properties: no crash or undefined behaviour; what the bounded parse accepts is what the library's
// strict parse gives; a listed instance has a valid id, and its lists are the file's own arrays,
// copied as read; where the converters take those lists (as an editor would), processors lie
// within the arpeggiator's ranges and both lists read back unchanged when written again; a loaded
// profile table holds only well-formed profiles with unique ids.
#include <string_view>
#include <unordered_set>
#include <vector>

#include "formats/CurveProfiles.h"
#include "formats/InstanceBridge.h"
#include "formats/BridgePaths.h"
#include "formats/JsonFiles.h"
#include "formats/RecordJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

void CheckInstance(const VstInstanceInfo& info, const nlohmann::json& document) {
    KORVANE_FUZZ_CHECK(IsInstanceIdValid(info.instanceId));
    KORVANE_FUZZ_CHECK(info.modifiers == document.at("modifiers") && info.processors == document.at("processors"));
    KORVANE_FUZZ_CHECK(info.modifiers.is_array() && info.processors.is_array());

    nlohmann::json migrated = info.modifiers;
    MigrateCalibrationPoints(migrated);
    std::vector<Korvane::Modifier> modifiers;
    if (ReadModifierList(migrated, modifiers)) {
        const nlohmann::json written = ModifierListToJson(modifiers);
        std::vector<Korvane::Modifier> again;
        KORVANE_FUZZ_CHECK(ReadModifierList(written, again) && ModifierListToJson(again) == written);
    }

    std::vector<Korvane::Processor> processors;
    if (ReadProcessorList(info.processors, processors)) {
        for (const Korvane::Processor& processor : processors) {
            KORVANE_FUZZ_CHECK(processor.settings.stepCount >= 1 &&
                               processor.settings.stepCount <= kMaxArpeggiatorSteps);
            KORVANE_FUZZ_CHECK(processor.settings.stepOffsets.size() <= kMaxArpeggiatorSteps);
        }
        const nlohmann::json written = ProcessorListToJson(processors);
        std::vector<Korvane::Processor> again;
        KORVANE_FUZZ_CHECK(ReadProcessorList(written, again) && ProcessorListToJson(again) == written);
    }
}

void CheckProfiles(const std::vector<VelocityProfile>& table) {
    std::unordered_set<uint64_t> ids;
    for (const VelocityProfile& profile : table) {
        KORVANE_FUZZ_CHECK(!profile.name.empty() && !profile.category.empty());
        KORVANE_FUZZ_CHECK(profile.points.size() >= 2);
        for (const CurvePoint& point : profile.points) KORVANE_FUZZ_CHECK(point.in <= 127 && point.out <= 127);
        KORVANE_FUZZ_CHECK(profile.id == ComputeProfileId(profile.category, profile.name));
        KORVANE_FUZZ_CHECK(ids.insert(profile.id).second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<VelocityProfile> profiles;
    if (!LoadProfileTableFromText(ProfileTableKind::Velocity, text, profiles)) CheckProfiles(profiles);

    const std::optional<nlohmann::json> document = ParseJsonText(text);
    if (!document) return 0;
    const nlohmann::json strict = ParseFuzzInput(data, size);
    KORVANE_FUZZ_CHECK(!strict.is_discarded() && strict == *document);

    // Once at a fixed time, once at the file's own heartbeat (so the list checks are reached).
    std::vector<int64_t> times = {kNow};
    if (document->is_object()) {
        const auto heartbeat = document->find("heartbeatMs");
        if (heartbeat != document->end() && heartbeat->is_number_integer()) times.push_back(heartbeat->get<int64_t>());
    }
    for (const int64_t now : times) {
        if (const std::optional<VstInstanceInfo> info = ReadInstanceInfo(*document, now))
            CheckInstance(*info, *document);
    }
    return 0;
}
