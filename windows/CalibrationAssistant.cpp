#include "windows/CalibrationAssistant.h"

const std::array<const char*, 8> CalibrationLevelGlyphs{};
int CalibrationLevelIndex(int, int point) { return point; }
void StartCalibrationAssistant(const Route&, const Korvane::Modifier&) {}
void DrawCalibrationAssistant(Route&) {}
void ClearCalibrationCapture() {}
double CalibrationCaptureMeanVelocity() { return 0.0; }
