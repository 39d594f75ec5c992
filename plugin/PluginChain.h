// The modifier chain as the plug-in runs it. Whatever a modifier needs beyond its record is made
// when its lists are made, off the audio thread, and travels in the same snapshot: a script
// modifier's compiled state, and a velocity curve's outputs at the 128 velocities a host sends as
// floats (k / 127), whose products with 127 are not whole numbers and so would otherwise be
// computed afresh for every event. Outputs are exactly those of Modifier::Apply.
//
// Threads: PrepareModifiers on the main or bridge thread (it compiles scripts); the chain runners
// on the audio thread only, which is the one thread that ever runs the compiled scripts.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/ModifierChain.h"
#include "engine/shaping/Records.h"

namespace Korvane::Vst3 {

// A velocity curve's outputs at host velocities (float k / 127, times 127) and at whole numbers.
struct VelocityCurveTable {
    std::array<double, 128> hostInputs{};
    std::array<double, 128> hostOutputs{};
    std::array<double, 128> wholeOutputs{};
};

struct PreparedModifier {
    std::shared_ptr<CompiledLuaScript> script;             // script modifiers that can run; else null
    std::shared_ptr<const VelocityCurveTable> velocities;  // velocity curves; else null
};

// One entry per modifier, in list order. A script whose modifier id and text match a script of
// previous is shared with it rather than compiled again, so what the script keeps in its globals
// lasts across list changes that leave it alone.
std::vector<PreparedModifier> PrepareModifiers(const std::vector<Modifier>& modifiers,
                                               const std::vector<Modifier>& previousModifiers,
                                               const std::vector<PreparedModifier>& previous);

// Every active modifier in order, none skipped by type (a velocity curve also reshapes note-off
// velocities). prepared holds one entry per modifier; a script modifier without a compiled state
// does nothing here (it is never compiled on this thread).
void RunPluginModifierChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                            ModifierValues& values);

// The chain on a controller parameter: its value is one variable that the chain sees both as the
// controller value and as the velocity, so a velocity curve reshapes it too.
void RunControllerChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                        ModifierValues& values);

}  // namespace Korvane::Vst3
