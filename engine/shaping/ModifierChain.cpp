#include "engine/shaping/ModifierChain.h"

namespace Korvane {

void ApplyModifierChain(const std::vector<Modifier>& chain, ModifierValues& values) {
    for (const Modifier& modifier : chain) {
        if (!modifier.active) continue;
        if (modifier.type == ModifierType::VelocityCurve && !values.isNoteOn) continue;
        if (modifier.type == ModifierType::AftertouchCurve && !values.pressure) continue;
        if (modifier.type == ModifierType::ControlChangeCurve && !values.ccValue) continue;
        modifier.Apply(values);
    }
}

}  // namespace Korvane
