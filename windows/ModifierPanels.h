// The settings panel of one modifier inside the chain editor: a knob grid and the curve plot for
// the curve types, knobs for transpose and channel, the scale pickers, and the Lua script editor
// with its automatic test. Edits go straight into the Modifier; the panel also keeps the record
// consistent (allowed curve types, clamped ranges, curve points fitting the curve type).
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/shaping/LuaModifier.h"
#include "engine/shaping/Records.h"
#include "formats/CurveProfiles.h"

void DrawModifierProperties(const Route& route, Korvane::Modifier& modifier, bool allowGlobalScale);

// FrameBg, FrameBgHovered, FrameBgActive and Border colours and FrameRounding, FrameBorderSize;
// the caller pops 4 colours and 2 style variables.
void PushPropertyFrameStyle();

// The curve types a modifier type may use, in the curve-type picker's order.
std::vector<Korvane::CurveType> AllowedCurveTypes(Korvane::ModifierType type);
// A curve type the modifier's type may not use becomes power.
void RestrictCurveType(Korvane::Modifier& modifier);
// Switches the curve type, giving the modifier curve points that suit the new type.
void ChangeCurveType(Korvane::Modifier& modifier, Korvane::CurveType next);
// The strength range of a parametric curve type (the knob's range and the clamp).
double CurveStrengthLimit(Korvane::CurveType type);

// The interpolation picker's index of a code (1 when not listed) and the code of an index.
int InterpolationIndex(CurveInterpolation code);
CurveInterpolation InterpolationOfIndex(int index);

// The script test of the modifier edited last: it runs once, 500 ms after the last edit.
extern uint64_t LuaTestModifierId;
extern std::chrono::steady_clock::time_point LuaTestEditTime;
extern bool LuaTestPending;
extern bool LuaTestResultShown;
extern bool LuaTestPassed;
extern Korvane::LuaTestResults LuaTestResults;
