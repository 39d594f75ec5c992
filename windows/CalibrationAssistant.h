// The velocity calibration assistant: a modal popup that measures the velocities a player produces
// at each dynamic level of a calibration curve and writes them as the curve's input values.
// UI thread only; the capture itself is filled by the event intake.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/shaping/Records.h"
#include "windows/EventIntake.h"

// Dynamics glyphs (ppp .. fff) of the eight calibration levels, rising.
extern const std::array<const char*, 8> CalibrationLevelGlyphs;
// The dynamic level (0..7) of point i of a calibration curve type.
int CalibrationLevelIndex(int curveType, int point);

// The calibration button of a calibration curve's panel.
void StartCalibrationAssistant(const Route& route, const Korvane::Modifier& modifier);
// Drawn by every chain editor of the route every frame, after the modifier sections; only the editor
// of the chain that holds the calibrated modifier shows it, at most once a frame. Two modal popups
// opened from two windows would close each other every frame and take every click.
void DrawCalibrationAssistant(Route& route, const std::vector<Korvane::Modifier>& chain);

void ClearCalibrationCapture();
double CalibrationCaptureMeanVelocity();

// ---- the assistant's steps without the popup (what its buttons do)

// Points of a calibration curve type (5, 8 or 3); 0 for other types.
int CalibrationPointCount(int curveType);
// The glyph of point i of the curve type, never outside the table.
const char* CalibrationLevelGlyph(int curveType, int point);

// The modifier the open assistant of this route calibrates, or nullptr. A modifier that is gone or
// whose curve type is not the one the run started with resets the state (the run ends).
Korvane::Modifier* FindCalibrationModifier(CalibrationCapture& state, Route& route);

// Another port restarts the level's capture; the same port keeps it. True when it changed.
bool SelectCalibrationPort(CalibrationCapture& state, uint64_t portId);

// What the level being captured shows.
struct CalibrationLevelView {
    int samplesShown = 0;  // 0..10
    int velocity = 0;      // the mean, rounded, 0..127
    bool increasing = false;
    bool canContinue = false;
};
CalibrationLevelView ViewCalibrationLevel(const CalibrationCapture& state);

enum class CalibrationAction { Begin, Continue, ResetLevel, Back, Cancel, Finish };
// Runs a button's action on the state and the modifier; an action its step does not offer, or one
// that is disabled, changes nothing. False when nothing changed.
bool ApplyCalibrationAction(CalibrationCapture& state, Korvane::Modifier& modifier, CalibrationAction action);
