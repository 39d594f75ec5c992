// The velocity calibration assistant: a modal popup that measures the velocities a player produces
// at each dynamic level of a calibration curve and writes them as the curve's input values.
// UI thread only; the capture itself is filled by the event intake.
#pragma once

#include <array>

#include "engine/shaping/Records.h"

// Dynamics glyphs (ppp .. fff) of the eight calibration levels, rising.
extern const std::array<const char*, 8> CalibrationLevelGlyphs;
// The dynamic level (0..7) of point i of a calibration curve type.
int CalibrationLevelIndex(int curveType, int point);

// The calibration button of a calibration curve's panel.
void StartCalibrationAssistant(const Route& route, const Korvane::Modifier& modifier);
// Drawn by the route's modifier editor every frame, after the modifier sections.
void DrawCalibrationAssistant(Route& route);

void ClearCalibrationCapture();
double CalibrationCaptureMeanVelocity();
