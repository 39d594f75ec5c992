#include "windows/CurveEditor.h"

bool CurveOutputAxisLocked = true;
CurvePointRef SelectedCurvePoint;

void DrawCurveEditor(std::vector<CurvePlotEntry>, uint64_t, uint8_t, bool, float, bool, bool, bool) {}
