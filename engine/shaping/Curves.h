// Curve evaluation for the velocity, aftertouch and control-change curve modifiers:
// six parametric families and point curves with four interpolations.
// Modifier::EvaluateCurve, EnsureCurvePoints and ResampleCurvePoints live in Curves.cpp too.
#pragma once

#include <array>
#include <vector>

#include "engine/shaping/Records.h"

namespace Korvane {

// Target levels of the calibration assistant, levels 0..7.
inline constexpr std::array<int, 8> CalibrationLevels{5, 30, 45, 60, 75, 90, 108, 127};

bool IsParametricCurveType(CurveType type);

// Default points per curve type; empty for types without points.
std::vector<CurvePoint> DefaultCurvePoints(CurveType type);

// The point curve at input 127 * x, as an output divided by 127 (0..1). Sorts its own copy.
double InterpolateCurvePoints(std::vector<CurvePoint> points, double x, CurveInterpolation kind);

// Same, without copying or allocating: the hot path of EvaluateCurve.
double InterpolateCurvePoints(const CurvePoint* points, size_t count, double x, CurveInterpolation kind);

}  // namespace Korvane
