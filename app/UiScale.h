// The UI context and its scale: the GL context, the ImGui context and their back ends created and
// released together with the window being shown, fonts and the base style loaded with each
// creation, and the user's UI scale on top of the display's DPI scale. UI thread only.
#pragma once

#include "imgui.h"

// The display's DPI scale as last reported, unclamped.
extern float MonitorDpiScale;
// MonitorDpiScale clamped to 0.5..4.0; 1.0 when it is not finite or not positive.
extern float DpiScale;
extern float AppliedUiScale;
// The separate monospaced font of code views; null until the UI exists.
extern ImFont* MonospaceFont;

// DpiScale from a raw display scale.
float ClampDpiScale(float monitorScale);
// uiScale as used: clamped to 0.5..2.0, 1.0 when not finite.
float ClampUiScale(float uiScale);

// True when the GL context, the ImGui context and the back ends exist afterwards.
bool EnsureUiCreated();
// Releases all of them (ImGui writes its layout file then); nothing happens when they do not exist.
void ReleaseUi();
bool UiExists();
// Applies CurrentSettings.uiScale (written back clamped) and DpiScale to the live style. Stops when
// no UI context exists (the display scale may change while the window is hidden) or, unless
// forced, when the scale is the one applied.
void ApplyUiScale(bool force);
// A display-scale change: MonitorDpiScale and DpiScale, then ApplyUiScale(true).
void OnDisplayScaleChanged(float monitorScale);
