// Arbitrary bytes -> JSON -> the modifier, key-mask and curve-point readers and the migration.
// Properties: no crash or undefined behaviour; a read record written, read and written again
// gives the same JSON.
#include <vector>

#include "formats/RecordJson.h"
#include "fuzz/FuzzSupport.h"

namespace {

void ReadAll(const nlohmann::json& document) {
    Korvane::Modifier modifier;
    if (ReadModifier(document, modifier)) CheckStableAfterOneRead(modifier, ReadModifier, ModifierToJson);
    std::vector<Korvane::Modifier> modifiers;
    if (ReadModifierList(document, modifiers)) {
        CheckStableAfterOneRead(modifiers, ReadModifierList, ModifierListToJson);
    }
    KeyMask mask;
    if (ReadKeyMask(document, mask)) CheckStableAfterOneRead(mask, ReadKeyMask, KeyMaskToJson);
    CurvePoint point;
    if (ReadCurvePoint(document, point)) CheckStableAfterOneRead(point, ReadCurvePoint, CurvePointToJson);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nlohmann::json document = ParseFuzzInput(data, size);
    if (document.is_discarded()) return 0;
    ReadAll(document);
    // In place: copying a deeply nested document would recurse.
    MigrateCalibrationPoints(document);
    KORVANE_FUZZ_CHECK(!document.is_object() || !document.contains("calibrationPoints"));
    ReadAll(document);
    return 0;
}
