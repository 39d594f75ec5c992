/*
 * Prepares lookup data for a modifier list and runs values through the list with it.
 * PrepareModifiers makes one entry per modifier, and both runners pair the lists by index, so an
 * entry must stay with the modifier it was made from. Curves are read from a table when the input
 * matches one of its points exactly and evaluated otherwise, scripts run from their compiled
 * state, and other types go through Modifier::Apply. Modifiers share one ModifierValues, so each
 * sees what the earlier ones left.
 */
#include "plugin/PluginChain.h"

#include <algorithm>

namespace Korvane::Vst3 {

namespace {

std::shared_ptr<const VelocityCurveTable> MakeVelocityTable(const Modifier& modifier) {
    auto table = std::make_shared<VelocityCurveTable>();
    for (int k = 0; k < 128; ++k) {
        // The division is rounded to float before the product is taken in double, because
        // CurveOfVelocity compares with ==. An input rounded in any other way misses this entry.
        const double host = static_cast<double>(static_cast<float>(k / 127.0)) * 127.0;
        table->hostInputs[k] = host;
        table->hostOutputs[k] = host > 0.0 ? modifier.EvaluateCurve(host) : host;
        table->wholeOutputs[k] = k > 0 ? modifier.EvaluateCurve(k) : 0.0;
    }
    return table;
}

std::shared_ptr<CompiledLuaScript> CompileScript(const Modifier& modifier) {
    // The same conditions under which the cached form would run it.
    if (modifier.uniqueId == 0 || modifier.luaScript.empty() || modifier.luaScript.size() > kLuaScriptMaxBytes)
        return nullptr;
    auto script = std::make_shared<CompiledLuaScript>();
    CompileLuaScript(modifier.luaScript, *script);
    ReadyLuaScriptForCallbacks(*script);
    return script;
}

// The compiled state of a script modifier among the first count of modifiers with the same id and
// text, or null.
std::shared_ptr<CompiledLuaScript> SameScript(const Modifier& modifier, const std::vector<Modifier>& modifiers,
                                              const std::vector<PreparedModifier>& prepared, size_t count) {
    // The bounds also cover a prepared list shorter than its modifiers. Entries with a null script
    // never match, so the search goes on past them.
    for (size_t j = 0; j < count && j < modifiers.size() && j < prepared.size(); ++j) {
        const Modifier& other = modifiers[j];
        if (prepared[j].script && other.type == ModifierType::LuaScript && other.uniqueId == modifier.uniqueId &&
            other.luaScript == modifier.luaScript)
            return prepared[j].script;
    }
    return nullptr;
}

double CurveOfVelocity(const Modifier& modifier, const VelocityCurveTable& table, double velocity) {
    if (velocity < 127.5) {
        // Rounds to the nearest index: 63.9999 gives 64. Below 127.5 the sum stays under 128, so k
        // fits the table; the caller passes only velocities above 0. An input such as 64.3 also
        // gives 64 but equals neither stored input, so the curve is evaluated.
        const auto k = static_cast<size_t>(velocity + 0.5);
        if (table.hostInputs[k] == velocity) return table.hostOutputs[k];
        if (static_cast<double>(k) == velocity) return table.wholeOutputs[k];
    }
    return modifier.EvaluateCurve(velocity);
}

void ApplyPrepared(const Modifier& modifier, const PreparedModifier& prepared, ModifierValues& values) {
    switch (modifier.type) {
        case ModifierType::VelocityCurve:
            if (!prepared.velocities)
                modifier.Apply(values);
            else if (values.velocity > 0.0 && PassesFilters(modifier, values))
                values.velocity = CurveOfVelocity(modifier, *prepared.velocities, values.velocity);
            return;
        case ModifierType::LuaScript:
            if (prepared.script && PassesFilters(modifier, values)) RunLuaModifier(*prepared.script, values);
            return;
        default:
            modifier.Apply(values);
            return;
    }
}

}  // namespace

std::vector<PreparedModifier> PrepareModifiers(const std::vector<Modifier>& modifiers,
                                               const std::vector<Modifier>& previousModifiers,
                                               const std::vector<PreparedModifier>& previous) {
    std::vector<PreparedModifier> prepared(modifiers.size());
    for (size_t i = 0; i < modifiers.size(); ++i) {
        const Modifier& modifier = modifiers[i];
        if (modifier.type == ModifierType::VelocityCurve) {
            prepared[i].velocities = MakeVelocityTable(modifier);
        } else if (modifier.type == ModifierType::LuaScript) {
            // The previous list is searched first to keep a script's running state. Next come the
            // entries already filled in this list, so duplicates with the same id and text share
            // one state. Compiling is the last resort and may still leave null.
            prepared[i].script = SameScript(modifier, previousModifiers, previous, previous.size());
            if (!prepared[i].script) prepared[i].script = SameScript(modifier, modifiers, prepared, i);
            if (!prepared[i].script) prepared[i].script = CompileScript(modifier);
        }
    }
    return prepared;
}

void RunPluginModifierChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                            ModifierValues& values) {
    // If the lengths differ, modifiers beyond the shorter list are not run.
    const size_t count = std::min(modifiers.size(), prepared.size());
    for (size_t i = 0; i < count; ++i)
        if (modifiers[i].active) ApplyPrepared(modifiers[i], prepared[i], values);
}

void RunControllerChain(const std::vector<Modifier>& modifiers, const std::vector<PreparedModifier>& prepared,
                        ModifierValues& values) {
    const size_t count = std::min(modifiers.size(), prepared.size());
    for (size_t i = 0; i < count; ++i) {
        const Modifier& modifier = modifiers[i];
        if (!modifier.active) continue;
        // Reloaded before each active modifier, so a velocity change by a type other than a curve
        // does not reach the next one. With a controller value of 100 and a curve giving 80,
        // velocity goes from 100 to 80, line by line ccValue follows to 80, and the next modifier
        // sees 80 in both.
        if (values.ccValue) values.velocity = *values.ccValue;
        ApplyPrepared(modifier, prepared[i], values);
        if (values.ccValue && modifier.type == ModifierType::VelocityCurve) values.ccValue = values.velocity;
    }
}

}  // namespace Korvane::Vst3
