// The UI's scale: the display's DPI scale and the user's UI scale applied to the live style, and
// the monospaced font of code views. The program's UI context (app/UiContext) fills these as it
// creates and releases the UI; widgets only read them. UI thread only.
#pragma once

#include "imgui.h"

// The display's DPI scale as last reported, unclamped.
extern float MonitorDpiScale;
// MonitorDpiScale clamped to 0.5..4.0; 1.0 when it is not finite or not positive.
extern float DpiScale;
extern float AppliedUiScale;
// The separate monospaced font of code views; null until the UI exists.
extern ImFont* MonospaceFont;

// The live style's font scale (user scale times display scale): what a widget's fixed sizes are
// multiplied by.
float UnitScale();
// DpiScale from a raw display scale.
float ClampDpiScale(float monitorScale);
// uiScale as used: clamped to 0.5..2.0, 1.0 when not finite.
float ClampUiScale(float uiScale);

// The unscaled style every scale starts from; until it is set (and after ForgetBaseStyle) applying a
// scale only clamps the setting.
void SetBaseStyle(const ImGuiStyle& style);
void ForgetBaseStyle();

// Applies CurrentSettings.uiScale (written back clamped) and DpiScale to the live style. Stops when
// no UI context exists (the display scale may change while the window is hidden) or, unless
// forced, when the scale is the one applied.
void ApplyUiScale(bool force);
// A display-scale change: MonitorDpiScale and DpiScale, then ApplyUiScale(true).
void OnDisplayScaleChanged(float monitorScale);
