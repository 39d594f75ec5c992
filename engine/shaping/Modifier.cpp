// What one modifier does to an event's values, by type. Apart from the chain (ModifierChain.cpp),
// which the script modifier's header includes for ModifierValues.
#include <algorithm>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"
#include "engine/shaping/Records.h"
#include "engine/shaping/Scales.h"

namespace Korvane {

// An event without a note or channel skips that filter instead of failing it, so a channel-less
// event still passes a narrow channel mask.
bool PassesFilters(const Modifier& modifier, const ModifierValues& values) {
    if (values.note != kNoNote && !modifier.keyMask.Passes(values.note)) return false;
    // Bit n of the mask stands for zero-based channel n: a mask of 0x0005 passes channels 0 and 2.
    // Values of 16 to 254 have no bit to test and are refused before the shift.
    if (values.channel != kNoChannel && (values.channel > 15 || ((modifier.channelMask >> values.channel) & 1u) == 0))
        return false;
    return true;
}

void Modifier::Apply(ModifierValues& values) const {
    if (!PassesFilters(*this, values)) return;
    switch (type) {
        case ModifierType::VelocityCurve:
            // Velocity 0 bypasses the curve, so a curve whose output starts above 0 cannot raise
            // it.
            if (values.velocity > 0.0) values.velocity = EvaluateCurve(values.velocity);
            break;
        case ModifierType::Transpose:
            // The sum is clamped as an int before narrowing: note 120 with a transpose of 12 gives
            // 132, stored as 127.
            if (values.note != kNoNote) values.note = static_cast<uint8_t>(std::clamp(values.note + transpose, 0, 127));
            break;
        case ModifierType::Channel:
            // Overwrites even kNoChannel, and later modifiers in the chain filter on the new
            // channel.
            values.channel = channelOut;
            break;
        case ModifierType::Scale:
            if (values.note != kNoNote) {
                const uint16_t mask = scaleUsesGlobal ? values.globalScaleMask : ScaleMaskForRoot(scaleRoot, scaleType);
                const uint8_t root = scaleUsesGlobal ? values.globalScaleRoot : scaleRoot;
                const int snapped = QuantizeToScale(values.note, mask, root, scaleSnappingMode);
                // A negative result means no replacement note, so the original is kept.
                if (snapped >= 0) values.note = static_cast<uint8_t>(snapped);
            }
            break;
        case ModifierType::LuaScript:
            ApplyLuaModifier(uniqueId, luaScript, values);
            break;
        case ModifierType::AftertouchCurve:
            if (values.pressure) *values.pressure = EvaluateCurve(*values.pressure);
            break;
        case ModifierType::ControlChangeCurve:
            if (values.ccValue) *values.ccValue = EvaluateCurve(*values.ccValue);
            break;
    }
}

}  // namespace Korvane
