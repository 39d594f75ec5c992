// Arbitrary bytes -> JSON -> the processor and arpeggiator-settings readers.
// Properties: no crash or undefined behaviour; what a read gives lies within the arpeggiator's
// ranges (step count and lanes bounded, lanes of one length); it is stable when written and read.
#include <vector>

#include "formats/RecordJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Runs on records a reader has accepted, so the ranges hold for its output, not for the JSON: a
// number outside them must have been adjusted or the record refused before this point.
void CheckRepaired(const Korvane::ArpeggiatorSettings& s) {
    KORVANE_FUZZ_CHECK(s.stepCount >= 1 && s.stepCount <= kMaxArpeggiatorSteps);
    const size_t length = s.stepOffsets.size();
    // The offsets lane sets the length for the other lanes. It may exceed stepCount but not fall
    // short of it: with stepCount 8, six offsets fail, while ten pass if the maximum allows them.
    KORVANE_FUZZ_CHECK(length >= s.stepCount && length <= kMaxArpeggiatorSteps);
    // Must come before the per-step loop, which uses one index for several lanes; a shorter lane
    // would be read past its end there.
    for (size_t size :
         {s.stepMuted.size(), s.stepTies.size(), s.stepVelocityOffsets.size(), s.stepPitchRandomnessMin.size(),
          s.stepPitchRandomnessMax.size(), s.stepVelocityRandomnessMin.size(), s.stepVelocityRandomnessMax.size(),
          s.stepGateLength.size(), s.stepGateRandomnessMin.size(), s.stepGateRandomnessMax.size(),
          s.stepTimingOffsetsMs.size(), s.stepTimingRandomnessMinMs.size(), s.stepTimingRandomnessMaxMs.size()}) {
        KORVANE_FUZZ_CHECK(size == length);
    }
    KORVANE_FUZZ_CHECK(s.swingPercent <= 100 && s.scaleRoot <= 11 && s.scaleType <= 119);
    KORVANE_FUZZ_CHECK(static_cast<int>(s.scaleSnappingMode) <= 2);
    KORVANE_FUZZ_CHECK(s.velocityHumanizeMinOffset >= -127 &&
                       s.velocityHumanizeMinOffset <= s.velocityHumanizeMaxOffset);
    // Bounding the minimum from below, the maximum from above and their order confines both ends
    // to -30..30. A pair such as 10 and 5 is in range yet fails, because it is reversed.
    KORVANE_FUZZ_CHECK(s.timingHumanizeMinMs >= -30 && s.timingHumanizeMinMs <= s.timingHumanizeMaxMs &&
                       s.timingHumanizeMaxMs <= 30);
    KORVANE_FUZZ_CHECK(s.octaveRepeats >= -4 && s.octaveRepeats <= 4);
    KORVANE_FUZZ_CHECK(s.globalDelayMs >= -500 && s.globalDelayMs <= 500);
    for (size_t i = 0; i < length; ++i) {
        KORVANE_FUZZ_CHECK(s.stepGateLength[i] <= 100);
        KORVANE_FUZZ_CHECK(s.stepPitchRandomnessMin[i] >= -12 && s.stepPitchRandomnessMax[i] <= 12 &&
                           s.stepPitchRandomnessMin[i] <= s.stepPitchRandomnessMax[i]);
        KORVANE_FUZZ_CHECK(s.stepVelocityRandomnessMin[i] >= -127 &&
                           s.stepVelocityRandomnessMin[i] <= s.stepVelocityRandomnessMax[i]);
        KORVANE_FUZZ_CHECK(s.stepGateRandomnessMin[i] >= -100 && s.stepGateRandomnessMax[i] <= 100 &&
                           s.stepGateRandomnessMin[i] <= s.stepGateRandomnessMax[i]);
        KORVANE_FUZZ_CHECK(s.stepTimingRandomnessMinMs[i] >= -100 && s.stepTimingRandomnessMaxMs[i] <= 100 &&
                           s.stepTimingRandomnessMinMs[i] <= s.stepTimingRandomnessMaxMs[i]);
        KORVANE_FUZZ_CHECK(s.stepTimingOffsetsMs[i] >= -100 && s.stepTimingOffsetsMs[i] <= 100);
    }
}

}  // namespace

// Offers one document to three readers independently, each with a fresh target, since a document
// that one refuses may suit another. Input that does not parse ends the run without a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json document = ParseFuzzInput(data, size);
    if (document.is_discarded()) return 0;

    Korvane::ArpeggiatorSettings settings;
    if (ReadArpeggiatorSettings(document, settings)) {
        CheckRepaired(settings);
        // The round trip starts from the record, not from the document, so a reader may change
        // what it was given as long as its result then stays the same.
        CheckStableAfterOneRead(settings, ReadArpeggiatorSettings, ArpeggiatorSettingsToJson);
    }
    Korvane::Processor processor;
    if (ReadProcessor(document, processor)) {
        CheckRepaired(processor.settings);
        CheckStableAfterOneRead(processor, ReadProcessor, ProcessorToJson);
    }
    std::vector<Korvane::Processor> processors;
    if (ReadProcessorList(document, processors)) {
        // An empty list passes this loop without a check and still goes through the round trip.
        for (const Korvane::Processor& each : processors) CheckRepaired(each.settings);
        CheckStableAfterOneRead(processors, ReadProcessorList, ProcessorListToJson);
    }
    return 0;
}
