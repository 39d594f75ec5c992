#include "engine/shaping/ModifierChain.h"

namespace Korvane {

namespace {

// Whether the chain hands the values to a modifier of the type: each curve takes only its own value.
bool TakesValues(ModifierType type, const ModifierValues& values) {
    switch (type) {
        case ModifierType::VelocityCurve:
            return values.isNoteOn;
        case ModifierType::AftertouchCurve:
            return values.pressure.has_value();
        case ModifierType::ControlChangeCurve:
            return values.ccValue.has_value();
        case ModifierType::Transpose:
        case ModifierType::Channel:
        case ModifierType::Scale:
        case ModifierType::LuaScript:
            return true;
    }
    return true;
}

}  // namespace

void ApplyModifierChain(const std::vector<Modifier>& chain, ModifierValues& values) {
    for (const Modifier& modifier : chain)
        if (modifier.active && TakesValues(modifier.type, values)) modifier.Apply(values);
}

}  // namespace Korvane
