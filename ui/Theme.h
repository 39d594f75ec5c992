// The theme: the runtime palette every own widget reads, accent shades, the ImGui style colours of
// the dark and light themes, and edge fades. UI thread only.
#pragma once

#include <array>

#include "imgui.h"

enum ThemeColor : int {
    Text = 0,
    Error = 1,
    Success = 2,
    Info = 3,
    Warning = 4,
    Accent = 5,
    SecondaryAccent = 6,
    ControlBg = 7,
    ControlBgActive = 8,
    ControlBgHovered = 9,
    Grab = 10,
    GrabActive = 11,
    Muted = 12,
    Line = 13,
    Backdrop = 14,
    KeyWhite = 16,
    KeyWhitePressed = 17,
    KeyWhiteHighlight = 18,
    KeyBlack = 19,
    KeyBlackPressed = 20,
    KeyBlackHighlight = 21,
    KeyOutline = 22,
    KeyShadow = 23,
    KeyShadowEnd = 24,
    ToastBg = 25,
    ToastBorder = 26,
    DragDropTarget = 31,
};

inline constexpr int kThemeColorCount = 32;
using Palette = std::array<ImVec4, kThemeColorCount>;

// Written only by ApplyTheme (and BuildThemePalette's callers); read by every widget.
extern Palette ThemePalette;

// a + (b - a) * t, channel by channel (alpha too).
ImVec4 Mix(const ImVec4& a, const ImVec4& b, float t);
// The colour packed for a draw list, its alpha times extraAlpha and the style's Alpha (so it fades
// with disabled items).
ImU32 WithStyleAlpha(ImVec4 color, float extraAlpha = 1.0f);

// The palette of a theme (light when uiTheme is 1) with the accent and the derived slots filled.
Palette BuildThemePalette(int uiTheme, const std::array<float, 3>& accentColor);

// Rebuilds ThemePalette and the live ImGui style's colours and metrics from CurrentSettings, then
// ApplyUiScale(true). Needs an ImGui context.
void ApplyTheme();

// All style colours of one theme, from ImGui's own preset plus the palette's slots.
void ApplyDarkStyle(ImGuiStyle& style, const Palette& palette);
void ApplyLightStyle(ImGuiStyle& style, const Palette& palette);

// The accent turned 30 degrees in hue at the accent's relative luminance.
ImVec4 DeriveSecondaryAccent(const ImVec4& accent);
// 0.2126 R + 0.7152 G + 0.0722 B of the linearised sRGB channels; alpha ignored.
float RelativeLuminance(const ImVec4& color);

// Four gradient strips along the rectangle's inner edges, the colour at the edge fading inwards.
void DrawEdgeFades(ImDrawList* drawList, ImVec2 min, ImVec2 max, ImVec4 color, float fade, float inset);
