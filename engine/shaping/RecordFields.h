// Each shared record's fields, listed once: their JSON keys and their order in the configuration
// hash. The JSON converters (formats/RecordJson.cpp) and the hash (engine/runtime/Snapshots.cpp)
// walk these lists, so a new field is one line here (and its type's reader, writer and hash, when
// the type is new).
//
// VisitModifierFields(modifier, visit) calls visit(key, field, hashed) for every field in hash
// order; `hashed` is false for the one field the hash leaves out (a modifier's "number", so that
// renumbering a list is no change). The record may be const or not.
//
// Threads: any thread (pure).
#pragma once

#include "engine/shaping/Records.h"

namespace Korvane {

template <class ModifierRecord, class Visit>
void VisitModifierFields(ModifierRecord& m, Visit&& visit) {
    visit("uniqueId", m.uniqueId, true);
    visit("number", m.number, false);
    visit("active", m.active, true);
    visit("type", m.type, true);
    visit("keyMask", m.keyMask, true);
    visit("channelMask", m.channelMask, true);
    visit("strength", m.strength, true);
    visit("curveStrength", m.curveStrength, true);
    visit("curveWidth", m.curveWidth, true);
    visit("curveShape", m.curveShape, true);
    visit("curveType", m.curveType, true);
    visit("curveInvert", m.curveInvert, true);
    visit("curveFlip", m.curveFlip, true);
    visit("profileId", m.profileId, true);
    visit("minInputVelocity", m.minInputVelocity, true);
    visit("maxInputVelocity", m.maxInputVelocity, true);
    visit("minOutputVelocity", m.minOutputVelocity, true);
    visit("maxOutputVelocity", m.maxOutputVelocity, true);
    visit("curvePoints", m.curvePoints, true);
    visit("calibrationInterpolation", m.calibrationInterpolation, true);
    visit("transpose", m.transpose, true);
    visit("scaleRoot", m.scaleRoot, true);
    visit("scaleType", m.scaleType, true);
    visit("scaleUsesGlobal", m.scaleUsesGlobal, true);
    visit("scaleSnappingMode", m.scaleSnappingMode, true);
    visit("channelOut", m.channelOut, true);
    visit("luaScript", m.luaScript, true);
}

}  // namespace Korvane
